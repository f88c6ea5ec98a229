#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

/** The reader of the window-state file's bytes. Kept apart from the window so that it has no
    GUI dependency and can be fuzzed on its own. */
namespace qmWindowState
{
/** A window state as the file holds it: "fs " when full screen, then x, y, width and height. */
struct Saved
{
    bool fullScreen = false;
    int64_t x = 0, y = 0, width = 0, height = 0;
};

/** Reads the state file's bytes: tokens separated by blanks, tabs and line ends, the first
    beginning with "fs" (any case) when full screen, then four whole numbers (an optional "-",
    ASCII digits; magnitudes saturate at 2^40); anything after them, such as the desktop's frame
    sizes, is left out. False when the bytes are not well-formed UTF-8 or hold a NUL character (a
    damaged file), hold fewer than four
    whole numbers where they belong, or give a width or height below 1. Any thread. */
bool read (const char* bytes, size_t size, Saved& saved);
} // namespace qmWindowState
