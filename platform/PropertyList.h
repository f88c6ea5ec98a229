#pragma once

#include <juce_core/juce_core.h>

namespace qmPlatform
{
/** The string value of `key` in the top-level dictionary of a property list held in memory,
    XML or binary. False when the data is not a property list, is larger than 1 MiB, declares
    entities, or the value is missing or not a string. No DTD or external entity is ever
    fetched or expanded. Any thread. */
bool propertyListString (const juce::MemoryBlock& data, const char* key, juce::String& value);
} // namespace qmPlatform
