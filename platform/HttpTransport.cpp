/*
 * Collects a whole response body in memory under a size limit, as raw bytes or as text. Both
 * readers pull chunks until the response reports its end, an error, or more data than allowed, and
 * never ask for more than the room left. Text is checked as UTF-8 only after the last chunk,
 * because a character may be split between two.
 */
#include "HttpTransport.h"

#include <algorithm>

namespace qmPlatform
{
namespace
{
    // Well-formed UTF-8 without NUL: no overlong forms, surrogates or values beyond U+10FFFF.
    bool wellFormedUtf8 (const unsigned char* s, size_t size)
    {
        size_t i = 0;
        while (i < size)
        {
            const auto b = s[i];
            if (b == 0)
                return false;
            if (b < 0x80)
            {
                ++i;
                continue;
            }

            int extra = 0;
            uint32_t lowest = 0;
            uint32_t value = 0;
            // The lead byte gives the sequence length and the first value bits. For E2 82 AC the
            // value goes 0x2, 0x82, 0x20AC, which is above 0x800 and so needs three bytes; C0 80
            // gives 0, below 0x80, and is refused as overlong.
            if ((b & 0xe0) == 0xc0)      { extra = 1; lowest = 0x80;    value = b & 0x1fu; }
            else if ((b & 0xf0) == 0xe0) { extra = 2; lowest = 0x800;   value = b & 0x0fu; }
            else if ((b & 0xf8) == 0xf0) { extra = 3; lowest = 0x10000; value = b & 0x07u; }
            else
                return false;

            // A sequence cut off by the end of the data is refused before the loop could read past
            // it.
            if (size - i <= (size_t) extra)
                return false;
            for (int k = 1; k <= extra; ++k)
            {
                const auto c = s[i + (size_t) k];
                if ((c & 0xc0) != 0x80)
                    return false;
                value = (value << 6) | (c & 0x3fu);
            }
            if (value < lowest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
                return false;
            i += (size_t) extra + 1;
        }
        return true;
    }
} // namespace

BodyRead readBytes (HttpResponse& response, size_t maxBytes, juce::MemoryBlock& bytes)
{
    bytes.reset();
    char chunk[65536];
    for (;;)
    {
        // Never ask for more than one byte beyond the limit.
        const auto room = maxBytes + 1 - bytes.getSize();
        // With maxBytes 10 the first request is for 11 bytes, and an eleventh byte proves the body
        // too long.
        const int got = response.read (chunk, (int) std::min (room, sizeof (chunk)));
        if (got < 0)
            return BodyRead::unreadable;
        if (got == 0)
            return BodyRead::complete;
        bytes.append (chunk, (size_t) got);
        if (bytes.getSize() > maxBytes)
            return BodyRead::tooLong;
    }
}

BodyRead readText (HttpResponse& response, int maxCharacters, juce::String& text)
{
    // A character takes at most four bytes of UTF-8: a body longer than 4 x maxCharacters bytes
    // cannot fit, and counting characters as they arrive ends the read sooner still.
    const auto limit = (size_t) std::max (0, maxCharacters);
    // For 10 characters this is 44: ten four-byte characters fill 40, and the spare 4 leave room
    // for the read that reports the end. Without them a text that fits exactly would count as too
    // long.
    const auto byteLimit = 4 * limit + 4;
    juce::MemoryBlock bytes;
    size_t characters = 0;
    char chunk[65536];

    for (;;)
    {
        const auto room = byteLimit - bytes.getSize();
        if (room == 0)
            return BodyRead::tooLong;
        const int got = response.read (chunk, (int) std::min (room, sizeof (chunk)));
        if (got < 0)
            return BodyRead::unreadable;
        if (got == 0)
            break;

        // Continuation bytes (10xxxxxx) are not counted, so a split character counts once; a body
        // of nothing else is stopped by the byte limit.
        for (int i = 0; i < got; ++i)
            if ((static_cast<unsigned char> (chunk[i]) & 0xc0) != 0x80)
                ++characters;
        bytes.append (chunk, (size_t) got);
        if (characters > limit)
            return BodyRead::tooLong;
    }

    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    if (! wellFormedUtf8 (data, bytes.getSize()))
        return BodyRead::unreadable;

    text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
    return BodyRead::complete;
}
} // namespace qmPlatform
