#pragma once

#include <engine/release/ReleaseManifest.h>

#include <juce_core/juce_core.h>

namespace qmDelivery
{
/** The release's download cache: its version's folder in its product's folder of the installer
    cache (releaseCache()). Its packageFileName is the cached package. */
juce::File cacheFolder (const Release& release);

/** True when the release's cache folder holds its package, a regular file of the release's size
    and SHA-256: the one an installation may use without downloading it. Reads the whole package;
    any thread. */
bool cachedPackageIntact (const Release& release);
} // namespace qmDelivery

namespace qmStorage
{
/** Deletes "package.zip" in every version folder of the product whose release cache folder is
    given, leaving every other file; folders behind a link are left alone. */
void discardDownloads (const juce::File& releaseCache);
} // namespace qmStorage
