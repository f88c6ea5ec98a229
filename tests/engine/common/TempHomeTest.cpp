#include <support/TempHome.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The test fixture's own promise: what a test starts ends with it, also when the test process is
// killed (as at its time limit) and never tears down.
namespace
{
using TempHomeCleanup = TempHome;

bool running (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.isNotEmpty() && ! stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWith ("Z");
}
} // namespace

// Run only by the test below, in a process of its own: starts a long sleep with this test's HOME,
// writes its process number where the caller asked, and is killed at once.
TEST_F (TempHomeCleanup, DISABLED_StartsAProcessAndIsKilled)
{
    const char* pidFile = std::getenv ("TONEBAY_TEST_PID_FILE");
    ASSERT_NE (pidFile, nullptr);
    const char* argv[] = { "/bin/sleep", "300", nullptr };
    pid_t child = -1;
    ASSERT_EQ (::posix_spawn (&child, argv[0], nullptr, nullptr, const_cast<char**> (argv), environ), 0);
    ASSERT_TRUE (juce::File (pidFile).replaceWithText (juce::String (child) + "\n" + home.getParentDirectory().getFullPathName()));
    ::kill (::getpid(), SIGKILL);
}

TEST_F (TempHomeCleanup, WhatAKilledTestStartedEndsWithIt)
{
    const auto pidFile = home.getChildFile ("started.txt");
    ::setenv ("TONEBAY_TEST_PID_FILE", pidFile.getFullPathName().toRawUTF8(), 1);
    const auto self = juce::File ("/proc/self/exe").getLinkedTarget().getFullPathName().toStdString();
    const char* argv[] = { self.c_str(), "--gtest_filter=TempHomeCleanup.DISABLED_StartsAProcessAndIsKilled",
                           "--gtest_also_run_disabled_tests", nullptr };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t test = -1;
    ASSERT_EQ (::posix_spawn (&test, argv[0], &actions, nullptr, const_cast<char**> (argv), environ), 0);
    posix_spawn_file_actions_destroy (&actions);
    int status = 0;
    ASSERT_EQ (::waitpid (test, &status, 0), test);
    ASSERT_TRUE (WIFSIGNALED (status));

    juce::StringArray lines;
    lines.addLines (pidFile.loadFileAsString());
    ASSERT_EQ (lines.size(), 2);
    const int sleeper = lines[0].getIntValue();
    const juce::File folder (lines[1]);
    ASSERT_GT (sleeper, 0);

    // The watcher acts within a fraction of a second; the bound is for a loaded machine.
    for (int waited = 0; waited < 20000 && (running (sleeper) || folder.exists()); waited += 20)
        juce::Thread::sleep (20);
    EXPECT_FALSE (running (sleeper));
    EXPECT_FALSE (folder.exists());
    if (running (sleeper))
        ::kill (sleeper, SIGKILL);
}

TEST_F (TempHomeCleanup, WhatATestStartedEndsWhenItTearsDown)
{
    // Only its HOME says whose it is: what the app starts (daemons, helpers) may leave its
    // session and its parent.
    const char* argv[] = { "/bin/sleep", "300", nullptr };
    pid_t child = -1;
    ASSERT_EQ (::posix_spawn (&child, argv[0], nullptr, nullptr, const_cast<char**> (argv), environ), 0);
    // Until its new program has set up its environment, a process shows none.
    bool found = false;
    for (int waited = 0; waited < 30000 && ! (found = runsInThisHome (child)); waited += 10)
        juce::Thread::sleep (10);
    EXPECT_TRUE (found);

    endProcessesInThisHome();
    EXPECT_FALSE (running (child));
    if (running (child))
        ::kill (child, SIGKILL);
    ::waitpid (child, nullptr, 0);
}

TEST_F (TempHomeCleanup, TheXdgFoldersAreInTheTestsHome)
{
    // Left unset, a library may fall back to the account's home in the user database, not HOME.
    const struct { const char* name; const char* folder; } cases[] = {
        { "XDG_CONFIG_HOME", ".config" }, { "XDG_DATA_HOME", ".local/share" },
        { "XDG_CACHE_HOME", ".cache" }, { "XDG_STATE_HOME", ".local/state" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const char* value = std::getenv (c.name);
        ASSERT_NE (value, nullptr);
        EXPECT_EQ (juce::String (value), home.getChildFile (c.folder).getFullPathName());
    }
}
