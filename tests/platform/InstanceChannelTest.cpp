#include <platform/InstanceChannel.h>
#include <support/TempHome.h>

#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using qmPlatform::InstanceChannel;

namespace
{
class InstanceChannelTest : public TempHome
{
protected:
    juce::File folder() const { return home.getChildFile ("Library/Caches/quillmark/Tonebay"); }
};

// Collects what a channel receives on its own thread.
struct Inbox
{
    std::mutex mutex;
    std::condition_variable changed;
    juce::StringArray messages;
    bool takes = true;   // what the receiver answers

    std::function<bool (const juce::String&)> receiver()
    {
        return [this] (const juce::String& m)
        {
            std::lock_guard<std::mutex> lock (mutex);
            messages.add (m);
            changed.notify_all();
            return takes;
        };
    }

    juce::StringArray waitFor (int count)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait_for (lock, std::chrono::seconds (60), [&] { return messages.size() >= count; });
        return messages;
    }
};
} // namespace

TEST_F (InstanceChannelTest, SecondClaimHandsItsCommandLineToTheFirst)
{
    auto claim = InstanceChannel::Claim::unavailable;
    auto first = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "", claim);
    ASSERT_EQ (claim, InstanceChannel::Claim::primary);
    ASSERT_NE (first, nullptr);

    // A launch before anyone listens is kept and delivered when the receiver arrives.
    auto second = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "--inspect-installation", claim);
    EXPECT_EQ (claim, InstanceChannel::Claim::handedOver);
    EXPECT_EQ (second, nullptr);

    Inbox inbox;
    first->setReceiver (inbox.receiver());
    InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "\"a b\" --preview-splash", claim);
    EXPECT_EQ (claim, InstanceChannel::Claim::handedOver);

    EXPECT_EQ (inbox.waitFor (2), juce::StringArray ({ "--inspect-installation", "\"a b\" --preview-splash" }));
}

TEST_F (InstanceChannelTest, TheNextLaunchBecomesTheInstanceOnceTheFirstHasEnded)
{
    auto claim = InstanceChannel::Claim::unavailable;
    auto first = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "", claim);
    ASSERT_EQ (claim, InstanceChannel::Claim::primary);
    first.reset();

    auto next = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "", claim);
    EXPECT_EQ (claim, InstanceChannel::Claim::primary);
    EXPECT_NE (next, nullptr);
}

TEST_F (InstanceChannelTest, ALaunchWhileTheInstanceEndsWaitsForItAndBecomesTheNext)
{
    auto claim = InstanceChannel::Claim::unavailable;
    auto first = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "", claim);
    ASSERT_EQ (claim, InstanceChannel::Claim::primary);
    Inbox inbox;
    first->setReceiver (inbox.receiver());
    first->refuseLaunches();

    // The ending instance takes half a second more to go; the launch waits for it.
    std::thread ending ([&first] { std::this_thread::sleep_for (std::chrono::milliseconds (500)); first.reset(); });
    auto next = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "--preview-splash", claim, 60000);
    ending.join();
    EXPECT_EQ (claim, InstanceChannel::Claim::primary);
    EXPECT_NE (next, nullptr);
    EXPECT_TRUE (inbox.messages.isEmpty());

    // One that does not end within the wait leaves the launch busy, and no later than the wait.
    next->refuseLaunches();
    const auto asked = std::chrono::steady_clock::now();
    auto third = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "", claim, 300);
    const auto waited = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ (claim, InstanceChannel::Claim::busy);
    EXPECT_EQ (third, nullptr);
    EXPECT_GE (waited, std::chrono::milliseconds (300));
    // Room for a loaded machine, far below a wait without end.
    EXPECT_LT (waited, std::chrono::milliseconds (300 + 10000));
}

TEST_F (InstanceChannelTest, ALaunchTheReceiverDoesNotTakeWaitsForTheInstanceToEndAndBecomesTheNext)
{
    // As an instance that has been asked to quit and has not begun its shut-down yet.
    auto claim = InstanceChannel::Claim::unavailable;
    auto first = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "", claim);
    ASSERT_EQ (claim, InstanceChannel::Claim::primary);
    Inbox inbox;
    inbox.takes = false;
    first->setReceiver (inbox.receiver());

    // The instance ends once its receiver has seen the launch and declined it.
    std::thread ending ([&first, &inbox] { inbox.waitFor (1); first.reset(); });
    auto next = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "--preview-splash", claim, 60000);
    ending.join();
    EXPECT_EQ (claim, InstanceChannel::Claim::primary);
    EXPECT_NE (next, nullptr);
    EXPECT_EQ (inbox.waitFor (1), juce::StringArray ({ "--preview-splash" }));
}

TEST_F (InstanceChannelTest, AnInstanceThatTakesNoConnectionLeavesTheLaunchBusyWithinABound)
{
    // A stand-in for a stopped instance: it holds the lock, and its socket's queue is full after
    // one connection that it never takes.
    ASSERT_TRUE (folder().createDirectory().wasOk());
    const int folderFd = ::open (folder().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE (folderFd, 0);
    const int lockFd = ::openat (folderFd, "instance.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ (::flock (lockFd, LOCK_EX | LOCK_NB), 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ("/proc/self/fd/" + juce::String (folderFd) + "/instance.sock").copyToUTF8 (address.sun_path, sizeof (address.sun_path));
    const int listener = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    ASSERT_EQ (::listen (listener, 0), 0);

    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    auto claim = InstanceChannel::Claim::unavailable;
    std::thread launch ([&]
    {
        InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "", claim, 1000);
        std::lock_guard<std::mutex> lock (mutex);
        finished = true;
        done.notify_all();
    });
    {
        // Each try that gets in waits 2 s for an answer; the others fail at once.
        std::unique_lock<std::mutex> lock (mutex);
        EXPECT_TRUE (done.wait_for (lock, std::chrono::seconds (30), [&] { return finished; }));
    }
    // Gone, the stand-in lets a launch still waiting go on (to the end of its tries).
    ::close (listener);
    ::close (lockFd);
    ::close (folderFd);
    launch.join();
    EXPECT_EQ (claim, InstanceChannel::Claim::busy);
}

TEST_F (InstanceChannelTest, KeepsItsFolderPrivateAndNeverFollowsALink)
{
    auto claim = InstanceChannel::Claim::unavailable;
    // A folder left open to others (by an older version, or by hand) is made private again.
    ASSERT_TRUE (folder().createDirectory().wasOk());
    ASSERT_EQ (::chmod (folder().getFullPathName().toRawUTF8(), 0755), 0);
    {
        auto channel = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "", claim);
        ASSERT_EQ (claim, InstanceChannel::Claim::primary);
        struct stat info {};
        ASSERT_EQ (::stat (folder().getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0700u);
    }

    // A link in place of the folder is refused, so the lock is never taken somewhere else.
    const auto elsewhere = home.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    ASSERT_TRUE (folder().deleteRecursively());
    ASSERT_TRUE (elsewhere.createSymbolicLink (folder(), true));

    auto channel = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "", claim);
    EXPECT_EQ (claim, InstanceChannel::Claim::unavailable);
    EXPECT_EQ (channel, nullptr);
    EXPECT_FALSE (elsewhere.getChildFile ("instance.lock").exists());
}

TEST_F (InstanceChannelTest, RefusesALaunchOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to connect as another user";
    auto claim = InstanceChannel::Claim::unavailable;
    auto channel = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "", claim);
    ASSERT_EQ (claim, InstanceChannel::Claim::primary);
    Inbox inbox;
    channel->setReceiver (inbox.receiver());

    // Opened up so that the other user reaches the socket at all; the check is the peer's user.
    ASSERT_EQ (::chmod (folder().getFullPathName().toRawUTF8(), 0711), 0);
    ASSERT_EQ (::chmod (folder().getChildFile ("instance.sock").getFullPathName().toRawUTF8(), 0777), 0);
    // Reached through the folder's descriptor, past the test's private folders above it.
    const int folderFd = ::open (folder().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE (folderFd, 0);
    const auto socketPath = "/proc/self/fd/" + juce::String (folderFd) + "/instance.sock";
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    socketPath.copyToUTF8 (address.sun_path, sizeof (address.sun_path));

    // A child that becomes "nobody" and hands over a launch; its exit code says whether it was
    // taken (0), not taken (1) or could not try (2).
    const pid_t child = ::fork();
    if (child == 0)
    {
        if (::setgid (65534) != 0 || ::setuid (65534) != 0)
            ::_exit (2);
        const int s = ::socket (AF_UNIX, SOCK_STREAM, 0);
        if (s < 0 || ::connect (s, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
            ::_exit (2);
        const char message[] = "quillmarkMusic Tonebay/--preview-splash";
        if (::send (s, message, sizeof (message) - 1, MSG_NOSIGNAL) < 0)
            ::_exit (1);
        ::shutdown (s, SHUT_WR);
        char ack = 0;
        ::_exit (::recv (s, &ack, 1, 0) == 1 && ack == '1' ? 0 : 1);
    }
    ::close (folderFd);
    ASSERT_GT (child, 0);
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 1);
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    std::lock_guard<std::mutex> lock (inbox.mutex);
    EXPECT_TRUE (inbox.messages.isEmpty());
}

TEST_F (InstanceChannelTest, RefusesAFolderOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give the folder to another user";
    // Private, but another user's: this user could still open it, and take a lock there.
    ASSERT_TRUE (folder().createDirectory().wasOk());
    ASSERT_EQ (::chmod (folder().getFullPathName().toRawUTF8(), 0700), 0);
    ASSERT_EQ (::chown (folder().getFullPathName().toRawUTF8(), 65534, 65534), 0);

    auto claim = InstanceChannel::Claim::primary;
    auto channel = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "", claim);
    EXPECT_EQ (claim, InstanceChannel::Claim::unavailable);
    EXPECT_EQ (channel, nullptr);
    EXPECT_FALSE (folder().getChildFile ("instance.lock").exists());
}

TEST_F (InstanceChannelTest, NeverHandsALaunchToAnInstanceOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to listen as another user";
    ASSERT_TRUE (folder().createDirectory().wasOk());
    ASSERT_EQ (::chmod (folder().getFullPathName().toRawUTF8(), 0700), 0);

    // A child that holds the lock and listens in the folder, then runs as "nobody" from its
    // listen on (the user a launch sees); it answers every launch that sends a message "taken",
    // and ends with 0 once it has answered one.
    const int folderFd = ::open (folder().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE (folderFd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    ("/proc/self/fd/" + juce::String (folderFd) + "/instance.sock").copyToUTF8 (address.sun_path, sizeof (address.sun_path));
    int ready[2];
    ASSERT_EQ (::pipe2 (ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0)
    {
        const int lockFd = ::openat (folderFd, "instance.lock", O_RDWR | O_CREAT, 0600);
        const int listener = ::socket (AF_UNIX, SOCK_STREAM, 0);
        if (lockFd < 0 || ::flock (lockFd, LOCK_EX | LOCK_NB) != 0 || listener < 0
            || ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
            || ::setgid (65534) != 0 || ::setuid (65534) != 0 || ::listen (listener, 8) != 0)
            ::_exit (2);
        [[maybe_unused]] const auto told = ::write (ready[1], "1", 1);
        for (;;)
        {
            const int peer = ::accept (listener, nullptr, nullptr);
            char buffer[256];
            ssize_t received = 0;
            for (ssize_t n; peer >= 0 && (n = ::recv (peer, buffer, sizeof buffer, 0)) > 0;)
                received += n;
            if (received > 0)
            {
                ::send (peer, "1", 1, MSG_NOSIGNAL);
                ::_exit (0);
            }
            if (peer >= 0)
                ::close (peer);
        }
    }
    ::close (ready[1]);
    ::close (folderFd);
    ASSERT_GT (child, 0);
    char told = 0;
    const bool listening = ::read (ready[0], &told, 1) == 1;
    ::close (ready[0]);

    auto claim = InstanceChannel::Claim::unavailable;
    auto channel = listening ? InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "--preview-splash", claim) : nullptr;
    ::kill (child, SIGKILL);
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (listening) << "the stand-in instance could not start";
    EXPECT_EQ (claim, InstanceChannel::Claim::busy);
    EXPECT_TRUE (WIFSIGNALED (status)) << "the launch's message reached the other user's instance";
}

TEST_F (InstanceChannelTest, TakesAMessageUpToItsLargestSize)
{
    auto claim = InstanceChannel::Claim::unavailable;
    auto first = InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", "", claim);
    ASSERT_EQ (claim, InstanceChannel::Claim::primary);
    Inbox inbox;
    first->setReceiver (inbox.receiver());

    // 64 KiB with the application's name and its "/" in front.
    const auto largest = juce::String::repeatedString ("a", 65536 - juce::String ("quillmarkMusic Tonebay/").length());
    InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", largest, claim);
    EXPECT_EQ (claim, InstanceChannel::Claim::handedOver);
    EXPECT_EQ (inbox.waitFor (1), juce::StringArray (largest));

    InstanceChannel::claim (folder(), "quillmarkMusic Tonebay", largest + "a", claim);
    EXPECT_EQ (claim, InstanceChannel::Claim::busy);
    std::lock_guard<std::mutex> lock (inbox.mutex);
    EXPECT_EQ (inbox.messages.size(), 1);
}
