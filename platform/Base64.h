#pragma once

#include <juce_core/juce_core.h>

namespace qmPlatform
{
/** Decodes standard base64 and nothing else: the alphabet A-Z a-z 0-9 + /, a length that is a
    multiple of four, "=" only as the final one or two characters, unused bits zero. White space,
    line breaks, "=" inside the text and the URL-safe alphabet all fail. On failure `bytes` is
    left empty. Pure; any thread. */
bool decodeBase64Strict (const juce::String& text, juce::MemoryBlock& bytes);

/** Standard base64 with "=" padding, on one line. */
juce::String encodeBase64 (const void* data, size_t size);
} // namespace qmPlatform
