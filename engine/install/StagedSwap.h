#pragma once

// Internal to the installer: the items one installation replaces, and the guard that undoes them.

#include <engine/install/PrototypeMigration.h>
#include <engine/release/ReleaseManifest.h>

#include <juce_core/juce_core.h>

#include <vector>

namespace qmDelivery
{
/** One item staged for the swap. */
struct Change
{
    juce::File target;     ///< the destination being replaced or created
    juce::File pending;    ///< the staged copy beside it: target name + ".quillmark-pending-" + a UUID
    juce::File backup;     ///< where the current item goes during the swap: backup folder / position
    bool existed = false;  ///< whether the destination existed when the change was staged
    bool moved = false;    ///< whether the staged copy is in place (and, when it existed, the old item in its backup)
    juce::String identity; ///< the staged copy's device and inode ("device:inode"), taken just before the swap
};

/** What a staged copy's name holds between its destination's name and a UUID. */
inline constexpr const char* pendingMark = ".quillmark-pending-";

/** The device and inode of the path itself ("device:inode"), or empty when it cannot be examined. */
juce::String stagedIdentity (const juce::File& path);

/** True when the path is a folder (not a link) that holds nothing at all. */
bool isEmptyFolder (const juce::File& folder);

/** Writes the record of an installation under way (installationRecordName) in the format of the
    engine's other JSON files: sku, version, staging folder, backup folder and each change with its
    target, staged place, backup place, whether it existed and, once taken, its staged identity.
    False when the record's folder lies behind a link or the file cannot be written. */
bool writeInstallationRecord (const juce::File& recordFile, const juce::String& sku, const juce::String& version,
                              const juce::File& staging, const juce::File& backups, const std::vector<Change>& changes);

/** Finishes the bookkeeping of an installation of the product that was interrupted, from its
    record: an earlier item that was exchanged out of its place goes to its backup place, every
    earlier item in a backup place goes into the rollback index, and the staged copies and the
    staging folder are deleted. A staged copy is told from an earlier item by the identity that
    the record gives it; nothing the record does not account for is deleted. The record then stays,
    emptied, so that the product needs a repair until an installation succeeds; a damaged record is
    set aside and replaced by an empty one (also one that cannot be read). True when there is no
    record, or once the record is replaced; false with recordRefused() in `message` when the record
    can be neither set aside nor written again, so that no installation begins that could not
    record its swap. Installer's thread, under the installer lock. */
bool finishInterruptedInstallation (const juce::String& sku, juce::String& message);

/** Why the record of an installation under way could not be written or moved, for the user:
    "The disk is full. Free some space and try again. Nothing was replaced." when the last failed
    call found its volume full, otherwise "Permission is required to change " + the record's full
    path + ". Nothing was replaced.". */
juce::String recordRefused (const juce::File& recordFile);

/** Everything one installation puts beside the installed products, and its undo: the staging
    folder, deleted when the installation ends whatever the outcome; the staged copies, deleted
    unless swapped in; and the swapped items, put back unless committed. Its destructor undoes
    whatever was not committed, so every way out of an installation (a failure, an early return, an
    exception thrown by a progress function) leaves the installed products as they were. Each move
    is one rename that never replaces anything, or an exchange of two items, so a destination holds
    the old or the new item at every instant, also when the process is killed. Everything it puts
    beside the products is named in the product's record of an installation under way
    (installationRecordName) before it is made, so that a killed installation can be finished by
    the next one. Lives on the installer's stack. */
class Cleanup
{
public:
    /** Removes the temporary files that killed runs left beside the record
        (qmStorage::removeTemporarySiblings), then writes the record of this installation. Under
        the installer lock. `earlierInterrupted`: the product had a record when
        this installation began; unless this one succeeds, the record then stays (emptied) and the
        product still needs a repair. */
    Cleanup (const Release& release, juce::File stagingFolder, juce::File backupFolder,
             SnazzlePrototypeMigration& migration, bool earlierInterrupted);
    ~Cleanup();

    /** What may become of a staged item's source. */
    enum class Source
    {
        kept,    ///< it stays as it is: the staged item is a copy
        movable  ///< it is the installation's own and no longer needed where it lies: it is moved
                 ///< beside the destination when both lie on one volume, and copied otherwise
    };

    /** Stages one item: nothing when the destination already holds the same payload; otherwise
        `source` (moved or copied, see Source) beside the destination, after creating its folder.
        False, leaving nothing behind, when the destination or a folder above it is a link or the
        copy fails; stageFoundTheDiskFull() then says whether the volume was full. */
    bool stage (const juce::File& source, const juce::File& destination, Source use = Source::kept);

    /** Whether the last stage() that failed, or the record swap() writes before anything moves,
        failed because its volume had no room left. */
    bool stageFoundTheDiskFull() const { return diskFull; }

    /** When swap() failed because the record could not be written (nothing moved): why, as
        recordRefused() says; otherwise empty. */
    const juce::String& recordFailure() const { return recordProblem; }

    /** Records what each staged copy is, then moves every staged copy into place, in order: an
        existing item is exchanged with its staged copy and then moved to its backup; a new one is
        moved in only while nothing lies at its destination. False when the record cannot be
        written (nothing moved) or at the first step that fails; the caller then rolls back. */
    bool swap();

    /** Puts every earlier item back, last change first, takes away the items that did not exist
        before, deletes the staged copies and puts the parked prototype back. `message` becomes:
        where each item is that could not be put back, then the prototype's sentence when it could
        not be put back; otherwise `failure`, or "Installation was rolled back; existing products
        are preserved." when `failure` is empty. */
    void rollBack (const juce::String& failure, juce::String& message);

    /** Keeps the swapped items: destruction then only removes the staging folder. */
    void commit() { committed = true; }

    /** Once a committed installation has saved its records: deletes the staging folder, then the
        record of the installation under way. */
    void finish();

    const std::vector<Change>& changes() const { return list; }

private:
    void restore (const Change& change, juce::StringArray& problems);
    bool writeRecord() const;
    void removeRecord() const;

    const juce::String sku, version;
    const juce::File stagingFolder, backupFolder, recordFile;
    SnazzlePrototypeMigration& migration;
    std::vector<Change> list;
    const bool earlierInterrupted;
    bool committed = false;
    bool diskFull = false;
    juce::String recordProblem;
    bool unrestored = false;  // a rollback left an item elsewhere: the record keeps saying where

    JUCE_DECLARE_NON_COPYABLE (Cleanup)
    JUCE_DECLARE_NON_MOVEABLE (Cleanup)
};
} // namespace qmDelivery
