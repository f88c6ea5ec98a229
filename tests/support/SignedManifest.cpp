/*
 * Builds manifests as juce::var objects and wraps them in signed envelopes. valid() and
 * validFlagship() put the fields together from the web service host and from digit(), which
 * supplies made-up digests. envelope() turns such an object into JSON bytes and hands them with
 * the delivery key to envelopeOf(), which signs them and parses the result.
 */
#include "SignedManifest.h"

#include "Json.h"

#include <DevSigner.h>
#include <engine/settings/Settings.h>
#include <qmBuildSettings.h>

namespace qmTestManifest
{
using qmTestJson::object;

namespace
{
    // Has the shape of a SHA-256 in hex: digit (10) is "a" 64 times. The remainder keeps it to one
    // character, so digit (17) equals digit (1).
    juce::String digit (int i) { return juce::String::repeatedString (juce::String::toHexString (i % 16), 64); }
} // namespace

juce::var bundle (const juce::String& format, const juce::String& fileName)
{
    // Counts on across calls, so bundles made one after another differ in their digest, which
    // repeats after sixteen. A digest therefore depends on how many bundles the process made
    // before.
    static int count = 0;
    return object ({ { "format", format },
                     { "path", format + "/" + fileName },
                     { "identifier", "music.quillmark.test." + format.toLowerCase() },
                     { "version", "1.2.3" },
                     { "executable", fileName.upToLastOccurrenceOf (".", false, false) },
                     { "sha256", digit (++count) } });
}

juce::String downloadUrl (const juce::String& sku, const juce::String& version)
{
    return "https://" + qmSettings::webServiceHost() + "/wp-json/quillmark-delivery/v1/download?product="
         + sku + "&version=" + version;
}

juce::var valid (const juce::String& sku, int bundleCount)
{
    // Both arrays are read with the same index and must stay in step. The fifth bundle is an AU
    // again, "Test Synth 4.component", and its number keeps the name unique.
    const char* formats[] = { "AU", "VST3", "AAX", "Standalone" };
    const char* extensions[] = { "component", "vst3", "aaxplugin", "app" };

    juce::Array<juce::var> bundles;
    for (int i = 0; i < bundleCount; ++i)
        bundles.add (bundle (formats[i % 4], "Test Synth " + juce::String (i) + "." + extensions[i % 4]));

    juce::Array<juce::var> content;
    content.add (object ({ { "path", "Content/Sounds" }, { "destination", "Quillmark/Test Synth" } }));

    // The version stands here, in the download address and in each bundle; a test that changes one
    // leaves the others as they are.
    return object ({
        { "product", sku },
        { "kind", "desktop-release-manifest" },
        { "issuer", "https://" + qmSettings::webServiceHost() },
        { "team", "K4NB7XQ2PD" },
        { "qualification", object ({ { "apple_notarization", "accepted" },
                                     { "package_verification", "passed" },
                                     { "pace_aax", "verified" } }) },
        { "name", "Test Synth" },
        { "version", "1.2.3" },
        { "download_url", downloadUrl (sku, "1.2.3") },
        { "sha256", digit (10) },
        { "size", (juce::int64) 1048576 },
        { "bundles", bundles },
        { "content", content },
    });
}

juce::var validFlagship()
{
    const char* formats[] = { "Standalone", "AU", "VST3", "AAX" };
    const char* extensions[] = { "app", "component", "vst3", "aaxplugin" };

    juce::Array<juce::var> bundles;
    // Unlike those from bundle(), these digests are fixed, digit (1) to digit (4), so repeated
    // calls give equal content. The four entries share one identifier.
    for (int i = 0; i < 4; ++i)
        bundles.add (object ({ { "format", formats[i] },
                               { "path", juce::String (formats[i]) + "/The Velloran." + extensions[i] },
                               { "identifier", "media.quillmark.zorrinet" },
                               { "sha256", digit (i + 1) },
                               { "version", "2.0.0" } }));

    return object ({
        { "kind", "desktop-release-manifest" },
        { "issuer", "https://" + qmSettings::webServiceHost() },
        { "product", "music-the-velloran" },
        { "team", "K4NB7XQ2PD" },
        { "qualification", object ({ { "pace_aax", "verified" }, { "apple_notarization", "accepted" } }) },
        { "version", "2.0.0" },
        { "sha256", digit (12) },
        { "size", (juce::int64) 104857600 },
        { "download_url", "https://" + qmSettings::webServiceHost() + "/wp-json/quillmark-native/v1/download" },
        { "bundles", bundles },
    });
}

juce::var envelopeOf (const juce::MemoryBlock& payload, const juce::File& key)
{
    return juce::JSON::parse (qmDevSign::envelope (key, payload));
}

juce::var envelope (const juce::var& manifest)
{
    // The length is counted in UTF-8 bytes, not characters, so text beyond ASCII is signed whole.
    const auto text = juce::JSON::toString (manifest, true);
    return envelopeOf (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()), devKey ("delivery-key.pem"));
}

juce::File devKey (const juce::String& name)
{
    return juce::File (qmBuild::devKeyFolder).getChildFile (name);
}
} // namespace qmTestManifest
