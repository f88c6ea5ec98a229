#include <support/TempHome.h>

#include <platform/NamedLock.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using qmPlatform::NamedLock;

namespace
{
using NamedLockTest = TempHome;

// A second process that tries the lock, reports whether it holds it (one byte on a pipe) and
// keeps it until it is killed.
class OtherProcess
{
public:
    OtherProcess (const juce::File& folder, const juce::String& name)
    {
        int fds[2];
        if (::pipe (fds) != 0)
            return;
        pid = ::fork();
        if (pid == 0)
        {
            ::close (fds[0]);
            NamedLock lock (folder, name);
            const char held = lock.isHeld() ? '1' : '0';
            if (::write (fds[1], &held, 1) != 1)
                ::_exit (2);
            ::pause();
            ::_exit (0);
        }
        ::close (fds[1]);
        char answer = 0;
        reported = pid > 0 && ::read (fds[0], &answer, 1) == 1;
        holds = answer == '1';
        ::close (fds[0]);
    }

    ~OtherProcess()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    bool reported = false;
    bool holds = false;

private:
    pid_t pid = -1;
};
} // namespace

TEST_F (NamedLockTest, ExcludesOtherHoldersInThisProcess)
{
    const auto folder = home.getChildFile ("locks");
    {
        NamedLock first (folder, "installer");
        ASSERT_TRUE (first.isHeld());

        NamedLock second (folder, "installer");
        EXPECT_FALSE (second.isHeld());

        NamedLock other (folder, "another-name");
        EXPECT_TRUE (other.isHeld());
    }
    // Both steps were released with the holder, and a failed attempt gave back nothing it did not own.
    NamedLock again (folder, "installer");
    EXPECT_TRUE (again.isHeld());
}

TEST_F (NamedLockTest, ExcludesHoldersInOtherProcesses)
{
    const auto folder = home.getChildFile ("locks");
    {
        NamedLock mine (folder, "installer");
        ASSERT_TRUE (mine.isHeld());
        OtherProcess other (folder, "installer");
        ASSERT_TRUE (other.reported);
        EXPECT_FALSE (other.holds);
    }
    {
        OtherProcess other (folder, "installer");
        ASSERT_TRUE (other.reported);
        ASSERT_TRUE (other.holds);

        NamedLock mine (folder, "installer");
        EXPECT_FALSE (mine.isHeld());
    }
    // The other process has ended, and with it its lock.
    NamedLock mine (folder, "installer");
    EXPECT_TRUE (mine.isHeld());
}

TEST_F (NamedLockTest, ALockFileItCannotUseMeansNotEntered)
{
    const auto folder = home.getChildFile ("locks");
    ASSERT_TRUE (folder.getChildFile ("as-folder.lock").createDirectory().wasOk());
    const auto elsewhere = home.getChildFile ("elsewhere");
    writeFile (elsewhere, "");
    writeLink (folder.getChildFile ("as-link.lock"), elsewhere.getFullPathName());
    writeFile (home.getChildFile ("file-not-folder"), "");

    const struct { juce::File folder; const char* name; } cases[] = {
        { folder, "as-folder" },
        { folder, "as-link" },
        { home.getChildFile ("file-not-folder"), "installer" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        NamedLock lock (c.folder, c.name);
        EXPECT_FALSE (lock.isHeld());
    }
    // A refused attempt leaves the name free in this process.
    ASSERT_TRUE (folder.getChildFile ("as-folder.lock").deleteRecursively());
    NamedLock lock (folder, "as-folder");
    EXPECT_TRUE (lock.isHeld());
}
