/*
 * Tests the two halves of an update check separately. The first test edits a complete payload,
 * signs it and asks readFeed for a verdict as version 1.0.11, with no download involved. The
 * second runs fetchFeed against local services that can be told to answer the feed's path wrongly,
 * and checks only whether the answer was read.
 */
#include <support/DevServices.h>
#include <support/Json.h>
#include <support/TempHome.h>

#include <DevSigner.h>
#include <engine/update/UpdateFeed.h>
#include <qmBuildSettings.h>

#include <gtest/gtest.h>

// The application's own update feed: what a signed feed must hold before the framework downloads
// anything, and how much of an answer it reads.
namespace
{
// 64 hexadecimal characters, the length of a SHA-256 digest in text; being letters, they change
// when a row turns them to upper case.
const juce::String digest = juce::String::repeatedString ("ab", 32);

juce::File devKey (const char* name) { return juce::File (qmBuild::devKeyFolder).getChildFile (name); }

// A complete feed offering 1.0.12, as the maker's site would publish it.
juce::var payload()
{
    auto members = std::make_unique<juce::DynamicObject>();
    members->setProperty ("kind", "tonebay-self-update-v1");
    members->setProperty ("platform", qmUpdater::platform());
    members->setProperty ("version", "1.0.12");
    members->setProperty ("url", qmUpdater::archiveAddress ("1.0.12"));
    members->setProperty ("size", 3000000);
    members->setProperty ("sha256", digest);
    members->setProperty ("signature", "c2lnbmF0dXJl");
    members->setProperty ("identifier", "com.quillmark.tonebay");
    members->setProperty ("executable", "quillmarkMusic Tonebay");
    members->setProperty ("executable_sha256", digest);
    // The var takes over the released object and counts references to it, so copies of the var
    // share the same members.
    return juce::var (members.release());
}

juce::var envelope (const juce::var& content, const char* key = "update-key.pem")
{
    const auto text = juce::JSON::toString (content, true);
    // The signature is made over the UTF-8 bytes of this one-line text, without a terminating
    // zero. Content has to be changed before this call, not after it.
    return juce::JSON::parse (qmDevSign::envelope (devKey (key), juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8())));
}
} // namespace

TEST (UpdateFeed, OffersOnlyANewerCompleteBuildSignedWithTheUpdateKey)
{
    using qmUpdater::FeedResult;
    // Carries the expected version and platform in its file name, so that the host is what stands
    // out as wrong.
    const auto otherHost = "https://example.com/assets/downloads/quillmarkMusic-Tonebay-1.0.12-" + qmUpdater::platform() + ".zip";
    // An empty `change` leaves the payload complete. The size limit is inclusive: 1,073,741,824
    // bytes (1024 x 1024 x 1024) is accepted and one byte more is not. An optional field may be
    // absent, but if present it must have the right form: `information_only` as text or a minimum
    // of "one" spoils the whole feed. An announcement without an archive address still counts as
    // newer.
    const struct { const char* name; std::function<void (juce::DynamicObject&)> change; const char* key; FeedResult result; } rows[] = {
        { "complete", {}, "update-key.pem", FeedResult::newer },
        { "signed with another key", {}, "foreign-key.pem", FeedResult::unverified },
        { "signed with the delivery key", {}, "delivery-key.pem", FeedResult::unverified },
        { "another kind", [] (auto& o) { o.setProperty ("kind", "desktop-release-manifest"); }, "update-key.pem", FeedResult::unverified },
        { "another platform", [] (auto& o) { o.setProperty ("platform", "macos"); }, "update-key.pem", FeedResult::unverified },
        { "the running version", [] (auto& o) { o.setProperty ("version", "1.0.11"); }, "update-key.pem", FeedResult::upToDate },
        { "an older version", [] (auto& o) { o.setProperty ("version", "1.0.10"); }, "update-key.pem", FeedResult::upToDate },
        { "a malformed version", [] (auto& o) { o.setProperty ("version", "1.0"); }, "update-key.pem", FeedResult::unverified },
        { "an archive on another host", [=] (auto& o) { o.setProperty ("url", otherHost); }, "update-key.pem", FeedResult::unverified },
        { "an archive of another version", [] (auto& o) { o.setProperty ("url", qmUpdater::archiveAddress ("1.0.13")); }, "update-key.pem", FeedResult::unverified },
        { "upper-case digest", [] (auto& o) { o.setProperty ("sha256", digest.toUpperCase()); }, "update-key.pem", FeedResult::unverified },
        { "no size", [] (auto& o) { o.removeProperty ("size"); }, "update-key.pem", FeedResult::unverified },
        { "size as text", [] (auto& o) { o.setProperty ("size", "3000000"); }, "update-key.pem", FeedResult::unverified },
        { "size zero", [] (auto& o) { o.setProperty ("size", 0); }, "update-key.pem", FeedResult::unverified },
        { "an archive of 1 GiB", [] (auto& o) { o.setProperty ("size", 1073741824); }, "update-key.pem", FeedResult::newer },
        { "an archive over 1 GiB", [] (auto& o) { o.setProperty ("size", 1073741825); }, "update-key.pem", FeedResult::unverified },
        { "no detached signature", [] (auto& o) { o.removeProperty ("signature"); }, "update-key.pem", FeedResult::unverified },
        { "signature not base64", [] (auto& o) { o.setProperty ("signature", "not base64!"); }, "update-key.pem", FeedResult::unverified },
        { "another app", [] (auto& o) { o.setProperty ("identifier", "music.quillmark.zelk-tri32"); }, "update-key.pem", FeedResult::unverified },
        { "executable outside the folder", [] (auto& o) { o.setProperty ("executable", "../tool"); }, "update-key.pem", FeedResult::unverified },
        { "announced only", [] (auto& o) { o.setProperty ("information_only", true); o.removeProperty ("url"); }, "update-key.pem", FeedResult::newer },
        { "announced as text", [] (auto& o) { o.setProperty ("information_only", "yes"); }, "update-key.pem", FeedResult::unverified },
        { "below the minimum", [] (auto& o) { o.setProperty ("minimum_autoupdate_version", "1.0.12"); }, "update-key.pem", FeedResult::newer },
        { "malformed minimum", [] (auto& o) { o.setProperty ("minimum_autoupdate_version", "one"); }, "update-key.pem", FeedResult::unverified },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Built anew for each row; a payload shared between rows would keep the changes made by
        // earlier ones.
        auto content = payload();
        // Calling an empty std::function throws, so rows without a change skip it.
        if (row.change)
            row.change (*content.getDynamicObject());

        qmUpdater::Offer offer;
        // Signing comes after the change, so an `unverified` for a row with the update key is due
        // to the content, not to a broken signature. Against the running 1.0.11, 1.0.12 is newer,
        // 1.0.11 and 1.0.10 are up to date, and "1.0" is refused rather than compared.
        EXPECT_EQ (qmUpdater::readFeed (envelope (content, row.key), qmUpdater::updateCertificate(), "com.quillmark.tonebay", "1.0.11", offer),
                   row.result);
    }

    qmUpdater::Offer offer;
    auto majorUpgrade = payload();
    // The running 1.0.11 is below this minimum. The feed is still offered, but marked as a major
    // upgrade, which is a separate flag from an announcement without a download.
    majorUpgrade.getDynamicObject()->setProperty ("minimum_autoupdate_version", "1.0.12");
    ASSERT_EQ (qmUpdater::readFeed (envelope (majorUpgrade), qmUpdater::updateCertificate(), "com.quillmark.tonebay", "1.0.11", offer),
               FeedResult::newer);
    EXPECT_TRUE (offer.item.majorUpgrade);
    EXPECT_FALSE (offer.item.informationOnly);
    EXPECT_EQ (offer.size, 3000000);
    // The payload has no field for the folder's name, so this value does not come straight from
    // the feed, unlike the version below.
    EXPECT_EQ (offer.bundle.path, "quillmarkMusic Tonebay.app");
    EXPECT_EQ (offer.bundle.version, "1.0.12");
    // The offer holds the decoded bytes, not the base64 text of the payload. They are not checked
    // against an archive at this stage, or this placeholder could not pass.
    EXPECT_EQ (offer.signature.toString(), "signature");
}

namespace
{
class UpdateFeedFetch : public TempHome
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, so the temporary home is in place before the services
        // start. If an assertion fails here, GoogleTest skips the test body, so no fetch runs
        // without the services.
        TempHome::SetUp();
        ASSERT_TRUE (services.start());
        services.useForThisProcess();
    }

    DevServices services;
};
} // namespace

TEST_F (UpdateFeedFetch, ReadsAtMost64KiBAndFollowsNoRedirect)
{
    // Must be the path that fetchFeed asks for, as the faults are set on it; with a different one
    // the failing rows would get the normal answer.
    const auto path = "/assets/updates/tonebay-" + qmUpdater::platform() + ".json";
    // The first row sets no fault and shows that the normal answer is readable, which gives the
    // later failures their meaning. The limit is inclusive: 65,536 bytes (64 x 1024) is read,
    // 65,537 is not. The HTML row fails in spite of its status 200, so a successful status alone
    // is not enough.
    const struct { const char* name; const char* fault; const char* parameters; bool read; } rows[] = {
        { "the stand-in's feed", nullptr, nullptr, true },
        { "exactly 65,536 bytes", "oversized", "{\"characters\": 65536}", true },
        { "65,537 bytes", "oversized", "{\"characters\": 65537}", false },
        { "a redirect to the feed", "redirect", nullptr, false },
        { "status 500", "status", "{\"status\": 500}", false },
        { "an HTML page", "html", "{\"status\": 200}", false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        if (row.fault != nullptr)
        {
            const auto parameters = row.parameters != nullptr ? juce::JSON::parse (row.parameters) : juce::var();
            // The redirect row has no parameters in the table; its location is built here and is
            // the feed's own address on the same services.
            ASSERT_TRUE (services.fault (path, row.fault, juce::String (row.fault) == "redirect"
                                                              ? qmTestJson::object ({ { "location", services.address (path) } })
                                                              : parameters));
        }
        juce::var envelope;
        // A fresh envelope for each row, so nothing read earlier carries over. Its content is not
        // examined here; judging that is readFeed's part.
        EXPECT_EQ (qmUpdater::fetchFeed ({}, envelope), row.read);
    }
}
