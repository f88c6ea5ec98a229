/*
 * Answers each free-space question with one preset figure and notes the folder asked about; a new
 * figure clears that note, under the same mutex.
 */
#include "FixedVolumeSpace.h"

void FixedVolumeSpace::set (juce::int64 bytes)
{
    const std::lock_guard<std::mutex> guard (lock);
    free = bytes;
    asked = juce::File();
}

juce::File FixedVolumeSpace::lastAsked()
{
    const std::lock_guard<std::mutex> guard (lock);
    return asked;
}

juce::int64 FixedVolumeSpace::bytesFree (const juce::File& folder)
{
    const std::lock_guard<std::mutex> guard (lock);
    asked = folder;
    return free;
}
