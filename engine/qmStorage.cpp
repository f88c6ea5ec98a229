/*
 * Keeps the installer's records on disk and answers questions about paths, links, free space and
 * equal contents. State files are written through a temporary file and a rename, and the path
 * checks guard what is read back from them before anything is compared or deleted. retainRollback
 * keeps an index from each target to its latest backup and removes backups it no longer names.
 * saveContentInventory records installed content beside its package, and contentInventoryMatches
 * later checks the disk against that record. The one shared variable, the free space reader, is
 * guarded by a mutex.
 */
#include "qmStorage.h"

#include "qmDeliveryPackage.h"
#include "qmDeliveryStorage.h"

#include <platform/AtomicRename.h>
#include <platform/FileSystem.h>
#include <platform/ZipListing.h>

#include <limits>
#include <mutex>

namespace qmStorage
{
namespace
{
    // Room the system keeps beyond what an installation needs.
    constexpr juce::int64 minimumFreeBytes = 8589934592;  // 8 GiB

    // Inventories and indexes are small text files; larger ones are not ours.
    constexpr size_t largestStateFile = 64 * 1024 * 1024;

    std::mutex freeSpaceMutex;
    std::function<juce::int64 (const juce::File&)> freeSpaceReader;

    // The reader runs while the mutex is held, so it cannot be replaced in mid-call; it must not
    // call setFreeSpaceReader itself, as std::mutex is not recursive.
    juce::int64 freeBytes (const juce::File& folder)
    {
        {
            const std::lock_guard<std::mutex> guard (freeSpaceMutex);
            if (freeSpaceReader)
                return freeSpaceReader (folder);
        }
        return folder.getBytesFreeOnVolume();
    }

    // True means the file was read, not that it held valid JSON: text that does not parse leaves
    // `json` void. Callers therefore test for the object or array they expect. The size limit also
    // keeps the cast to int in range.
    bool readJson (const juce::File& file, juce::var& json)
    {
        juce::MemoryBlock data;
        if (! qmPlatform::readSmallFile (file, largestStateFile, data))
            return false;
        json = juce::JSON::parse (juce::String::fromUTF8 (static_cast<const char*> (data.getData()), (int) data.getSize()));
        return true;
    }

    juce::var object() { return juce::var (new juce::DynamicObject()); }

    // Per user, so that another user's installation neither blocks nor is blocked by this one.
    juce::File lockFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Library/Caches/quillmark");
    }
} // namespace

//==============================================================================
bool replaceFile (const juce::File& target, const void* data, size_t size)
{
    // The temporary file lies beside the target, so the final step can be a rename on one volume.
    // On an early return its destructor deletes it, and the target stays as it was.
    juce::TemporaryFile temporary (target);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk() || (size > 0 && ! out.write (data, size)))
            return false;
        // The stream buffers, so a full disk may show only on flushing; the status is read after
        // that. The enclosing block then closes the file before it takes the target's place.
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

bool writeJsonFile (const juce::File& target, const juce::var& json)
{
    const auto text = juce::JSON::toString (json, false, 15);
    return replaceFile (target, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

bool readJsonFile (const juce::File& file, juce::var& json)
{
    // Cleared first, so a failed read never leaves the caller with an earlier value. A link is
    // refused even when it leads to a regular file.
    json = juce::var();
    return qmPlatform::pathKind (file) == qmPlatform::PathKind::file && readJson (file, json);
}

// Keeps the extension: "rollback-index.json" becomes "rollback-index.damaged-", a UUID, then
// ".json". The UUID lets repeated damage be kept side by side.
bool setAside (const juce::File& file)
{
    const auto aside = file.getSiblingFile (file.getFileNameWithoutExtension() + ".damaged-" + juce::Uuid().toString()
                                            + file.getFileExtension());
    return qmPlatform::renameWithoutReplacing (file, aside);
}

bool liesInside (const juce::File& root, const juce::File& path)
{
    const auto base = root.getFullPathName();
    const auto full = path.getFullPathName();
    // The added "/" makes the match end at a folder boundary: for root "/a/b", "/a/b/c" goes on to
    // the next check but "/a/bc" does not. The root itself does not lie inside.
    if (base.isEmpty() || ! full.startsWith (base + "/"))
        return false;
    return qmDelivery::safeRelative (full.substring (base.length() + 1));
}

//==============================================================================
SerialInstall::SerialInstall()
    : lock (lockFolder(), installerLockName), entered (lock.isHeld())
{
}

//==============================================================================
bool headroom (const juce::File& folder, juce::int64 bytesNeeded, juce::String& message)
{
    // The upper bound is tested before the addition, which could otherwise overflow. A need of 1
    // GiB asks for 1073741824 + 8589934592 = 9663676416 free bytes; a negative need is refused.
    if (bytesNeeded >= 0 && bytesNeeded <= std::numeric_limits<juce::int64>::max() - minimumFreeBytes
        && freeBytes (folder) >= bytesNeeded + minimumFreeBytes)
        return true;

    message = "Not enough free space to install safely. Keep at least 8 GB free in addition to download "
              "and staging space. Existing products are preserved.";
    return false;
}

// Passing an empty function brings back the volume's own figure, since freeBytes calls the reader
// only when one is set.
void setFreeSpaceReader (std::function<juce::int64 (const juce::File&)> reader)
{
    const std::lock_guard<std::mutex> guard (freeSpaceMutex);
    freeSpaceReader = std::move (reader);
}

//==============================================================================
bool isSymbolicLink (const juce::File& path)
{
    return qmPlatform::pathKind (path) == qmPlatform::PathKind::link;
}

juce::String linkText (const juce::File& path)
{
    return qmPlatform::linkTarget (path);
}

// Looks at the path and each folder above it, stopping at the file system root, which is its own
// parent. Parts that do not exist yet are not links, so a path still to be created can pass.
bool unlinked (const juce::File& path)
{
    for (auto p = path; p != juce::File() && p.getParentDirectory() != p; p = p.getParentDirectory())
        if (isSymbolicLink (p))
            return false;
    return true;
}

bool safePath (const juce::String& path)
{
    return qmDelivery::safeRelative (path);
}

//==============================================================================
bool samePayload (const juce::File& first, const juce::File& second)
{
    using qmPlatform::PathKind;

    if (isSymbolicLink (first) || isSymbolicLink (second))
        return isSymbolicLink (first) && isSymbolicLink (second) && linkText (first) == linkText (second);

    const auto kind = qmPlatform::pathKind (first);
    if ((kind != PathKind::file && kind != PathKind::folder) || qmPlatform::pathKind (second) != kind)
        return false;

    int firstBits = 0, secondBits = 0;
    if (! qmPlatform::permissionBits (first, firstBits) || ! qmPlatform::permissionBits (second, secondBits)
        || (firstBits & 0777) != (secondBits & 0777))
        return false;

    if (kind == PathKind::folder)
    {
        juce::StringArray firstChildren, secondChildren;
        if (! qmPlatform::childNames (first, firstChildren) || ! qmPlatform::childNames (second, secondChildren)
            || firstChildren.size() != secondChildren.size())
            return false;
        // Equal counts were checked above, so finding each name of the first folder in the second
        // is enough; a name missing there fails in the recursive call by its kind.
        for (const auto& name : firstChildren)
            if (! samePayload (first.getChildFile (name), second.getChildFile (name)))
                return false;
        return true;
    }

    // The length test matters when a checksum fails: two unreadable files would otherwise match
    // through equal empty digests.
    const auto digest = qmDelivery::fileChecksum (first);
    return first.getSize() == second.getSize() && digest.length() == 64
        && qmDelivery::fileChecksum (second) == digest;
}

//==============================================================================
bool retainRollback (const juce::File& root, const std::vector<Rollback>& rollbacks)
{
    if (rollbacks.empty())
        return true;
    if (! unlinked (root) || ! root.createDirectory().wasOk() || ! root.isDirectory())
        return false;

    for (const auto& rollback : rollbacks)
        if (! rollback.backup.exists() || ! liesInside (root, rollback.backup) || ! unlinked (rollback.backup))
            return false;

    // A damaged index is kept under another name and a new one is started: the backups it names
    // stay where they are, and this installation's are recorded.
    const auto indexFile = root.getChildFile ("rollback-index.json");
    juce::var index = object();
    if (qmPlatform::pathKind (indexFile) != qmPlatform::PathKind::missing)
    {
        juce::var read;
        if (readJsonFile (indexFile, read) && read.getDynamicObject() != nullptr)
            index = read;
        else if (! setAside (indexFile))
            return false;
    }

    // Values as the file held them, before this installation's changes.
    const auto previous = index.getDynamicObject()->getProperties();
    // A reference into `index`, so the set calls below change what is written; `previous` is a
    // separate copy.
    auto& entries = index.getDynamicObject()->getProperties();
    juce::StringArray superseded;

    for (const auto& rollback : rollbacks)
    {
        const auto key = juce::Identifier (rollback.target.getFullPathName());
        const auto backup = rollback.backup.getFullPathName();
        // Looked up in the copy so that two rollbacks for one target do not mark this
        // installation's own first backup as superseded. If the file named backup 1 and the new
        // one is 2, only 1 is listed for deletion.
        const auto older = previous[key].toString();
        if (older.isNotEmpty() && older != backup)
            superseded.addIfNotAlreadyThere (older);
        entries.set (key, backup);
    }

    // The index is saved before anything is deleted: if writing fails, the old index still names
    // backups that exist.
    if (! writeJsonFile (indexFile, index))
        return false;

    for (const auto& path : superseded)
    {
        // Another target may still name the same path, and then the backup has to stay.
        bool stillNamed = false;
        for (const auto& entry : entries)
            stillNamed = stillNamed || entry.value.toString() == path;
        if (stillNamed || ! juce::File::isAbsolutePath (path))
            continue;

        const juce::File old (path);
        // These paths come from a file on disk, so each is held to the root again before a
        // recursive deletion; the argument false keeps that deletion from following links.
        if (! liesInside (root, old) || ! unlinked (old))
            continue;
        old.deleteRecursively (false);

        const auto parent = old.getParentDirectory();
        juce::StringArray left;
        // Removes the folder that held the backup once nothing is left in it, but not the root,
        // where the index lies.
        if (parent != root && liesInside (root, parent) && qmPlatform::childNames (parent, left) && left.isEmpty())
            parent.deleteFile();
    }
    return true;
}

//==============================================================================
template <typename Contents>
bool saveContentInventory (const Contents& content, const juce::File& package,
                           const juce::String& digest, const juce::File& installRoot)
{
    std::vector<qmPlatform::ZipEntry> entries;
    if (qmPlatform::listZip (package, qmDelivery::largestArchiveEntries, entries) != qmPlatform::ZipListResult::listed)
        return false;

    juce::Array<juce::var> folders;
    for (const auto& folder : content)
    {
        const auto prefix = folder.path + "/";
        const auto installed = installRoot.getChildFile (folder.destination);
        juce::Array<juce::var> files;

        for (const auto& entry : entries)
        {
            // The prefix ends in "/", so folder "Set" does not collect entries of "Set2". Entries
            // ending in "/" are folders and get no record.
            if (! entry.name.startsWith (prefix) || entry.name.endsWithChar ('/'))
                continue;
            const auto relative = entry.name.substring (prefix.length());
            if (! safePath (relative))
                return false;

            const auto file = installed.getChildFile (relative);
            auto record = object();
            record.getDynamicObject()->setProperty ("path", relative);
            record.getDynamicObject()->setProperty ("bytes", entry.size);

            if (entry.link)
            {
                if (! isSymbolicLink (file))
                    return false;
                // The text comes from the installed link, not the archive. The presence of this
                // property is what tells contentInventoryMatches to expect a link.
                record.getDynamicObject()->setProperty ("link", linkText (file));
            }
            else if (qmPlatform::pathKind (file) != qmPlatform::PathKind::file || file.getSize() != entry.size)
            {
                return false;
            }
            files.add (record);
        }

        // A content folder without a single file in the archive fails the call, and
        // contentInventoryMatches likewise refuses an empty list.
        if (files.isEmpty())
            return false;

        auto record = object();
        record.getDynamicObject()->setProperty ("path", folder.path);
        record.getDynamicObject()->setProperty ("destination", folder.destination);
        record.getDynamicObject()->setProperty ("files", files);
        folders.add (record);
    }

    const auto inventory = package.getSiblingFile ("installed-content.json");
    if (! unlinked (inventory))
        return false;

    auto document = object();
    document.getDynamicObject()->setProperty ("archiveSHA256", digest);
    document.getDynamicObject()->setProperty ("content", folders);
    return writeJsonFile (inventory, document);
}

template <typename Contents>
bool contentInventoryMatches (const Contents& content, const juce::File& package,
                              const juce::String& digest, const juce::File& installRoot)
{
    const auto inventoryFile = package.getSiblingFile ("installed-content.json");
    juce::var inventory;
    if (! unlinked (inventoryFile) || ! readJson (inventoryFile, inventory))
        return false;

    const auto* folders = inventory["content"].getArray();
    if (folders == nullptr || ! inventory["archiveSHA256"].isString()
        || inventory["archiveSHA256"].toString() != digest || folders->size() != content.size())
        return false;

    int position = 0;
    for (const auto& folder : content)
    {
        // Records are matched by position, so `content` must come in the order it had when saved;
        // the same folders in another order do not match.
        const auto& record = folders->getReference (position++);
        const auto* files = record["files"].getArray();
        if (record["path"].toString() != folder.path || record["destination"].toString() != folder.destination
            || ! safePath (folder.destination) || files == nullptr || files->isEmpty())
            return false;

        const auto installed = installRoot.getChildFile (folder.destination);
        if (! unlinked (installed))
            return false;

        for (const auto& file : *files)
        {
            const auto relative = file["path"].toString();
            if (! safePath (relative))
                return false;
            const auto path = installed.getChildFile (relative);

            if (file.hasProperty ("link"))
            {
                // The item itself has to be a link here, so only the folders above it are required
                // to be free of links; for a plain file the whole path is.
                if (! isSymbolicLink (path) || ! unlinked (path.getParentDirectory())
                    || linkText (path) != file["link"].toString())
                    return false;
            }
            else if (! unlinked (path) || qmPlatform::pathKind (path) != qmPlatform::PathKind::file
                     || path.getSize() != static_cast<juce::int64> (file["bytes"]))
            {
                return false;
            }
        }
    }
    return true;
}

// The templates are defined in this source file, so other sources can link only to the
// instantiations named here. Another container type needs its own pair.
template bool saveContentInventory (const juce::Array<qmDelivery::Content>&, const juce::File&,
                                    const juce::String&, const juce::File&);
template bool contentInventoryMatches (const juce::Array<qmDelivery::Content>&, const juce::File&,
                                       const juce::String&, const juce::File&);

//==============================================================================
void discardDownloads (const juce::File& releaseCache)
{
    const auto product = releaseCache.getParentDirectory();
    juce::StringArray versions;
    if (! unlinked (product) || ! qmPlatform::childNames (product, versions))
        return;

    for (const auto& version : versions)
    {
        const auto folder = product.getChildFile (version);
        const auto package = folder.getChildFile ("package.zip");
        const auto kind = qmPlatform::pathKind (package);
        if (qmPlatform::pathKind (folder) == qmPlatform::PathKind::folder && unlinked (folder)
            && (kind == qmPlatform::PathKind::file || kind == qmPlatform::PathKind::link))
            package.deleteFile();
    }
}
} // namespace qmStorage
