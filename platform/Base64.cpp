/*
 * Converts between bytes and base64 text, accepting a single spelling for each byte sequence when
 * decoding. The decoder settles the padding first, then packs each group of four characters into
 * 24 bits and takes one to three bytes from them. Its output gathers in a separate stream and
 * reaches the caller only after the last group has passed, so a failure midway leaves the block
 * empty.
 */
#include "Base64.h"

namespace qmPlatform
{
namespace
{
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

    int sextet (juce::juce_wchar c)
    {
        if (c >= 'A' && c <= 'Z') return (int) (c - 'A');
        if (c >= 'a' && c <= 'z') return (int) (c - 'a') + 26;
        if (c >= '0' && c <= '9') return (int) (c - '0') + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    }
} // namespace

bool decodeBase64Strict (const juce::String& text, juce::MemoryBlock& bytes)
{
    bytes.reset();

    const auto length = (size_t) text.length();
    if (length % 4 != 0)
        return false;

    // Indexing a juce::String walks its UTF-8 text from the start each time, so the characters are
    // copied out once.
    juce::Array<juce::juce_wchar> chars;
    chars.ensureStorageAllocated ((int) length);
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        chars.add (*p);

    // Only the last two places count as padding; an "=" anywhere else reaches sextet(), gets -1
    // and fails the decoding.
    size_t padding = 0;
    if (length > 0 && chars.getLast() == '=')
        padding = (length > 1 && chars[(int) length - 2] == '=') ? 2 : 1;

    juce::MemoryOutputStream out (length / 4 * 3);

    for (size_t group = 0; group < length; group += 4)
    {
        const bool last = group + 4 == length;
        const size_t dataChars = last ? 4 - padding : 4;
        juce::uint32 bits = 0;

        for (size_t i = 0; i < 4; ++i)
        {
            if (i >= dataChars)
            {
                // Zero bits stand in for padding, so the bytes sit at the same shifts in every
                // group.
                bits <<= 6;
                continue;
            }
            const int value = sextet (chars[(int) (group + i)]);
            if (value < 0)
                return false;
            bits = (bits << 6) | (juce::uint32) value;
        }

        const auto b0 = (char) ((bits >> 16) & 0xff);
        const auto b1 = (char) ((bits >> 8) & 0xff);
        const auto b2 = (char) (bits & 0xff);

        if (dataChars == 4)
        {
            out.writeByte (b0);
            out.writeByte (b1);
            out.writeByte (b2);
        }
        else if (dataChars == 3)
        {
            if (b2 != 0)
                return false; // unused bits must be zero
            out.writeByte (b0);
            out.writeByte (b1);
        }
        else
        {
            // "TQ==" gives 0x4D with b1 zero and passes; "TR==" would give the same byte but
            // leaves b1 at 0x10, so it is refused.
            if (b1 != 0 || b2 != 0)
                return false;
            out.writeByte (b0);
        }
    }

    bytes = out.getMemoryBlock();
    return true;
}

juce::String encodeBase64 (const void* data, size_t size)
{
    const auto* in = static_cast<const juce::uint8*> (data);
    std::string out;
    out.reserve ((size + 2) / 3 * 4);

    for (size_t i = 0; i < size; i += 3)
    {
        // Bytes past the end count as zero: the single byte 0x4D makes n 0x4D0000, written as
        // "TQ==".
        const juce::uint32 n = (juce::uint32) in[i] << 16
                             | (i + 1 < size ? (juce::uint32) in[i + 1] << 8 : 0u)
                             | (i + 2 < size ? (juce::uint32) in[i + 2] : 0u);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < size ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < size ? alphabet[n & 63] : '=';
    }
    return juce::String (out);
}
} // namespace qmPlatform
