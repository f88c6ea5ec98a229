/*
 * Pins down where the learning pages' address rule sends an address: 0 loads it in place, 1 hands
 * it to the system and 2 refuses it. The tests are tables of addresses and expected results, run
 * through one helper. The site's host comes from an environment variable, which the fixture sets
 * before each test and removes afterwards, so the rows hold only within that fixture.
 */
#include <learning/LearningSite.h>

#include <engine/settings/Settings.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Sixteen lower-case digits four times over, 64 characters in all. The letters a to f matter: they
// make the upper-case variants below differ from this one.
const juce::String hex64 = juce::String::repeatedString ("0123456789abcdef", 4);
const juce::String hex32 = juce::String::repeatedString ("0123456789abcdef", 2);

struct Row
{
    juce::String address;
    int expected;
};

// Uses an expectation, not an assertion, so one wrong row does not hide the rows after it; the
// trace names the address that failed.
void check (std::initializer_list<Row> rows)
{
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.address.toStdString());
        EXPECT_EQ (qmBooks::destination (row.address), row.expected);
    }
}

// The variable belongs to the whole process. Setting it with overwrite on replaces any earlier
// value, and the teardown also clears a value that a test body put in its place.
class LearningSite : public ::testing::Test
{
protected:
    void SetUp() override { ::setenv ("TONEBAY_SITE_HOST", "quillmarkmusic.test", 1); }
    void TearDown() override { ::unsetenv ("TONEBAY_SITE_HOST"); }
};
} // namespace

// A query or fragment does not change the result for a listed page. The sign-in row has a second
// question mark inside its `return` value, which must stay part of the query.
TEST_F (LearningSite, LoadsTheBookPagesInPlace)
{
    const juce::String site = "https://quillmarkmusic.test/";
    check ({
        { site + "learn/book-access/?tonebay=1", 0 },
        { site + "learn/book-access/", 0 },
        { site + "learn/book-access/index.html", 0 },
        { site + "learn/book-access/book.html", 0 },
        { site + "learn/book-access/updates.html?tonebay=1", 0 },
        { site + "learn/book-access/#chapter-2", 0 },
        { site + "learn/sign-in.php", 0 },
        { site + "learn/sign-in.php?qmfreepass_magic_token=" + hex64 + "&return=/learn/book-access/?tonebay=1", 0 },
    });
}

// Scheme and host have to match as written, including case. Even port 443, the default for https,
// is refused when spelled out, because the configured host has no port.
TEST_F (LearningSite, RefusesOtherSchemesHostsAndPorts)
{
    const juce::String path = "/learn/book-access/?tonebay=1";
    check ({
        { "http://quillmarkmusic.test" + path, 2 },
        { "HTTPS://quillmarkmusic.test" + path, 2 },
        { "https://quillmarkmusic.test:443" + path, 2 },
        { "https://quillmarkmusic.test:8443" + path, 2 },
        { "https://www.quillmarkmusic.test" + path, 2 },
        { "https://QuillmarkMusic.test" + path, 2 },
        { "https://quillmarkmusic.test.evil.example" + path, 2 },
        { "https://evil.example" + path, 2 },
        // What the toolkit's parser reads as the site, with no port.
        { "https://quillmarkmusic.test:x@evil.example" + path, 2 },
        { "https://quillmarkmusic.test@evil.example" + path, 2 },
        { "https://evil.example\\@quillmarkmusic.test" + path, 2 },
        { "https://quillmarkmusic.test\\evil.example" + path, 2 },
        { "https://quillmarkmusic.test?x=" + path, 2 },
        { "about:blank", 2 },
        { "data:text/html,<p>hello</p>", 2 },
        { "javascript:alert(1)", 2 },
        { "", 2 },
    });
}

// Paths are judged as spelled, without decoding or resolving them first. `%62` is the letter b, so
// that row would decode to a listed page, and `learn/../learn/book-access/` would resolve to one;
// both are refused. The final slash counts too: `learn/book-access` is not on the list.
TEST_F (LearningSite, RefusesPathsOffTheList)
{
    const juce::String site = "https://quillmarkmusic.test/";
    check ({
        { "https://quillmarkmusic.test", 2 },
        { site, 2 },
        { site + "learn/book-access", 2 },
        { site + "learn/book-access/other.html", 2 },
        { site + "Learn/book-access/", 2 },
        { site + "learn/book-access/BOOK.html", 2 },
        { site + "learn/%62ook-access/", 2 },
        { site + "learn/book-access/%2e%2e/", 2 },
        { site + "learn/../learn/book-access/", 2 },
        { site + "learn/book-access/..", 2 },
        { site + "learn/book-access\\", 2 },
        { site + "shop", 2 },
        { site + "learn/enrollment.php", 2 },
        { site + "my-account/", 2 },
    });
}

// The support address passes only as an exact match: a subject added behind it or a space in front
// turns 1 into 2.
TEST_F (LearningSite, HandsTheSitesOtherPagesAndItsSupportAddressToTheSystem)
{
    const juce::String site = "https://quillmarkmusic.test/";
    const auto support = "mailto:" + qmSettings::learningSupportAddress();
    check ({
        { site + "learn/enrollment.html", 1 },
        { site + "learn/tamsin.html", 1 },
        { site + "learn/", 1 },
        { site + "books/", 1 },
        { site + "books/tamsin-zavuzu-recording-method/", 1 },
        { site + "shop/", 1 },
        { site + "shop/?view=education", 1 },
        { site + "record/", 1 },
        { support, 1 },
        { support + "?subject=Help", 2 },
        { "mailto:someone@quillmark.test", 2 },
        { " " + support, 2 },
    });
}

// An enrollment link needs a known action with an argument of the right shape. `book-open` takes
// digits, one dot and 64 lower-case hex digits; `book-receipt` takes an id of 32 and
// `book-email-file` one of 64. Parameter order is free and an unrelated extra is ignored. With
// `action=book-open&action=book-receipt` the first action stands, so the valid receipt id does not
// help and the missing token refuses the link.
TEST_F (LearningSite, HandsWellFormedEnrollmentLinksToTheSystem)
{
    const juce::String enrollment = "https://quillmarkmusic.test/learn/enrollment.php?";
    check ({
        { enrollment + "action=book-open&token=1234." + hex64, 1 },
        { enrollment + "token=7." + hex64 + "&action=book-open&id=zz", 1 },
        { enrollment + "action=book-open&token=1234." + hex64.toUpperCase(), 2 },
        { enrollment + "action=book-open&token=1234." + hex64 + ".", 2 },
        { enrollment + "action=book-open&token=1.2." + hex64, 2 },
        { enrollment + "action=book-open&token=." + hex64, 2 },
        { enrollment + "action=book-open&token=12a." + hex64, 2 },
        { enrollment + "action=book-open&token=1234." + hex64.dropLastCharacters (1), 2 },
        { enrollment + "action=Book-open&token=1234." + hex64, 2 },
        { enrollment + "action=book-receipt&id=" + hex32, 1 },
        { enrollment + "action=book-receipt&id=" + hex64, 2 },
        { enrollment + "action=book-receipt&id=" + hex32.toUpperCase(), 2 },
        { enrollment + "action=book-email-file&id=" + hex64, 1 },
        { enrollment + "action=book-email-file&id=" + hex32, 2 },
        { enrollment + "action=book-open", 2 },
        // Only the first of a repeated name counts.
        { enrollment + "action=book-open&action=book-receipt&id=" + hex32, 2 },
        { enrollment + "action=book-receipt&action=book-open&token=1." + hex64, 2 },
        { enrollment + "action=book-receipt&id=" + hex32 + "&id=x", 1 },
        { enrollment + "action=book-receipt&id=x&id=" + hex32, 2 },
    });
}

// Replaces the host that the fixture has already set, so the rule has to see the new value when it
// is called. The port is now part of the host: the same address without it, or with 47444, gives
// 2.
TEST_F (LearningSite, TakesTheDevelopmentHostWithItsPort)
{
    ::setenv ("TONEBAY_SITE_HOST", "127.0.0.1:47443", 1);
    check ({
        { "https://127.0.0.1:47443/learn/book-access/?tonebay=1", 0 },
        { "https://127.0.0.1:47443/shop/", 1 },
        { "https://127.0.0.1/learn/book-access/", 2 },
        { "https://127.0.0.1:47444/learn/book-access/", 2 },
        { "https://127.0.0.1:47443:x@evil.example/learn/book-access/", 2 },
    });
}
