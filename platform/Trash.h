#pragma once

#include <juce_core/juce_core.h>

namespace qmPlatform
{
/** The user's home trash: "$XDG_DATA_HOME/Trash" when XDG_DATA_HOME holds an absolute path,
    otherwise "~/.local/share/Trash". It need not exist yet. */
juce::File homeTrashFolder();

/** Moves one file or folder into the home trash the way desktop file managers expect, so that
    the user can restore it from there.

    The trash's "files" and "info" folders are created (mode 0700) when missing; the trash folder
    and both of them must be real folders of this user, not links. The item keeps its name, or
    becomes "<name>.2", "<name>.3", ... when the trash already holds that name: the name is
    reserved by creating "info/<name>.trashinfo" exclusively, which then records the original
    path (percent-encoded) and the local deletion time, and the item is renamed into "files".
    An item on another file system than the trash is refused: it is never copied, and nothing is
    ever deleted.

    True: `placeInTrash` is the item's new full path under "files". False: the item stays where
    it was, no record is left in "info", and `message` is one sentence saying why (the system's
    error text when a system call failed), meant to follow "Could not move ... to Trash: ".
    Blocks briefly; any thread. */
bool moveToTrash (const juce::File& item, juce::File& placeInTrash, juce::String& message);
} // namespace qmPlatform
