#pragma once

#include <juce_core/juce_core.h>

namespace qmPlatform
{
/** Copies a bundle or any folder tree to `destination`, which must not exist yet (its parent
    must). Symbolic links are copied as links with their target text, never followed; regular
    files and folders keep their permission bits (octal 777; set-ID and sticky bits are dropped)
    and modification times; owners are not copied. A FIFO, socket or device anywhere in the
    tree fails the copy. On failure the partial copy stays for the caller to remove.
    Blocks the calling thread for as long as the copy takes; any thread. */
bool copyTree (const juce::File& source, const juce::File& destination);
} // namespace qmPlatform
