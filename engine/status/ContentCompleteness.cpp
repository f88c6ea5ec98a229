/*
 * Decides from the disk whether the files a release brings beside its bundles are in place.
 * completeInventory reads and digests every listed file; completeLibraryPresent digests only the
 * kept manifest and then compares kinds and sizes. contentComplete takes its list of files from
 * the cached package or, when that is gone, from the inventory beside it. In all three the first
 * mismatch ends the check with false.
 */
#include "ContentCompleteness.h"

#include <engine/package/PackageVerification.h>
#include <engine/release/VersionText.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/ContentInventory.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/storage/StorageRules.h>

#include <platform/FileSystem.h>
#include <platform/Json.h>
#include <platform/ZipListing.h>

namespace qmDelivery
{
namespace
{
    // A file list longer than this is not one the maker ships.
    constexpr int largestFileList = 100000;

    bool isRegularFile (const juce::File& file)
    {
        return qmPlatform::pathKind (file) == qmPlatform::PathKind::file;
    }

    // True when `relative` below `root` passes through no link, the last piece included.
    bool noLinkBelow (const juce::File& root, const juce::String& relative)
    {
        auto place = root;
        juce::StringArray pieces;
        pieces.addTokens (relative, "/", "");
        pieces.removeEmptyStrings();
        for (const auto& piece : pieces)
        {
            // The path grows by one piece per round, so for "a/b/c" the places a, a/b and a/b/c
            // are each tested.
            place = qmPlatform::childOf (place, piece);
            if (qmStorage::isSymbolicLink (place))
                return false;
        }
        return true;
    }
} // namespace

bool completeInventory (const juce::File& root, const juce::var& files, juce::String& message)
{
    // noLinkBelow starts beneath the root, so the root needs its own test.
    if (! qmStorage::unlinked (root))
        return false;

    const auto* list = files.getArray();
    if (list == nullptr || list->isEmpty() || list->size() > largestFileList)
        return false;

    for (const auto& entry : *list)
    {
        const auto path = entry.getProperty ("path", {}).toString();
        // The text check comes first, so only a path that passed it is joined to the root and
        // looked up on the disk.
        if (! safeRelative (path) || ! noLinkBelow (root, path))
            return false;

        const auto file = qmPlatform::childOf (root, path);
        const auto info = qmPlatform::pathInfo (file);
        // The digest comes last because it reads the whole file; a wrong kind or size settles the
        // matter without it.
        if (info.kind != qmPlatform::PathKind::file
            || info.size != manifestInteger (entry.getProperty ("bytes", {}))
            || fileChecksum (file) != entry.getProperty ("sha256", {}).toString())
        {
            message = "The installed library is incomplete: " + path;
            return false;
        }
    }
    return true;
}

bool completeLibraryPresent (const juce::var& release)
{
    // The version comes from the unsigned account answer: only a version text can name a folder.
    const auto version = release.getProperty ("version", {}).toString();
    // The version becomes part of the cache path just below, so it has to pass before that path is
    // built.
    if (! qmUpdates::version (version))
        return false;

    const auto manifestFile = releaseCache (dawSku, version).getChildFile (libraryManifestName);
    const auto expected = release.getProperty ("factory_manifest_sha256", {}).toString();
    // A SHA-256 digest in hex has 64 characters, so an absent or cut-off value fails before the
    // manifest is read. Once the digest matches, the paths and sizes in the manifest are as
    // binding as the digest itself.
    if (expected.length() != 64 || fileChecksum (manifestFile) != expected)
        return false;

    const auto manifest = qmPlatform::parseJson (manifestFile.loadFileAsString());
    const auto* files = manifest.getProperty ("files", {}).getArray();
    // A manifest without files would pass the loop below untested, so it counts as incomplete.
    if (files == nullptr || files->isEmpty())
        return false;

    const auto library = dawLibrary();
    for (const auto& entry : *files)
    {
        const auto path = entry.getProperty ("path", {}).toString();
        if (! safeRelative (path))
            return false;
        // One lstat: a regular file is no link itself.
        const auto info = qmPlatform::pathInfo (qmPlatform::childOf (library, path));
        if (info.kind != qmPlatform::PathKind::file || info.size != manifestInteger (entry.getProperty ("bytes", {})))
            return false;
    }
    return true;
}

bool contentComplete (const juce::Array<Content>& content, const juce::File& cachedPackage, const juce::String& packageDigest)
{
    if (content.isEmpty())
        return true;

    // Every destination folder must exist whatever the cache holds; the later answers of true for
    // a missing package or inventory rest on this test.
    for (const auto& folder : content)
        if (! safeRelative (folder.path) || ! safeRelative (folder.destination)
            || ! qmPlatform::childOf (support(), folder.destination).isDirectory())
            return false;

    // No cache folder can be named for this release: there is neither a package nor an inventory.
    if (cachedPackage == juce::File())
        return true;

    if (isRegularFile (cachedPackage))
    {
        // The entries are used as the list of what must be installed, so the package must first
        // prove to be the release's own.
        if (fileChecksum (cachedPackage) != packageDigest)
            return false;

        std::vector<qmPlatform::ZipEntry> entries;
        if (qmPlatform::listZip (cachedPackage, largestArchiveEntries, entries) != qmPlatform::ZipListResult::listed)
            return false;

        for (const auto& folder : content)
        {
            // The closing slash keeps similar names apart: the prefix "Samples/" takes in
            // "Samples/a.wav" but not "Samples2/a.wav".
            const auto prefix = folder.path + "/";
            const auto installed = qmPlatform::childOf (support(), folder.destination);
            bool any = false;
            for (const auto& entry : entries)
            {
                if (! entry.name.startsWith (prefix) || entry.name.endsWithChar ('/') || entry.folder)
                    continue;
                // The package's folder name is replaced by the destination: with path "Samples"
                // and destination "Quill/Samples", the entry "Samples/a.wav" is looked for at
                // "Quill/Samples/a.wav" below the support folder.
                const auto relative = entry.name.substring (prefix.length());
                if (! safeRelative (relative))
                    return false;
                const auto info = qmPlatform::pathInfo (qmPlatform::childOf (installed, relative));
                // An entry that is a link needs a link on the disk, whose target is not compared;
                // any other entry needs a regular file of the same size.
                if (entry.link ? info.kind != qmPlatform::PathKind::link
                               : (info.kind != qmPlatform::PathKind::file || info.size != entry.size))
                    return false;
                any = true;
            }
            // A content folder for which the package holds no file is not proven installed, so it
            // fails rather than passing for want of entries.
            if (! any)
                return false;
        }
        return true;
    }

    // An inventory that is there but cannot be read as one (another kind of file, a link, an
    // unreadable or damaged text) is damaged: it proves nothing, so the content needs a repair.
    if (qmPlatform::pathKind (cachedPackage.getSiblingFile (qmStorage::contentInventoryName)) != qmPlatform::PathKind::missing)
        return qmStorage::contentInventoryMatches (content, cachedPackage, packageDigest, support());

    // With neither package nor inventory, the existence of the destination folders is all that has
    // been established.
    return true;
}
} // namespace qmDelivery
