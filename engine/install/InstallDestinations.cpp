/*
 * Works out where on disk a bundle belongs and decides whether what already lies there may be
 * replaced. Both questions start from the plain location, the format's root plus the bundle's file
 * name, which is then redirected for the synthesizer's older AAX place and for the notation app's
 * second name. The version check walks the release's bundles in order and stops at the first
 * refusal. Nothing is remembered between calls, so an answer holds only for the disk as it was at
 * that moment; install() therefore asks before any work and again after staging, before the swap.
 */
#include "InstallDestinations.h"

#include <engine/release/VersionText.h>
#include <engine/status/ProductStatus.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/storage/StorageRules.h>

#include <platform/FileSystem.h>

namespace qmDelivery
{
namespace
{
    const char* const zelkIdentifier = "music.quillmark.zelktri32";
    const char* const zelkAAXName = "ZELK Tri 32.aaxplugin";
    const char* const brandFolder = "quillmark";

    bool isNotationApp (const juce::String& identifier, const juce::File& plainLocation)
    {
        const auto name = plainLocation.getFileName();
        return identifier == notationAppIdentifier && (name == "qmCompose.app" || name == "qmScore.app");
    }

    // A place the synthesizer's AAX plug-in may be updated in: absent, or a real folder that
    // carries the synthesizer's identifier.
    bool acceptableAAXPlace (const juce::File& place, const juce::String& identifier)
    {
        return ! qmPlatform::present (place)
            || (qmPlatform::pathKind (place) == qmPlatform::PathKind::folder
                && property (place, "CFBundleIdentifier") == identifier);
    }

    // The notation app's bare version numbers compare as "0.1." + number; other texts as they are.
    juce::String comparable (const juce::String& identifier, const juce::String& version)
    {
        return identifier == notationAppIdentifier ? notationAppVersion (version) : version;
    }
} // namespace

juce::File legacyZelkAAX (const juce::String& identifier, const juce::File& plainLocation)
{
    const auto folder = plainLocation.getParentDirectory();
    if (identifier != zelkIdentifier || plainLocation.getFileName() != zelkAAXName || folder.getFileName() != brandFolder)
        return {};
    // One folder up: <root>/quillmark/ZELK Tri 32.aaxplugin gives <root>/ZELK Tri 32.aaxplugin.
    return folder.getParentDirectory().getChildFile (zelkAAXName);
}

juce::File managedBundleDestination (const juce::String& identifier, const juce::File& plainLocation)
{
    // An installed copy in the older place is updated where it is.
    const auto older = legacyZelkAAX (identifier, plainLocation);
    // When both places are occupied the plain location wins here; checkReplacementVersions refuses
    // that case, so neither copy is silently left behind.
    if (older != juce::File() && qmPlatform::present (older) && ! qmPlatform::present (plainLocation))
        return older;
    if (isNotationApp (identifier, plainLocation))
        return plainLocation.getSiblingFile ("qmScore.app");
    return plainLocation;
}

bool checkReplacementVersions (const Release& release, const juce::StringArray& formats, juce::String& message)
{
    for (const auto& bundle : release.bundles)
    {
        if (! formats.isEmpty() && ! formats.contains (bundle.format))
            continue;

        // "AU/Name.component" becomes "Name.component" under the AU root. destinationOf() in the
        // installer derives its place the same way; if the two differed, the version checked would
        // not be that of the item replaced.
        const auto plain = rootFor (bundle.format).getChildFile (bundle.path.fromLastOccurrenceOf ("/", false, false));

        if (bundle.format == "AAX")
        {
            const auto older = legacyZelkAAX (bundle.identifier, plain);
            // An empty `older` means another AAX plug-in, which skips these checks. One place
            // absent and the other a real folder with the right identifier passes, as does neither
            // being present.
            if (older != juce::File()
                && (qmStorage::isSymbolicLink (older) || qmStorage::isSymbolicLink (plain)
                    || (qmPlatform::present (older) && qmPlatform::present (plain))
                    || ! acceptableAAXPlace (older, bundle.identifier) || ! acceptableAAXPlace (plain, bundle.identifier)))
            {
                message = "ZELK has conflicting or unsafe AAX locations. Existing plug-ins were preserved; resolve the "
                          "duplicate or unverified location before updating.";
                return false;
            }
        }

        auto destination = managedBundleDestination (bundle.identifier, plain);
        if (bundle.identifier == notationAppIdentifier)
        {
            const auto installedBundles = scan();
            // A copy found by the scan may lie elsewhere than the managed destination. It only
            // changes whose version is compared below; the caller is not told of it.
            if (const auto* installed = selectInstalledBundle (installedBundles, bundle.identifier, destination.getFileName(), destination))
                destination = installed->file;
        }

        // Nothing there means nothing to replace, so neither version text is looked at.
        if (! qmPlatform::present (destination))
            continue;

        const auto installedVersion = property (destination, "CFBundleShortVersionString");
        const auto installed = comparable (bundle.identifier, installedVersion);
        const auto offered = comparable (bundle.identifier, bundle.version);
        // Equal versions pass, which lets a repair reinstall the same release: installed 1.2.0
        // accepts 1.2.0 or 1.3.0 and refuses 1.1.0. An empty installed text does not block, but
        // one that is present and unreadable as a version does.
        const bool refused = ! qmUpdates::version (offered)
                          || (installed.isNotEmpty()
                              && (! qmUpdates::version (installed) || qmUpdates::compare (installed, offered) > 0));
        if (refused)
        {
            // Quotes the version texts as found, not the converted forms used for comparing.
            message = "Kept the installed " + bundle.format + " version "
                    + (installedVersion.isEmpty() ? juce::String ("(unknown)") : installedVersion) + " of " + release.name
                    + ". The offered version is " + bundle.version
                    + ". Choose other formats or wait for a matching release. Nothing was replaced.";
            return false;
        }
    }
    return true;
}
} // namespace qmDelivery
