#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <platform/UniqueFd.h>

#include <sys/types.h>

/** Gives a test its own home folder and system root: HOME and TONEBAY_SYSTEM_ROOT point into a
    fresh temporary folder, "tonebay-test-<pid>-XXXXXX", and the XDG config, data, cache and state
    folders to their usual places in that home; the folder is removed afterwards together with
    every process still running in it (every process the test starts inherits its HOME; those
    are ended once the test's own members are gone). A test
    process that ends without tearing down (a crash, or a kill at its time limit) is watched for
    by a small process outside it, which then does the same; folders of test processes that died
    are also removed when the next test starts. Each test runs in its own process, so the
    environment change reaches nothing else. */
class TempHome : public ::testing::Test
{
protected:
    ~TempHome() override;
    void SetUp() override;
    void TearDown() override;

    /** True when process `pid` runs with this test's HOME (the test started it, or what it
        started did). */
    bool runsInThisHome (int pid) const;

    /** Kills every process that runs with this test's HOME and waits (bounded) until each ended. */
    void endProcessesInThisHome() const;

    juce::File home;        ///< the test's HOME
    juce::File systemRoot;  ///< stands for "/" when looking for /Library and /Applications

private:
    juce::File top;
    qmPlatform::UniqueFd watcherLine;  // the watcher ends quietly on a line, and tidies up at its end
    pid_t watcher = -1;
};

/** Writes text to a file, creating its parent folders; fails the test when that is not possible. */
void writeFile (const juce::File& file, const juce::String& text);

/** Creates a symbolic link whose text is exactly `target`, creating its parent folders; fails the
    test when that is not possible. */
void writeLink (const juce::File& link, const juce::String& target);
