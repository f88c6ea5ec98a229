/*
 * Builds the feed and archive addresses from the site host and the build's platform, fetches the
 * feed envelope and turns its verified payload into an Offer. fetchFeed() checks only the
 * transport, the size and that the answer is a JSON object; readFeed() must open the envelope
 * before a member counts. Both fill their output argument only on success, so otherwise the
 * caller's value stays as it was.
 */
#include "UpdateFeed.h"

#include <engine/release/SignedEnvelope.h>
#include <engine/release/VersionText.h>
#include <engine/settings/Settings.h>

#include <qmUpdateBuildSettings.h>

#include <platform/Base64.h>
#include <platform/HttpTransport.h>
#include <platform/Json.h>

namespace qmUpdater
{
namespace
{
    // Far beyond any build of the application: a larger archive is no update of it.
    constexpr juce::int64 largestArchive = 1024LL * 1024 * 1024;
    constexpr int connectTimeoutMs = 10000;

    // A missing member and one of another type both read as empty text, so one check covers both.
    juce::String text (const juce::var& payload, const char* member)
    {
        const auto& value = payload.getProperty (member, {});
        return value.isString() ? value.toString() : juce::String();
    }
} // namespace

juce::String platform() { return juce::String (qmUpdateBuild::platform); }
juce::String updateCertificate() { return juce::String (qmUpdateBuild::certificate); }

juce::String feedAddress()
{
    return "https://" + qmSettings::siteHost() + "/assets/updates/tonebay-" + platform() + ".json";
}

juce::String archiveAddress (const juce::String& version)
{
    return "https://" + qmSettings::siteHost() + "/assets/downloads/quillmarkMusic-Tonebay-" + version + "-"
         + platform() + ".zip";
}

FeedResult readFeed (const juce::var& envelope, const juce::String& certificateBase64, const juce::String& identifier,
                     const juce::String& runningVersion, Offer& offer)
{
    juce::var payload;
    if (! qmEnvelope::open (envelope, certificateBase64, qmEnvelope::Text::utf8, payload)
        || text (payload, "kind") != feedKind || text (payload, "platform") != platform())
        return FeedResult::unverified;

    Offer read;
    read.item.version = text (payload, "version");
    if (! qmUpdates::version (read.item.version))
        return FeedResult::unverified;
    // An equal version is not newer: running 1.4.0 against a feed of 1.4.0 compares as 0 and ends
    // here, before the remaining members are looked at.
    if (qmUpdates::compare (read.item.version, runningVersion) <= 0)
        return FeedResult::upToDate;

    if (payload.hasProperty ("minimum_autoupdate_version"))
    {
        const auto minimum = text (payload, "minimum_autoupdate_version");
        if (! qmUpdates::version (minimum))
            return FeedResult::unverified;
        // Strictly below: with a minimum of 2.0.0, running 1.9.0 makes it a major upgrade and
        // running 2.0.0 does not.
        read.item.majorUpgrade = qmUpdates::compare (runningVersion, minimum) < 0;
    }
    const auto& announced = payload.getProperty ("information_only", false);
    // A missing member has become false by the default above; the text "true" or the number 1 is
    // refused.
    if (! announced.isBool())
        return FeedResult::unverified;
    read.item.informationOnly = (bool) announced;

    if (! read.item.informationOnly)
    {
        const auto& size = payload.getProperty ("size", {});
        read.url = text (payload, "url");
        read.sha256 = text (payload, "sha256");
        // A value of another type, a floating-point number included, becomes 0 and fails the size
        // check below.
        read.size = size.isInt() || size.isInt64() ? (juce::int64) size : 0;
        read.bundle = { "Standalone", appFolderName, text (payload, "identifier"), read.item.version,
                        text (payload, "executable"), text (payload, "executable_sha256") };

        // An empty `identifier` is refused on its own, since a missing member would otherwise
        // match it. The signature is only decoded here; AppUpdate::prepare() checks it against the
        // archive's digest.
        if (read.url != archiveAddress (read.item.version) || read.size <= 0 || read.size > largestArchive
            || ! qmDelivery::lowerHexDigest (read.sha256)
            || ! qmPlatform::decodeBase64Strict (text (payload, "signature"), read.signature) || read.signature.isEmpty()
            || identifier.isEmpty() || read.bundle.identifier != identifier
            || ! qmDelivery::safeLeaf (read.bundle.executable) || ! qmDelivery::lowerHexDigest (read.bundle.sha256))
            return FeedResult::unverified;
    }

    offer = read;
    return FeedResult::newer;
}

bool fetchFeed (const std::function<bool()>& cancel, juce::var& envelope)
{
    qmPlatform::HttpRequest request;
    request.url = feedAddress();
    request.headers = { "Cache-Control: no-cache", "Pragma: no-cache" };
    request.connectTimeoutMs = connectTimeoutMs;
    request.cancel = cancel;

    const auto response = qmPlatform::httpTransport().open (request);
    juce::MemoryBlock body;
    if (response == nullptr || response->status() != 200
        || qmPlatform::readBytes (*response, largestFeed, body) != qmPlatform::BodyRead::complete)
        return false;

    const auto* bytes = static_cast<const char*> (body.getData());
    // The cast to int holds because readBytes() was given largestFeed, 65,536 bytes, as its limit.
    if (! juce::CharPointer_UTF8::isValidString (bytes, (int) body.getSize()))
        return false;
    juce::var parsed;
    if (! qmPlatform::parseJson (juce::String::fromUTF8 (bytes, (int) body.getSize()), parsed).wasOk() || ! parsed.isObject())
        return false;
    envelope = parsed;
    return true;
}
} // namespace qmUpdater
