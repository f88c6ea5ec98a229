/*
 * Table-driven tests of two functions on version text. version() is a strict check of form, while
 * compare() orders loosely written text and gives -1, 0 or 1. Text that version() refuses can
 * still be compared: "1.-1.0" is no version, yet it sorts below "1.0.0".
 */
#include <engine/release/VersionText.h>

#include <gtest/gtest.h>

TEST (VersionText, AcceptsOnlyThreeShortNumericParts)
{
    const struct { const char* text; bool valid; } cases[] = {
        { "1.0.11", true },
        { "000000.0.999999", true },
        { "0.0.0", true },
        { "1.0", false },
        { "1.0.0.0", false },
        { "1.0.", false },
        { ".1.0", false },
        { "1..0", false },
        { "v1.0.0", false },
        { "1.0.0-beta", false },
        { "1.0.1234567", false },
        { "", false },
        { " 1.0.0", false },
        { "1.0.0 ", false },
        { "1.-1.0", false },
        { "1.+1.0", false },
        { "1.\xd9\xa1.0", false }, // an Arabic-Indic digit is no decimal digit here
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Read as UTF-8 because one row holds bytes beyond ASCII, which juce::String's plain char
        // constructor does not expect.
        EXPECT_EQ (qmUpdates::version (juce::String::fromUTF8 (c.text)), c.valid);
    }
}

TEST (VersionText, ComparesPartByPartNumerically)
{
    // Missing parts count as 0, so "1.0" equals "1.0.0". The row of many nines must come out
    // greater, not wrap round.
    const struct { const char* left; const char* right; int expected; } cases[] = {
        { "1.10.0", "1.9.9", 1 },
        { "1.9.9", "1.10.0", -1 },
        { "1.0", "1.0.0", 0 },
        { "1.0.0.1", "1.0.0", 1 },
        { "1.02.0", "1.2.0", 0 },
        { "", "0.0.0", 0 },
        { "", "0.0.1", -1 },
        { "2.0.0", "10.0.0", -1 },
        { "1.x.0", "1.0.0", 0 },        // a part without digits counts as 0
        { "1. 5.0", "1.5.0", 0 },       // leading blanks are skipped
        { "1.-1.0", "1.0.0", -1 },      // an optional minus sign counts
        { "1.5abc.0", "1.5.0", 0 },     // only the leading digits count
        { "99999999999999999999999.0.0", "1.0.0", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.left) + " vs " + c.right);
        EXPECT_EQ (qmUpdates::compare (c.left, c.right), c.expected);
    }
}
