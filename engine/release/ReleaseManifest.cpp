/*
 * Turns a signed release envelope into a Release, or refuses it as a whole. parse() has
 * qmEnvelope::open() check the signature and hands the decoded manifest to parseManifest(), which
 * compares the identity and qualification fields first, then the package's version, digest, size
 * and address, then the bundles and content folders. The fields are gathered in a local Release
 * that is copied out after the last rule has passed, so one bad entry rejects the release and the
 * caller's Release stays as it was.
 */
#include "ReleaseManifest.h"

#include <engine/common/JsonFields.h>
#include <engine/release/SignedEnvelope.h>
#include <engine/release/VersionText.h>
#include <engine/services/DeliveryService.h>
#include <engine/settings/Settings.h>

#include <cmath>

namespace qmDelivery
{
namespace
{
    const char* const unverified = "This installer could not be verified.";
    constexpr juce::int64 largestPackage = 8589934592LL; // 8 GiB
    constexpr int bundleLimit = 12;
    constexpr int collectionBundleLimit = 48;
    const char* const collectionSku = "music-fennick-lane-collection";

    using qmEngine::text;
} // namespace

bool validSku (const juce::String& sku)
{
    return sku.length() >= 1 && sku.length() <= 100 && sku.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789-");
}

juce::int64 manifestInteger (const juce::var& value)
{
    if (value.isDouble())
    {
        const double d = (double) value;
        // Converting a double beyond the 64-bit range, or a NaN, to an integer is undefined in
        // C++, so those are caught first. 9.2e18 lies just under the largest 64-bit value, about
        // 9.223e18. The resulting 0 fails the package size rule, which needs at least 1.
        if (! std::isfinite (d) || d < -9.2e18 || d > 9.2e18)
            return 0;
    }
    return (juce::int64) value;
}

juce::String extensionFor (const juce::String& format)
{
    if (format == "AU")         return "component";
    if (format == "VST3")       return "vst3";
    if (format == "AAX")        return "aaxplugin";
    if (format == "Standalone") return "app";
    return {};
}

bool lowerHexDigest (const juce::String& text)
{
    return text.length() == 64 && text.containsOnly ("0123456789abcdef");
}

bool safeLeaf (const juce::String& text)
{
    return text.isNotEmpty() && ! text.containsAnyOf ("/\\:") && text != "." && text != "..";
}

bool safeRelative (const juce::String& path)
{
    if (path.isEmpty() || path.startsWithChar ('/') || path.containsAnyOf ("\\:"))
        return false;

    // Whole pieces are compared, not substrings: "a/../b" splits into "a", ".." and "b" and is
    // refused, while "a/..b" passes.
    juce::StringArray pieces;
    pieces.addTokens (path, "/", "");
    return ! pieces.contains (".") && ! pieces.contains ("..");
}

bool parseManifest (const juce::var& manifest, const juce::String& sku, Release& release, juce::String& message)
{
    // Set before the first rule so that each early return below already carries the sentence; the
    // success path clears it.
    message = unverified;

    if (! manifest.isObject())
        return false;

    const auto qualification = manifest.getProperty ("qualification", {});

    if (text (manifest, "product") != sku
        || text (manifest, "kind") != "desktop-release-manifest"
        || text (manifest, "issuer") != "https://" + qmSettings::webServiceHost()
        || text (manifest, "team") != signingTeam
        || text (qualification, "apple_notarization") != "accepted"
        || text (qualification, "package_verification") != "passed")
        return false;

    Release filled;
    filled.sku = sku;
    filled.name = text (manifest, "name");
    filled.version = text (manifest, "version");
    filled.downloadUrl = text (manifest, "download_url");
    filled.sha256 = text (manifest, "sha256");
    filled.team = text (manifest, "team");
    filled.installerKind = text (manifest, "installer_kind");
    filled.helperSha256 = text (manifest, "helper_sha256");
    filled.factoryManifestSha256 = text (manifest, "factory_manifest_sha256");
    filled.size = manifestInteger (manifest.getProperty ("size", {}));

    // An empty kind skips this rule, so an ordinary release may leave both extra digests empty.
    // Any other kind must be the complete image, for the DAW's sku, with both digests well formed.
    if (filled.installerKind.isNotEmpty()
        && (filled.installerKind != completeImageKind
            || sku != dawSku
            || ! lowerHexDigest (filled.helperSha256)
            || ! lowerHexDigest (filled.factoryManifestSha256)))
        return false;

    // This has to come before the address is built: a sku of a-z, 0-9 and "-" and a version of
    // digits and dots can go into the query without escaping. A missing size reads as 0 and fails
    // here.
    if (! validSku (sku)
        || ! qmUpdates::version (filled.version)
        || ! lowerHexDigest (filled.sha256)
        || filled.size < 1 || filled.size > largestPackage)
        return false;

    // The address is rebuilt from checked parts and must match exactly. For "music-studio-core" at
    // 1.2.0 it has to end in "download?product=music-studio-core&version=1.2.0", so a manifest
    // cannot point the download at another host, product or version.
    const auto expectedUrl = "https://" + qmSettings::webServiceHost() + deliveryPath + "download?product=" + sku
                           + "&version=" + filled.version;
    if (filled.downloadUrl != expectedUrl)
        return false;

    const auto* bundles = manifest.getProperty ("bundles", {}).getArray();
    const int limit = sku == collectionSku ? collectionBundleLimit : bundleLimit;
    // getArray() gives null for a missing or non-array member. At least one bundle is required,
    // and at most 12, or 48 for the collection.
    if (bundles == nullptr || bundles->isEmpty() || bundles->size() > limit)
        return false;

    // Paths are kept in lower case because macOS volumes usually ignore case: "VST3/Tone.vst3" and
    // "VST3/tone.vst3" would land on the same file.
    juce::StringArray seenPaths;
    for (const auto& entry : *bundles)
    {
        Bundle bundle;
        bundle.format = text (entry, "format");
        bundle.path = text (entry, "path");
        bundle.identifier = text (entry, "identifier");
        bundle.version = text (entry, "version");
        bundle.executable = text (entry, "executable");
        bundle.sha256 = text (entry, "sha256");

        const auto extension = extensionFor (bundle.format);
        if (extension.isEmpty())
            return false;

        // "VST3/Tone.vst3" leaves "Tone.vst3". A path without a slash leaves nothing, and
        // "VST3/a/Tone.vst3" leaves "a/Tone.vst3"; safeLeaf() refuses both. Putting format and
        // name together again ties the folder to the format.
        const auto fileName = bundle.path.fromFirstOccurrenceOf ("/", false, false);
        if (! safeLeaf (fileName)
            || bundle.path != bundle.format + "/" + fileName
            || ! fileName.endsWith ("." + extension)
            || ! safeLeaf (bundle.executable)
            || seenPaths.contains (bundle.path.toLowerCase())
            || bundle.identifier.isEmpty()
            || ! lowerHexDigest (bundle.sha256)
            || (bundle.format == "AAX" && text (qualification, "pace_aax") != "verified"))
            return false;

        filled.bundles.add (bundle);
        seenPaths.add (bundle.path.toLowerCase());
    }

    // Content is optional: a missing member, or one that is not an array, leaves the list empty
    // without failing.
    if (const auto* content = manifest.getProperty ("content", {}).getArray())
    {
        for (const auto& entry : *content)
        {
            Content folder { text (entry, "path"), text (entry, "destination") };

            // The prefix tests rely on safeRelative(): "Content/../x" starts correctly but would
            // climb out of the folder.
            if (! safeRelative (folder.path) || ! folder.path.startsWith ("Content/")
                || ! safeRelative (folder.destination)
                || ! (folder.destination.startsWith ("Quillmark/") || folder.destination.startsWith ("Brackwell Tonery/")))
                return false;

            filled.content.add (folder);
        }
    }

    release = filled;
    message.clear();
    return true;
}

bool parse (const juce::var& envelope, const juce::String& sku, Release& release, juce::String& message)
{
    message = unverified;

    juce::var manifest;
    if (! qmEnvelope::open (envelope, qmSettings::deliveryCertificate(), qmEnvelope::Text::utf8OrMarkedUtf16, manifest))
        return false;

    return parseManifest (manifest, sku, release, message);
}
} // namespace qmDelivery
