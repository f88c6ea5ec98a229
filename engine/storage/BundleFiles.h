#pragma once

#include <platform/FileDigest.h>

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

/** The memory of executable digests shared by the readers that only show what is installed: the
    status of the account's products on a catalog refresh and the plug-in library page. Checks
    that decide what the installer does never use it. Lives as long as the process; any thread. */
qmPlatform::DigestCache& statusDigests();
} // namespace qmDelivery
