/*
 * Copies the text members of a JSON release description into a release object, looking up each
 * member by name and judging none of them.
 */
#include "ReleaseDescription.h"

namespace qmLaunch
{
qmDelivery::Release describedRelease (const juce::String& text, BundleFields fields)
{
    const auto json = juce::JSON::parse (text);
    qmDelivery::Release release;
    release.name = json["name"].toString();

    // getArray() gives null for a missing or non-array member, which skips the loop.
    if (const auto* bundles = json["bundles"].getArray())
    {
        for (const auto& b : *bundles)
        {
            qmDelivery::Bundle bundle;
            bundle.path = b["path"].toString();
            if (fields == BundleFields::all)
            {
                bundle.format = b["format"].toString();
                bundle.identifier = b["identifier"].toString();
                bundle.version = b["version"].toString();
                bundle.executable = b["executable"].toString();
                bundle.sha256 = b["sha256"].toString();
            }
            // Added even when its path is empty, so the bundle count equals the array's length.
            release.bundles.add (bundle);
        }
    }

    if (const auto* content = json["content"].getArray())
        for (const auto& c : *content)
            release.content.add ({ c["path"].toString(), c["destination"].toString() });

    return release;
}
} // namespace qmLaunch
