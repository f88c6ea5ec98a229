#include "InterruptedInstallation.h"

#include <engine/common/Failure.h>
#include <engine/install/StagedSwap.h>
#include <engine/release/ReleaseManifest.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/storage/RollbackIndex.h>
#include <engine/storage/StorageRules.h>

#include <platform/AtomicRename.h>
#include <platform/FileSystem.h>

namespace qmDelivery
{
namespace
{
    // Whether `staged` is a name a staged copy of `target` could have been given.
    bool stagedNameFor (const juce::File& staged, const juce::File& target)
    {
        const auto prefix = target.getFileName() + pendingMark;
        const auto name = staged.getFileName();
        return staged.getParentDirectory() == target.getParentDirectory() && name.startsWith (prefix)
            && name.length() == prefix.length() + 32 && name.substring (prefix.length()).containsOnly ("0123456789abcdef");
    }

    juce::File fileAt (const juce::var& text)
    {
        const auto path = text.toString();
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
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

        if (qmPlatform::present (staged))
        {
            if (identity.isEmpty() || stagedIdentity (staged) == identity)
                qmPlatform::removeTree (staged);
            else if (existed && backupPlace && backup.getParentDirectory().createDirectory().wasOk())
                qmPlatform::renameWithoutReplacing (staged, backup);
        }
        if (existed && identity.isNotEmpty() && backupPlace && qmPlatform::present (backup))
            kept.push_back ({ target, backup });
    }
} // namespace

juce::String stagedIdentity (const juce::File& path)
{
    juce::int64 device = 0;
    juce::uint64 inode = 0;
    if (! qmPlatform::fileIdentity (path, device, inode))
        return {};
    return juce::String (device) + ":" + juce::String (inode);
}

bool isEmptyFolder (const juce::File& folder)
{
    juce::StringArray children;
    return qmPlatform::pathKind (folder) == qmPlatform::PathKind::folder && qmPlatform::childNames (folder, children)
        && children.isEmpty();
}

bool writeInstallationRecord (const juce::File& recordFile, const juce::String& sku, const juce::String& version,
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

bool installationUnderWay (const juce::String& sku)
{
    return validSku (sku) && qmPlatform::present (backupsRoot (sku).getChildFile (installationRecordName));
}

juce::String recordRefused (const juce::File& recordFile)
{
    if (qmPlatform::lastFailureFoundTheVolumeFull())
        return "The disk is full. Free some space and try again. Nothing was replaced.";
    return "Permission is required to change " + recordFile.getFullPathName() + ". Nothing was replaced.";
}

bool finishInterruptedInstallation (const juce::String& sku, juce::String& message)
{
    const auto root = backupsRoot (sku);
    const auto recordFile = root.getChildFile (installationRecordName);
    if (! qmPlatform::present (recordFile) || ! qmStorage::unlinked (root))
        return true;

    juce::var record;
    if (! qmStorage::readJsonFile (recordFile, record) || ! record.isObject())
    {
        // A damaged record, or one this user may not read, tells nothing that could be acted on
        // safely: it is kept under another name, and a new one says that the product still needs
        // a repair. One that can be neither read nor moved would block every installation.
        if (! qmStorage::setAside (recordFile) || ! writeInstallationRecord (recordFile, sku, {}, {}, {}, {}))
            return qmEngine::fail (message, recordRefused (recordFile));
        return true;
    }

    std::vector<qmStorage::Rollback> kept;
    if (const auto* changes = record["changes"].getArray())
        for (const auto& item : *changes)
            finishChange (item, root, kept);
    qmStorage::retainRollback (root, kept);

    const auto staging = fileAt (record["staging"]);
    if (staging.getFileName().startsWith ("stage-") && qmStorage::liesInside (installerCache().getChildFile (sku), staging)
        && qmStorage::unlinked (staging))
        qmPlatform::removeTree (staging);

    const auto backups = fileAt (record["backups"]);
    if (qmStorage::liesInside (root, backups) && qmStorage::unlinked (backups) && isEmptyFolder (backups))
        backups.deleteFile();

    if (! writeInstallationRecord (recordFile, sku, record["version"].toString(), {}, {}, {}))
        return qmEngine::fail (message, recordRefused (recordFile));
    return true;
}
} // namespace qmDelivery
