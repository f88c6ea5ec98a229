#pragma once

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

/** Replaces the state file with the window's state (UTF-8, no byte-order mark).
    Failures change nothing else and are not reported. */
void save (juce::ResizableWindow& window);

/** A saved state ("fs " when full screen, then "x y width height") brought within the work area
    of the display nearest to its top-left corner: no larger than that area and wholly inside it.
    The desktop's frame sizes, when the text has them, are dropped. Empty for a text that is no
    state: fewer than four whole numbers, or a width or height below 1. Message thread. */
juce::String clampedToWorkArea (const juce::String& state);

/** Applies the state file to the window, brought within the work area as above; a text that
    cannot be used leaves the window where it is. A file larger than 4 KiB, or not a regular
    file, is ignored. */
void restore (juce::ResizableWindow& window);
} // namespace qmWindowState
