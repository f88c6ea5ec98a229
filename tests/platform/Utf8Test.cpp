/*
 * Checks that isUtf8 accepts well-formed UTF-8 and rejects malformed sequences, first over a table
 * of whole strings and then over prefixes of one string. Data and length are passed separately, so
 * zero bytes are ordinary content and the length alone decides where the input ends.
 */
#include <platform/Utf8.h>

#include <gtest/gtest.h>

#include <string>

TEST (Utf8, TakesWellFormedSequencesOnly)
{
    // The NUL row gives its length, 3, because a std::string made from a bare literal would stop
    // at the zero byte and test only "a".
    const struct { const char* name; std::string bytes; bool wellFormed; } cases[] = {
        { "empty", "", true },
        { "ASCII with a NUL", std::string ("a\0b", 3), true },
        { "two, three and four bytes at their edges", "\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", true },
        { "overlong two bytes", "\xc0\xaf", false },
        { "overlong three bytes", "\xe0\x9f\xbf", false },
        { "overlong four bytes", "\xf0\x8f\xbf\xbf", false },
        { "surrogate", "\xed\xa0\x80", false },
        { "above U+10FFFF", "\xf4\x90\x80\x80", false },
        { "lead byte 0xf5, past U+10FFFF", "\xf5\x80\x80\x80", false },
        { "lead byte 0xf7", "\xf7\xbf\xbf\xbf", false },
        { "five-byte lead", "\xf8\x88\x80\x80\x80", false },
        { "continuation byte alone", "a\x80", false },
        { "cut off at the end", "a\xe2\x82", false },
        { "ASCII where a continuation belongs", "\xe2\x28\xa1", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (qmPlatform::isUtf8 (c.bytes.data(), c.bytes.size()), c.wellFormed);
    }

    // The end of the buffer ends a sequence, whatever bytes lie after it.
    const std::string euro = "a\xe2\x82\xac";
    // The string is one ASCII byte and a three-byte sequence. Length 4 takes it whole; 3 and 2 cut
    // the sequence after its second and first byte. The missing bytes still follow in memory, so a
    // check that read past the length would wrongly accept both.
    EXPECT_TRUE (qmPlatform::isUtf8 (euro.data(), 4));
    EXPECT_FALSE (qmPlatform::isUtf8 (euro.data(), 3));
    EXPECT_FALSE (qmPlatform::isUtf8 (euro.data(), 2));
}
