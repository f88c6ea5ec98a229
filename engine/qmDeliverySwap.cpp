#include "qmDeliverySwap.h"

#include "qmDeliveryInstallSteps.h"
#include "qmDeliveryStorage.h"
#include "qmStorage.h"

#include <platform/AtomicRename.h>
#include <platform/FileSystem.h>
#include <platform/TreeCopy.h>

namespace qmDelivery
{
namespace
{
    const char* const pendingMark = ".quillmark-pending-";

    bool present (const juce::File& path) { return qmPlatform::pathKind (path) != qmPlatform::PathKind::missing; }

    // A fresh name beside the destination, never used before, for a staged copy.
    juce::File besides (const juce::File& destination)
    {
        return destination.getSiblingFile (destination.getFileName() + pendingMark + juce::Uuid().toString());
    }

    // Whether `staged` is a name besides() could have given for `target`.
    bool stagedNameFor (const juce::File& staged, const juce::File& target)
    {
        const auto prefix = target.getFileName() + pendingMark;
        const auto name = staged.getFileName();
        return staged.getParentDirectory() == target.getParentDirectory() && name.startsWith (prefix)
            && name.length() == prefix.length() + 32 && name.substring (prefix.length()).containsOnly ("0123456789abcdef");
    }

    juce::String identityOf (const juce::File& path)
    {
        juce::int64 device = 0;
        juce::uint64 inode = 0;
        if (! qmPlatform::fileIdentity (path, device, inode))
            return {};
        return juce::String (device) + ":" + juce::String (inode);
    }

    juce::File fileAt (const juce::var& text)
    {
        const auto path = text.toString();
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    }

    juce::File productCache (const juce::String& sku)
    {
        return support().getChildFile ("quillmark/InstallerCache").getChildFile (sku);
    }

    bool emptyFolder (const juce::File& folder)
    {
        juce::StringArray children;
        return qmPlatform::pathKind (folder) == qmPlatform::PathKind::folder && qmPlatform::childNames (folder, children)
            && children.isEmpty();
    }

    // The record of an installation under way, in the format of the engine's other JSON files.
    bool saveRecord (const juce::File& recordFile, const juce::String& sku, const juce::String& version,
                     const juce::File& staging, const juce::File& backups, const std::vector<Change>& changes)
    {
        juce::Array<juce::var> items;
        for (const auto& change : changes)
        {
            auto item = std::make_unique<juce::DynamicObject>();
            item->setProperty ("target", change.target.getFullPathName());
            item->setProperty ("staged", change.pending.getFullPathName());
            item->setProperty ("backup", change.backup.getFullPathName());
            item->setProperty ("existed", change.existed);
            if (change.identity.isNotEmpty())
                item->setProperty ("stagedIdentity", change.identity);
            items.add (juce::var (item.release()));
        }

        auto record = std::make_unique<juce::DynamicObject>();
        record->setProperty ("sku", sku);
        record->setProperty ("version", version);
        record->setProperty ("staging", staging.getFullPathName());
        record->setProperty ("backups", backups.getFullPathName());
        record->setProperty ("changes", items);

        const auto root = recordFile.getParentDirectory();
        return qmStorage::unlinked (root) && root.createDirectory().wasOk()
            && qmStorage::writeJsonFile (recordFile, juce::var (record.release()));
    }

    // One item of an interrupted installation. Before the swap began the record gives no
    // identities, and whatever lies at a staged place is the installer's own copy. Afterwards the
    // staged copy keeps its identity wherever it is moved: at the staged place it is still the
    // copy (never swapped in, or taken back out) and goes; anything else there is the earlier item,
    // exchanged out of its place, which goes to its backup place. An earlier item in its backup
    // place is then kept in the rollback index.
    void finishChange (const juce::var& item, const juce::File& root, std::vector<qmStorage::Rollback>& kept)
    {
        const auto target = fileAt (item["target"]);
        const auto staged = fileAt (item["staged"]);
        const auto backup = fileAt (item["backup"]);
        const bool existed = (bool) item["existed"];
        const auto identity = item["stagedIdentity"].toString();

        if (target == juce::File() || ! stagedNameFor (staged, target) || ! qmStorage::unlinked (target.getParentDirectory()))
            return;
        const bool backupPlace = qmStorage::liesInside (root, backup) && qmStorage::unlinked (backup.getParentDirectory());

        if (present (staged))
        {
            if (identity.isEmpty() || identityOf (staged) == identity)
                staged.deleteRecursively (false);
            else if (existed && backupPlace && backup.getParentDirectory().createDirectory().wasOk())
                qmPlatform::renameWithoutReplacing (staged, backup);
        }
        if (existed && identity.isNotEmpty() && backupPlace && present (backup))
            kept.push_back ({ target, backup });
    }
} // namespace

juce::File backupsRoot (const juce::String& sku)
{
    return support().getChildFile ("quillmark/InstallBackups").getChildFile (sku);
}

bool installationUnderWay (const juce::String& sku)
{
    return validSku (sku) && present (backupsRoot (sku).getChildFile (installationRecordName));
}

void finishInterruptedInstallation (const juce::String& sku)
{
    const auto root = backupsRoot (sku);
    const auto recordFile = root.getChildFile (installationRecordName);
    if (! present (recordFile) || ! qmStorage::unlinked (root))
        return;

    juce::var record;
    if (! qmStorage::readJsonFile (recordFile, record) || ! record.isObject())
    {
        // A damaged record tells nothing that could be acted on safely: it is kept under another
        // name, and a new one says that the product still needs a repair.
        if (qmStorage::setAside (recordFile))
            saveRecord (recordFile, sku, {}, {}, {}, {});
        return;
    }

    std::vector<qmStorage::Rollback> kept;
    if (const auto* changes = record["changes"].getArray())
        for (const auto& item : *changes)
            finishChange (item, root, kept);
    qmStorage::retainRollback (root, kept);

    const auto staging = fileAt (record["staging"]);
    if (staging.getFileName().startsWith ("stage-") && qmStorage::liesInside (productCache (sku), staging)
        && qmStorage::unlinked (staging))
        staging.deleteRecursively (false);

    const auto backups = fileAt (record["backups"]);
    if (qmStorage::liesInside (root, backups) && qmStorage::unlinked (backups) && emptyFolder (backups))
        backups.deleteFile();

    saveRecord (recordFile, sku, record["version"].toString(), {}, {}, {});
}

//==============================================================================
Cleanup::Cleanup (const Release& release, juce::File staging, juce::File backups, SnazzlePrototypeMigration& parked,
                  bool interrupted)
    : sku (release.sku), version (release.version), stagingFolder (std::move (staging)), backupFolder (std::move (backups)),
      recordFile (backupFolder.getSiblingFile (installationRecordName)), migration (parked), earlierInterrupted (interrupted)
{
    // Written before the staging folder is: whatever a killed installation leaves is in a record.
    // Only the record written before the swap must succeed; without it nothing is swapped.
    writeRecord();
}

Cleanup::~Cleanup()
{
    if (! committed)
    {
        juce::String ignored;
        rollBack ({}, ignored);
    }
    stagingFolder.deleteRecursively (false);

    // All put back: the record goes, or stays emptied when an earlier installation is unfinished.
    if (! committed && ! unrestored)
    {
        if (earlierInterrupted)
            writeRecord();
        else
            removeRecord();
    }
}

void Cleanup::finish()
{
    jassert (committed);
    stagingFolder.deleteRecursively (false);
    removeRecord();
}

bool Cleanup::writeRecord() const
{
    return qmDelivery::saveRecord (recordFile, sku, version, stagingFolder, backupFolder, list);
}

void Cleanup::removeRecord() const
{
    const auto root = recordFile.getParentDirectory();
    if (! qmStorage::unlinked (root) || qmPlatform::pathKind (recordFile) != qmPlatform::PathKind::file || ! recordFile.deleteFile())
        return;
    // A backups folder made only for the record goes with it.
    if (emptyFolder (root))
        root.deleteFile();
}

bool Cleanup::stage (const juce::File& source, const juce::File& destination)
{
    if (qmStorage::isSymbolicLink (destination) || ! qmStorage::unlinked (destination.getParentDirectory()))
        return false;
    // An unchanged item is neither copied nor backed up.
    if (qmStorage::samePayload (source, destination))
        return true;

    Change change;
    change.target = destination;
    change.pending = besides (destination);
    change.backup = backupFolder.getChildFile (juce::String ((juce::int64) list.size()));
    change.existed = present (destination);

    // Named in the record before it is made.
    list.push_back (change);
    writeRecord();
    if (! destination.getParentDirectory().createDirectory().wasOk() || ! qmPlatform::copyTree (source, change.pending))
    {
        change.pending.deleteRecursively (false);
        list.pop_back();
        writeRecord();
        return false;
    }
    return true;
}

bool Cleanup::swap()
{
    // What each staged copy is, so that after an interruption the copy is told from the earlier
    // item wherever either lies. Nothing moves unless the record says so.
    for (auto& change : list)
        if ((change.identity = identityOf (change.pending)).isEmpty())
            return false;
    if (! writeRecord())
        return false;
    installStep ("recorded-changes");

    for (auto& change : list)
    {
        if (change.existed)
        {
            if (! qmStorage::unlinked (backupFolder) || ! backupFolder.createDirectory().wasOk())
                return false;
            if (! qmPlatform::exchangeItems (change.pending, change.target))
                return false;
            // The new item is in place; the old one lies where the staged copy was.
            installStep ("exchanged");
            if (! qmPlatform::renameWithoutReplacing (change.pending, change.backup))
            {
                if (! qmPlatform::exchangeItems (change.pending, change.target))
                {
                    // The old item stays beside its destination, and is put back from there.
                    change.backup = change.pending;
                    change.moved = true;
                }
                return false;
            }
        }
        else if (! qmPlatform::renameWithoutReplacing (change.pending, change.target))
        {
            // Something appeared at the destination after staging: it is left alone.
            return false;
        }
        change.moved = true;
        installStep ("moved");
    }
    return true;
}

void Cleanup::restore (const Change& change, juce::StringArray& problems)
{
    if (! change.moved)
    {
        change.pending.deleteRecursively (false);
        return;
    }

    // Items on their way in or out pass the staged copy's place, which the record names.
    if (! change.existed)
    {
        // Taken out of place in one step first, so a destination never holds a part of an item.
        const auto away = change.pending;
        if (! present (change.target))
            return;
        if (qmPlatform::renameWithoutReplacing (change.target, away))
            away.deleteRecursively (false);
        else
            problems.add ("the new " + change.target.getFullPathName() + " could not be removed");
        return;
    }

    // The earlier item comes beside its destination and is exchanged with the new one, so the
    // destination is never empty; only then is the new item deleted.
    auto earlier = change.backup;
    if (earlier.getParentDirectory() != change.target.getParentDirectory())
    {
        const auto beside = change.pending;
        if (! qmPlatform::renameWithoutReplacing (earlier, beside))
        {
            problems.add ("the earlier " + change.target.getFullPathName() + " is kept at " + earlier.getFullPathName());
            return;
        }
        earlier = beside;
    }

    if (qmPlatform::exchangeItems (earlier, change.target))
    {
        installStep ("rollback-exchanged");
        earlier.deleteRecursively (false);
        return;
    }
    if (! present (change.target) && qmPlatform::renameWithoutReplacing (earlier, change.target))
        return;
    problems.add ("the earlier " + change.target.getFullPathName() + " is kept at " + earlier.getFullPathName());
}

void Cleanup::rollBack (const juce::String& failure, juce::String& message)
{
    juce::StringArray problems;
    for (auto change = list.rbegin(); change != list.rend(); ++change)
        restore (*change, problems);
    list.clear();
    unrestored = unrestored || ! problems.isEmpty();

    juce::StringArray sentences;
    if (! problems.isEmpty())
        sentences.add ("Installation failed and not every earlier item could be put back: "
                       + problems.joinIntoString ("; ") + ".");
    if (! migration.restore())
    {
        unrestored = true;
        sentences.add ("Installation failed and the earlier prototype is preserved at "
                       + migration.parkedAt.getFullPathName() + "; restore it before retrying.");
    }

    if (! sentences.isEmpty())
        message = sentences.joinIntoString (" ");
    else if (failure.isNotEmpty())
        message = failure;
    else
        message = "Installation was rolled back; existing products are preserved.";
}
} // namespace qmDelivery
