#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace qmPlatform
{
/** SHA-256 of a regular file as 64 lower-case hexadecimal digits, or empty when the file is not a
    regular file (FIFOs and devices never block the caller), cannot be read, or does not hold
    exactly as many bytes as its size said when it was opened. Reads 256 KiB at a time and never
    holds the whole file. `cancelled`, when set, is asked before each read; once it answers true
    the result is empty. Any thread. */
juce::String sha256OfFile (const juce::File& file, const std::function<bool()>& cancelled = {});
} // namespace qmPlatform
