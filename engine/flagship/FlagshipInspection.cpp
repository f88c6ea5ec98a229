/*
 * Finds which formats of the product are installed and how they compare with a given release. For
 * each name in a fixed list, inspect() tries the places from placesFor() in turn and keeps the
 * first bundle that carries the expected identifier. It then judges that bundle by version, and by
 * the digest of its executable when the versions are equal. Each format adds one row and one
 * summary line, and only the offered formats decide the overall verdict.
 */
#include "Flagship.h"

#include <engine/release/ReleaseManifest.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/InstallPlaces.h>

namespace qmInstall
{
namespace
{
    using qmDelivery::Domain;
    using qmDelivery::formatFolder;

    const char* const formatNames[] = { "Standalone", "AU", "VST3", "AAX" };

    // Where an installed format may be found, the install location first.
    juce::Array<juce::File> placesFor (const juce::String& format)
    {
        // inspect() stops at the first match, so the order here is the order of preference: a copy
        // at destination() hides copies in the later places.
        juce::Array<juce::File> places { destination (format) };
        if (format == "Standalone")
        {
            places.add (formatFolder (format, Domain::system).getChildFile ("The Velloran.app"));
            places.add (formatFolder (format, Domain::user).getChildFile ("The Velloran.app"));
            places.add (formatFolder (format, Domain::system).getChildFile (qmDelivery::applicationsBrandFolder)
                            .getChildFile ("The Velloran.app"));
        }
        else if (format == "AU")
        {
            places.add (formatFolder (format, Domain::system).getChildFile ("The Velloran.component"));
        }
        else if (format == "VST3")
        {
            places.add (formatFolder (format, Domain::system).getChildFile ("The Velloran.vst3"));
        }
        return places;
    }
} // namespace

juce::File destination (const juce::String& format)
{
    // The plug-ins and the app in the maker's install roots, except AAX: directly in the AAX folder.
    const auto extension = qmDelivery::extensionFor (format);
    // A format without an extension gets an empty File instead of a path that ends in a bare dot.
    if (extension.isEmpty())
        return {};
    const auto folder = format == "AAX" ? formatFolder (format, Domain::system) : qmDelivery::rootFor (format);
    return folder.getChildFile ("The Velloran." + extension);
}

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
            // The folder's name alone does not count. A bundle of the same name with another
            // identifier is passed over, and the search goes on to the next place.
            if (place.isDirectory() && qmDelivery::property (place, "CFBundleIdentifier") == flagshipIdentifier)
            {
                row.location = place;
                row.version = qmDelivery::property (place, "CFBundleShortVersionString");
                // A matching bundle without a version still ends the search: the row keeps its
                // location but counts as not installed.
                row.installed = row.version.isNotEmpty();
                break;
            }
        }

        // These pointers refer to elements of release.bundles, so the loop below must bind by
        // reference; a pointer to a loop copy would dangle.
        juce::Array<const Bundle*> offered;
        for (const auto& bundle : release.bundles)
            if (bundle.format == row.name)
                offered.add (&bundle);

        if (row.installed && release.version.isNotEmpty())
        {
            // The bundle's own version goes before the release's. With release 1.4.0 and a bundle
            // marked 1.3.2, an installed 1.3.2 is measured against 1.3.2 and counts as current.
            const auto target = ! offered.isEmpty() && offered[0]->version.isNotEmpty() ? offered[0]->version : release.version;
            row.current = compareVersions (row.version, target) >= 0;

            for (const auto* bundle : offered)
            {
                if (! row.current)
                    break;
                const auto bundleVersion = bundle->version.isNotEmpty() ? bundle->version : release.version;
                // A digest is expected to match only for the same version. An installed 1.5.0
                // measured against an offered 1.4.0 stays current without its executable being
                // read.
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
        if (! offered.isEmpty())
            offeredAllCurrent = offeredAllCurrent && row.current;
        inspection.formats.add (row);
    }

    // offeredAllCurrent starts as true, so without the second test a release that has no bundles
    // would be reported as up to date.
    inspection.upToDate = offeredAllCurrent && ! release.bundles.isEmpty();
    inspection.summary = lines.joinIntoString ("\n");
    return inspection;
}
} // namespace qmInstall
