/*
 * Compares an account's products with the bundles found on disk and turns the result into status
 * flags, formats to update and display lines. scan() walks the plug-in and application folders
 * into a flat list; inspect() matches one product's JSON against that list, then adds checks of
 * versions, executable digests, content and the installation record. accountCatalogRecords() joins
 * products and statuses by index, so both must be in the same order. Nothing is cached between
 * calls, so a status is only as fresh as the scan handed to inspect().
 */
#include "qmDeliveryStatus.h"

#include "qmDelivery.h"
#include "qmSettings.h"
#include "qmStorage.h"
#include "qmDeliveryImage.h"
#include "qmUpdates.h"

namespace qmDelivery
{
namespace
{
    // The bytes are UTF-8 for an em dash between spaces; they go through CharPointer_UTF8 because
    // juce::String's plain char constructor expects ASCII.
    const juce::String dash (juce::CharPointer_UTF8 (" \xe2\x80\x94 "));

    bool isBundleExtension (const juce::String& extension)
    {
        return extension == ".component" || extension == ".vst3" || extension == ".aaxplugin" || extension == ".app";
    }

    // The direct sub-folders, hidden ones and links to folders included, sorted by name so that
    // results do not depend on the file system's order.
    juce::Array<juce::File> subFolders (const juce::File& folder)
    {
        auto children = folder.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::yes);
        // compare() is case-sensitive, so "Zelk" comes before "apple".
        std::sort (children.begin(), children.end(),
                   [] (const juce::File& a, const juce::File& b) { return a.getFileName().compare (b.getFileName()) < 0; });
        return children;
    }

    // Appends the bundles below `folder`, which lies at `depth`. `descendAll` enters every
    // ordinary folder, `brandFolder` only one named "quillmark", whose own sub-folders are then
    // not entered. Starting at Applications with depth 0, "A/B/X.app" is found at depth 2, while
    // "A/B/C/X.app" is not, because the call for C has depth 3 and returns at once.
    void walk (const juce::File& folder, int depth, bool descendAll, bool brandFolder, std::vector<LocalBundle>& found)
    {
        if (depth > 2)
            return;

        for (const auto& child : subFolders (folder))
        {
            const auto name = child.getFileName();
            // Tested before anything else, so a backup-named folder hides both itself and whatever
            // lies inside it.
            if (inventoryBackupName (name))
                continue;

            // A bundle ends the descent even when it has no identifier, so applications nested
            // inside another bundle are not listed. This test also precedes the link checks: a
            // bundle that is itself a link is still listed.
            if (isBundleExtension (child.getFileExtension()))
            {
                const auto identifier = property (child, "CFBundleIdentifier");
                if (identifier.isNotEmpty())
                    found.push_back ({ name, identifier, property (child, "CFBundleShortVersionString"),
                                       property (child, "CFBundleExecutable"), child });
            }
            else if (descendAll && ! qmStorage::isSymbolicLink (child))
            {
                // Skipping links keeps a link to a parent folder from causing repeated visits and
                // duplicate entries.
                walk (child, depth + 1, true, false, found);
            }
            else if (brandFolder && ! qmStorage::isSymbolicLink (child) && name == "quillmark")
            {
                walk (child, depth + 1, false, false, found);
            }
        }
    }

    // A missing member, or an `object` that is no object at all, reads as empty text, so lookups
    // can be chained without checks.
    juce::String text (const juce::var& object, const char* key)
    {
        return object.getProperty (key, {}).toString();
    }

    bool flag (const juce::var& object, const char* key)
    {
        return (bool) object.getProperty (key, false);
    }

    juce::Array<Content> contentOf (const juce::var& release)
    {
        juce::Array<Content> content;
        if (const auto* entries = release.getProperty ("content", {}).getArray())
            for (const auto& entry : *entries)
                content.add ({ text (entry, "path"), text (entry, "destination") });
        return content;
    }

    // The cached package of a release, or no file when the unsigned account answer names a sku or
    // version that could not be a cache folder's name.
    juce::File cachedPackage (const juce::String& sku, const juce::String& version)
    {
        if (! validSku (sku) || ! qmUpdates::version (version))
            return {};
        return support().getChildFile ("quillmark/InstallerCache").getChildFile (sku).getChildFile (version).getChildFile ("package.zip");
    }

    // The first matching case wins, and an empty result means no line is shown. The order matters
    // for an eligible account in state "pending_launch" whose benefit is "in_development": it gets
    // the sentence about the launch, not the general one at the end, which does not ask for
    // eligibility.
    juce::String onlineAccessLine (const juce::var& product)
    {
        const auto access = product.getProperty ("online_access", {});
        const auto benefit = product.getProperty ("online_benefit", {});
        const bool eligible = flag (access, "eligible");
        const bool available = flag (access, "available");
        const auto state = text (access, "state");
        const auto months = benefit.getProperty ("included_months", {});
        // Only a JSON number counts; the text "12" would convert to 12.0 but is refused by the
        // type checks.
        const bool twelveMonths = (months.isInt() || months.isInt64() || months.isDouble()) && (double) months == 12.0;
        const bool twelveMonthsLater = twelveMonths && ! flag (benefit, "available");

        if (eligible && available && state == "expired")
            return "Your included qmScore Online access has ended.";
        if (eligible && available && state == "active")
            return "Your qmScore Online access is active.";
        if (eligible && state == "pending_launch" && twelveMonthsLater)
            return "Your 12 months of qmScore Online will begin when the service launches.";
        if (text (benefit, "status") == "in_development" && twelveMonthsLater)
            return "qmScore Online: 12 months included with the one-time purchase. In development; not available yet.";
        return {};
    }
} // namespace

// The two words count anywhere in the name, ".disabled" only at its end: "Synth Backup 2.vst3" and
// "Synth.vst3.disabled" are both backups.
bool inventoryBackupName (const juce::String& name)
{
    const auto lower = name.toLowerCase();
    return lower.contains ("rollback") || lower.contains ("backup") || lower.endsWith (".disabled");
}

// "123" becomes "0.1.123", while "1234567" has seven digits and stays as it is. inspect() converts
// both the installed and the offered version, so the two spellings compare as equal.
juce::String notationAppVersion (const juce::String& version)
{
    if (version.isNotEmpty() && version.length() <= 6 && version.containsOnly ("0123456789"))
        return "0.1." + version;
    return version;
}

// The order decides ties: selectInstalledBundle() falls back to the first match when none lies at
// the preferred place, so a copy in the user's folders wins over one in the system's.
std::vector<LocalBundle> scan()
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    std::vector<LocalBundle> found;
    walk (home.getChildFile ("Library/Audio/Plug-Ins/Components"), 0, false, false, found);
    walk (home.getChildFile ("Library/Audio/Plug-Ins/VST3"), 0, false, false, found);
    walk (qmSettings::systemPath ("/Library/Audio/Plug-Ins/Components"), 0, false, false, found);
    walk (qmSettings::systemPath ("/Library/Audio/Plug-Ins/VST3"), 0, false, false, found);
    walk (qmSettings::systemPath ("/Library/Application Support/Avid/Audio/Plug-Ins"), 0, false, true, found);
    walk (home.getChildFile ("Applications"), 0, true, false, found);
    walk (qmSettings::systemPath ("/Applications"), 0, true, false, found);
    return found;
}

Status inspect (const juce::var& product, const std::vector<LocalBundle>& installed)
{
    Status status;
    juce::StringArray lines;

    // Once there is a release object, its "bundles" alone count, even when missing;
    // "bundle_metadata" serves only products without one.
    const auto release = product.getProperty ("release", {});
    const auto entries = release.isObject() ? release.getProperty ("bundles", {}) : product.getProperty ("bundle_metadata", {});
    const auto* list = entries.getArray();
    const int expected = list != nullptr ? list->size() : 0;

    int found = 0;
    bool allCurrent = true;

    for (int i = 0; i < expected; ++i)
    {
        const auto& entry = list->getReference (i);
        const auto identifier = text (entry, "identifier");
        const auto format = text (entry, "format");
        auto fileName = text (entry, "filename");
        // A path such as "AU/Synth.component" gives "Synth.component"; a path without a slash is
        // used whole.
        if (fileName.isEmpty())
            fileName = text (entry, "path").fromLastOccurrenceOf ("/", false, false);

        const auto* bundle = selectInstalledBundle (installed, identifier, fileName, rootFor (format).getChildFile (fileName));
        // The format is not added to updateFormats here. allCurrent can stay true, because the
        // lower `found` count already rules out `current`.
        if (bundle == nullptr)
        {
            lines.add (format + ": " + fileName + dash + "not installed");
            continue;
        }

        ++found;
        const bool notationApp = identifier == notationAppIdentifier;
        const auto installedVersion = notationApp ? notationAppVersion (bundle->version) : bundle->version;
        const auto offeredVersion = notationApp ? notationAppVersion (text (entry, "version")) : text (entry, "version");
        const auto digest = text (entry, "sha256");

        // The executable's name comes from the installed Info.plist: a name that is not one
        // path component could point anywhere, so such a bundle is never current.
        bool current = installedVersion == offeredVersion && safeLeaf (bundle->executable);
        // The executable is hashed only when the versions agree and a digest is offered; without a
        // digest, equal versions are enough.
        if (current && digest.isNotEmpty())
            current = fileChecksum (bundle->file.getChildFile ("Contents/MacOS").getChildFile (bundle->executable)) == digest;

        // Installed 1.2.0 against offered 1.3.0 needs an update; 1.3.0 against 1.2.0 is newer and
        // kept; equal versions with a differing digest need a repair. If either text is no valid
        // version, the bundle is current only when both texts are equal, and its format is not
        // listed for an update.
        const bool comparable = qmUpdates::version (installedVersion) && qmUpdates::version (offeredVersion);
        const int order = comparable ? qmUpdates::compare (installedVersion, offeredVersion) : 0;
        const bool newer = comparable && order > 0;
        if (comparable && (order < 0 || (order == 0 && ! current)))
            status.updateFormats.addIfNotAlreadyThere (format);

        lines.add (format + ": " + bundle->name + dash + bundle->version
                   + (newer ? " (newer installed; kept)" : current ? "" : " (update required)"));

        allCurrent = allCurrent && (current || newer);
    }

    // With three bundles expected and two found, `installed` is true and the other two flags are
    // false. An empty bundle list never counts as fully installed. The checks below can only lower
    // these flags, and they leave `installed` alone.
    status.installed = found > 0;
    status.fullyInstalled = expected >= 1 && found == expected;
    status.current = status.fullyInstalled && allCurrent;

    // A complete image is checked through its library, other releases through their content
    // entries and the cached package.
    const bool completeImage = text (release, "installer_kind") == completeImageKind;
    const bool complete = completeImage
        ? completeLibraryPresent (release)
        : contentComplete (contentOf (release), cachedPackage (text (product, "sku"), text (release, "version")), text (release, "sha256"));

    if (! complete)
    {
        status.fullyInstalled = false;
        status.current = false;
        if (completeImage)
            status.updateFormats.addIfNotAlreadyThere ("Standalone");
        lines.add ("Sound library / engine" + dash + "missing or incomplete. Choose Repair.");
    }

    // Sizes cannot tell a half-finished installation from a whole one; its record can.
    if (installationUnderWay (text (product, "sku")))
    {
        status.fullyInstalled = false;
        status.current = false;
        lines.add ("Last installation" + dash + "interrupted. Choose Repair.");
    }

    if (text (product, "sku") == notationAppSku)
        if (const auto line = onlineAccessLine (product); line.isNotEmpty())
            lines.add (line);

    status.details = lines.joinIntoString ("\n");
    return status;
}

// The notation app can be found as "qmScore" whatever name the account gives it, and by that name
// too.
bool catalogProductMatches (const juce::var& product, const juce::String& search)
{
    if (search.isEmpty())
        return true;
    const auto name = text (product, "name");
    const auto label = text (product, "sku") == notationAppSku ? juce::String ("qmScore") : name;
    return label.containsIgnoreCase (search) || name.containsIgnoreCase (search);
}
} // namespace qmDelivery

juce::var accountCatalogRecords (const juce::Array<juce::var>& products, const std::vector<qmDelivery::Status>& statuses)
{
    juce::Array<juce::var> records;
    // Products beyond the shorter of the two lists get no record.
    const int count = juce::jmin (products.size(), (int) statuses.size());

    for (int i = 0; i < count; ++i)
    {
        const auto& product = products.getReference (i);
        // A product counts as owned only when its "owned" member reads true.
        if (! (bool) product.getProperty ("owned", false))
            continue;

        const auto& status = statuses[(size_t) i];
        auto record = std::make_unique<juce::DynamicObject>();
        // The id is the position before unowned products are skipped, so it may have gaps: if the
        // second of three is not owned, the ids are 1 and 3.
        record->setProperty ("id", i + 1);
        record->setProperty ("sku", product.getProperty ("sku", {}));
        record->setProperty ("name", product.getProperty ("name", {}));
        record->setProperty ("product_key", product.getProperty ("sku", {}));
        record->setProperty ("installed", status.installed);
        record->setProperty ("fully_installed", status.fullyInstalled);
        record->setProperty ("current", status.current);
        record->setProperty ("installer_available", product.getProperty ("installer_available", {}));
        record->setProperty ("installation_details", status.details);
        record->setProperty ("entitlement", product.getProperty ("entitlement", {}));
        // release() hands the object to the var, whose reference count then owns it.
        records.add (juce::var (record.release()));
    }
    return records;
}
