/*
 * Runs the built executable as a separate process and judges it by its output, error output and
 * exit code. One test goes through a table of modes that end by themselves; the RunningInstance
 * tests first start the graphical application, wait for its socket file and then launch a second
 * process beside it. TearDown kills that application, so each test begins without a running
 * instance of its own.
 */
#include <support/Executable.h>
#include <support/TempHome.h>

#include <platform/ProcessRunner.h>

#include <csignal>

namespace
{
using ExecutableModes = TempHome;

const char* const unavailable = "FAIL: This mode is not available in this build.\n";
} // namespace

TEST_F (ExecutableModes, EachModeEndsWithItsLineAndExitCode)
{
    // Output is compared whole, line break included: an empty string means that nothing at all was
    // printed and the exit code alone reports the failure.
    const struct { juce::StringArray arguments; const char* output; int exitCode; } cases[] = {
        { { "--check-tonebay-version" }, "1.0.11\n", 0 },
        { { "--assistant-token" }, "", 1 },
        { { "--assistant-token", "library" }, "", 1 },
        { { "--assistant-token", "a", "b" }, "", 1 },
        { { "--check-layout", "--assistant-token" }, "", 1 },
        { { "--check-new-release-notification" }, unavailable, 1 },
        { { "--install-product", "music-test-synth" }, unavailable, 1 },
        { { "--inspect-installation" }, unavailable, 1 },
        { { "--check-archive", "/nonexistent.zip" }, unavailable, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto r = runTonebay (c.arguments);
        ASSERT_TRUE (r.started);
        EXPECT_FALSE (r.timedOut);
        EXPECT_EQ (r.output, c.output);
        EXPECT_EQ (r.errorOutput, "");
        EXPECT_EQ (r.exitCode, c.exitCode);
    }
}

// The graphical application needs a display (the tests run under xvfb-run).
class RunningInstance : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "no display";
    }

    void TearDown() override
    {
        // GoogleTest calls TearDown after a skip too, so the application may not have been
        // started. SIGKILL cannot be caught, and the loop waits for the process to be gone before
        // the base cleans up.
        app.signal (SIGKILL);
        while (app.isRunning())
            juce::Thread::sleep (10);
        TempHome::TearDown();
    }

    // Starts the graphical application and waits until it listens for later launches.
    void startApp()
    {
        ASSERT_TRUE (app.start ({ tonebayExecutable().getFullPathName() }));
        const auto socket = home.getChildFile ("Library/Caches/quillmark/Tonebay/instance.sock");
        // At most 1000 rounds of 10 ms, about 10 s; an application that exits early ends the wait
        // at once.
        for (int i = 0; i < 1000 && ! socket.exists() && app.isRunning(); ++i)
            juce::Thread::sleep (10);
        ASSERT_TRUE (socket.exists());
    }

    qmPlatform::LaunchedProcess app;
};

TEST_F (RunningInstance, ASecondLaunchHandsOverAndEndsQuietly)
{
    startApp();

    // With no instance running, this argument gives the unavailable line and exit code 1, as in
    // the table above; silence and 0 show the handover.
    const auto r = runTonebay ({ "--inspect-installation" });
    EXPECT_EQ (r.output, "");
    EXPECT_EQ (r.errorOutput, "");
    EXPECT_EQ (r.exitCode, 0);
    EXPECT_TRUE (app.isRunning());

    // Checks run beside the running instance.
    const auto version = runTonebay ({ "--check-tonebay-version" });
    EXPECT_EQ (version.output, "1.0.11\n");
}

TEST_F (RunningInstance, AMisspelledCheckStartsAnotherGraphicalInstance)
{
    startApp();

    // Being still alive after 3000 ms is the expected result here.
    const auto r = runTonebay ({ "--check-layoutx" }, 3000);
    EXPECT_TRUE (r.timedOut);
    EXPECT_EQ (r.output, "");
}
