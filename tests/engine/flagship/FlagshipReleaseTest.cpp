/*
 * Feeds altered flagship manifests to qmInstall::parseRelease and checks what is accepted, what is
 * refused and what a refusal leaves behind. A test starts from validFlagship, changes it through
 * set, remove and bundleAt, and parse wraps it in an envelope and collects the result in an
 * Outcome. One further test signs with a foreign key, and the last one pins down the install
 * places and the version order.
 */
#include <engine/flagship/Flagship.h>
#include <engine/settings/Settings.h>

#include <support/SignedManifest.h>
#include <support/TempHome.h>

#include <gtest/gtest.h>

#include <functional>

namespace
{
// The same text for a bad signature and for a broken rule, so the message does not tell which
// check failed.
const char* const refused = "Release information could not be verified";

// A juce::var shares its object by reference, so this changes the manifest itself despite the
// const. The var must hold an object, or getDynamicObject gives null.
void set (const juce::var& object, const char* key, const juce::var& value) { object.getDynamicObject()->setProperty (key, value); }
void remove (const juce::var& object, const char* key) { object.getDynamicObject()->removeProperty (key); }
// The returned var refers to the same bundle object, which lets set and remove edit the manifest
// through it.
juce::var bundleAt (const juce::var& manifest, int i) { return manifest["bundles"][i]; }

struct Outcome
{
    bool accepted;
    juce::String message;
    qmInstall::Release release;
};

Outcome parse (const juce::var& manifest)
{
    // Both placeholders show what parseRelease writes: success has to clear the message, and a
    // refusal has to replace it while leaving "held" in the release.
    Outcome o { false, "untouched", {} };
    o.release.product = "held";
    o.accepted = qmInstall::parseRelease (qmTestManifest::envelope (manifest), o.release, o.message);
    return o;
}
} // namespace

TEST (FlagshipRelease, AcceptsOneBundlePerFormat)
{
    auto manifest = qmTestManifest::validFlagship();
    remove (bundleAt (manifest, 3), "version");
    // The number 7 is no format name, yet the manifest is accepted and the entry is kept as the
    // text "7".
    set (manifest, "unavailable_formats", juce::Array<juce::var> { juce::var ("AAX"), juce::var (7) });

    const auto o = parse (manifest);
    ASSERT_TRUE (o.accepted);
    EXPECT_EQ (o.message, "");
    EXPECT_EQ (o.release.product, "music-the-velloran");
    EXPECT_EQ (o.release.version, "2.0.0");
    EXPECT_EQ (o.release.size, 104857600);
    EXPECT_EQ (o.release.team, "K4NB7XQ2PD");
    ASSERT_EQ (o.release.bundles.size(), 4);
    EXPECT_EQ (o.release.bundles[1].path, "AU/The Velloran.component");
    EXPECT_EQ (o.release.bundles[3].version, "2.0.0"); // taken from the release
    EXPECT_EQ (o.release.unavailableFormats.joinIntoString ("|"), "AAX|7");
}

TEST (FlagshipRelease, RefusesEveryBrokenRuleWithTheOneMessage)
{
    using Mutation = std::function<void (juce::var&)>;
    // Mutations aim at one rule at a time. "two of one format" overwrites bundle 1 with a copy of
    // bundle 0, so the count stays four and only the repeated format can be at fault. "size above
    // 500 MiB" is one byte over 500 * 1024 * 1024 = 524288000.
    const struct { const char* rule; Mutation mutate; } cases[] = {
        { "kind", [] (juce::var& m) { set (m, "kind", "release"); } },
        { "issuer", [] (juce::var& m) { set (m, "issuer", "https://example.invalid"); } },
        { "another product", [] (juce::var& m) { set (m, "product", "music-test-synth"); } },
        { "team", [] (juce::var& m) { set (m, "team", "X"); } },
        { "no pace verification, even without AAX", [] (juce::var& m) { remove (m["qualification"], "pace_aax");
                                                                        // Takes out the AAX bundle too, so the refusal shows
                                                                        // that the verification is required whether or not
                                                                        // AAX is offered.
                                                                        m["bundles"].getArray()->remove (3); } },
        { "notarization", [] (juce::var& m) { set (m["qualification"], "apple_notarization", "pending"); } },
        { "version", [] (juce::var& m) { set (m, "version", "2.0"); } },
        { "digest", [] (juce::var& m) { set (m, "sha256", "abc"); } },
        { "size above 500 MiB", [] (juce::var& m) { set (m, "size", (juce::int64) 524288001); } },
        { "size zero", [] (juce::var& m) { set (m, "size", 0); } },
        { "download with a query", [] (juce::var& m) { set (m, "download_url", m["download_url"].toString() + "?v=2"); } },
        { "download of the delivery service", [] (juce::var& m) { set (m, "download_url", "https://" + qmSettings::webServiceHost() + "/wp-json/quillmark-delivery/v1/download"); } },
        { "no bundles", [] (juce::var& m) { set (m, "bundles", juce::Array<juce::var>()); } },
        { "five bundles", [] (juce::var& m) { m["bundles"].getArray()->add (bundleAt (m, 0).clone()); } },
        { "two of one format", [] (juce::var& m) { auto b = bundleAt (m, 0).clone(); m["bundles"].getArray()->set (1, b); } },
        { "unknown format", [] (juce::var& m) { set (bundleAt (m, 0), "format", "VST2"); } },
        { "bundle digest", [] (juce::var& m) { set (bundleAt (m, 0), "sha256", ""); } },
        { "another identifier", [] (juce::var& m) { set (bundleAt (m, 1), "identifier", "media.quillmark.other"); } },
        { "another file name", [] (juce::var& m) { set (bundleAt (m, 1), "path", "AU/Velloran.component"); } },
        { "a sub-folder", [] (juce::var& m) { set (bundleAt (m, 1), "path", "AU/x/The Velloran.component"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        // Built anew for each case, because the mutations edit the shared objects in place.
        auto manifest = qmTestManifest::validFlagship();
        c.mutate (manifest);
        const auto o = parse (manifest);
        EXPECT_FALSE (o.accepted);
        EXPECT_EQ (o.message, refused);
        // The caller's release must survive a refusal whole, with no half-read fields.
        EXPECT_EQ (o.release.product, "held");
        EXPECT_TRUE (o.release.bundles.isEmpty());
    }
}

TEST (FlagshipRelease, AcceptsTheLargestPackage)
{
    auto manifest = qmTestManifest::validFlagship();
    // Exactly 500 MiB, the last accepted size; the table above refuses one byte more.
    set (manifest, "size", (juce::int64) 524288000);
    EXPECT_TRUE (parse (manifest).accepted);
}

TEST (FlagshipRelease, RefusesAnEnvelopeSignedWithAnotherKey)
{
    // The manifest is valid in itself, which leaves the foreign key as the only reason to refuse.
    const auto text = juce::JSON::toString (qmTestManifest::validFlagship(), true);
    const auto envelope = qmTestManifest::envelopeOf (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()),
                                                      qmTestManifest::devKey ("foreign-key.pem"));
    qmInstall::Release release;
    juce::String message;
    EXPECT_FALSE (qmInstall::parseRelease (envelope, release, message));
    EXPECT_EQ (message, refused);
}

using FlagshipDestination = TempHome;

TEST_F (FlagshipDestination, InstallsEachFormatInItsFixedPlace)
{
    EXPECT_EQ (qmInstall::destination ("Standalone"), home.getChildFile ("Applications/quillmarkMusic/The Velloran.app"));
    EXPECT_EQ (qmInstall::destination ("AU"), home.getChildFile ("Library/Audio/Plug-Ins/Components/The Velloran.component"));
    EXPECT_EQ (qmInstall::destination ("VST3"), home.getChildFile ("Library/Audio/Plug-Ins/VST3/The Velloran.vst3"));
    // The one format placed under the system root instead of the home folder.
    EXPECT_EQ (qmInstall::destination ("AAX"), systemRoot.getChildFile ("Library/Application Support/Avid/Audio/Plug-Ins/The Velloran.aaxplugin"));
    // Format names are matched with their case; an unknown one gives an empty File.
    EXPECT_EQ (qmInstall::destination ("aax"), juce::File());
    // The parts compare as numbers, 10 above 9. Compared as text, "1.10.0" would sort below
    // "1.9.0".
    EXPECT_EQ (qmInstall::compareVersions ("1.10.0", "1.9.0"), 1);
}
