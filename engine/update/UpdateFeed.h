#pragma once

#include <engine/update/Updater.h>

#include <engine/release/ReleaseManifest.h>

#include <juce_core/juce_core.h>

#include <functional>

/** The application's own update feed: a signed envelope on the maker's site, one per platform.

    The envelope is {"payload": base64 of a JSON object, "signature": base64 of an RSA PKCS#1 v1.5
    SHA-256 signature over the payload bytes}, signed with the key of the build's update
    certificate. The payload's members:

        "kind"                        "tonebay-self-update-v1"
        "platform"                    this build's platform, "linux-x86_64" for example
        "version"                     the offered version (three parts)
        "minimum_autoupdate_version"  optional: older running versions get a major upgrade
        "information_only"            optional, true: the release is only announced
        "url"                         "https://" + site host + "/assets/downloads/quillmarkMusic-Tonebay-"
                                      + version + "-" + platform + ".zip"
        "size", "sha256"              the archive's size in bytes and its SHA-256 (lower-case hex)
        "signature"                   base64 of the detached signature: RSA PKCS#1 v1.5 SHA-256 with
                                      the update key over the 64 characters of "sha256"
        "identifier", "executable",   the new app folder's CFBundleIdentifier, main executable name
        "executable_sha256"           and that executable's SHA-256

    The archive is a ZIP holding the app folder "quillmarkMusic Tonebay.app".
*/
namespace qmUpdater
{
/** The name of the app folder, in an archive and where the app is installed. */
inline constexpr const char* appFolderName = "quillmarkMusic Tonebay.app";

/** The feed's kind member. */
inline constexpr const char* feedKind = "tonebay-self-update-v1";

/** The platform this build's updates are published for. */
juce::String platform();

/** The update certificate (X.509, DER) as one line of base64 text. */
juce::String updateCertificate();

/** "https://" + site host + "/assets/updates/tonebay-" + platform + ".json". */
juce::String feedAddress();

/** The only address an archive of `version` may come from. */
juce::String archiveAddress (const juce::String& version);

/** A newer release as the feed describes it. */
struct Offer
{
    Item item;
    juce::String url;
    juce::String sha256;              ///< of the archive
    juce::MemoryBlock signature;      ///< over the 64 characters of sha256
    juce::int64 size = 0;
    qmDelivery::Bundle bundle;        ///< the new app folder: path appFolderName, its identity and executable digest
};

enum class FeedResult
{
    newer,       ///< `offer` holds a newer release
    upToDate,    ///< a valid feed that offers nothing newer than the running version
    unverified   ///< the signature, the kind, the platform or a member is wrong
};

/** Reads a feed envelope for the app `identifier` running `runningVersion`: the signature with
    the certificate (base64 of DER), then the kind, platform and version; a version that is not
    newer ends there. A newer one must carry every member by the rules above, unless it is only
    announced. Pure; any thread. */
FeedResult readFeed (const juce::var& envelope, const juce::String& certificateBase64, const juce::String& identifier,
                     const juce::String& runningVersion, Offer& offer);

/** The most bytes a feed answer may have. */
inline constexpr size_t largestFeed = 65536;

/** Fetches the feed over HTTPS through the program's transport: no redirect followed, no cache
    in between, at most largestFeed bytes. False when no complete answer with status 200 came, or
    it is not JSON. `cancel` (may be empty) ends the request. Blocks; any thread. */
bool fetchFeed (const std::function<bool()>& cancel, juce::var& envelope);
} // namespace qmUpdater
