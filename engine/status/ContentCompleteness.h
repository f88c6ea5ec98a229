#pragma once

#include <engine/release/ReleaseManifest.h>

#include <juce_core/juce_core.h>

/** Whether what a release installs beside its bundles is complete: the DAW's library and app, and
    the content folders of other releases. */
namespace qmDelivery
{
/** The DAW's library manifest, as its complete installer carries it and as it is kept beside the
    cached image once the library has been audited. */
inline constexpr const char* libraryManifestName = "factory-payload-manifest.json";

/** Checks every listed file under `root`: sizes and SHA-256 digests. False when the root or a
    folder on the way is a link, the list is not an array of 1 to 100,000 elements, or a path is
    unsafe (no message); or, with "The installed library is incomplete: " + path in `message`, when
    a file is missing, of another size or altered. Any thread. */
bool completeInventory (const juce::File& root, const juce::var& files, juce::String& message);

/** The quick test behind the DAW's status: the retained library manifest of the release named by
    the object's "version" matches its "factory_manifest_sha256" and every library file it lists
    exists with its size. Digests of library files are not computed. Any thread. */
bool completeLibraryPresent (const juce::var& release);

/** Whether the content folders of a release are installed: against the cached package when it
    is still there (its digest first), else against the content inventory beside it; with neither,
    the content counts as complete. An inventory that is there but is no readable regular file of
    the inventory's form is damaged: false. No content folders: true. Any thread. */
bool contentComplete (const juce::Array<Content>& content, const juce::File& cachedPackage, const juce::String& packageDigest);
} // namespace qmDelivery
