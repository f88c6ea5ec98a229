/*
 * Runs one table of JSON texts through both forms of `parseJson` and checks the outcome of each.
 * The string form fills a `juce::var` and returns a result that carries a message; the byte form
 * returns the value alone, void when there is none. The table covers nesting depth, number range
 * and UTF-8 with cases on both sides of the limits, besides plain syntax errors. Long and deep
 * texts are built by repetition, so that a case shows its size as a number.
 */
#include <platform/Json.h>

#include <gtest/gtest.h>

#include <string>

namespace
{
// The test compares messages word for word, so a new wording in the reader has to be repeated
// here. The depth in this one matches the table: 64 levels are taken, 65 are refused.
const char* const tooDeep = "JSON nested deeper than 64 levels.";
const char* const outOfRange = "JSON number out of range.";
const char* const notUtf8 = "JSON text is not UTF-8.";

std::string repeated (const std::string& part, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

// Arrays nested `depth` deep around `inside`.
std::string nested (int depth, const std::string& inside = "")
{
    // What stands inside adds no level when it is a plain value. With nothing inside, the
    // innermost pair is an empty array, so `nested (65)` is well-formed JSON and fails for its
    // depth alone.
    return repeated ("[", depth) + inside + repeated ("]", depth);
}
} // namespace

TEST (BoundedJson, RefusesDeepNestingAndNumbersThatDoNotFitBeforeParsing)
{
    // `parsed` is the value written back on one line, or empty when the text is refused or no
    // JSON; `message` is the refusal, or null when the text is accepted or left to the parser.
    // Found by fuzzing: the parser read the 0xb1 bytes as digits of a number the walk before it
    // never saw, and overflowed.
    const auto damagedDigits = std::string ("[\xfc\x7f", 3) + std::string (1, '\0') + "[" + repeated ("\xb1", 22) + "]]";
    // Some limits are tighter than the types: -9223372036854775808 and 1e308 are refused although
    // 64 bits and a double can hold them. 0.001e309 fails for its exponent though it equals 1e306,
    // while 0.25e308 passes as 2.5e307. Depth counts what is open at once: 32 objects, 32 arrays
    // and the inner `{}` make 65, but a hundred closed runs of 40 reach only 41. Texts with a NUL
    // inside give `std::string` their length, since it would otherwise stop at the NUL.
    const struct { const char* name; std::string text; std::string parsed; const char* message; } cases[] = {
        { "64 levels", nested (64, "1"), nested (64, "1"), nullptr },
        { "65 levels", nested (65), "", tooDeep },
        { "60,000 unclosed brackets", repeated ("[", 60000), "", tooDeep },
        { "65 levels of objects", repeated ("{\"a\": ", 64) + "{}" + repeated ("}", 64), "", tooDeep },
        { "mixed, 65 deep", repeated ("{\"a\": [", 32) + "{}" + repeated ("]}", 32), "", tooDeep },
        { "closed levels do not add up", "[" + repeated (nested (40) + ", ", 100) + "[]]", "[" + repeated (nested (40) + ", ", 100) + "[]]",
          nullptr },
        { "brackets inside a text", "[\"" + repeated ("[{", 100) + "\"]", "[\"" + repeated ("[{", 100) + "\"]", nullptr },
        { "brackets after an escaped quotation mark", "[\"\\\"" + repeated ("[", 100) + "\"]",
          "[\"\\\"" + repeated ("[", 100) + "\"]", nullptr },
        { "brackets in a text in single quotes", "['\"" + repeated ("[", 100) + "']", "[\"\\\"" + repeated ("[", 100) + "\"]", nullptr },
        { "a quotation mark the parser decodes from two bytes", "[\"\xc0\xa2, " + repeated ("[", 100), "", notUtf8 },
        { "digits the parser reads past a damaged sequence", damagedDigits, "", notUtf8 },
        { "a surrogate", "[\"\xed\xa0\x80\"]", "", notUtf8 },
        { "above U+10FFFF", "[\"\xf4\x90\x80\x80\"]", "", notUtf8 },
        { "a continuation byte alone", "[\"\x80\"]", "", notUtf8 },
        { "damaged bytes after a NUL character, never read", std::string ("[1]\0\xff", 5), "[1]", nullptr },
        { "four-byte character", "[\"\xf0\x9f\x8e\xb5\"]", "[\"\\ud83c\\udfb5\"]", nullptr },
        { "deep after a complete document", "[] " + repeated ("[", 100), "", tooDeep },
        { "largest integer", "[9223372036854775807, -9223372036854775807]", "[9223372036854775807, -9223372036854775807]", nullptr },
        { "leading zeros", "[000000000000000000000000000042]", "[42]", nullptr },
        { "integer beyond 64 bits", "[9223372036854775808]", "", outOfRange },
        { "negative integer beyond 64 bits", "[-9223372036854775808]", "", outOfRange },
        { "twenty-digit member", "{\"size\": 99999999999999999999}", "", outOfRange },
        { "integer part beyond 64 bits", "[99999999999999999999.5]", "", outOfRange },
        { "thousand digits", "[" + repeated ("9", 1000) + "]", "", outOfRange },
        { "long fraction", "[0." + repeated ("5", 1000) + "]", "[0.5555555555555556]", nullptr },
        { "exponent of nine digits, small", "[1e-999999999]", "[0.0]", nullptr },
        { "exponent of ten digits", "[1e1000000000]", "", outOfRange },
        { "negative exponent of ten digits", "[1e-2147483648]", "", outOfRange },
        { "exponent with leading zeros", "[2.5e00000000000000000003]", "[2500.0]", nullptr },
        { "below 1e308", "[-1.5e307, 0.25e308]", "[-1.5e307, 2.5e307]", nullptr },
        { "exponent above 308 with a small value", "[0.001e309]", "", outOfRange },
        { "1e308", "[1e308]", "", outOfRange },
        { "1e308 from its integer part", "[10e307]", "", outOfRange },
        { "exponent too large for a double", "[1.5e999999999]", "", outOfRange },
        { "zero with a large exponent", "[0.0e999999999]", "", outOfRange },
        { "digits inside a text", "[\"" + repeated ("9", 100) + "\"]", "[\"" + repeated ("9", 100) + "\"]", nullptr },
        { "minus before a space", "[- 5]", "", outOfRange },
        { "minus before a quotation mark", "[-\", " + repeated ("[", 100) + "]", "", outOfRange },
        { "damaged character after a backslash at the end", "[\"\\\xf4", "", notUtf8 },
        { "syntax error", "[1, ", "", nullptr },
        { "no JSON", "<html></html>", "", nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto text = juce::String::fromUTF8 (c.text.data(), (int) c.text.size());
        // Starting from an old value shows that a refusal clears `parsed`: the next check then
        // expects a void value, which is written as "null".
        juce::var parsed ("stale");
        const auto result = qmPlatform::parseJson (text, parsed);
        EXPECT_EQ (juce::JSON::toString (parsed, true).toStdString(), c.parsed.empty() ? "null" : c.parsed);
        EXPECT_EQ (qmPlatform::parseJson (c.text.data(), c.text.size()).isVoid(), c.parsed.empty());
        // A case with a message must fail with exactly that one. Without a message, an expected
        // value means success, and no expected value means a failure of the parser, whose wording
        // is left open.
        if (c.message != nullptr)
            EXPECT_EQ (result.getErrorMessage(), c.message);
        else if (! c.parsed.empty())
            EXPECT_TRUE (result.wasOk());
        else
            EXPECT_TRUE (result.failed());
    }
}
