/*
 * Runs the program as a child process in three modes that print a verdict or a report, and
 * compares the whole output and the exit code with the expected ones. Two tests lay files in the
 * temporary home, list arguments and results in a table and pass each row to expectRuns. The third
 * runs the same mode before and after an application is placed, so the order of its steps matters.
 */
#include <support/Executable.h>
#include <support/SignedManifest.h>
#include <support/TempHome.h>
#include <support/ZipFixture.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{
using FlagshipModes = TempHome;

struct Case
{
    juce::StringArray arguments;
    juce::String output;
    int exitCode;
};

void expectRuns (const Case& c)
{
    SCOPED_TRACE (c.arguments.joinIntoString (" "));
    // A mode that waited on a FIFO or read a device without end would run into the limit and fail
    // here instead of hanging the tests. ASSERT_TRUE leaves only this function, so the caller's
    // loop still goes on to its next case.
    const auto r = runTonebay (c.arguments, 30000);
    ASSERT_TRUE (r.started);
    EXPECT_FALSE (r.timedOut);
    EXPECT_EQ (r.output, c.output.toStdString());
    EXPECT_EQ (r.errorOutput, "");
    EXPECT_EQ (r.exitCode, c.exitCode);
}

// One row of the installation report as the toolkit's multi-line JSON writes it.
juce::String reportRow (const char* format, bool installed, const juce::String& version, const juce::String& path)
{
    // Starting from a juce::String makes each + a concatenation. The row ends without a line break
    // because the caller adds a comma after every row but the last. Version and path go in
    // unescaped, so they must hold no quote or backslash.
    return juce::String ("    {\r\n")
         + "      \"format\": \"" + format + "\",\r\n"
         + "      \"installed\": " + (installed ? "true" : "false") + ",\r\n"
         + "      \"version\": \"" + version + "\",\r\n"
         + "      \"path\": \"" + path + "\"\r\n"
         + "    }";
}
} // namespace

TEST_F (FlagshipModes, CheckReleaseReadsASignedReleaseFile)
{
    auto envelopeFile = [this] (const char* name, const juce::var& manifest)
    {
        const auto file = home.getChildFile (name);
        writeFile (file, juce::JSON::toString (qmTestManifest::envelope (manifest)));
        return file.getFullPathName();
    };
    // The product is changed before the envelope is built, so the envelope is made around the
    // altered manifest, not altered afterwards.
    auto otherProduct = qmTestManifest::validFlagship();
    otherProduct.getDynamicObject()->setProperty ("product", "music-test-synth");
    const auto notJson = home.getChildFile ("release.txt");
    writeFile (notJson, "payload");
    const auto fifo = home.getChildFile ("release.fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto large = home.getChildFile ("large.json");
    // One byte over the limit: 2 * 1024 * 1024 is 2097152 bytes, and this file has 2097153.
    writeFile (large, juce::String::repeatedString (" ", 2 * 1024 * 1024 + 1));

    // The FIFO and /dev/zero both exist and neither reports a large size, so it takes a look at
    // the file type to refuse them with this sentence.
    const Case cases[] = {
        { { "--check-release", envelopeFile ("release.json", qmTestManifest::validFlagship()) }, "VALID: \n", 0 },
        { { "--check-release", envelopeFile ("with blank.json", qmTestManifest::validFlagship()) }, "VALID: \n", 0 },
        { { "--check-release", envelopeFile ("other.json", otherProduct) }, "REJECTED: Release information could not be verified\n", 1 },
        { { "--check-release", notJson.getFullPathName() }, "REJECTED: Release information could not be verified\n", 1 },
        { { "--check-release", home.getChildFile ("missing.json").getFullPathName() }, "REJECTED: The release file does not exist.\n", 1 },
        { { "--check-release", fifo.getFullPathName() }, "REJECTED: The release file is not a regular file.\n", 1 },
        { { "--check-release", "/dev/zero" }, "REJECTED: The release file is not a regular file.\n", 1 },
        { { "--check-release", large.getFullPathName() }, "REJECTED: The release file is larger than 2 MiB.\n", 1 },
    };
    for (const auto& c : cases)
        expectRuns (c);
}

TEST_F (FlagshipModes, CheckArchiveAppliesTheFlagshipArchiveRule)
{
    const auto good = home.getChildFile ("good.zip");
    ASSERT_TRUE (qmTestZip::write (good, { qmTestZip::folder ("Standalone/The Velloran.app/"),
                                           qmTestZip::file ("Standalone/The Velloran.app/Contents/Info.plist") }));
    const auto linked = home.getChildFile ("linked.zip");
    ASSERT_TRUE (qmTestZip::write (linked, { qmTestZip::link ("Standalone/Current", "a") }));
    const auto blank = home.getChildFile ("with blank.zip");
    ASSERT_TRUE (good.copyFileTo (blank));
    const auto fifo = home.getChildFile ("package.fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // A link entry gets a sentence of its own, while a FIFO and a missing file are both reported
    // as an invalid archive.
    const Case cases[] = {
        { { "--check-archive", good.getFullPathName() }, "VALID: \n", 0 },
        { { "--check-archive", blank.getFullPathName() }, "VALID: \n", 0 },
        { { "--check-archive", fifo.getFullPathName() }, "REJECTED: Invalid installer archive\n", 1 },
        { { "--check-archive", linked.getFullPathName() }, "REJECTED: Unsafe installer archive. Nothing was installed.\n", 1 },
        { { "--check-archive", home.getChildFile ("missing.zip").getFullPathName() }, "REJECTED: Invalid installer archive\n", 1 },
    };
    for (const auto& c : cases)
        expectRuns (c);
}

TEST_F (FlagshipModes, InspectInstallationPrintsEveryFormatAsJson)
{
    auto report = [] (const juce::String& standalone)
    {
        return "{\r\n  \"formats\": [\r\n" + standalone + ",\r\n"
             + reportRow ("AU", false, "", "") + ",\r\n"
             + reportRow ("VST3", false, "", "") + ",\r\n"
             + reportRow ("AAX", false, "", "") + "\r\n  ]\r\n}\n";
    };
    expectRuns ({ { "--inspect-installation" }, report (reportRow ("Standalone", false, "", "")), 0 });

    const auto app = systemRoot.getChildFile ("Applications/The Velloran.app");
    // Info.plist alone is enough for the application to be reported as installed; no executable is
    // written. The expected version is the CFBundleShortVersionString.
    writeFile (app.getChildFile ("Contents/Info.plist"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
               "<key>CFBundleIdentifier</key><string>media.quillmark.zorrinet</string>\n"
               "<key>CFBundleShortVersionString</key><string>2.0.1</string>\n</dict>\n</plist>\n");
    expectRuns ({ { "--inspect-installation" }, report (reportRow ("Standalone", true, "2.0.1", app.getFullPathName())), 0 });
}
