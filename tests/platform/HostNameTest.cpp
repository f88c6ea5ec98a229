/*
 * Feeds whole machine-info texts to qmPlatform::prettyHostNameIn and compares the name it finds,
 * without touching the machine's own file.
 */
#include <platform/HostName.h>

#include <gtest/gtest.h>

TEST (HostName, ReadsThePrettyHostNameOfAMachineInfoFile)
{
    // Quotes around the value go, and inside double quotes a backslash escapes the next character.
    // The last assignment wins, and the key must begin its line, so commented or longer keys give
    // an empty name.
    const struct { const char* text; const char* expected; } cases[] = {
        { "PRETTY_HOSTNAME=Studio\n", "Studio" },
        { "ICON_NAME=computer\nPRETTY_HOSTNAME=\"Anna's Studio Mac\"\nCHASSIS=desktop\n", "Anna's Studio Mac" },
        { "PRETTY_HOSTNAME='Single \"quoted\"'", "Single \"quoted\"" },
        { "PRETTY_HOSTNAME=\"Say \\\"hi\\\" \\\\ there\"", "Say \"hi\" \\ there" },
        { "PRETTY_HOSTNAME=\"J\xc3\xb6rg\xe2\x80\x99s Mac\"", "J\xc3\xb6rg\xe2\x80\x99s Mac" },
        { "PRETTY_HOSTNAME=First\nPRETTY_HOSTNAME=Second\n", "Second" },
        { "PRETTY_HOSTNAME=\"\"\n", "" },
        { "# PRETTY_HOSTNAME=Commented\n", "" },
        { "XPRETTY_HOSTNAME=Other\n", "" },
        { "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (qmPlatform::prettyHostNameIn (juce::String (juce::CharPointer_UTF8 (c.text))),
                   juce::String (juce::CharPointer_UTF8 (c.expected)));
    }
}
