/*
 * Locates a release's cached package, tells whether it may be used, and clears a product's
 * packages. All of it rests on the layout product folder, version folder, package file.
 */
#include "DownloadCache.h"

#include <engine/storage/BundleFiles.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/storage/StorageRules.h>

#include <platform/FileSystem.h>

namespace qmDelivery
{
juce::File cacheFolder (const Release& release)
{
    return releaseCache (release.sku, release.version);
}

bool cachedPackageIntact (const Release& release)
{
    const auto package = cacheFolder (release).getChildFile (packageFileName);
    // The order saves work: the whole file is hashed only when its kind and size already agree.
    return qmPlatform::pathKind (package) == qmPlatform::PathKind::file && package.getSize() == release.size
        && fileChecksum (package) == release.sha256;
}
} // namespace qmDelivery

namespace qmStorage
{
void discardDownloads (const juce::File& releaseCache)
{
    // One level up from the given version folder is the product's, whose children are all its
    // versions.
    const auto product = releaseCache.getParentDirectory();
    juce::StringArray versions;
    if (! unlinked (product) || ! qmPlatform::childNames (product, versions))
        return;

    for (const auto& version : versions)
    {
        const auto folder = product.getChildFile (version);
        const auto package = folder.getChildFile (qmDelivery::packageFileName);
        const auto kind = qmPlatform::pathKind (package);
        // Folders behind a link are passed over, since a deletion there would reach a file outside
        // the cache.
        if (qmPlatform::pathKind (folder) == qmPlatform::PathKind::folder && unlinked (folder)
            && (kind == qmPlatform::PathKind::file || kind == qmPlatform::PathKind::link))
            package.deleteFile();
    }
}
} // namespace qmStorage
