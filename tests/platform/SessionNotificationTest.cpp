/*
 * Checks that postNotification gives up in time when the session bus stays silent, and that it
 * reports a bus it cannot reach. A local socket plays the bus, and DBUS_SESSION_BUS_ADDRESS leads
 * the client to it. In the first round nobody accepts the connection; in the second a thread
 * completes the sign-in and then stops answering. That thread ends only when the client hangs up,
 * so the join after posting relies on the connection being closed.
 */
#include <platform/SessionNotification.h>

#include <support/TempHome.h>

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace
{
using SessionNotification = TempHome;

// A listening socket at `path` that stands in for the session bus.
int listenAt (const juce::File& path)
{
    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", path.getFullPathName().toRawUTF8());
    EXPECT_EQ (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    // The system completes connections from the queue even if accept is never called. In the
    // silent round the client therefore connects and then waits for an answer.
    EXPECT_EQ (::listen (fd, 4), 0);
    return fd;
}

// Accepts one client and lets it sign in, then reads whatever it sends and never answers,
// until the client hangs up.
void signInThenKeepSilent (int server)
{
    const int client = ::accept (server, nullptr, nullptr);
    std::string pending;
    bool begun = false;
    char buffer[4096];
    for (ssize_t n; (n = ::read (client, buffer, sizeof (buffer))) > 0;)
    {
        // After BEGIN the data is still read but dropped, so the client is not held up by a full
        // socket buffer.
        if (begun)
            continue;
        pending.append (buffer, (size_t) n);
        // One read may bring half a line or several lines. Complete lines are handled in turn and
        // the rest waits in pending.
        for (size_t end; ! begun && (end = pending.find ("\r\n")) != std::string::npos; pending.erase (0, end + 2))
        {
            // The client sends a zero byte ahead of its first command, so "\0AUTH" has to become
            // "AUTH" before it is compared.
            const auto line = pending.substr (pending.find_first_not_of ('\0'), std::string::npos);
            std::string answer;
            // Needs an exact match: a prefix test would also catch "AUTH EXTERNAL", which must be
            // accepted instead.
            if (line == "AUTH")
                answer = "REJECTED EXTERNAL\r\n";
            else if (line.rfind ("AUTH EXTERNAL", 0) == 0)
                answer = "OK 0123456789abcdef0123456789abcdef\r\n";
            else if (line.rfind ("NEGOTIATE_UNIX_FD", 0) == 0)
                answer = "AGREE_UNIX_FD\r\n";
            else if (line.rfind ("BEGIN", 0) == 0)
                begun = true;
            if (! answer.empty())
            {
                EXPECT_EQ (::write (client, answer.data(), answer.size()), (ssize_t) answer.size());
            }
        }
    }
    ::close (client);
}
} // namespace

TEST_F (SessionNotification, GivesUpWhenTheBusDoesNotAnswer)
{
    const auto socket = home.getChildFile ("bus");
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.getFullPathName()).toRawUTF8(), 1);

    // Silent before and after signing in: the library would wait for ever, or for its own 25 s.
    for (const bool signsIn : { false, true })
    {
        SCOPED_TRACE (signsIn ? "signs in" : "accepts nothing");
        ::unlink (socket.getFullPathName().toRawUTF8());
        // Binding fails if the path already exists, so the previous round's socket file is removed
        // first.
        const int server = listenAt (socket);
        std::thread peer;
        if (signsIn)
            peer = std::thread ([server] { signInThenKeepSilent (server); });

        juce::String error;
        EXPECT_FALSE (qmPlatform::postNotification ("music.quillmark.test", { { "request", "{}" } }, error, 200));
        EXPECT_EQ (error, "The session bus did not answer in time.");

        // Only the signing-in round has a thread, and destroying a std::thread that was not joined
        // would end the program.
        if (peer.joinable())
            peer.join();
        ::close (server);
    }

    ::unlink (socket.getFullPathName().toRawUTF8());
    // With the socket file gone, connecting itself fails. Only the start of the message is
    // compared, as the cause follows it.
    juce::String error;
    EXPECT_FALSE (qmPlatform::postNotification ("music.quillmark.test", {}, error, 200));
    EXPECT_TRUE (error.startsWith ("Could not connect to the session bus: ")) << error;
}
