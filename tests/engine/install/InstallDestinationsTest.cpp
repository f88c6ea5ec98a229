/*
 * Checks where a bundle is to be installed and when an offered release may replace what is already
 * there. Tests write small bundles into a temporary home, describe the offered release in memory,
 * and compare the chosen destination or the refusal message. Two products have special rules: the
 * synthesizer's AAX plug-in may lie in an older folder, and the notation app goes by two names and
 * may carry bare version numbers. The table cases of a test share one home, so loops that install
 * something clear the places first.
 */
#include <support/BundleFixture.h>
#include <support/TempHome.h>

#include <engine/install/InstallDestinations.h>
#include <engine/release/ReleaseManifest.h>
#include <engine/settings/Settings.h>
#include <engine/storage/InstallPlaces.h>

namespace
{
using InstallDestinations = TempHome;

// The rules for the older AAX folder depend on this identifier; a plug-in of the same file name
// with another identifier is treated as an ordinary one.
const char* const zelk = "music.quillmark.zelktri32";
const char* const aaxRefusal = "ZELK has conflicting or unsafe AAX locations. Existing plug-ins were preserved; resolve the "
                               "duplicate or unverified location before updating.";

// An installed bundle folder with this identifier and short version (empty: the key holds no text).
void installBundle (const juce::File& folder, const juce::String& identifier, const juce::String& version)
{
    // Format and path stay empty, as the caller gives the folder itself.
    qmDelivery::Bundle record;
    record.identifier = identifier;
    record.version = version;
    record.executable = "Test";
    qmTestBundle::make (folder, record);
}

// The name is set because refusal messages quote it; the release's own version is not, as the
// versions compared are those of the bundles.
qmDelivery::Release releaseOf (const juce::String& name, std::initializer_list<qmDelivery::Bundle> bundles)
{
    qmDelivery::Release release;
    release.name = name;
    for (const auto& b : bundles)
        release.bundles.add (b);
    return release;
}

// `path` starts with the format's folder, so "AU/Test Synth.component" corresponds to "Test
// Synth.component" below rootFor ("AU").
qmDelivery::Bundle bundle (const juce::String& format, const juce::String& path, const juce::String& identifier,
                           const juce::String& version)
{
    return { format, path, identifier, version, "Test", juce::String::repeatedString ("0", 64) };
}
} // namespace

TEST_F (InstallDestinations, PlaceTheSynthesizersOlderAAXAndTheNotationApp)
{
    const auto aaxRoot = qmDelivery::rootFor ("AAX");
    const auto plain = aaxRoot.getChildFile ("ZELK Tri 32.aaxplugin");
    // The older place is one folder above the current root, directly in "Plug-Ins".
    const auto older = aaxRoot.getParentDirectory().getChildFile ("ZELK Tri 32.aaxplugin");
    EXPECT_EQ (older, qmSettings::systemPath ("/Library/Application Support/Avid/Audio/Plug-Ins/ZELK Tri 32.aaxplugin"));

    // An older place exists only if identifier, file name and folder all fit. Each row after the
    // first changes one of them and expects an empty File, meaning none.
    const struct { juce::String identifier; juce::File plain; juce::File legacy; } legacyCases[] = {
        { zelk, plain, older },
        { "music.quillmark.other", plain, {} },
        { zelk, aaxRoot.getChildFile ("Zelk.aaxplugin"), {} },
        { zelk, home.getChildFile ("elsewhere/ZELK Tri 32.aaxplugin"), {} },
    };
    for (const auto& c : legacyCases)
    {
        SCOPED_TRACE (c.identifier + " " + c.plain.getFullPathName());
        EXPECT_EQ (qmDelivery::legacyZelkAAX (c.identifier, c.plain), c.legacy);
    }

    // The older place is used only while it alone holds the plug-in.
    EXPECT_EQ (qmDelivery::managedBundleDestination (zelk, plain), plain);
    // The answer follows what is on disk: with the older copy alone it is the older place, and
    // once the plain one exists as well it is the plain place again.
    installBundle (older, zelk, "1.0.0");
    EXPECT_EQ (qmDelivery::managedBundleDestination (zelk, plain), older);
    EXPECT_EQ (qmDelivery::managedBundleDestination ("music.quillmark.other", plain), plain);
    installBundle (plain, zelk, "1.0.0");
    EXPECT_EQ (qmDelivery::managedBundleDestination (zelk, plain), plain);

    const auto apps = qmDelivery::rootFor ("Standalone");
    // Both file names lead to "qmScore.app" for this identifier. The check after the loop shows
    // that another product keeps the name "qmCompose.app".
    for (const char* name : { "qmCompose.app", "qmScore.app" })
        EXPECT_EQ (qmDelivery::managedBundleDestination ("music.quillmark.qmcompose", apps.getChildFile (name)),
                   apps.getChildFile ("qmScore.app"));
    EXPECT_EQ (qmDelivery::managedBundleDestination ("music.quillmark.other", apps.getChildFile ("qmCompose.app")),
               apps.getChildFile ("qmCompose.app"));
}

TEST_F (InstallDestinations, RefuseOlderAndUnreadableReplacementVersions)
{
    const auto installed = qmDelivery::rootFor ("AU").getChildFile ("Test Synth.component");
    // Builds the expected refusal; `shown` is the installed version as the user sees it,
    // "(unknown)" when the bundle has none.
    const auto blocked = [] (const juce::String& shown, const juce::String& offered)
    {
        return "Kept the installed AU version " + shown + " of Test Synth. The offered version is " + offered
             + ". Choose other formats or wait for a matching release. Nothing was replaced.";
    };

    // Parts are compared as numbers: 1.10.0 is newer than 1.2.3 although it sorts before it as
    // text. An equal version may be installed again. A version with fewer than three parts cannot
    // be compared, so "1.0" or an installed "1.2" leads to refusal, while a bundle without a
    // version gives way to a readable offer such as 1.0.0.
    const struct { const char* installedVersion; const char* offered; bool allowed; juce::String message; } cases[] = {
        { "2.0.0", "1.9.9", false, blocked ("2.0.0", "1.9.9") },
        { "1.2.3", "1.2.3", true, "" },
        { "1.2.3", "1.10.0", true, "" },
        { "", "1.0.0", true, "" },
        { "", "1.0", false, blocked ("(unknown)", "1.0") },
        { "1.2", "1.2.3", false, blocked ("1.2", "1.2.3") },
        { nullptr, "not a version", true, "" },  // nothing installed: nothing to keep
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.installedVersion == nullptr ? "none" : c.installedVersion) + " -> " + c.offered);
        // Removes the bundle of the previous case; the row with nullptr relies on finding nothing
        // installed.
        installed.deleteRecursively();
        if (c.installedVersion != nullptr)
            installBundle (installed, "music.quillmark.test.au", c.installedVersion);

        // The starting text shows that an allowed replacement leaves the message as it was.
        juce::String message = "untouched";
        const auto release = releaseOf ("Test Synth", { bundle ("AU", "AU/Test Synth.component", "music.quillmark.test.au", c.offered) });
        EXPECT_EQ (qmDelivery::checkReplacementVersions (release, {}, message), c.allowed);
        EXPECT_EQ (message, c.allowed ? juce::String ("untouched") : c.message);
    }

    // A format that is not selected is not examined.
    installBundle (installed, "music.quillmark.test.au", "2.0.0");
    // The installed AU 2.0.0 is newer than the offered 1.0.0, and no VST3 is installed. Selecting
    // VST3 therefore passes, while an empty selection means all formats and meets the AU.
    const auto release = releaseOf ("Test Synth", { bundle ("AU", "AU/Test Synth.component", "music.quillmark.test.au", "1.0.0"),
                                                    bundle ("VST3", "VST3/Test Synth.vst3", "music.quillmark.test.vst3", "1.0.0") });
    juce::String message;
    EXPECT_TRUE (qmDelivery::checkReplacementVersions (release, { "VST3" }, message));
    EXPECT_FALSE (qmDelivery::checkReplacementVersions (release, {}, message));
    EXPECT_EQ (message, blocked ("2.0.0", "1.0.0"));
}

TEST_F (InstallDestinations, CompareTheNotationAppsBareVersionNumbers)
{
    const auto apps = qmDelivery::rootFor ("Standalone");
    // The results fit reading a bare 7 as 0.1.7: 0.1.8 is newer and allowed, 0.1.6 is older and
    // refused. Two bare numbers compare directly, so 142 replaces 8.
    const struct { const char* installedAs; const char* installedVersion; const char* offered; bool allowed; } cases[] = {
        { "qmScore.app", "7", "0.1.8", true },
        { "qmScore.app", "7", "0.1.6", false },
        { "qmScore.app", "1234567", "0.1.8", false },  // seven digits are no bare number
        { "qmCompose.app", "9", "0.1.8", false },      // found under its other name
        { "qmCompose.app", "8", "142", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.installedAs) + " " + c.installedVersion + " -> " + c.offered);
        // Clears the whole folder, because the cases install under two different names and a
        // leftover under the other one could be found instead.
        apps.deleteRecursively();
        installBundle (apps.getChildFile (c.installedAs), "music.quillmark.qmcompose", c.installedVersion);

        juce::String message;
        // Offered under the name "qmCompose.app" in each case, so the rows installed as
        // "qmScore.app" also test that the lookup crosses from one name to the other.
        const auto release = releaseOf ("qmCompose", { bundle ("Standalone", "Standalone/qmCompose.app", "music.quillmark.qmcompose", c.offered) });
        EXPECT_EQ (qmDelivery::checkReplacementVersions (release, { "Standalone" }, message), c.allowed);
        // The installed version is quoted as the bundle states it, "7" and not a converted form.
        const auto refusal = juce::String ("Kept the installed Standalone version ") + c.installedVersion
                           + " of qmCompose. The offered version is " + c.offered
                           + ". Choose other formats or wait for a matching release. Nothing was replaced.";
        EXPECT_EQ (message, c.allowed ? juce::String() : refusal);
    }
}

TEST_F (InstallDestinations, RefuseTheSynthesizersAAXWhileItsPlacesDisagree)
{
    const auto plain = qmDelivery::rootFor ("AAX").getChildFile ("ZELK Tri 32.aaxplugin");
    const auto older = plain.getParentDirectory().getSiblingFile ("ZELK Tri 32.aaxplugin");

    // The offered 2.0.0 is newer than each installed 1.0.0, so a refusal can come only from the
    // places. One real plug-in in either place is fine; two copies, a link, a different plug-in or
    // a plain file are not, even if the versions agree.
    const struct { const char* name; std::function<void()> arrange; bool allowed; } cases[] = {
        { "nothing installed", [] {}, true },
        { "plain place only", [&] { installBundle (plain, zelk, "1.0.0"); }, true },
        { "older place only", [&] { installBundle (older, zelk, "1.0.0"); }, true },
        { "both places", [&] { installBundle (plain, zelk, "1.0.0"); installBundle (older, zelk, "1.0.0"); }, false },
        { "older place is a link", [&] { installBundle (plain, zelk, "1.0.0"); writeLink (older, plain.getFullPathName()); }, false },
        { "older place holds another plug-in", [&] { installBundle (older, "music.quillmark.other", "1.0.0"); }, false },
        { "plain place is a file", [&] { writeFile (plain, "x"); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both places are emptied before a case is arranged, as a copy left in the other one would
        // turn a single-place case into a conflict.
        plain.deleteRecursively();
        older.deleteRecursively();
        c.arrange();

        juce::String message;
        const auto release = releaseOf ("Zelk", { bundle ("AAX", "AAX/ZELK Tri 32.aaxplugin", zelk, "2.0.0") });
        EXPECT_EQ (qmDelivery::checkReplacementVersions (release, {}, message), c.allowed);
        EXPECT_EQ (message, c.allowed ? juce::String() : juce::String (aaxRefusal));
    }

    // Another product's AAX plug-in of that name has no older place.
    plain.deleteFile();
    // The same arrangement as "both places" above, but with another identifier: the older folder
    // is not considered for it, and the update is allowed.
    installBundle (plain, "music.quillmark.other", "1.0.0");
    installBundle (older, "music.quillmark.other", "1.0.0");
    juce::String message;
    const auto other = releaseOf ("Other", { bundle ("AAX", "AAX/ZELK Tri 32.aaxplugin", "music.quillmark.other", "2.0.0") });
    EXPECT_TRUE (qmDelivery::checkReplacementVersions (other, {}, message));
}
