/*
 * Turns a signed envelope into a checked Release. parseRelease() opens the envelope first, then
 * checks what the manifest is for, then the package fields, then each bundle, and every refusal
 * gives the same message. The values gather in a local Release that is handed over only after the
 * last check, so a refused envelope leaves the caller's object as it was. compareVersions() passes
 * on to the shared version comparison.
 */
#include "Flagship.h"

#include <engine/common/JsonFields.h>
#include <engine/release/ReleaseManifest.h>
#include <engine/release/SignedEnvelope.h>
#include <engine/release/VersionText.h>
#include <engine/services/AccountService.h>
#include <engine/settings/Settings.h>

namespace qmInstall
{
namespace
{
    const char* const unverified = "Release information could not be verified";
    constexpr juce::int64 largestPackage = 524288000LL; // 500 MiB
    constexpr int formatCount = 4;

    using qmEngine::text;
} // namespace

int compareVersions (const juce::String& left, const juce::String& right)
{
    return qmUpdates::compare (left, right);
}

bool parseRelease (const juce::var& envelope, Release& release, juce::String& message)
{
    // Set before the first check so that each early return already carries it; only the successful
    // end clears it.
    message = unverified;

    juce::var manifest;
    if (! qmEnvelope::open (envelope, qmSettings::deliveryCertificate(), qmEnvelope::Text::utf8, manifest))
        return false;

    const auto qualification = manifest.getProperty ("qualification", {});
    // These fields are read only once the envelope has opened. They tie the manifest to this
    // product, web service and signing team, and both qualification results must have exactly the
    // expected value.
    if (text (manifest, "kind") != "desktop-release-manifest"
        || text (manifest, "issuer") != "https://" + qmSettings::webServiceHost()
        || text (manifest, "product") != flagshipSku
        || text (manifest, "team") != qmDelivery::signingTeam
        || text (qualification, "pace_aax") != "verified"
        || text (qualification, "apple_notarization") != "accepted")
        return false;

    Release filled;
    filled.product = text (manifest, "product");
    filled.version = text (manifest, "version");
    filled.sha256 = text (manifest, "sha256");
    filled.downloadUrl = text (manifest, "download_url");
    filled.team = text (manifest, "team");
    filled.size = qmDelivery::manifestInteger (manifest.getProperty ("size", {}));

    // Sizes from 1 to 524288000 bytes inclusive pass. The download address is compared whole, so
    // another path or an added query on the same host is refused too.
    if (! qmUpdates::version (filled.version)
        || ! qmDelivery::lowerHexDigest (filled.sha256)
        || filled.size < 1 || filled.size > largestPackage
        || filled.downloadUrl != "https://" + qmSettings::webServiceHost() + qmPellar::nativePath + "download")
        return false;

    const auto* bundles = manifest.getProperty ("bundles", {}).getArray();
    // getArray() gives null for a missing or non-array value, which is refused just like an empty
    // list.
    if (bundles == nullptr || bundles->isEmpty() || bundles->size() > formatCount)
        return false;

    juce::StringArray seenFormats;
    for (const auto& entry : *bundles)
    {
        Bundle bundle;
        bundle.format = text (entry, "format");
        bundle.path = text (entry, "path");
        bundle.identifier = text (entry, "identifier");
        bundle.sha256 = text (entry, "sha256");
        bundle.version = text (entry, "version");

        const auto extension = qmDelivery::extensionFor (bundle.format);
        // The path is rebuilt from the format and its extension and must match exactly: for "VST3"
        // with the extension "vst3" only "VST3/The Velloran.vst3" passes. This leaves no room for
        // other folders or "..". A repeated format refuses the whole manifest.
        if (extension.isEmpty()
            || ! qmDelivery::lowerHexDigest (bundle.sha256)
            || seenFormats.contains (bundle.format)
            || bundle.identifier != flagshipIdentifier
            || bundle.path != bundle.format + "/The Velloran." + extension)
            return false;

        if (bundle.version.isEmpty())
            bundle.version = filled.version;

        filled.bundles.add (bundle);
        seenFormats.add (bundle.format);
    }

    // This list is optional: when it is missing or not an array, the release is still accepted
    // with no unavailable formats.
    if (const auto* unavailable = manifest.getProperty ("unavailable_formats", {}).getArray())
        for (const auto& format : *unavailable)
            filled.unavailableFormats.add (format.toString());

    release = filled;
    message.clear();
    return true;
}
} // namespace qmInstall
