/*
 * Checks the identifier derived from a given machine id against a fixed answer, then the one of
 * the machine the test runs on.
 */
#include <platform/DeviceIdentity.h>

#include <gtest/gtest.h>

TEST (DeviceIdentity, DerivesAStableIdentifierThatIsNotTheMachineId)
{
    const juce::String machineId ("0123456789abcdef0123456789abcdef");
    // HMAC-SHA-256 under the program's own key, first 16 bytes.
    EXPECT_EQ (qmPlatform::deviceIdentifierFor (machineId), "5e00df17f3d3aa80ed4f8b765ec6e461");
    EXPECT_EQ (qmPlatform::deviceIdentifierFor (machineId + "\n"), "5e00df17f3d3aa80ed4f8b765ec6e461");
    // Nothing but white space counts as no id and gives an empty identifier, not the hash of an
    // empty text.
    EXPECT_EQ (qmPlatform::deviceIdentifierFor (" \n"), "");

    const auto here = qmPlatform::deviceIdentifier();
    EXPECT_EQ (here.length(), 32);
    EXPECT_TRUE (here.containsOnly ("0123456789abcdef")) << here;
    EXPECT_EQ (qmPlatform::deviceIdentifier(), here);
    const juce::File machineIdFile ("/etc/machine-id");
    if (machineIdFile.existsAsFile())
    {
        // The file's text goes in untrimmed.
        EXPECT_EQ (here, qmPlatform::deviceIdentifierFor (machineIdFile.loadFileAsString()));
    }
}
