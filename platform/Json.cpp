#include "Json.h"

#include "Utf8.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace qmPlatform
{
namespace
{
    // Values of 1e308 and more overflow a double (its largest is about 1.8e308); the toolkit
    // also makes infinity of any exponent above 309, whatever the digits before it.
    constexpr juce::int64 firstDecimalExponentTooLarge = 308;
    constexpr juce::int64 largestExponent = 308;

    // The toolkit keeps an exponent in an int: nine digits always fit, with room for what it adds.
    constexpr int mostExponentDigits = 9;

    bool isDigit (juce::juce_wchar c)
    {
        return c >= '0' && c <= '9';
    }

    /* Reads a number whose first digit was just read, character for character as the toolkit's
       parser does: the integer part into a signed 64-bit integer, then, at ".", "e" or "E", the
       whole again as a double. False when the number does not fit. `p` ends after the number. */
    bool numberFits (juce::juce_wchar first, juce::String::CharPointerType& p)
    {
        std::uint64_t integer = (std::uint64_t) (first - '0');
        juce::int64 integerDigits = integer != 0 ? 1 : 0;  // significant ones
        while (isDigit (*p))
        {
            const auto digit = (std::uint64_t) (p.getAndAdvance() - '0');
            if (integer > ((std::uint64_t) INT64_MAX - digit) / 10)
                return false;
            integer = integer * 10 + digit;
            if (integerDigits > 0 || digit != 0)
                ++integerDigits;
        }

        if (*p != '.' && *p != 'e' && *p != 'E')
            return true;

        juce::int64 fractionZeros = 0;  // before the first significant digit of the fraction
        bool fractionSignificant = false;
        if (*p == '.')
        {
            ++p;
            while (isDigit (*p))
            {
                if (p.getAndAdvance() != '0')
                    fractionSignificant = true;
                else if (! fractionSignificant)
                    ++fractionZeros;
            }
        }

        juce::int64 exponent = 0;
        if (*p == 'e' || *p == 'E')
        {
            auto q = p + 1;
            const bool negative = *q == '-';
            if (*q == '-' || *q == '+')
                ++q;
            int exponentDigits = 0;
            if (isDigit (*q))
            {
                while (isDigit (*q))
                {
                    const auto digit = q.getAndAdvance() - '0';
                    if (exponentDigits > 0 || digit != 0)
                        if (++exponentDigits > mostExponentDigits)
                            return false;
                    exponent = exponent * 10 + digit;
                }
                p = q;
            }
            if (negative)
                exponent = -exponent;
        }
        if (exponent > largestExponent)
            return false;

        if (integerDigits > 0)
            return integerDigits - 1 + exponent < firstDecimalExponentTooLarge;
        if (fractionSignificant)
            return exponent - fractionZeros - 1 < firstDecimalExponentTooLarge;
        return true;
    }

    /* Walks the text code point by code point as the toolkit's parser reads it, so that strings,
       brackets and numbers are the ones it will see. What it leaves to that parser (words,
       punctuation, stray characters) that parser rejects itself. */
    juce::Result refusal (const juce::String& text)
    {
        const auto tooDeep = juce::Result::fail ("JSON nested deeper than 64 levels.");
        const auto tooLarge = juce::Result::fail ("JSON number out of range.");
        static_assert (deepestJson == 64, "the message names the bound");

        int depth = 0;
        for (auto p = text.getCharPointer();;)
        {
            const auto c = p.getAndAdvance();
            if (c == 0)
                return juce::Result::ok();

            if (c == '"' || c == '\'')
            {
                // Read as the parser reads, one whole character at a time: stepping over a
                // damaged sequence by its first byte alone could pass the end of the text.
                for (;;)
                {
                    const auto inside = p.getAndAdvance();
                    if (inside == 0)
                        return juce::Result::ok();  // unterminated: the parser reports it
                    if (inside == c)
                        break;
                    if (inside == '\\' && p.getAndAdvance() == 0)
                        return juce::Result::ok();
                }
            }
            else if (c == '[' || c == '{')
            {
                if (++depth > deepestJson)
                    return tooDeep;
            }
            else if (c == ']' || c == '}')
            {
                if (depth > 0)
                    --depth;
            }
            else if (c == '-')
            {
                // The toolkit takes whatever follows a minus sign (spaces skipped) for a digit.
                const auto first = *p;
                if (! isDigit (first))
                    return tooLarge;
                ++p;
                if (! numberFits (first, p))
                    return tooLarge;
            }
            else if (isDigit (c))
            {
                if (! numberFits (c, p))
                    return tooLarge;
            }
        }
    }
} // namespace

juce::Result parseJson (const juce::String& text, juce::var& result)
{
    result = juce::var();
    // A string made from damaged bytes holds them as they were; the toolkit's readers step over
    // a damaged sequence in more than one way (this walk and the parser could see different
    // numbers and brackets), and some of them past the end of the text.
    const auto* raw = text.toRawUTF8();
    if (! isUtf8 (raw, std::strlen (raw)))
        return juce::Result::fail ("JSON text is not UTF-8.");
    const auto refused = refusal (text);
    if (refused.failed())
        return refused;
    return juce::JSON::parse (text, result);
}

juce::var parseJson (const juce::String& text)
{
    juce::var result;
    parseJson (text, result);
    return result;
}

juce::var parseJson (const void* data, size_t size)
{
    // The text ends at a NUL character, as a string made of the bytes would; what follows it is
    // never read.
    if (const auto* nul = data != nullptr ? std::memchr (data, 0, size) : nullptr)
        size = (size_t) (static_cast<const char*> (nul) - static_cast<const char*> (data));
    if (size > (size_t) INT_MAX || ! isUtf8 (data, size))
        return {};
    return parseJson (juce::String::fromUTF8 (static_cast<const char*> (data), (int) size));
}
} // namespace qmPlatform
