#pragma once

#include <platform/ZipListing.h>

#include <juce_core/juce_core.h>

#include <vector>

/** The content inventory: what an installation put in the content folders, for later checks. */
namespace qmStorage
{
/** The content inventory's file, beside the cached package. */
inline constexpr const char* contentInventoryName = "installed-content.json";

/** Writes "installed-content.json" beside the package: the package digest and, for each content
    folder, every file and link of the package's `entries` (its listing, as the installation
    checked it) as now installed under installRoot/destination. False (nothing written) when an
    entry is unsafe, a file is missing or of another size, a link is not a link, a folder yields
    no file, or the inventory's place lies behind a link. A damaged inventory in its place (no
    regular file, unreadable, not a JSON object) is set aside first (setAside()). The only
    instance takes a juce::Array of qmDelivery::Content. */
template <typename Contents>
bool saveContentInventory (const Contents& content, const std::vector<qmPlatform::ZipEntry>& entries,
                           const juce::File& package, const juce::String& digest, const juce::File& installRoot);

/** True when "installed-content.json" beside the package was written for this digest and these
    content folders, and every file it lists is still installed with its size (links with their
    target text), with no link on the way (each folder is examined once). Digests of installed
    files are not computed. */
template <typename Contents>
bool contentInventoryMatches (const Contents& content, const juce::File& package,
                              const juce::String& digest, const juce::File& installRoot);
} // namespace qmStorage
