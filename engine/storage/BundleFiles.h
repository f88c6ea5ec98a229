#pragma once

#include <juce_core/juce_core.h>

namespace qmDelivery
{
/** The bytes of the bundle's "Contents/Info.plist" (XML or binary; at most 1 MiB, links on the way
    followed). False when it is missing, larger, or not a regular file. Any thread. */
bool readInfoPlist (const juce::File& bundle, juce::MemoryBlock& data);

/** The string value of `key` in the bundle's "Contents/Info.plist" (XML or binary), or empty when
    the property list or the key is missing or the value is not a string. Any thread. */
juce::String property (const juce::File& bundle, const char* key);

/** The SHA-256 of a regular file as 64 lower-case hexadecimal digits, or empty when it cannot be
    read or changes size while it is read; an empty result never equals an expected digest.
    Any thread. */
juce::String fileChecksum (const juce::File& file);
} // namespace qmDelivery
