/*
 * Records what a package's content entries became on disk, and later checks the disk against that
 * record. saveContentInventory() compares each entry of the package listing with the installed
 * file and writes one JSON document beside the package; contentInventoryMatches() reads that
 * document back and stops at the first difference. Folders are paired by position, so the content
 * must come in the same order both times. File contents are not read in either direction: kinds,
 * sizes and link texts decide.
 */
#include "ContentInventory.h"

#include <engine/release/ReleaseManifest.h>
#include <engine/storage/StorageRules.h>

#include <platform/FileSystem.h>
#include <platform/ZipListing.h>

namespace qmStorage
{
namespace
{
    juce::var object() { return juce::var (new juce::DynamicObject()); }

    // The keys of a file's record, made once: a name given as text is looked up in the toolkit's
    // shared pool, under its lock, at each use.
    const juce::Identifier& pathKey() { static const juce::Identifier key ("path"); return key; }
    const juce::Identifier& bytesKey() { static const juce::Identifier key ("bytes"); return key; }
    const juce::Identifier& linkKey() { static const juce::Identifier key ("link"); return key; }
} // namespace

// The whole record is built in memory first, so an entry that fails a check returns before an
// earlier inventory is set aside or replaced.
template <typename Contents>
bool saveContentInventory (const Contents& content, const std::vector<qmPlatform::ZipEntry>& entries,
                           const juce::File& package, const juce::String& digest, const juce::File& installRoot)
{
    juce::Array<juce::var> folders;
    for (const auto& folder : content)
    {
        // The added slash keeps a folder "Loops" from claiming "Loops Extra/a.wav";
        // "Loops/kick.wav" does match and leaves "kick.wav" as the relative path.
        const auto prefix = folder.path + "/";
        const auto installed = qmPlatform::childOf (installRoot, folder.destination);
        juce::Array<juce::var> files;

        for (const auto& entry : entries)
        {
            // Folder entries end in a slash and are skipped, so an empty folder leaves no trace in
            // the inventory.
            if (! entry.name.startsWith (prefix) || entry.name.endsWithChar ('/'))
                continue;
            const auto relative = entry.name.substring (prefix.length());
            // Tested before the path is joined to the install folder, so an unsafe name never
            // reaches a disk lookup.
            if (! safePath (relative))
                return false;

            const auto file = qmPlatform::childOf (installed, relative);
            auto record = object();
            record.getDynamicObject()->setProperty ("path", relative);
            record.getDynamicObject()->setProperty ("bytes", entry.size);

            if (entry.link)
            {
                if (! isSymbolicLink (file))
                    return false;
                // The target text comes from the installed link, not from the listing. The later
                // check compares this text and ignores "bytes" for links.
                record.getDynamicObject()->setProperty ("link", linkText (file));
            }
            else
            {
                const auto info = qmPlatform::pathInfo (file);
                if (info.kind != qmPlatform::PathKind::file || info.size != entry.size)
                    return false;
            }
            files.add (record);
        }

        // A folder without files would give a record that proves nothing;
        // contentInventoryMatches() refuses an empty list too.
        if (files.isEmpty())
            return false;

        auto record = object();
        record.getDynamicObject()->setProperty ("path", folder.path);
        record.getDynamicObject()->setProperty ("destination", folder.destination);
        record.getDynamicObject()->setProperty ("files", files);
        folders.add (record);
    }

    const auto inventory = package.getSiblingFile (contentInventoryName);
    // Only the parent folder is tested here, because the inventory itself may be a link:
    // readJsonFile() refuses it below and it is set aside.
    if (! unlinked (inventory.getParentDirectory()))
        return false;
    // A damaged inventory (no regular file, unreadable, not an object) is kept under another
    // name, as the engine's other damaged files are; a link is moved, never followed.
    if (qmPlatform::pathKind (inventory) != qmPlatform::PathKind::missing)
    {
        juce::var previous;
        if ((! readJsonFile (inventory, previous) || previous.getDynamicObject() == nullptr) && ! setAside (inventory))
            return false;
    }

    auto document = object();
    document.getDynamicObject()->setProperty ("archiveSHA256", digest);
    document.getDynamicObject()->setProperty ("content", folders);
    return writeJsonFile (inventory, document);
}

template <typename Contents>
bool contentInventoryMatches (const Contents& content, const juce::File& package,
                              const juce::String& digest, const juce::File& installRoot)
{
    const auto inventoryFile = package.getSiblingFile (contentInventoryName);
    juce::var inventory;
    if (! unlinked (inventoryFile) || ! readJsonFile (inventoryFile, inventory))
        return false;

    const auto* folders = inventory["content"].getArray();
    // The type test matters because a missing digest would otherwise read as an empty text. The
    // equal count keeps `position` within the array in the loop below.
    if (folders == nullptr || ! inventory["archiveSHA256"].isString()
        || inventory["archiveSHA256"].toString() != digest || folders->size() != content.size())
        return false;

    // Files of one folder share their parents, so folders already found free of links are
    // remembered. The memory lasts for this call only, and the next check looks at the disk again.
    UnlinkedFolders unlinkedFolders;
    qmPlatform::FolderPathInfo lookups;
    int position = 0;
    for (const auto& folder : content)
    {
        const auto& record = folders->getReference (position++);
        const auto* files = record["files"].getArray();
        if (record["path"].toString() != folder.path || record["destination"].toString() != folder.destination
            || ! safePath (folder.destination) || files == nullptr || files->isEmpty())
            return false;

        const auto installed = qmPlatform::childOf (installRoot, folder.destination);
        if (! unlinkedFolders.unlinked (installed))
            return false;

        for (const auto& file : *files)
        {
            const auto relative = file[pathKey()].toString();
            // The inventory is text read from disk, so its paths must pass the same rule again
            // before they are joined to the install folder.
            if (! safePath (relative))
                return false;
            const auto path = qmPlatform::childOf (installed, relative);
            // The parent is tested and not the path itself, which may rightly be a recorded link.
            if (! unlinkedFolders.unlinked (path.getParentDirectory()))
                return false;

            // One lstat: a regular file is no link itself.
            const auto info = lookups.of (path);
            // The presence of the key decides, not its text: a recorded link must still be a link,
            // and a recorded file must not have become one.
            if (file.hasProperty (linkKey()))
            {
                if (info.kind != qmPlatform::PathKind::link || linkText (path) != file[linkKey()].toString())
                    return false;
            }
            else if (info.kind != qmPlatform::PathKind::file || info.size != static_cast<juce::int64> (file[bytesKey()]))
            {
                return false;
            }
        }
    }
    return true;
}

// The templates are defined in this source file, so other sources can link only against the
// instances made here; another type of Contents needs its own pair of lines.
template bool saveContentInventory (const juce::Array<qmDelivery::Content>&, const std::vector<qmPlatform::ZipEntry>&,
                                    const juce::File&, const juce::String&, const juce::File&);
template bool contentInventoryMatches (const juce::Array<qmDelivery::Content>&, const juce::File&,
                                       const juce::String&, const juce::File&);
} // namespace qmStorage
