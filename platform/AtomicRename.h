#pragma once

#include <juce_core/juce_core.h>

namespace qmPlatform
{
/** Moves an item (file, folder or link; links are moved, never followed) to `destination` in one
    step, and only when nothing at all lies there: an item that appeared there in the meantime is
    never replaced, not even an empty folder. Both places must be on the same volume; across
    volumes, or on a file system that cannot refuse a replacement, nothing moves and the result is
    false. Any thread. */
bool renameWithoutReplacing (const juce::File& source, const juce::File& destination);

/** Swaps two existing items of the same volume in one step: afterwards each path holds what the
    other held, and at no instant is either path empty. False, with nothing changed, when either is
    missing, they lie on different volumes or the file system cannot swap. Any thread. */
bool exchangeItems (const juce::File& first, const juce::File& second);
} // namespace qmPlatform
