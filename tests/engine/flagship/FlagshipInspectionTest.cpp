/*
 * Puts fake flagship bundles on disk and checks how qmInstall::inspect describes them beside an
 * offered release. TempHome supplies home and systemRoot; install and writeBinaryInfoPlist fill
 * them, while offered and release build the offer. From these, inspect makes one row per format, a
 * summary text and the flags anyInstalled and upToDate. The rows come in the fixed order
 * Standalone, AU, VST3, AAX, and the tests index them by it.
 */
#include <engine/flagship/Flagship.h>

#include <support/TempHome.h>

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdlib>
#include <functional>

namespace
{
const char* const executableBytes = "velloran";
// Has to stay the SHA-256 of executableBytes. If one changes without the other, bundles made by
// install no longer match offered, and rows expected to be current read "update available".
const char* const executableDigest = "beef628b0a98285ff1c192771d1e2b4f2a5bea5bcedf280fc1602ad53797d883";

// The values go in without XML escaping, so they must not hold characters such as & or <. An empty
// version still writes its key, with an empty string.
juce::String xmlInfoPlist (const juce::String& identifier, const juce::String& version)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>" + identifier + "</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>" + version + "</string>\n"
           "</dict>\n</plist>\n";
}

// The same members in the binary form that build tools often write.
void writeBinaryInfoPlist (const juce::File& file, const juce::String& identifier, const juce::String& version)
{
    plist_t dict = plist_new_dict();
    // The dictionary takes over the new string nodes, so freeing it below frees them too.
    plist_dict_set_item (dict, "CFBundleIdentifier", plist_new_string (identifier.toRawUTF8()));
    plist_dict_set_item (dict, "CFBundleShortVersionString", plist_new_string (version.toRawUTF8()));
    char* data = nullptr;
    uint32_t length = 0;
    // The serialized bytes are a separate allocation that outlives the dictionary and has to be
    // freed here.
    plist_to_bin (dict, &data, &length);
    plist_free (dict);
    ASSERT_NE (data, nullptr);
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    // The result is kept until the buffer is freed, because a failing ASSERT returns from this
    // helper at once and would leak it.
    const bool written = file.replaceWithData (data, length);
    std::free (data);
    ASSERT_TRUE (written);
}

// The defaults fit what offered describes, so a test names only what should differ: the version,
// the executable's bytes or the identifier.
void install (const juce::File& bundle, const juce::String& version, const juce::String& executable = executableBytes,
              const juce::String& identifier = qmInstall::flagshipIdentifier)
{
    writeFile (bundle.getChildFile ("Contents/Info.plist"), xmlInfoPlist (identifier, version));
    writeFile (bundle.getChildFile ("Contents/MacOS/The Velloran"), executable);
}

// Version and digest default to those of an installed 2.0.0, which makes such a bundle current.
qmInstall::Bundle offered (const char* format, const juce::String& version = "2.0.0", const juce::String& sha256 = executableDigest)
{
    return { format, {}, qmInstall::flagshipIdentifier, sha256, version };
}

qmInstall::Release release (juce::Array<qmInstall::Bundle> bundles)
{
    qmInstall::Release r;
    r.product = qmInstall::flagshipSku;
    // Stays 2.0.0 even when a bundle carries another version; the 2.0.1 case below relies on that
    // difference.
    r.version = "2.0.0";
    r.bundles = bundles;
    return r;
}
} // namespace

using FlagshipInspection = TempHome;

TEST_F (FlagshipInspection, WithoutAReleaseReportsWhatIsInstalledAndNothingCurrent)
{
    auto inspection = qmInstall::inspect ({});
    ASSERT_EQ (inspection.formats.size(), 4);
    // AAX alone carries "release pending" when it is not offered; the other formats get no such
    // note.
    EXPECT_EQ (inspection.summary, "Standalone: Not installed\nAU: Not installed\nVST3: Not installed\nAAX: Not installed - release pending");
    EXPECT_FALSE (inspection.anyInstalled);
    EXPECT_FALSE (inspection.upToDate);
    for (const auto& row : inspection.formats)
    {
        SCOPED_TRACE (row.name);
        EXPECT_FALSE (row.installed);
        EXPECT_EQ (row.location, juce::File());
        EXPECT_EQ (row.version, "");
    }

    install (qmInstall::destination ("Standalone"), "1.4.0");
    // The AAX place lies under systemRoot, the Standalone one under home, so both roots are read
    // here.
    install (qmInstall::destination ("AAX"), "1.3.0");
    inspection = qmInstall::inspect ({});
    EXPECT_EQ (inspection.summary, "Standalone: Installed 1.4.0\nAU: Not installed\nVST3: Not installed\nAAX: Installed 1.3.0 - release pending");
    EXPECT_TRUE (inspection.anyInstalled);
    EXPECT_FALSE (inspection.upToDate);
    EXPECT_TRUE (inspection.formats[0].installed);
    // Installed but not current: without an offered bundle there is no version to compare with.
    EXPECT_FALSE (inspection.formats[0].current);
    EXPECT_EQ (inspection.formats[0].location, qmInstall::destination ("Standalone"));
}

TEST_F (FlagshipInspection, LooksAtThePlacesInOrderAndTakesTheFirstFlagshipBundle)
{
    // Another maker's app at the install location is passed over; the system's Applications comes
    // next and wins over the home folder's Applications, which is looked at after it.
    install (home.getChildFile ("Applications/quillmarkMusic/The Velloran.app"), "9.0.0", executableBytes, "com.example.other");
    // The three versions differ so that the result names the winner: 9.0.0 would mean the
    // identifier was ignored, 1.0.0 that the home folder came first.
    install (systemRoot.getChildFile ("Applications/The Velloran.app"), "2.0.0");
    install (home.getChildFile ("Applications/The Velloran.app"), "1.0.0");
    // A flagship bundle without a version is found but not installed, and ends the search.
    install (home.getChildFile ("Library/Audio/Plug-Ins/Components/The Velloran.component"), "");
    // This copy is complete and matches the offer. Had the search gone on past the bundle without
    // a version, the AU row would read installed 2.0.0.
    install (systemRoot.getChildFile ("Library/Audio/Plug-Ins/Components/The Velloran.component"), "2.0.0");
    // Only the system's VST3 folder holds one, with a binary Info.plist.
    const auto vst3 = systemRoot.getChildFile ("Library/Audio/Plug-Ins/VST3/The Velloran.vst3");
    writeBinaryInfoPlist (vst3.getChildFile ("Contents/Info.plist"), qmInstall::flagshipIdentifier, "2.0.0");
    // The version equals the offered one, so the digest of these bytes decides whether the row is
    // current.
    writeFile (vst3.getChildFile ("Contents/MacOS/The Velloran"), executableBytes);

    const auto inspection = qmInstall::inspect (release ({ offered ("Standalone"), offered ("AU"), offered ("VST3") }));
    // The AU row keeps its location although it is not installed: a location says where a flagship
    // bundle was found, installed also needs a version. Nothing was found for AAX, so its location
    // is empty.
    const struct { const char* name; juce::File location; const char* version; bool installed; bool current; } rows[] = {
        { "Standalone", systemRoot.getChildFile ("Applications/The Velloran.app"), "2.0.0", true, true },
        { "AU", home.getChildFile ("Library/Audio/Plug-Ins/Components/The Velloran.component"), "", false, false },
        { "VST3", vst3, "2.0.0", true, true },
        { "AAX", {}, "", false, false },
    };
    ASSERT_EQ (inspection.formats.size(), 4);
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (rows[i].name);
        const auto& row = inspection.formats[i];
        EXPECT_EQ (row.name, rows[i].name);
        EXPECT_EQ (row.location, rows[i].location);
        EXPECT_EQ (row.version, rows[i].version);
        EXPECT_EQ (row.installed, rows[i].installed);
        EXPECT_EQ (row.current, rows[i].current);
    }
    EXPECT_EQ (inspection.summary, "Standalone: Installed 2.0.0\nAU: Not installed\nVST3: Installed 2.0.0\nAAX: Not installed - release pending");
    EXPECT_TRUE (inspection.anyInstalled);
    // Two of the three offered formats are current, but the AU is not installed, and one such
    // format is enough to deny upToDate.
    EXPECT_FALSE (inspection.upToDate);
}

TEST_F (FlagshipInspection, ComparesVersionsAndTheExecutableOfTheSameVersion)
{
    const auto standalone = qmInstall::destination ("Standalone");
    const auto au = qmInstall::destination ("AU");
    const auto vst3 = qmInstall::destination ("VST3");
    const auto aax = qmInstall::destination ("AAX");

    // A newer version counts as current without a digest check: AU 2.1.0 with other bytes passes
    // against 2.0.0. An equal version also needs the offered digest, so 2.0.0 holding "tampered"
    // gets an update. An older one, such as 1.9.9, gets an update whatever its bytes.
    const struct
    {
        const char* what;
        // Runs inside the loop, not while the table is built, since it writes to the disk that the
        // loop has just cleared.
        std::function<void()> setup;
        // The formats offered here are the ones that count for upToDate. AAX 1.0.0 does not hold
        // back the first case because it is not offered; in the fourth case AAX is offered but
        // missing, and the result is false.
        qmInstall::Release release;
        const char* summary;
        // Needs at least one offered bundle as well, so an empty offer gives false even with 2.0.0
        // installed.
        bool upToDate;
    } cases[] = {
        { "every offered format current; a newer one is not hashed",
          [&] { install (standalone, "2.0.0"); install (au, "2.1.0", "other build"); install (vst3, "2.0.0"); install (aax, "1.0.0"); },
          release ({ offered ("Standalone"), offered ("AU"), offered ("VST3") }),
          "Standalone: Installed 2.0.0\nAU: Installed 2.1.0\nVST3: Installed 2.0.0\nAAX: Installed 1.0.0 - release pending", true },
        { "one format older",
          [&] { install (standalone, "2.0.0"); install (au, "1.9.9"); },
          release ({ offered ("Standalone"), offered ("AU") }),
          "Standalone: Installed 2.0.0\nAU: Installed 1.9.9 - update available\nVST3: Not installed\nAAX: Not installed - release pending", false },
        { "same version, another executable",
          [&] { install (standalone, "2.0.0", "tampered"); },
          release ({ offered ("Standalone") }),
          "Standalone: Installed 2.0.0 - update available\nAU: Not installed\nVST3: Not installed\nAAX: Not installed - release pending", false },
        { "an offered format not installed",
          [&] { install (standalone, "2.0.0"); },
          release ({ offered ("Standalone"), offered ("AAX") }),
          "Standalone: Installed 2.0.0\nAU: Not installed\nVST3: Not installed\nAAX: Not installed", false },
        { "the bundle's own version is the target",
          [&] { install (standalone, "2.0.0"); },
          release ({ offered ("Standalone", "2.0.1") }),
          "Standalone: Installed 2.0.0 - update available\nAU: Not installed\nVST3: Not installed\nAAX: Not installed - release pending", false },
        { "an executable that cannot be read, with no digest to compare",
          [&] { install (standalone, "2.0.0"); standalone.getChildFile ("Contents/MacOS/The Velloran").deleteFile(); },
          release ({ offered ("Standalone", "2.0.0", "") }),
          "Standalone: Installed 2.0.0 - update available\nAU: Not installed\nVST3: Not installed\nAAX: Not installed - release pending", false },
        { "a release without bundles is never up to date",
          [&] { install (standalone, "2.0.0"); },
          release ({}),
          "Standalone: Installed 2.0.0\nAU: Not installed\nVST3: Not installed\nAAX: Not installed - release pending", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case must start without the bundles of the one before. The system's Applications is
        // left out because no case installs there; systemRoot's Library is included for AAX.
        for (const auto& folder : { home.getChildFile ("Applications"), home.getChildFile ("Library"), systemRoot.getChildFile ("Library") })
            ASSERT_TRUE (folder.deleteRecursively());
        c.setup();
        const auto inspection = qmInstall::inspect (c.release);
        EXPECT_EQ (inspection.summary, c.summary);
        EXPECT_EQ (inspection.upToDate, c.upToDate);
        // Holds throughout because each setup installs Standalone 2.0.0. Deleting its executable
        // only costs it being current, not being installed.
        EXPECT_TRUE (inspection.anyInstalled);
    }
}
