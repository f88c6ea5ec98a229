#include "StagedSwap.h"

#include <engine/install/InstallSteps.h>
#include <engine/install/InterruptedInstallation.h>
#include <engine/storage/StorageRules.h>

#include <platform/AtomicRename.h>
#include <platform/FileSystem.h>
#include <platform/TreeCopy.h>

namespace qmDelivery
{
namespace
{
    // A fresh name beside the destination, never used before, for a staged copy.
    juce::File besides (const juce::File& destination)
    {
        return qmPlatform::childOf (destination.getParentDirectory(), destination.getFileName() + pendingMark + juce::Uuid().toString());
    }
} // namespace

//==============================================================================
Cleanup::Cleanup (const Release& release, juce::File staging, juce::File backups, SnazzlePrototypeMigration& parked,
                  bool interrupted)
    : sku (release.sku), version (release.version), stagingFolder (std::move (staging)), backupFolder (std::move (backups)),
      recordFile (backupFolder.getSiblingFile (installationRecordName)), migration (parked), earlierInterrupted (interrupted)
{
    // A run killed while it rewrote the record left a temporary file beside it; this one, under
    // the installer lock, is the only writer now.
    qmStorage::removeTemporarySiblings (recordFile);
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
    qmPlatform::removeTree (stagingFolder);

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
    qmPlatform::removeTree (stagingFolder);
    removeRecord();
}

bool Cleanup::writeRecord() const
{
    return writeInstallationRecord (recordFile, sku, version, stagingFolder, backupFolder, list);
}

void Cleanup::removeRecord() const
{
    const auto root = recordFile.getParentDirectory();
    if (! qmStorage::unlinked (root) || qmPlatform::pathKind (recordFile) != qmPlatform::PathKind::file || ! recordFile.deleteFile())
        return;
    // A backups folder made only for the record goes with it.
    if (isEmptyFolder (root))
        root.deleteFile();
}

bool Cleanup::stage (const juce::File& source, const juce::File& destination, Source use)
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
    change.existed = qmPlatform::present (destination);

    // Named in the record before it is made.
    list.push_back (change);
    writeRecord();
    const bool made = destination.getParentDirectory().createDirectory().wasOk()
                   && ((use == Source::movable && qmPlatform::renameWithoutReplacing (source, change.pending))
                       || qmPlatform::copyTree (source, change.pending));
    if (! made)
    {
        // Asked before any other call can change the answer.
        diskFull = qmPlatform::lastFailureFoundTheVolumeFull();
        qmPlatform::removeTree (change.pending);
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
        if ((change.identity = stagedIdentity (change.pending)).isEmpty())
            return false;
    if (! writeRecord())
    {
        diskFull = qmPlatform::lastFailureFoundTheVolumeFull();
        recordProblem = recordRefused (recordFile);
        return false;
    }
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
        qmPlatform::removeTree (change.pending);
        return;
    }

    // Items on their way in or out pass the staged copy's place, which the record names.
    if (! change.existed)
    {
        // Taken out of place in one step first, so a destination never holds a part of an item.
        const auto away = change.pending;
        if (! qmPlatform::present (change.target))
            return;
        if (qmPlatform::renameWithoutReplacing (change.target, away))
            qmPlatform::removeTree (away);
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
        qmPlatform::removeTree (earlier);
        return;
    }
    if (! qmPlatform::present (change.target) && qmPlatform::renameWithoutReplacing (earlier, change.target))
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
