#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

/** Gives a test its own home folder and system root: HOME and TONEBAY_SYSTEM_ROOT point into a
    fresh temporary folder that is removed afterwards. Each test runs in its own process, so the
    environment change reaches nothing else. */
class TempHome : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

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
