/*
 * Checks how qmBooks::emailLink turns pasted text into a sign-in address. The fixture names the
 * site's host through an environment variable, and two tables run against it: one whose rows give
 * the canonical address, one whose rows give an empty string. Both tables build on the same token
 * and address constants.
 */
#include <portal/EmailLink.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// The sixteen hex digits four times, so 64 characters. canonical is joined from this and signIn,
// so it must stay below them.
const juce::String token = juce::String::repeatedString ("0123456789abcdef", 4);
const juce::String signIn = "https://quillmarkmusic.test/learn/sign-in.php?";
const juce::String canonical = signIn + "qmfreepass_magic_token=" + token + "&return=/learn/book-access/?tonebay=1";

class EmailLink : public ::testing::Test
{
protected:
    void SetUp() override { ::setenv ("TONEBAY_SITE_HOST", "quillmarkmusic.test", 1); }
    void TearDown() override { ::unsetenv ("TONEBAY_SITE_HOST"); }
};
} // namespace

TEST_F (EmailLink, GivesTheSitesSignInAddressForAWellFormedLink)
{
    // Surrounding white space, other parameters and a foreign return address are dropped, and %30
    // decodes to the token's first digit, 0.
    const struct { juce::String pasted, expected; } rows[] = {
        { signIn + "qmfreepass_magic_token=" + token, canonical },
        { "  \t" + signIn + "utm_source=mail&qmfreepass_magic_token=" + token + "&return=https://evil.example/\r\n", canonical },
        { canonical, canonical },
        // The parameter's value is read with its escapes decoded.
        { signIn + "qmfreepass_magic_token=%30" + token.substring (1), canonical },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.pasted.toStdString());
        EXPECT_EQ (qmBooks::emailLink (row.pasted), row.expected);
    }
}

TEST_F (EmailLink, RefusesEverythingElse)
{
    // Near misses of a good link, such as a token of 63 or 65 characters. In the row with an @ the
    // host is what follows it, evil.example.
    const juce::String rows[] = {
        "",
        "   ",
        signIn + "qmfreepass_magic_token=" + token.toUpperCase(),
        signIn + "qmfreepass_magic_token=" + token.dropLastCharacters (1),
        signIn + "qmfreepass_magic_token=" + token + "0",
        signIn + "qmfreepass_magic_token=" + token + "&qmfreepass_magic_token=" + token,
        signIn + "QMfreepass_magic_token=" + token,
        signIn + "magic_token=" + token,
        signIn.dropLastCharacters (1),
        "https://quillmarkmusic.test/learn/book-access/?qmfreepass_magic_token=" + token,
        "https://quillmarkmusic.test/shop/?qmfreepass_magic_token=" + token,
        "http://quillmarkmusic.test/learn/sign-in.php?qmfreepass_magic_token=" + token,
        "https://evil.example/learn/sign-in.php?qmfreepass_magic_token=" + token,
        "https://quillmarkmusic.test:x@evil.example/learn/sign-in.php?qmfreepass_magic_token=" + token,
        "qmfreepass_magic_token=" + token,
    };
    for (const auto& pasted : rows)
    {
        SCOPED_TRACE (pasted.toStdString());
        EXPECT_EQ (qmBooks::emailLink (pasted), "");
    }
}
