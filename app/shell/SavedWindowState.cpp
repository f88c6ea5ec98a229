/*
 * Cuts the bytes into at most five tokens, takes an optional full-screen mark and four numbers
 * from them, and writes the caller's result only once every check has held, so a failed read
 * leaves it as it was.
 */
#include "SavedWindowState.h"

#include <platform/Utf8.h>

#include <cstring>
#include <vector>

namespace qmWindowState
{
namespace
{
// Points into the caller's bytes with no NUL at its end, so only `length` bounds it.
struct Token { const char* text; size_t length; };

bool blank (char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A whole number: beyond any screen's size it saturates instead of overflowing.
bool readNumber (Token token, int64_t& value)
{
    const bool negative = token.length > 0 && token.text[0] == '-';
    const size_t first = negative ? 1 : 0;
    // A lone "-" has no digits and is refused.
    if (token.length == first)
        return false;
    int64_t magnitude = 0;
    for (size_t i = first; i < token.length; ++i)
    {
        const auto c = token.text[i];
        if (c < '0' || c > '9')
            return false;
        // Capped after each digit, so the next step reaches at most 2^40 * 10 + 9, well inside
        // int64_t however many digits follow.
        magnitude = juce::jmin ((int64_t) 1 << 40, magnitude * 10 + (c - '0'));
    }
    value = negative ? -magnitude : magnitude;
    return true;
}
} // namespace

bool read (const char* bytes, size_t size, Saved& saved)
{
    // No text file holds a NUL character.
    if (bytes == nullptr || std::memchr (bytes, 0, size) != nullptr || ! qmPlatform::isUtf8 (bytes, size))
        return false;

    // Only the first five tokens matter.
    std::vector<Token> tokens;
    for (size_t i = 0; i < size && tokens.size() < 5;)
    {
        if (blank (bytes[i]))
        {
            ++i;
            continue;
        }
        const auto start = i;
        while (i < size && ! blank (bytes[i]))
            ++i;
        tokens.push_back ({ bytes + start, i - start });
    }

    Saved read;
    read.fullScreen = ! tokens.empty() && tokens[0].length >= 2 && (tokens[0].text[0] == 'f' || tokens[0].text[0] == 'F')
                      && (tokens[0].text[1] == 's' || tokens[0].text[1] == 'S');
    // "fs 10 20 800 600" has x at token 1; "10 20 800 600" has it at token 0, where a fifth token
    // goes unread.
    const size_t first = read.fullScreen ? 1 : 0;
    if (tokens.size() < first + 4 || ! readNumber (tokens[first], read.x) || ! readNumber (tokens[first + 1], read.y)
        || ! readNumber (tokens[first + 2], read.width) || ! readNumber (tokens[first + 3], read.height)
        || read.width <= 0 || read.height <= 0)
        return false;
    saved = read;
    return true;
}
} // namespace qmWindowState
