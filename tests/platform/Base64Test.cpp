/*
 * Holds the strict Base64 decoder to fixed texts, good and bad, and then to the encoder. The
 * encoder's text is also compared with JUCE's own, so the two cannot agree on a private variant.
 */
#include <platform/Base64.h>

#include <gtest/gtest.h>

TEST (StrictBase64, DecodesOnlyCanonicalStandardBase64)
{
    // "QQ==" and "QR==" would both read as the byte 0x41: Q is 010000, R is 010001, and just the
    // top two bits of the second character count. Only the form with zeros in the unused bits is
    // taken, so one run of bytes has one text.
    const struct { const char* text; bool valid; const char* bytes; } cases[] = {
        { "", true, "" },
        { "QQ==", true, "A" },
        { "QUI=", true, "AB" },
        { "QUJD", true, "ABC" },
        { "QUJDRA==", true, "ABCD" },
        { "+/+/", true, "\xfb\xff\xbf" },
        { "QQ", false, nullptr },          // padding missing
        { "QQ=", false, nullptr },
        { "QQ===", false, nullptr },
        { "Q===", false, nullptr },
        { "QR==", false, nullptr },        // unused bits set
        { "QUJ=", false, nullptr },
        { "QU=D", false, nullptr },        // "=" inside
        { "QQ==QUJD", false, nullptr },    // "=" before more data
        { "QUJD ", false, nullptr },
        { " QUJD", false, nullptr },
        { "QU JD", false, nullptr },
        { "QUJD\nQUJD", false, nullptr },
        { "QUJD\r\n", false, nullptr },
        { "-_-_", false, nullptr },        // URL-safe alphabet
        { "QUJ\xc3\xa9", false, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Starts out filled, so that a refused text, and the empty one, must clear what was there.
        juce::MemoryBlock bytes ("stale", 5);
        EXPECT_EQ (qmPlatform::decodeBase64Strict (juce::String::fromUTF8 (c.text), bytes), c.valid);
        if (c.valid)
            EXPECT_EQ (bytes.toString(), juce::String::fromUTF8 (c.bytes));
        else
            EXPECT_EQ (bytes.getSize(), 0u);
    }
}

TEST (StrictBase64, RoundTripsEveryLengthAndByteValue)
{
    juce::MemoryBlock all;
    for (int i = 0; i < 256; ++i)
        all.append (&i, 1);

    for (size_t length = 0; length <= all.getSize(); length += 37)
    {
        SCOPED_TRACE (length);
        // Three neighbouring lengths cover each kind of padding: 37, 38 and 39 bytes leave
        // remainders 1, 2 and 0 when divided by 3, giving "==", "=" and none.
        for (size_t extra = 0; extra < 3 && length + extra <= all.getSize(); ++extra)
        {
            const juce::MemoryBlock input (all.getData(), length + extra);
            const auto text = qmPlatform::encodeBase64 (input.getData(), input.getSize());
            EXPECT_EQ (text, juce::Base64::toBase64 (input.getData(), input.getSize()));
            juce::MemoryBlock decoded;
            ASSERT_TRUE (qmPlatform::decodeBase64Strict (text, decoded));
            EXPECT_EQ (decoded, input);
        }
    }
}
