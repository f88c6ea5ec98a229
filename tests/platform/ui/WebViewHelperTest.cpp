/*
 * Starts the web-view helper as a separate process and talks to it over a socket pair, so its line
 * protocol is tested without the application's side. SetUp spawns the helper, opens view 1 and
 * reads both replies, which leaves the stream at a clean line boundary for the test body. The
 * tests then send newline-ended JSON with write and compare what readLine returns, one answer for
 * each message. The process id is shared by ended and TearDown, which closes the socket before it
 * waits for the helper.
 */
#include <support/page/PageTest.h>

#include <platform/UniqueFd.h>
#include <platform/ui/WebViewProtocol.h>
#include <qmBuildSettings.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
/** The web-view helper program run on its own, its socket held by the test. */
class WebViewHelperTest : public PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        int fds[2];
        ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        socket.reset (fds[0]);
        // Closed in this process when SetUp returns. After that only the helper holds this end, so
        // its exit shows up as end of stream in readLine.
        qmPlatform::UniqueFd theirs (fds[1]);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // The copy made by dup2 has no close-on-exec flag, so descriptor 3 survives into the
        // helper while the two originals close at exec. The number must match the "--socket"
        // argument below.
        posix_spawn_file_actions_adddup2 (&actions, theirs.get(), 3);
        const char* argv[] = { qmBuild::webViewHelper, "--socket", "3", nullptr };
        ASSERT_EQ (::posix_spawn (&pid, argv[0], &actions, nullptr, const_cast<char**> (argv), environ), 0);
        posix_spawn_file_actions_destroy (&actions);
        ASSERT_TRUE (write (R"({"type": "open", "view": 1, "data": "", "scripts": [], "events": false, "seq": 0})" "\n"));
        // Only the start is compared, because the window's number differs from run to run.
        ASSERT_TRUE (readLine().startsWith ("{\"type\":\"ready\",\"view\":1,\"window\":"));
        ASSERT_EQ (readLine(), R"({"type":"done","seq":0})");
    }

    void TearDown() override
    {
        // Closing the socket first lets the helper see the end of its input and quit by itself;
        // SIGKILL follows only if it has not gone after 5 s. A helper that a test has already
        // collected has pid -1 and is skipped.
        socket.reset();
        if (pid > 0 && ! ended (5000))
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
        PageTest::TearDown();
    }

    /** The helper's next line, without its newline; empty after 10 s or at the end. */
    juce::String readLine()
    {
        for (;;)
        {
            // Looks in the kept bytes before reading, since one read can bring several lines; what
            // follows the newline stays in input for the next call.
            if (const auto end = input.find ('\n'); end != std::string::npos)
            {
                const auto line = input.substr (0, end);
                input.erase (0, end + 1);
                return juce::String::fromUTF8 (line.data(), (int) line.size());
            }
            // The 10 s apply to each wait for data, so a line that arrives in pieces can take
            // longer in total.
            pollfd p { socket.get(), POLLIN, 0 };
            char buffer[4096];
            if (::poll (&p, 1, 10000) <= 0)
                return {};
            const auto n = ::read (socket.get(), buffer, sizeof (buffer));
            if (n <= 0)
                return {};
            input.append (buffer, (size_t) n);
        }
    }

    bool write (const std::string& text)
    {
        // With MSG_NOSIGNAL, a helper that has gone makes this return false instead of ending the
        // test program with SIGPIPE.
        return ::send (socket.get(), text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t) text.size();
    }

    /** Whether the helper ends within `ms`; collects it when it does. */
    bool ended (int ms)
    {
        // Checks every 20 ms, so 5000 gives up to 250 checks.
        for (int waited = 0; waited < ms; waited += 20)
        {
            if (::waitpid (pid, nullptr, WNOHANG) == pid)
            {
                // Once collected, the number may be given to another process, so it is forgotten
                // and TearDown neither signals nor waits for it.
                pid = -1;
                return true;
            }
            ::usleep (20 * 1000);
        }
        return false;
    }

    qmPlatform::UniqueFd socket;
    std::string input;
    // The helper to collect; -1 before it is spawned and after it has been collected.
    pid_t pid = -1;
};
} // namespace

TEST_F (WebViewHelperTest, AnswersMalformedMessagesWithAProtocolError)
{
    // The order matters, as the cases run against one helper: view 1 is open from SetUp until the
    // "close" with seq 18, which is why the same "reload" fails in seq 19. An answer repeats seq
    // only where it could be read as a whole number, so "3" in quotes gets none. The colours 256
    // and -1 lie just outside the accepted 0 to 255.
    const struct { const char* line; const char* answer; } cases[] = {
        { R"({"type": 5, "seq": 1})", R"({"type":"protocol-error","seq":1,"error":"The message has no type."})" },
        { R"([1, 2])", R"({"type":"protocol-error","error":"The message is not a JSON object."})" },
        { R"(not JSON)", R"({"type":"protocol-error","error":"The message is not a JSON object."})" },
        { R"({"type": "fly", "seq": 2})", R"({"type":"protocol-error","seq":2,"error":"The message's type is unknown."})" },
        { R"({"type": "ping", "seq": "3"})", R"({"type":"protocol-error","error":"The member \"seq\" is not a whole number."})" },
        { R"({"type": "load", "view": 1, "seq": 4})",
          R"({"type":"protocol-error","seq":4,"error":"The member \"address\" is missing or of the wrong kind."})" },
        { R"({"type": "load-html", "view": 1, "html": "<p>", "base": 7, "seq": 5})",
          R"({"type":"protocol-error","seq":5,"error":"The member \"base\" is missing or of the wrong kind."})" },
        { R"({"type": "open", "view": 2, "data": "", "scripts": ["a", 1], "events": false, "seq": 6})",
          R"({"type":"protocol-error","seq":6,"error":"The member \"scripts\" is missing or of the wrong kind."})" },
        { R"({"type": "open", "view": 2, "data": "", "scripts": [], "events": "yes", "seq": 7})",
          R"({"type":"protocol-error","seq":7,"error":"The member \"events\" is missing or of the wrong kind."})" },
        { R"({"type": "colour", "view": 1, "red": 256, "green": 0, "blue": 0, "alpha": 255, "seq": 8})",
          R"({"type":"protocol-error","seq":8,"error":"The member \"red\" is missing or of the wrong kind."})" },
        { R"({"type": "colour", "view": 1, "red": 0, "green": 0, "blue": -1, "alpha": 255, "seq": 9})",
          R"({"type":"protocol-error","seq":9,"error":"The member \"blue\" is missing or of the wrong kind."})" },
        { R"({"type": "evaluate", "view": 1, "id": 1.5, "script": "1", "seq": 10})",
          R"({"type":"protocol-error","seq":10,"error":"The member \"id\" is missing or of the wrong kind."})" },
        { R"({"type": "decision", "view": 1, "id": 1, "allow": 1, "seq": 11})",
          R"({"type":"protocol-error","seq":11,"error":"The member \"allow\" is missing or of the wrong kind."})" },
        // Every message about a view names one that is open; `open` names one that is not.
        { R"({"type": "reload", "seq": 14})",
          R"({"type":"protocol-error","seq":14,"error":"The member \"view\" is missing or of the wrong kind."})" },
        { R"({"type": "reload", "view": 2, "seq": 15})", R"({"type":"protocol-error","seq":15,"error":"The view is not open."})" },
        { R"({"type": "open", "view": 1, "data": "", "scripts": [], "events": false, "seq": 16})",
          R"({"type":"protocol-error","seq":16,"error":"The view is open already."})" },
        { R"({"type": "configure", "scripts": [], "events": false, "seq": 17})",
          R"({"type":"protocol-error","seq":17,"error":"The message's type is unknown."})" },
        // Well formed, it is handled and answered as done.
        { R"({"type": "colour", "view": 1, "red": 16, "green": 20, "blue": 27, "alpha": 255, "seq": 12})", R"({"type":"done","seq":12})" },
        { R"({"type": "ping", "seq": 13})", R"({"type":"done","seq":13})" },
        { R"({"type": "close", "view": 1, "seq": 18})", R"({"type":"done","seq":18})" },
        { R"({"type": "reload", "view": 1, "seq": 19})", R"({"type":"protocol-error","seq":19,"error":"The view is not open."})" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        ASSERT_TRUE (write (std::string (c.line) + "\n"));
        // Each message must give exactly one line; an extra one would be taken for the answer to
        // the next case.
        EXPECT_EQ (readLine(), c.answer);
    }
    EXPECT_FALSE (ended (0));
}

TEST_F (WebViewHelperTest, EndsOnALineLongerThanTheProtocolAllows)
{
    // A line within the limit is taken; one beyond it ends the helper before it has all of it.
    const std::string fits = R"({"type": "load-html", "view": 1, "base": "https://site.example/", "seq": 1, "html": ")";
    // Fills the line to exactly the limit, newline included: the prefix is 85 bytes, the filler is
    // the limit less 88, and the closing quote, brace and newline are 3.
    ASSERT_TRUE (write (fits + std::string (qmWebViewProtocol::lineLimit - fits.size() - 3, 'x') + "\"}\n"));
    EXPECT_EQ (readLine(), R"({"type":"done","seq":1})");

    const std::string endless (4 * qmWebViewProtocol::lineLimit, 'x');
    size_t written = 0;
    ::fcntl (socket.get(), F_SETFL, O_NONBLOCK);
    // The socket no longer blocks, so a full buffer gives EAGAIN and a 5 ms pause rather than a
    // hang, while the error after the helper's exit leaves the loop. At 5 per round, it stops
    // after 2000 rounds at the latest.
    for (int waited = 0; waited < 10000 && written < endless.size(); waited += 5)
    {
        const auto n = ::send (socket.get(), endless.data() + written, endless.size() - written, MSG_NOSIGNAL);
        if (n > 0)
            written += (size_t) n;
        else if (errno != EAGAIN)
            break;
        else
            ::usleep (5000);
    }
    EXPECT_TRUE (ended (10000));
    // Counts what the kernel accepted, including bytes the helper never read, hence the allowance
    // of a second limit.
    EXPECT_LT (written, 2 * qmWebViewProtocol::lineLimit);
}
