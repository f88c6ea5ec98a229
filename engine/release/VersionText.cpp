#include "VersionText.h"

#include <limits>

namespace qmUpdates
{
namespace
{
    // Splits at every "." and keeps empty parts, so "1..2" has three parts.
    juce::StringArray parts (const juce::String& text)
    {
        juce::StringArray result;
        result.addTokens (text, ".", "");
        if (text.isEmpty())
            result.add ({});
        return result;
    }

    // The leading decimal digits after any leading blanks and an optional minus sign;
    // a part without digits is 0. Saturates instead of overflowing.
    juce::int64 partValue (const juce::String& part)
    {
        auto p = part.getCharPointer();
        while (*p == ' ' || *p == '\t')
            ++p;

        const bool negative = *p == '-';
        if (negative)
            ++p;

        juce::int64 value = 0;
        constexpr auto limit = std::numeric_limits<juce::int64>::max() / 10 - 10;
        for (; *p >= '0' && *p <= '9'; ++p)
            value = value > limit ? limit : value * 10 + (juce::int64) (*p - '0');

        return negative ? -value : value;
    }
} // namespace

bool version (const juce::String& text)
{
    const auto split = parts (text);
    if (split.size() != 3)
        return false;

    for (const auto& part : split)
        if (part.length() < 1 || part.length() > 6 || ! part.containsOnly ("0123456789"))
            return false;

    return true;
}

int compare (const juce::String& left, const juce::String& right)
{
    const auto a = parts (left);
    const auto b = parts (right);

    for (int i = 0; i < juce::jmax (a.size(), b.size()); ++i)
    {
        const auto x = i < a.size() ? partValue (a[i]) : 0;
        const auto y = i < b.size() ? partValue (b[i]) : 0;
        if (x != y)
            return x > y ? 1 : -1;
    }
    return 0;
}
} // namespace qmUpdates
