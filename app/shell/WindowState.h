#pragma once

#include "SavedWindowState.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The main window's place and size between runs: "window-state.txt" in the user's Library
    folder. Message thread. */
namespace qmWindowState
{
/** ~/Library/quillmarkMusic/Tonebay/window-state.txt. */
juce::File file();

/** The window's state: "fs " when full screen, then the last bounds outside full screen as
    "x y width height". The desktop's frame sizes, which the toolkit appends under a window
    manager, are left out. */
juce::String stateOf (juce::ResizableWindow& window);

/** Replaces the state file with the window's state (UTF-8, no byte-order mark). A folder in the
    file's place is set aside first (qmStorage::setAside()). Failures change nothing else and are
    not reported. */
void save (juce::ResizableWindow& window);

/** A saved state brought within the work area of the display nearest to its top-left corner:
    no larger than that area and wholly inside it, as the text the toolkit restores ("fs " when
    full screen, then "x y width height"). Empty when there is no display. Message thread. */
juce::String clampedToWorkArea (const Saved& state);

/** Applies the state file to the window, brought within the work area as above; a file that
    read() does not take leaves the window where it is, and so does one larger than 4 KiB or not
    a regular file. */
void restore (juce::ResizableWindow& window);
} // namespace qmWindowState
