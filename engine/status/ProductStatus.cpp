/*
 * Works out one product's status by comparing what the account offers with the bundles a scan
 * found, and writes a line of text for each finding. inspect first settles the flags from the
 * bundles, then lets the content check, the earlier prototype and an interrupted installation
 * withdraw them. Those later checks only ever lower "fully installed" and "current", so their
 * order affects the text and the order of formats, not the flags. Nothing on the disk is changed.
 */
#include "ProductStatus.h"

#include <engine/common/JsonFields.h>
#include <engine/install/InterruptedInstallation.h>
#include <engine/install/PrototypeMigration.h>
#include <engine/release/ReleaseManifest.h>
#include <engine/release/VersionText.h>
#include <engine/status/ContentCompleteness.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/InstallPlaces.h>

#include <platform/FileSystem.h>

namespace qmDelivery
{
namespace
{
    const juce::String dash (juce::CharPointer_UTF8 (" \xe2\x80\x94 "));

    using qmEngine::flag;
    using qmEngine::text;

    // A release without a content array gives an empty list, which contentComplete takes as
    // nothing to check.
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
        return releaseCache (sku, version).getChildFile (packageFileName);
    }

    // The first matching line wins. Ended and active access need both "eligible" and "available";
    // the two notices about the future need twelve included months that are not yet available. Any
    // other combination gives an empty text, and inspect then adds no line.
    juce::String onlineAccessLine (const juce::var& product)
    {
        const auto access = product.getProperty ("online_access", {});
        const auto benefit = product.getProperty ("online_benefit", {});
        const bool eligible = flag (access, "eligible");
        const bool available = flag (access, "available");
        const auto state = text (access, "state");
        const auto months = benefit.getProperty ("included_months", {});
        // The number must be a JSON number: 12 and 12.0 pass, the text "12" does not.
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

// `installed` is one scan's result and can serve many products. With `digests` null, each
// executable's checksum is computed directly.
Status inspect (const juce::var& product, const std::vector<LocalBundle>& installed, qmPlatform::DigestCache* digests)
{
    Status status;
    juce::StringArray lines;

    const auto release = product.getProperty ("release", {});
    // A release object decides alone: if it lists no bundles, the product's own "bundle_metadata"
    // is not consulted.
    const auto entries = release.isObject() ? release.getProperty ("bundles", {}) : product.getProperty ("bundle_metadata", {});
    const auto* list = entries.getArray();
    const int expected = list != nullptr ? list->size() : 0;

    int found = 0;
    bool allCurrent = true;
    bool prototypeCase = false;

    for (int i = 0; i < expected; ++i)
    {
        const auto& entry = list->getReference (i);
        const auto identifier = text (entry, "identifier");
        const auto format = text (entry, "format");
        prototypeCase = prototypeCase || snazzlePrototypeCase (text (product, "sku"), format, identifier);
        // Without a "filename", the last piece of the path serves: "VST3/Foo.vst3" gives
        // "Foo.vst3", and a path without a slash is taken whole.
        auto fileName = text (entry, "filename");
        if (fileName.isEmpty())
            fileName = text (entry, "path").fromLastOccurrenceOf ("/", false, false);

        // The preferred place is the format's own folder; a copy elsewhere is taken only when none
        // lies there.
        const auto* bundle = selectInstalledBundle (installed, identifier, fileName, qmPlatform::childOf (rootFor (format), fileName));
        if (bundle == nullptr)
        {
            // A missing bundle leaves allCurrent alone, since the count of found bundles already
            // rules out both "fully installed" and "current". Its format is not added to
            // updateFormats.
            lines.add (format + ": " + fileName + dash + "not installed");
            continue;
        }

        ++found;
        const bool notationApp = identifier == notationAppIdentifier;
        // Both sides go through the same conversion, so an installed "123" equals an offered
        // "0.1.123".
        const auto installedVersion = notationApp ? notationAppVersion (bundle->version) : bundle->version;
        const auto offeredVersion = notationApp ? notationAppVersion (text (entry, "version")) : text (entry, "version");
        const auto digest = text (entry, "sha256");

        // The executable's name comes from the installed Info.plist: a name that is not one
        // path component could point anywhere, so such a bundle is never current.
        bool current = installedVersion == offeredVersion && safeLeaf (bundle->executable);
        // The executable is read only when the versions agree; a differing version has already
        // decided. Without an offered digest, equal version texts and a proper executable name are
        // enough.
        if (current && digest.isNotEmpty())
        {
            const auto executable = qmPlatform::childOf (bundle->file.getChildFile ("Contents/MacOS"), bundle->executable);
            current = (digests != nullptr ? digests->sha256 (executable) : fileChecksum (executable)) == digest;
        }

        const bool comparable = qmUpdates::version (installedVersion) && qmUpdates::version (offeredVersion);
        // Texts that are not versions are never ordered. They can still be equal and so current,
        // but they add no format to updateFormats and never count as newer.
        const int order = comparable ? qmUpdates::compare (installedVersion, offeredVersion) : 0;
        const bool newer = comparable && order > 0;
        // An equal version that is not current, for example because the executable's digest
        // differs, needs an update as much as an older one does.
        if (comparable && (order < 0 || (order == 0 && ! current)))
            status.updateFormats.addIfNotAlreadyThere (format);

        // The version is shown as the bundle states it, not in the converted form used for
        // comparing.
        lines.add (format + ": " + bundle->name + dash + bundle->version
                   + (newer ? " (newer installed; kept)" : current ? "" : " (update required)"));

        // A newer bundle is kept, so it does not stop the product from being current.
        allCurrent = allCurrent && (current || newer);
    }

    status.installed = found > 0;
    // Of three expected bundles, two found give installed but not fully installed. With none
    // expected, the first test keeps 0 == 0 from counting as complete.
    status.fullyInstalled = expected >= 1 && found == expected;
    status.current = status.fullyInstalled && allCurrent;

    const bool completeImage = text (release, "installer_kind") == completeImageKind;
    // A complete image is judged by its library manifest; other releases are judged by their
    // content folders.
    const bool complete = completeImage
        ? completeLibraryPresent (release)
        : contentComplete (contentOf (release), cachedPackage (text (product, "sku"), text (release, "version")), text (release, "sha256"));

    if (! complete)
    {
        status.fullyInstalled = false;
        status.current = false;
        // The library comes with the complete image, so its loss is reported under the
        // application's format even when every bundle is current.
        if (completeImage)
            status.updateFormats.addIfNotAlreadyThere ("Standalone");
        lines.add ("Sound library / engine" + dash + "missing or incomplete. Choose Repair.");
    }

    // The plug-in's earlier prototype beside it is a second Audio Unit of the same identity: the
    // installation of the plug-in's Audio Unit parks it, so until then the product is not current.
    if (prototypeCase && qmPlatform::present (snazzlePrototypePlace()))
    {
        // Only "current" is withdrawn: the product's own bundles may all be there, so "fully
        // installed" stands.
        status.current = false;
        status.updateFormats.addIfNotAlreadyThere ("AU");
        lines.add ("AU: " + snazzlePrototypePlace().getFileName() + dash + "earlier prototype (update required)");
    }

    // Sizes cannot tell a half-finished installation from a whole one; its record can.
    if (installationUnderWay (text (product, "sku")))
    {
        // The "installed" flag stays as the bundles set it, so a product can be installed and
        // still ask for a repair.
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

bool catalogProductMatches (const juce::var& product, const juce::String& search)
{
    if (search.isEmpty())
        return true;
    const auto name = text (product, "name");
    // The notation app is found by "qmScore" whatever name the account gives it, and by that name
    // as well. Letter case does not matter.
    const auto label = text (product, "sku") == notationAppSku ? juce::String ("qmScore") : name;
    return label.containsIgnoreCase (search) || name.containsIgnoreCase (search);
}
} // namespace qmDelivery
