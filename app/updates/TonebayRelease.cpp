/*
 * Fetches a small JSON feed and decides whether it describes a build worth offering.
 * checkRelease() does the blocking download and judges only whether the answer is usable;
 * tonebayRelease() later applies the stricter test to the stored feed. They share no state, and
 * both treat a void feed as an ordinary case.
 */
#include "TonebayRelease.h"

#include <engine/release/ReleaseManifest.h>
#include <engine/release/VersionText.h>
#include <engine/settings/Settings.h>
#include <platform/HttpTransport.h>
#include <platform/Json.h>

namespace
{
// The feed is a few hundred bytes; anything near this is not the feed.
constexpr size_t largestFeed = 65536;

// The feed names the check's address in five-minute steps.
constexpr juce::int64 checkStepMs = 300000;

// A feed that is void or not an object also yields empty text, so callers need no check of their
// own.
juce::String member (const juce::var& feed, const char* key)
{
    return feed.getProperty (key, {}).toString();
}
} // namespace

namespace qmUpdates
{
bool tonebayRelease (const juce::var& feed, const juce::String& runningVersion)
{
    const auto offered = member (feed, "version");
    // The form of the version is tested first, so the comparison and the address below only work
    // with well-formed text. An equal version is not offered.
    return version (offered)
        && compare (offered, runningVersion) > 0
        && member (feed, "url") == "https://" + qmSettings::siteHost() + "/assets/downloads/quillmarkMusic-Tonebay-" + offered + "-macOS.dmg"
        && qmDelivery::lowerHexDigest (member (feed, "sha256"))
        && member (feed, "notarized") == "accepted";
}

juce::String releaseFeedAddress (juce::int64 nowMs)
{
    // Whole-number division: 600000 to 899999 give 2, and 900000 gives 3.
    return "https://" + qmSettings::siteHost() + "/assets/updates/tonebay.json?check=" + juce::String (nowMs / checkStepMs);
}

ReleaseCheck checkRelease (juce::int64 nowMs, const std::function<bool()>& cancel)
{
    qmPlatform::HttpRequest request;
    request.url = releaseFeedAddress (nowMs);
    request.headers = { "Cache-Control: no-cache", "Pragma: no-cache" };
    request.connectTimeoutMs = 10000;
    request.cancel = cancel;

    ReleaseCheck check;
    if (const auto response = qmPlatform::httpTransport().open (request); response != nullptr && response->status() == 200)
    {
        juce::MemoryBlock bytes;
        if (qmPlatform::readBytes (*response, largestFeed, bytes) == qmPlatform::BodyRead::complete
            && juce::CharPointer_UTF8::isValidString (static_cast<const char*> (bytes.getData()), (int) bytes.getSize()))
            check.feed = qmPlatform::parseJson (bytes.getData(), bytes.getSize());
    }

    // One test covers every failure above, since each leaves the feed void. A parsed answer
    // without a good version keeps its feed but gets the message too.
    if (! (check.feed.isObject() && version (member (check.feed, "version"))))
        check.message = "Could not check the latest Tonebay release. Try Check now.";
    return check;
}
} // namespace qmUpdates
