#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

/** Gives a test its own home folder and system root: HOME and TONEBAY_SYSTEM_ROOT point into a
    fresh temporary folder, "tonebay-test-<pid>-XXXXXX", that is removed afterwards together with
    every process still running in it; folders of test processes that died are removed when the
    next test starts. Each test runs in its own process, so the environment change reaches nothing
    else. */
class TempHome : public ::testing::Test
{
protected:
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
};

/** Writes text to a file, creating its parent folders; fails the test when that is not possible. */
void writeFile (const juce::File& file, const juce::String& text);

/** Creates a symbolic link whose text is exactly `target`, creating its parent folders; fails the
    test when that is not possible. */
void writeLink (const juce::File& link, const juce::String& target);
