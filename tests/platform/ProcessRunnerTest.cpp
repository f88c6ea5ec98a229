#include <platform/ProcessRunner.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using qmPlatform::runProcess;

namespace
{
qmPlatform::ProcessResult shell (const juce::String& script, int timeoutMs = 120000)
{
    qmPlatform::ProcessOptions options;
    options.timeoutMs = timeoutMs;
    return runProcess ({ "/bin/sh", "-c", script }, options);
}
} // namespace

TEST (ProcessRunner, ReportsExitCodesAndOutputOfBothStreams)
{
    const auto ok = shell ("printf out; printf err >&2; exit 0");
    EXPECT_TRUE (ok.succeeded());
    EXPECT_EQ (ok.output, "outerr");

    const auto failed = shell ("exit 3");
    EXPECT_TRUE (failed.started);
    EXPECT_FALSE (failed.succeeded());
    EXPECT_EQ (failed.exitCode, 3);
}

TEST (ProcessRunner, KeepsStreamsApartWhenAsked)
{
    qmPlatform::ProcessOptions options;
    options.mergeErrorOutput = false;
    const auto r = runProcess ({ "/bin/sh", "-c", "printf out; printf err >&2" }, options);
    EXPECT_EQ (r.output, "out");
    EXPECT_EQ (r.errorOutput, "err");
}

TEST (ProcessRunner, PassesEmptyArgumentsAndNoShell)
{
    const auto r = runProcess ({ "/bin/sh", "-c", "printf '%s|' \"$#\" \"$1\" \"$2\"", "sh", "", "$(echo injected)" });
    EXPECT_EQ (r.output, "2||$(echo injected)|");
}

TEST (ProcessRunner, CountsAKilledToolAsFailed)
{
    const auto r = shell ("kill -KILL $$");
    EXPECT_TRUE (r.started);
    EXPECT_FALSE (r.succeeded());
    EXPECT_EQ (r.signal, SIGKILL);
}

TEST (ProcessRunner, ReportsAProgramThatCannotStart)
{
    const auto missing = runProcess ({ "/nonexistent/tool", "x" });
    EXPECT_FALSE (missing.started);
    EXPECT_FALSE (missing.succeeded());

    const auto relative = runProcess ({ "sh", "-c", "true" });
    EXPECT_FALSE (relative.started);
}

TEST (ProcessRunner, KillsTheWholeGroupAtTheDeadline)
{
    const auto pidFile = juce::File::createTempFile ("runner-pid");
    // The tool leaves a grandchild behind; the deadline must reach it too.
    const auto r = shell ("sh -c 'echo $$ > \"" + pidFile.getFullPathName() + "\"; exec sleep 60' & sleep 60", 500);
    EXPECT_TRUE (r.timedOut);
    EXPECT_FALSE (r.succeeded());
    EXPECT_EQ (r.signal, SIGKILL);

    const auto grandchild = pidFile.loadFileAsString().trim().getIntValue();
    pidFile.deleteFile();
    ASSERT_GT (grandchild, 0);
    bool gone = false;
    for (int i = 0; i < 500 && ! gone; ++i)
    {
        // A killed process may stay a zombie where nothing reaps orphans.
        const auto stat = juce::File ("/proc/" + juce::String (grandchild) + "/stat").loadFileAsString();
        gone = (::kill (grandchild, 0) != 0 && errno == ESRCH) || stat.fromLastOccurrenceOf (")", false, false).trim().startsWith ("Z");
        if (! gone)
            juce::Thread::sleep (10);
    }
    EXPECT_TRUE (gone);
}

TEST (ProcessRunner, DoesNotWaitForAGrandchildHoldingThePipe)
{
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto r = shell ("printf done; sleep 30 &");
    EXPECT_TRUE (r.succeeded());
    EXPECT_EQ (r.output, "done");
    // Waiting for the grandchild would take its 30 s; the rest is room for a loaded machine.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 20000.0);
}

TEST (ProcessRunner, KeepsOnlyTheOutputLimit)
{
    qmPlatform::ProcessOptions options;
    options.outputLimit = 1000;
    const auto r = runProcess ({ "/bin/sh", "-c", "head -c 100000 /dev/zero" }, options);
    EXPECT_TRUE (r.succeeded());
    EXPECT_EQ (r.output.size(), 1000u);
    EXPECT_TRUE (r.truncated);
}

TEST (LaunchedProcess, WaitsUntilTheConditionTheEndTheLimitOrACancel)
{
    using WaitEnd = qmPlatform::LaunchedProcess::WaitEnd;
    const auto never = [] { return false; };
    // Only the case that times out has a short limit: a loaded machine may take longer than that
    // to start a shell that ends at once.
    const struct { const char* name; const char* script; std::function<bool()> met; std::function<bool()> cancel; int limitMs; WaitEnd end; } cases[] = {
        { "met", "sleep 30", [] { return true; }, {}, 60000, WaitEnd::met },
        { "cancelled before the condition is asked", "sleep 30", [] { return true; }, [] { return true; }, 60000, WaitEnd::cancelled },
        { "ended", "exit 0", never, {}, 60000, WaitEnd::ended },
        { "timed out", "sleep 30", never, never, 300, WaitEnd::timedOut },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        qmPlatform::LaunchedProcess program;
        ASSERT_TRUE (program.start ({ "/bin/sh", "-c", c.script }));
        EXPECT_EQ (program.waitWhileRunning (c.met, c.cancel, c.limitMs, 20), c.end);
        program.signal (SIGKILL);
    }
}

TEST (LaunchedProcess, NoticesTheEndWithoutWaitingOutThePause)
{
    // What the program left just before it ended still counts.
    const auto marker = juce::File::createTempFile ("marker");
    qmPlatform::LaunchedProcess program;
    ASSERT_TRUE (program.start ({ "/bin/sh", "-c", "sleep 0.2; touch \"$0\"", marker.getFullPathName() }));

    // With a pause of a minute, only the end itself can wake the wait in time.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ (program.waitWhileRunning ([&marker] { return marker.existsAsFile(); }, {}, 120000, 60000),
               qmPlatform::LaunchedProcess::WaitEnd::met);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 30000);
    marker.deleteFile();
}

TEST (ProcessRunner, GivesChildrenNoDescriptorButTheirStreams)
{
    // A descriptor this process made without close-on-exec, as the toolkit makes its own.
    const int stray = ::open ("/dev/null", O_RDONLY);
    ASSERT_GE (stray, 3);

    // The tool sees its three streams and the folder it lists.
    const auto listed = qmPlatform::runProcess ({ "/bin/ls", "/proc/self/fd" });
    EXPECT_EQ (listed.output, "0\n1\n2\n3\n");

    qmPlatform::LaunchedProcess program;
    ASSERT_TRUE (program.start ({ "/bin/sleep", "30" }));
    const auto fds = juce::File ("/proc/" + juce::String (program.processId()) + "/fd");
    const auto listing = [&fds]
    {
        juce::StringArray targets;
        for (const auto& link : fds.findChildFiles (juce::File::findFiles, false))
            targets.add (link.getFileName() + " " + link.getLinkedTarget().getFullPathName());
        targets.sort (true);
        return targets.joinIntoString (", ");
    };
    // While the new program starts, its loader holds the libraries it maps open for a moment; a
    // descriptor handed down would stay for the program's life.
    const juce::String expected ("0 /dev/null, 1 /dev/null, 2 /dev/null");
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    while (listing() != expected && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (10);
    EXPECT_EQ (listing(), expected);
    program.signal (SIGKILL);
    ::close (stray);
}
