#pragma once

// Internal to the installer: the items one installation replaces, and the guard that undoes them.

#include "qmDeliveryInstall.h"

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
};

/** Everything one installation puts beside the installed products, and its undo: the staging
    folder, deleted when the installation ends whatever the outcome; the staged copies, deleted
    unless swapped in; and the swapped items, put back unless committed. Its destructor undoes
    whatever was not committed, so every way out of an installation (a failure, an early return, an
    exception thrown by a progress function) leaves the installed products as they were. Each move
    is one rename that never replaces anything, or an exchange of two items, so a destination holds
    the old or the new item at every instant, also when the process is killed. Lives on the
    installer's stack. */
class Cleanup
{
public:
    Cleanup (juce::File stagingFolder, juce::File backupFolder, SnazzlePrototypeMigration& migration);
    ~Cleanup();

    /** Stages one item: nothing when the destination already holds the same payload; otherwise a
        copy of `source` beside the destination, after creating its folder. False, leaving nothing
        behind, when the destination or a folder above it is a link or the copy fails. */
    bool stage (const juce::File& source, const juce::File& destination);

    /** Moves every staged copy into place, in order: an existing item is exchanged with its staged
        copy and then moved to its backup; a new one is moved in only while nothing lies at its
        destination. False at the first step that fails; the caller then rolls back. */
    bool swap();

    /** Puts every earlier item back, last change first, takes away the items that did not exist
        before, deletes the staged copies and puts the parked prototype back. `message` becomes:
        where each item is that could not be put back, then the prototype's sentence when it could
        not be put back; otherwise `failure`, or "Installation was rolled back; existing products
        are preserved." when `failure` is empty. */
    void rollBack (const juce::String& failure, juce::String& message);

    /** Keeps the swapped items: destruction then only removes the staging folder. */
    void commit() { committed = true; }

    const std::vector<Change>& changes() const { return list; }

private:
    void restore (const Change& change, juce::StringArray& problems);

    const juce::File stagingFolder, backupFolder;
    SnazzlePrototypeMigration& migration;
    std::vector<Change> list;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE (Cleanup)
    JUCE_DECLARE_NON_MOVEABLE (Cleanup)
};
} // namespace qmDelivery
