/*
 * Checks the two halves of finding a new Tonebay release without a network or a panel.
 * tonebayRelease judges whether a parsed feed offers a build newer than the running version, and
 * the first test spoils one condition after another. checkRelease fetches and parses the feed
 * through a FakeTransport put in place for each case, which records the request and the bytes
 * read. releaseFeedAddress builds the address from the time in milliseconds.
 */
#include <updates/TonebayRelease.h>

#include <support/FakeTransport.h>
#include <support/Json.h>

#include <engine/settings/Settings.h>

#include <gtest/gtest.h>

namespace
{
using qmTestJson::object;

// Has 64 lower-case hexadecimal digits, with some letter a among them, so the upper-case and
// a-to-g cases below really change it.
const juce::String digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// The same sentence stands for every kind of failure, from no connection to a malformed version.
const juce::String failed = "Could not check the latest Tonebay release. Try Check now.";

juce::String image (const juce::String& version)
{
    // The version is part of the file name and the host comes from the settings, so an offer's url
    // can be compared as a whole with the one its version calls for.
    return "https://" + qmSettings::siteHost() + "/assets/downloads/quillmarkMusic-Tonebay-" + version + "-macOS.dmg";
}

// A feed that offers 1.0.12 properly, with one member changed (void: removed).
juce::var feed (const char* key = nullptr, const juce::var& value = {})
{
    // Each member but the notes is needed for an offer, so changing one of them is enough to have
    // it refused.
    auto offered = object ({ { "version", "1.0.12" }, { "url", image ("1.0.12") }, { "sha256", digest },
                             { "notarized", "accepted" }, { "notes", "Fixes." } });
    // A void value means removal, so this helper cannot set a member to null. An empty string is
    // not void: feed ("notes", "") keeps the member and feed ("notes") drops it.
    if (key != nullptr && value.isVoid())
        offered.getDynamicObject()->removeProperty (key);
    else if (key != nullptr)
        offered.getDynamicObject()->setProperty (key, value);
    return offered;
}
} // namespace

TEST (TonebayRelease, OffersOnlyANewerCompleteNotarizedBuild)
{
    // The cases with another version carry a url that matches it, so only the version can decide
    // them. 1.0.9 is older than 1.0.11 although it sorts after it as text, so the parts must be
    // compared as numbers.
    const struct
    {
        const char* name;
        juce::var feed;
        bool offered;
    } cases[] = {
        { "newer, complete, notarized", feed(), true },
        { "empty notes", feed ("notes", ""), true },
        { "no notes", feed ("notes"), true },
        { "newer by its major part", object ({ { "version", "2.0.0" }, { "url", image ("2.0.0") }, { "sha256", digest }, { "notarized", "accepted" } }), true },
        { "the running version", object ({ { "version", "1.0.11" }, { "url", image ("1.0.11") }, { "sha256", digest }, { "notarized", "accepted" } }), false },
        { "older", object ({ { "version", "1.0.9" }, { "url", image ("1.0.9") }, { "sha256", digest }, { "notarized", "accepted" } }), false },
        { "version not well formed", object ({ { "version", "1.0.12b" }, { "url", image ("1.0.12b") }, { "sha256", digest }, { "notarized", "accepted" } }), false },
        { "version as a number", feed ("version", 1.1), false },
        { "no version", feed ("version"), false },
        { "url of another version", feed ("url", image ("1.0.13")), false },
        { "url of another file", feed ("url", image ("1.0.12").replace (".dmg", ".zip")), false },
        { "url over http", feed ("url", image ("1.0.12").replace ("https://", "http://")), false },
        { "url on another host", feed ("url", image ("1.0.12").replace (qmSettings::siteHost(), "downloads.example.com")), false },
        { "url with a query", feed ("url", image ("1.0.12") + "?x=1"), false },
        { "no url", feed ("url"), false },
        { "digest in upper case", feed ("sha256", digest.toUpperCase()), false },
        { "digest one short", feed ("sha256", digest.dropLastCharacters (1)), false },
        { "digest not hexadecimal", feed ("sha256", digest.replaceCharacter ('a', 'g')), false },
        { "no digest", feed ("sha256"), false },
        { "not notarized", feed ("notarized", "rejected"), false },
        { "notarized in another case", feed ("notarized", "Accepted"), false },
        { "notarized missing", feed ("notarized"), false },
        { "no feed", juce::var(), false },
        { "an array", juce::var (juce::Array<juce::var> { feed() }), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The second argument is the running version; an offer of that same version is refused
        // too.
        EXPECT_EQ (qmUpdates::tonebayRelease (c.feed, "1.0.11"), c.offered);
    }
}

TEST (TonebayRelease, ChecksTheFeedWithoutCachesAndReadsAtMost64KiB)
{
    const std::string valid = R"({"version":"1.0.12","notes":"Fixes."})";
    // Spaces after the object keep it valid JSON, so only the length can make a padded answer
    // fail. The size must not be below that of the valid text, as the unsigned difference would
    // wrap.
    const auto padded = [&valid] (size_t size) { return valid + std::string (size - valid.size(), ' '); };
    const auto answer = [] (int status, std::string body)
    {
        FakeTransport::Answer a;
        a.status = status;
        a.body = std::move (body);
        return a;
    };
    FakeTransport::Answer none;
    none.connects = false;
    // The body is complete and would parse, so the refusal can come only from the connection
    // breaking off.
    auto broken = answer (200, valid);
    broken.breaksOff = true;
    FakeTransport::Answer huge;
    // Far beyond the limit, to show through bytesRead that reading stops early and does not take
    // in the whole answer.
    huge.generatedSize = 10 * 1024 * 1024;

    // An answer that parses is kept even if its version is missing or malformed, though the check
    // then fails; a failed transfer or unreadable text leaves null.
    const struct
    {
        const char* name;
        FakeTransport::Answer answer;
        bool succeeds;
        const char* feed;   // the answer as kept, as JSON
    } cases[] = {
        { "a feed", answer (200, valid), true, R"({"version": "1.0.12", "notes": "Fixes."})" },
        { "exactly 65,536 bytes", answer (200, padded (65536)), true, R"({"version": "1.0.12", "notes": "Fixes."})" },
        { "65,537 bytes", answer (200, padded (65537)), false, "null" },
        { "endless", huge, false, "null" },
        { "no answer", none, false, "null" },
        { "a redirect", answer (302, valid), false, "null" },
        { "a server error", answer (500, valid), false, "null" },
        { "broken off", broken, false, "null" },
        { "not JSON", answer (200, "<html>Service unavailable</html>"), false, "null" },
        { "not UTF-8", answer (200, "{\"version\":\"1.0.12\",\"notes\":\"\xff\"}"), false, "null" },
        { "no version", answer (200, R"({"notes":"Fixes."})"), false, R"({"notes": "Fixes."})" },
        { "version not well formed", answer (200, R"({"version":"1.0"})"), false, R"({"version": "1.0"})" },
        { "an array", answer (200, R"([{"version":"1.0.12"}])"), false, R"([{"version": "1.0.12"}])" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // New for each case, so the requests and bytes counted below belong to this check alone.
        FakeTransport transport;
        const qmPlatform::ScopedHttpTransport using_ (transport);
        transport.answer (c.answer);

        const auto check = qmUpdates::checkRelease (1700000123456, [] { return false; });
        EXPECT_EQ (check.message, c.succeeds ? juce::String() : failed);
        EXPECT_EQ (juce::JSON::toString (check.feed, true), c.feed);
        // One byte past 65,536 is enough to know that an answer is too large.
        EXPECT_LE (transport.bytesRead->load(), 65537);

        // One request in all cases: a failure is not retried and a redirect is not followed. It is
        // asserted because the next line reads the first element.
        ASSERT_EQ (transport.requests.size(), 1u);
        const auto& request = transport.requests[0];
        EXPECT_EQ (request.method, "GET");
        // 1700000123456 / 300000 is 5666667 with a remainder, which is dropped.
        EXPECT_EQ (request.url, "https://" + qmSettings::siteHost() + "/assets/updates/tonebay.json?check=5666667");
        EXPECT_EQ (request.headers, juce::StringArray ("Cache-Control: no-cache", "Pragma: no-cache"));
        EXPECT_EQ (request.connectTimeoutMs, 10000);
    }

    // The address changes every five minutes, at the step.
    EXPECT_EQ (qmUpdates::releaseFeedAddress (299999), "https://" + qmSettings::siteHost() + "/assets/updates/tonebay.json?check=0");
    // 299999 / 300000 rounds down to 0, and one millisecond later the quotient is 1. Within a step
    // the address stays the same.
    EXPECT_EQ (qmUpdates::releaseFeedAddress (300000), "https://" + qmSettings::siteHost() + "/assets/updates/tonebay.json?check=1");
}
