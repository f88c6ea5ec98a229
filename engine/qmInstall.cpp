/*
 * Turns a release envelope into a checked Release, compares that Release with the bundles on disk,
 * and checks the entry list of a package archive. parseRelease fills the Release that inspect
 * reads; inspect looks for each format in a fixed list of places and reports versions, digests and
 * a summary text. validateArchive works apart from both and reads the archive's listing without
 * unpacking it. No state is kept between calls: results go out through return values and reference
 * parameters.
 */
#include "qmInstall.h"

#include "qmDelivery.h"
#include "qmEnvelope.h"
#include "qmSettings.h"
#include "qmUpdates.h"

#include <platform/ZipListing.h>

#include <set>
#include <vector>

namespace qmInstall
{
namespace
{
    const char* const unverified = "Release information could not be verified";
    constexpr juce::int64 largestPackage = 524288000LL; // 500 MiB
    // Matches the number of names in formatNames further down; a fifth format needs both changed,
    // or parseRelease refuses a manifest that lists five.
    constexpr int formatCount = 4;

    // A missing key, or a value that is not an object, gives an empty string, so the comparisons
    // in parseRelease fail on absent fields without separate checks.
    juce::String text (const juce::var& object, const char* key)
    {
        return object.getProperty (key, {}).toString();
    }

    juce::File home()
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    }
} // namespace

int compareVersions (const juce::String& left, const juce::String& right)
{
    return qmUpdates::compare (left, right);
}

// An unknown format gives an empty File, so a caller must test for that before using the path. The
// first three formats go below the user's home folder; AAX has a path that is not under it.
juce::File destination (const juce::String& format)
{
    if (format == "Standalone") return home().getChildFile ("Applications/quillmarkMusic/The Velloran.app");
    if (format == "AU")         return home().getChildFile ("Library/Audio/Plug-Ins/Components/The Velloran.component");
    if (format == "VST3")       return home().getChildFile ("Library/Audio/Plug-Ins/VST3/The Velloran.vst3");
    if (format == "AAX")        return qmSettings::systemPath ("/Library/Application Support/Avid/Audio/Plug-Ins/The Velloran.aaxplugin");
    return {};
}

// Works on a local Release and assigns the output only at the very end, so on failure `release`
// keeps what the caller had in it.
bool parseRelease (const juce::var& envelope, Release& release, juce::String& message)
{
    // Set before the first check, so that every early return below leaves this text; only success
    // clears it.
    message = unverified;

    juce::var manifest;
    // The fields are read only after the envelope has opened, so nothing below acts on a manifest
    // that failed there.
    if (! qmEnvelope::open (envelope, qmSettings::deliveryCertificate(), qmEnvelope::Text::utf8, manifest))
        return false;

    const auto qualification = manifest.getProperty ("qualification", {});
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

    // The size must lie from 1 to 524288000 inclusive: a package of exactly 500 MiB passes and one
    // byte more fails. The download address is compared whole, so a manifest cannot direct the
    // download to another host or path.
    if (! qmUpdates::version (filled.version)
        || ! qmDelivery::lowerHexDigest (filled.sha256)
        || filled.size < 1 || filled.size > largestPackage
        || filled.downloadUrl != "https://" + qmSettings::webServiceHost() + "/wp-json/quillmark-native/v1/download")
        return false;

    const auto* bundles = manifest.getProperty ("bundles", {}).getArray();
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

        // The path is rebuilt from the format and compared, not merely inspected: format "VST3"
        // with extension "vst3" accepts only "VST3/The Velloran.vst3". An empty extension marks an
        // unsupported format, and a format listed twice rejects the whole release.
        const auto extension = qmDelivery::extensionFor (bundle.format);
        if (extension.isEmpty()
            || ! qmDelivery::lowerHexDigest (bundle.sha256)
            || seenFormats.contains (bundle.format)
            || bundle.identifier != flagshipIdentifier
            || bundle.path != bundle.format + "/The Velloran." + extension)
            return false;

        // A bundle may leave out its version; it then takes the release's, so later readers find
        // one filled in.
        if (bundle.version.isEmpty())
            bundle.version = filled.version;

        filled.bundles.add (bundle);
        seenFormats.add (bundle.format);
    }

    if (const auto* unavailable = manifest.getProperty ("unavailable_formats", {}).getArray())
        for (const auto& format : *unavailable)
            filled.unavailableFormats.add (format.toString());

    release = filled;
    message.clear();
    return true;
}
} // namespace qmInstall

namespace qmInstall
{
namespace
{
    const char* const formatNames[] = { "Standalone", "AU", "VST3", "AAX" };

    // Where an installed format may be found, the install location first.
    juce::Array<juce::File> placesFor (const juce::String& format)
    {
        // Order matters, because inspect stops at the first match: a copy at the install location
        // hides an older one elsewhere.
        juce::Array<juce::File> places { destination (format) };
        if (format == "Standalone")
        {
            places.add (qmSettings::systemPath ("/Applications/The Velloran.app"));
            places.add (home().getChildFile ("Applications/The Velloran.app"));
            places.add (qmSettings::systemPath ("/Applications/quillmarkMusic/The Velloran.app"));
        }
        else if (format == "AU")
        {
            places.add (qmSettings::systemPath ("/Library/Audio/Plug-Ins/Components/The Velloran.component"));
        }
        else if (format == "VST3")
        {
            places.add (qmSettings::systemPath ("/Library/Audio/Plug-Ins/VST3/The Velloran.vst3"));
        }
        return places;
    }
} // namespace

// Builds one row and one summary line per format, in the order of formatNames. It also accepts a
// release without version or bundles: the installed versions are still reported, but upToDate is
// then false.
Inspection inspect (const Release& release)
{
    Inspection inspection;
    juce::StringArray lines;
    bool offeredAllCurrent = true;

    for (const auto* name : formatNames)
    {
        Format row;
        row.name = name;

        for (const auto& place : placesFor (row.name))
        {
            // The identifier decides, not the file name, so another product's bundle under the
            // same name is passed over and the search goes on.
            if (place.isDirectory() && qmDelivery::property (place, "CFBundleIdentifier") == flagshipIdentifier)
            {
                row.location = place;
                row.version = qmDelivery::property (place, "CFBundleShortVersionString");
                row.installed = row.version.isNotEmpty();
                break;
            }
        }

        juce::Array<const Bundle*> offered;
        for (const auto& bundle : release.bundles)
            if (bundle.format == row.name)
                offered.add (&bundle);

        if (row.installed && release.version.isNotEmpty())
        {
            // The offered bundle's own version takes precedence over the release's. With release
            // 2.1.0 and a bundle marked 2.0.5, an installed 2.0.5 counts as current by version.
            const auto target = ! offered.isEmpty() && offered[0]->version.isNotEmpty() ? offered[0]->version : release.version;
            row.current = compareVersions (row.version, target) >= 0;

            for (const auto* bundle : offered)
            {
                if (! row.current)
                    break;
                const auto bundleVersion = bundle->version.isNotEmpty() ? bundle->version : release.version;
                // The digest is compared only when the versions are equal. A newer installed
                // version naturally has another executable, and holding it to this bundle's digest
                // would report an update that is really a step back.
                if (row.version != bundleVersion)
                    continue;
                // An executable that cannot be read is never current, whatever digest is expected.
                const auto digest = qmDelivery::fileChecksum (row.location.getChildFile ("Contents/MacOS/The Velloran"));
                if (digest.isEmpty() || digest != bundle->sha256)
                    row.current = false;
            }
        }

        auto line = row.name + ": ";
        if (row.installed)
            line << "Installed " << row.version << (! offered.isEmpty() && ! row.current ? " - update available" : "");
        else
            line << "Not installed";
        if (offered.isEmpty() && row.name == "AAX")
            line << " - release pending";
        lines.add (line);

        inspection.anyInstalled = inspection.anyInstalled || row.installed;
        // A format the release does not offer has no say in upToDate, so a pending AAX cannot keep
        // the result false.
        if (! offered.isEmpty())
            offeredAllCurrent = offeredAllCurrent && row.current;
        inspection.formats.add (row);
    }

    // Without the second condition a release with no bundles would count as up to date, since the
    // flag starts true and nothing would have cleared it.
    inspection.upToDate = offeredAllCurrent && ! release.bundles.isEmpty();
    inspection.summary = lines.joinIntoString ("\n");
    return inspection;
}
} // namespace qmInstall

namespace qmInstall
{
namespace
{
    // The flagship's packages hold a few thousand files and stay far below 2 GiB unpacked; an
    // archive beyond either is not one of them.
    constexpr size_t mostEntries = 20000;
    constexpr juce::int64 largestUnpacked = 2147483648LL; // 2 GiB

    bool fail (juce::String& message, const char* text)
    {
        message = text;
        return false;
    }
} // namespace

// Stops at the first entry that breaks a rule and judges the archive as a whole; `message` is
// written only on failure. An empty archive is refused like an unreadable one.
bool validateArchive (const juce::File& archive, juce::String& message)
{
    std::vector<qmPlatform::ZipEntry> entries;
    if (qmPlatform::listZip (archive, mostEntries, entries) != qmPlatform::ZipListResult::listed || entries.empty())
        return fail (message, "Invalid installer archive");

    std::set<juce::String> keys;  // names without trailing "/", lower-cased
    juce::int64 total = 0;
    for (const auto& entry : entries)
    {
        // The relative-path rule: no leading "/", no ":" or "\", no piece "." or "..", not empty.
        const auto key = entry.name.trimCharactersAtEnd ("/").toLowerCase();
        // The mode test refuses set-user-ID and set-group-ID entries. Keys are lower-cased because
        // macOS volumes usually ignore case: "A/File" and "a/file" would land on one path, the
        // second overwriting the first.
        if (! qmDelivery::safeRelative (entry.name) || entry.link || (entry.mode & 06000) != 0
            || ! keys.insert (key).second)
            return fail (message, "Unsafe installer archive. Nothing was installed.");

        // Compares with the room left instead of adding first, so a huge declared size cannot
        // overflow the sum. With total at 2147483000, 648 bytes remain: an entry of 648 passes and
        // one of 649 fails.
        if (entry.size < 0 || entry.size > largestUnpacked - total)
            return fail (message, "Installer archive was too large");
        total += entry.size;
    }
    return true;
}
} // namespace qmInstall
