#include <support/DevServices.h>

#include <engine/release/ReleaseManifest.h>
#include <engine/services/AccountService.h>
#include <engine/services/DeliveryService.h>
#include <engine/settings/Settings.h>
#include <platform/HttpTransport.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

// The clients through the real transport against the stand-in services: what the program
// and the stand-in say to each other.
namespace
{
// Builds the JSON object that a request sends. An empty list gives an empty object, not a void
// var. Members keep the order given here, which the comparison of the logged body text in the
// sign-in test relies on. The var takes over the object by reference count, hence the release().
juce::var body (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto made = std::make_unique<juce::DynamicObject>();
    for (const auto& [key, value] : members)
        made->setProperty (key, value);
    return juce::var (made.release());
}

class StandInServices : public ::testing::Test
{
protected:
    // The server must run before the process is pointed at it. A fatal failure here makes
    // GoogleTest skip the test body, so no test talks to a server that did not start.
    void SetUp() override
    {
        ASSERT_TRUE (services.start());
        services.useForThisProcess();
    }

    // The account's products by sku.
    std::map<juce::String, juce::var> products (const juce::String& token)
    {
        juce::String error;
        const auto answer = qmDelivery::request ("account", body ({}), token, error);
        // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal
        // form. After a failed request the answer has no array of products and the caller gets an
        // empty map.
        EXPECT_EQ (error, "");
        std::map<juce::String, juce::var> bySku;
        if (const auto* list = answer["products"].getArray())
            for (const auto& p : *list)
                bySku[p["sku"].toString()] = p;
        return bySku;
    }

    DevServices services;
    // Both tokens are accepted as they are, without a sign-in first. The staff account sees the
    // staff-only product and manages invitations; the customer account is refused both.
    const juce::String staff = DevServices::staffToken;
    const juce::String customer = DevServices::customerToken;
};
} // namespace

// Walks one sign-in through its states with the same poll body: pending, then a token after the
// confirmation, then refused as used up.
TEST_F (StandInServices, SignInIssuesATokenOnceTheCodeIsConfirmed)
{
    juce::String error;
    const auto start = qmPellar::postSSO ("start", body ({ { "machine", "m-1" }, { "mac_name", "Studio" } }), {}, error);
    ASSERT_TRUE (start.isObject()) << error;
    const auto url = start["verification_url"].toString();
    EXPECT_TRUE (url.startsWith ("https://" + qmSettings::siteHost() + "/learn/desktop-auth.php?request=")) << url;
    EXPECT_EQ (start["verification_code"].toString().length(), 9);

    const auto poll = body ({ { "code", start["code"] }, { "secret", start["secret"] } });
    const auto waiting = qmPellar::postSSO ("poll", poll, {}, error);
    EXPECT_TRUE ((bool) waiting["pending"]);
    EXPECT_FALSE (waiting.hasProperty ("token"));

    ASSERT_TRUE (services.confirmSignIn (url));
    const auto done = qmPellar::postSSO ("poll", poll, {}, error);
    const auto token = done["token"].toString();
    // The type is checked as well as the text, since toString() would turn a number into a
    // non-empty string too.
    ASSERT_TRUE (done["token"].isString() && token.isNotEmpty());

    // The code is used up (the service says so in an answer of its own); the token opens the account.
    const auto used = qmPellar::postSSO ("poll", poll, {}, error);
    // This refusal arrives as an answer with success false, so the sentence is read from the
    // answer and not from the error string.
    EXPECT_FALSE ((bool) used["success"]);
    EXPECT_EQ (used["message"].toString(), "This connection code has expired. Please sign in again.");
    EXPECT_TRUE ((bool) qmPellar::post ("licenses", body ({}), token, error)["success"]);

    // Signing out ends the session.
    qmPellar::postSSO ("logout", body ({}), token, error);
    // Cleared so that the sentence expected below can only come from the request that follows, not
    // from the logout.
    error = {};
    EXPECT_TRUE (qmPellar::post ("licenses", body ({}), token, error).isVoid());
    EXPECT_EQ (error, "Your session has ended. Please sign in again.");

    // start, poll, confirmation page, poll, poll, licenses, logout, licenses
    const auto log = services.requests();
    // Fatal, because the entries are indexed below. Counted from 0 in the order listed above,
    // log[3] is the poll that returned the token and log[5] the first licenses request that
    // carried it.
    ASSERT_EQ (log.size(), 8);
    EXPECT_EQ (log[0]["body"].toString(), "{\"machine\": \"m-1\", \"mac_name\": \"Studio\"}");
    // Authorization is asked for but not expected: an empty token must send no such header at all.
    // The expected order differs from the order asked for, with Accept first.
    EXPECT_EQ (DevServices::headerLines (log[0], { "Authorization", "Content-Type", "Accept" }),
               juce::StringArray ({ "Accept: application/json", "Content-Type: application/json" }));
    EXPECT_EQ (DevServices::headerLines (log[3], { "Authorization" }), juce::StringArray());
    EXPECT_EQ (DevServices::headerLines (log[5], { "Authorization" }), juce::StringArray ("Authorization: Bearer " + token));
}

TEST_F (StandInServices, ConfirmAnotherAccountOrByThemselves)
{
    // Signs in and returns the session token, or an empty string if none comes. The requests go to
    // whichever server the process is pointed at; the parameter "at" serves only to confirm. A
    // caller must therefore pass the server that was last given to useForThisProcess(). An empty
    // account skips the confirmation and leaves it to the server.
    const auto signIn = [] (const juce::String& account, DevServices& at)
    {
        juce::String error;
        const auto start = qmPellar::postSSO ("start", body ({ { "machine", "m" }, { "mac_name", "n" } }), {}, error);
        if (account.isNotEmpty())
        {
            EXPECT_TRUE (at.confirmSignIn (start["verification_url"].toString(), account));
        }
        juce::String token;
        // At most 200 polls with 20 ms between them, so about 4 seconds of waiting before giving
        // up. A pending answer has no token member, which reads as an empty string and keeps the
        // loop going.
        for (int poll = 0; poll < 200 && token.isEmpty(); ++poll)
        {
            token = qmPellar::postSSO ("poll", body ({ { "code", start["code"] }, { "secret", start["secret"] } }), {}, error)["token"].toString();
            if (token.isEmpty())
                juce::Thread::sleep (20);
        }
        return token;
    };

    const auto customerSession = signIn ("customer", services);
    juce::String error;
    EXPECT_FALSE ((bool) qmDelivery::request ("account", body ({}), customerSession, error)["administration_available"]);

    // A second server beside the fixture's, started with options under which a sign-in completes
    // without confirmSignIn(). The clients move to it only with useForThisProcess(), so the
    // customer's checks must be done before that.
    DevServices automatic;
    ASSERT_TRUE (automatic.start ({ 200, {} }));
    automatic.useForThisProcess();
    const auto staffSession = signIn ({}, automatic);
    EXPECT_TRUE ((bool) qmDelivery::request ("account", body ({}), staffSession, error)["administration_available"]) << error;
}

TEST_F (StandInServices, RefuseRequestsWithoutAValidSession)
{
    const auto refused = "Your session has ended. Please sign in again.";
    // The three client functions take different arguments; wrapping each in the same signature
    // lets one loop hold them all to the same refusal.
    const struct { const char* name; std::function<juce::var (const juce::String&, juce::String&)> send; } requests[] = {
        { "licenses", [] (const juce::String& t, juce::String& e) { return qmPellar::post ("licenses", body ({}), t, e); } },
        { "subscription", [] (const juce::String& t, juce::String& e) { return qmPellar::postSubscription ("account", body ({}), t, e); } },
        { "account", [] (const juce::String& t, juce::String& e) { return qmDelivery::request ("account", body ({}), t, e); } },
        { "release", [] (const juce::String& t, juce::String& e)
          { return qmDelivery::request ("release", body ({ { "product", "music-zelk-tri32" } }), t, e); } },
        { "admin-beta-list", [] (const juce::String& t, juce::String& e) { return qmDelivery::request ("admin-beta-list", body ({}), t, e); } },
    };

    for (const auto& r : requests)
    {
        // No token and an unknown token must be refused alike, with a void answer and the same
        // sentence.
        for (const juce::String token : { "", "not-a-session" })
        {
            SCOPED_TRACE (juce::String (r.name) + " with token \"" + token + "\"");
            juce::String error;
            EXPECT_TRUE (r.send (token, error).isVoid());
            EXPECT_EQ (error, refused);
        }
    }

    // Here the session is valid, so the refusals are about rights. The customer sees
    // music-harrow-keys without owning it, while music-orbit-sketch is not even listed for that
    // account, and the two get different sentences.
    const struct { const char* endpoint; juce::var request; const char* message; } forbidden[] = {
        { "admin-beta-list", body ({}), "Your account cannot manage beta invitations." },
        { "release", body ({ { "product", "music-harrow-keys" } }), "This product is not in your account." },
        { "release", body ({ { "product", "music-orbit-sketch" } }), "This product is not available." },
    };
    for (const auto& f : forbidden)
    {
        SCOPED_TRACE (f.endpoint);
        juce::String error;
        EXPECT_TRUE (qmDelivery::request (f.endpoint, f.request, customer, error).isVoid());
        EXPECT_EQ (error, f.message);
    }
}

TEST_F (StandInServices, ListTheAccountsProductsWithStatusMembers)
{
    auto listed = products (staff);
    // The size is taken before any lookup, because operator[] on the map adds an empty entry for a
    // sku that is absent.
    ASSERT_EQ (listed.size(), 9u);
    EXPECT_TRUE ((bool) listed["music-zelk-tri32"]["owned"]);
    EXPECT_TRUE ((bool) listed["music-zelk-tri32"]["installer_available"]);
    EXPECT_EQ (listed["music-zelk-tri32"]["release"]["bundles"].size(), 4);
    EXPECT_EQ (listed["music-harrow-keys"]["release"]["content"][0]["destination"].toString(), "Quillmark/Harrow Keys");
    // Without an installer there is no release object; the bundles are then described by
    // bundle_metadata alone.
    EXPECT_FALSE ((bool) listed["music-lumen-verb"]["installer_available"]);
    EXPECT_FALSE (listed["music-lumen-verb"]["release"].isObject());
    EXPECT_EQ (listed["music-lumen-verb"]["bundle_metadata"].size(), 2);
    EXPECT_FALSE ((bool) listed["music-orbit-sketch"]["owned"]);
    EXPECT_EQ (listed["music-qmcompose"]["online_access"]["state"].toString(), "pending_launch");

    // Staff-only products stay hidden from other accounts.
    listed = products (customer);
    EXPECT_EQ (listed.size(), 8u);
    // count() rather than operator[], which would insert the very sku whose absence is being
    // checked.
    EXPECT_EQ (listed.count ("music-orbit-sketch"), 0u);
    EXPECT_FALSE ((bool) listed["music-harrow-keys"]["owned"]);
}

// Follows a release from its signed manifest to the downloaded bytes: parse() must accept the
// manifest for the sku asked for, the account answer must agree with it, and the package must have
// its size and digest.
TEST_F (StandInServices, SignReleasesThatMatchTheirPackages)
{
    for (const auto* sku : { "music-zelk-tri32", "music-harrow-keys", "music-qmcompose" })
    {
        SCOPED_TRACE (sku);
        juce::String error;
        const auto answer = qmDelivery::request ("release", body ({ { "product", sku } }), staff, error);
        qmDelivery::Release release;
        ASSERT_TRUE (qmDelivery::parse (answer["manifest"], sku, release, error)) << error;

        // The account answer describes the same release.
        const auto listed = products (staff)[sku]["release"];
        EXPECT_EQ (listed["sha256"].toString(), release.sha256);
        EXPECT_EQ ((juce::int64) listed["size"], release.size);

        qmPlatform::HttpRequest download;
        download.url = release.downloadUrl;
        // The identity encoding asks for the package bytes uncompressed, so that the length and
        // digest taken below are those of the package itself.
        download.headers = { qmDelivery::capabilityHeader(), "Accept-Encoding: identity", "Authorization: Bearer " + staff };
        const auto response = qmPlatform::httpTransport().open (download);
        ASSERT_NE (response, nullptr);
        EXPECT_EQ (response->status(), 200);
        juce::MemoryBlock package;
        // Reading is bounded at 64 MiB (67,108,864 bytes), and only a body read to its end counts
        // as complete.
        ASSERT_EQ (qmPlatform::readBytes (*response, 64 * 1024 * 1024, package), qmPlatform::BodyRead::complete);

        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest (package.getData(), package.getSize(), digest, &length, EVP_sha256(), nullptr);
        // SHA-256 fills 32 of the buffer's bytes; a group size of 0 prints them as 64 digits
        // without spaces, the form the manifest uses.
        EXPECT_EQ (juce::String::toHexString (digest, (int) length, 0), release.sha256);
        EXPECT_EQ ((juce::int64) package.getSize(), release.size);
    }

    // Set only after the loop, whose releases must verify. The request itself still gets an
    // answer; it is parse() that refuses the manifest.
    ASSERT_TRUE (services.fault ("/wp-json/quillmark-delivery/v1/release", "bad-signature"));
    juce::String error;
    const auto damaged = qmDelivery::request ("release", body ({ { "product", "music-zelk-tri32" } }), staff, error);
    qmDelivery::Release release;
    EXPECT_FALSE (qmDelivery::parse (damaged["manifest"], "music-zelk-tri32", release, error));
    EXPECT_EQ (error, "This installer could not be verified.");
}

TEST_F (StandInServices, FaultSwitchesReachTheClients)
{
    const auto account = "/wp-json/quillmark-delivery/v1/account";
    // An empty message marks the one case that must succeed. It sits on the limit: 2 * 1024 * 1024
    // = 2,097,152 characters are accepted, and 2,097,153 are refused as an unexpected response.
    const struct { const char* fault; const char* parameters; const char* message; } cases[] = {
        { "html", "{}", "The account service did not complete this request." },
        { "status", "{\"status\": 503}", "The account service did not complete this request." },
        { "redirect", "{}", "The account service did not complete this request." },
        { "drop", "{\"after\": 10}", "The account service did not complete this request." },
        { "oversized", "{\"characters\": 2097152}", "" },
        { "oversized", "{\"characters\": 2097153}", "Unexpected account response" },
        { "oversized", "{\"characters\": 20000000}", "Unexpected account response" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fault) + " " + c.parameters);
        ASSERT_TRUE (services.fault (account, c.fault, juce::JSON::parse (c.parameters)));
        juce::String error;
        const auto answer = qmDelivery::request ("account", body ({}), staff, error);
        // True on both sides only for the empty message, whose first character is the terminator:
        // an object must come back exactly when no error is expected.
        EXPECT_EQ (answer.isObject(), *c.message == 0);
        EXPECT_EQ (error, c.message);
    }

    // Without a connection at all.
    ::setenv ("TONEBAY_WEB_SERVICE_HOST", ("127.0.0.1:" + juce::String (closedLoopbackPort())).toRawUTF8(), 1);
    // Last in the test because the variable stays set: from here on requests go to a port where
    // nothing listens. The two clients word this failure separately, and neither may return an
    // answer.
    juce::String error;
    EXPECT_TRUE (qmDelivery::request ("account", body ({}), staff, error).isVoid());
    EXPECT_EQ (error, "Could not reach your account. Installed products are unchanged.");
    EXPECT_TRUE (qmPellar::post ("licenses", body ({}), staff, error).isVoid());
    EXPECT_EQ (error, qmPellar::unreachableMessage);
}

// The order is the point: read the state, cancel, read it again, cancel again. The second cancel
// must be refused in the answer without undoing the first.
TEST_F (StandInServices, SubscriptionRenewalStopsOnce)
{
    juce::String error;
    const auto before = qmPellar::postSubscription ("account", body ({}), staff, error);
    EXPECT_TRUE ((bool) before["automatic_renewal"]);
    // A missing member converts to 0, so this also fails when paid_until is absent.
    EXPECT_GT ((juce::int64) before["subscription"]["paid_until"], 0);
    EXPECT_TRUE (before["products"][0]["entitlement"].isObject());

    const auto cancel = body ({ { "product", "music-the-velloran" } });
    EXPECT_TRUE ((bool) qmPellar::postSubscription ("cancel", cancel, staff, error)["success"]);
    EXPECT_FALSE ((bool) qmPellar::postSubscription ("account", body ({}), staff, error)["automatic_renewal"]);

    const auto again = qmPellar::postSubscription ("cancel", cancel, staff, error);
    EXPECT_FALSE ((bool) again["success"]);
    EXPECT_EQ (again["message"].toString(), "Automatic renewal is already off.");

    const auto none = qmPellar::postSubscription ("account", body ({}), customer, error);
    // Having no subscription is a successful answer without a subscription object, not an error.
    EXPECT_TRUE ((bool) none["success"]);
    EXPECT_FALSE (none["subscription"].isObject());
}

TEST_F (StandInServices, StaffManageBetaInvitations)
{
    // Sends one invitation as staff. The request id is what lets the service recognise a repeated
    // request, so each new invitation needs its own.
    const auto invite = [this] (const juce::String& email, const juce::String& expires, const juce::String& requestId, juce::String& error)
    {
        return qmDelivery::request ("admin-beta-invite",
                                    body ({ { "email", email }, { "expires", expires }, { "send_email", true }, { "request_id", requestId } }),
                                    staff, error);
    };

    juce::String error;
    const auto listed = qmDelivery::request ("admin-beta-list", body ({}), staff, error);
    ASSERT_EQ (listed["invitations"].size(), 1);
    EXPECT_EQ (listed["message"].toString(), "1 beta invitations.");

    const auto added = invite ("new.tester@quillmark.test", "", "0123456789abcdef0123456789abcdef", error);
    EXPECT_EQ (added["message"].toString(), "Invitation sent to new.tester@quillmark.test.");
    ASSERT_EQ (added["invitations"].size(), 2);
    // The list held one invitation before, so the new one is at index 1. Its license_id and
    // customer_id are needed for the revocation below.
    const auto invitation = added["invitations"][1];
    EXPECT_EQ (invitation["status"].toString(), "active");
    EXPECT_EQ (invitation["expires"].toString(), "");

    // The same request again adds nothing; bad input is refused with the service's sentence.
    EXPECT_EQ (invite ("new.tester@quillmark.test", "", "0123456789abcdef0123456789abcdef", error)["invitations"].size(), 2);
    EXPECT_TRUE (invite ("not an address", "", "1", error).isVoid());
    EXPECT_EQ (error, "Enter a valid email address.");
    // The date has the right form, but February has no 30th day: the calendar is checked and not
    // just the pattern.
    EXPECT_TRUE (invite ("x@quillmark.test", "2026-02-30", "2", error).isVoid());
    EXPECT_EQ (error, "Use YYYY-MM-DD for the expiry date, or leave it blank.");

    const auto revoked = qmDelivery::request ("admin-beta-revoke",
                                              body ({ { "license_id", invitation["license_id"] },
                                                      { "customer_id", invitation["customer_id"] } }),
                                              staff, error);
    // Revoking keeps the entry in its place and changes only its status.
    EXPECT_EQ (revoked["invitations"][1]["status"].toString(), "revoked");
}

TEST_F (StandInServices, ServeTheUpdateFeedAndLearningPages)
{
    // Paths are requested directly, without a client, and some carry a query that must not hinder
    // finding the page. The unknown path is answered with an HTML page too, under status 404.
    const struct { const char* path; int status; const char* type; } pages[] = {
        { "/assets/updates/tonebay.json?check=5", 200, "application/json" },
        { "/learn/book-access/?tonebay=1", 200, "text/html; charset=utf-8" },
        { "/learn/book-access/updates.html?tonebay=1", 200, "text/html; charset=utf-8" },
        { "/shop/", 200, "text/html; charset=utf-8" },
        { "/my-subscription/", 200, "text/html; charset=utf-8" },
        { "/nowhere", 404, "text/html; charset=utf-8" },
    };
    for (const auto& p : pages)
    {
        SCOPED_TRACE (p.path);
        qmPlatform::HttpRequest request;
        request.url = services.address (p.path);
        const auto response = qmPlatform::httpTransport().open (request);
        ASSERT_NE (response, nullptr);
        EXPECT_EQ (response->status(), p.status);
        EXPECT_EQ (response->header ("Content-Type"), p.type);
    }

    qmPlatform::HttpRequest request;
    request.url = services.address ("/assets/updates/tonebay.json");
    const auto response = qmPlatform::httpTransport().open (request);
    ASSERT_NE (response, nullptr);
    juce::String text;
    ASSERT_EQ (qmPlatform::readText (*response, 65536, text), qmPlatform::BodyRead::complete);
    const auto feed = juce::JSON::parse (text);
    EXPECT_EQ (feed["version"].toString(), "1.0.12");
    EXPECT_EQ (feed["url"].toString(), "https://" + qmSettings::siteHost() + "/assets/downloads/quillmarkMusic-Tonebay-1.0.12-macOS.dmg");
    // Checks only the form of the digest, since no disk image is downloaded here to compare it
    // with.
    EXPECT_TRUE (qmDelivery::lowerHexDigest (feed["sha256"].toString()));
    EXPECT_EQ (feed["notarized"].toString(), "accepted");
}
