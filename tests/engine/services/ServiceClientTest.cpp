/*
 * Runs the account client and the delivery client against a fake HTTP transport and checks what
 * they send and how they judge what comes back. A test sets an answer, calls a client, then looks
 * at the recorded requests, the returned value or the error text. Rules common to both are checked
 * by looping over two Client records, which carry each client's limit and sentences. On a 200
 * answer the account client returns the object whatever its success member says, the delivery
 * client only when success is true.
 */
#include <support/FakeTransport.h>

#include <engine/services/AccountService.h>
#include <engine/services/DeliveryService.h>

#include <gtest/gtest.h>

#include <functional>

namespace
{
// The delivery sentences are spelled out here, while the account client's come from its own
// constants, so a change of wording in the delivery client has to be repeated here.
const char* const deliveryUnreachable = "Could not reach your account. Installed products are unchanged.";
const char* const deliveryUnexpected = "Unexpected account response";
const char* const deliveryIncomplete = "The account service did not complete this request.";

// Builds a JSON object whose members keep the order of the list, which the exact comparison of the
// request body depends on. An empty list gives an empty object, not a void value.
juce::var body (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto made = std::make_unique<juce::DynamicObject>();
    for (const auto& [key, value] : members)
        made->setProperty (key, value);
    // var takes over the object through its reference count, so the unique_ptr has to let go of
    // it; otherwise both would delete it.
    return juce::var (made.release());
}

// The two clients behind one signature, so that one table of answers runs against both.
struct Client
{
    const char* name;
    std::function<juce::var (const juce::String& token, juce::String& error)> send;
    // Counted in characters, not bytes: an answer of this length is accepted, one character more
    // is refused with `unexpected`.
    int longestAnswer;
    const char* unreachable;
    const char* unexpected;
    const char* incomplete;
};

const Client accountClient { "account service",
                             [] (const juce::String& token, juce::String& error)
                             { return qmPellar::post ("licenses", body ({}), token, error); },
                             131072, qmPellar::unreachableMessage, qmPellar::unexpectedMessage,
                             qmPellar::incompleteMessage };

const Client deliveryClient { "delivery service",
                              [] (const juce::String& token, juce::String& error)
                              { return qmDelivery::request ("account", body ({}), token, error); },
                              2097152, deliveryUnreachable, deliveryUnexpected, deliveryIncomplete };

// A JSON object of exactly `characters` characters, padded with `fill` (one character): the
// padding is `paddingFrame` characters shorter than the whole.
constexpr int paddingFrame = 32;

std::string paddedAnswer (int characters, const juce::String& fill)
{
    const juce::String head = "{\"success\": true, \"padding\": \"";
    const juce::String tail = "\"}";
    // The head has 30 characters and the tail 2, which makes the 32 of paddingFrame; change them
    // together. For 131072 characters the fill is repeated 131040 times.
    return (head + juce::String::repeatedString (fill, characters - paddingFrame) + tail).toStdString();
}

class ServiceClients : public ::testing::Test
{
protected:
    void SetUp() override { ::setenv ("TONEBAY_WEB_SERVICE_HOST", "services.test", 1); }

    FakeTransport transport;
    // Declared after the transport it refers to, so it is destroyed first and does not outlive the
    // fake.
    qmPlatform::ScopedHttpTransport useFake { transport };
};
} // namespace

TEST_F (ServiceClients, SendEachRequestWithItsHeadersInOrder)
{
    // With an empty token the account functions leave the Authorization header out, while the
    // delivery client still sends it, with nothing after "Bearer ".
    const struct
    {
        const char* name;
        std::function<void (const juce::String&)> send;
        const char* url;
        int timeoutMs;
        juce::StringArray withToken;
        juce::StringArray withoutToken;
    } cases[] = {
        { "post", [] (const juce::String& t) { juce::String e; qmPellar::post ("licenses", body ({}), t, e); },
          "https://services.test/wp-json/quillmark-native/v1/licenses", 10000,
          { "Content-Type: application/json", "Accept: application/json", "Authorization: Bearer tok-1" },
          { "Content-Type: application/json", "Accept: application/json" } },
        { "postSSO", [] (const juce::String& t) { juce::String e; qmPellar::postSSO ("poll", body ({}), t, e); },
          "https://services.test/wp-json/quillmark-desktop-sso/v1/poll", 10000,
          { "Content-Type: application/json", "Accept: application/json", "Authorization: Bearer tok-1" },
          { "Content-Type: application/json", "Accept: application/json" } },
        { "postSubscription", [] (const juce::String& t) { juce::String e; qmPellar::postSubscription ("cancel", body ({}), t, e); },
          "https://services.test/wp-json/quillmark-subscriptions/v1/cancel", 10000,
          { "Content-Type: application/json", "Accept: application/json", "Authorization: Bearer tok-1" },
          { "Content-Type: application/json", "Accept: application/json" } },
        { "postAt", [] (const juce::String& t) { juce::String e; qmPellar::postAt ("https://other.test/base/", "x", body ({}), t, e); },
          "https://other.test/base/x", 10000,
          { "Content-Type: application/json", "Accept: application/json", "Authorization: Bearer tok-1" },
          { "Content-Type: application/json", "Accept: application/json" } },
        { "request", [] (const juce::String& t) { juce::String e; qmDelivery::request ("release", body ({}), t, e); },
          "https://services.test/wp-json/quillmark-delivery/v1/release", 15000,
          { "Content-Type: application/json", "X-Quillmark-Installer-Capability: klio-ucc-ngjw-u0", "Authorization: Bearer tok-1" },
          { "Content-Type: application/json", "X-Quillmark-Installer-Capability: klio-ucc-ngjw-u0", "Authorization: Bearer " } },
    };

    for (const auto& c : cases)
    {
        for (const bool signedIn : { true, false })
        {
            SCOPED_TRACE (juce::String (c.name) + (signedIn ? " with a token" : " without a token"));
            // The fake adds each request to this list, so it is emptied to leave the request of
            // this round at the front.
            transport.requests.clear();
            c.send (signedIn ? "tok-1" : "");
            ASSERT_EQ (transport.requests.size(), 1u);
            const auto& sent = transport.requests.front();
            EXPECT_EQ (sent.method, "POST");
            EXPECT_EQ (sent.url, c.url);
            EXPECT_EQ (sent.connectTimeoutMs, c.timeoutMs);
            EXPECT_EQ (sent.headers, signedIn ? c.withToken : c.withoutToken);
        }
    }
}

TEST_F (ServiceClients, WriteTheBodyAsOneLineOfJson)
{
    const auto request = body ({ { "machine", "a1b2" },
                                 { "mac_name", juce::String (juce::CharPointer_UTF8 ("J\xc3\xb6rg's \"Studio\"")) },
                                 { "flags", juce::Array<juce::var> { true, 3 } },
                                 { "nested", body ({ { "n", 1.5 } }) } });
    const auto expected = juce::String (juce::CharPointer_UTF8 (
        "{\"machine\": \"a1b2\", \"mac_name\": \"J\\u00f6rg's \\\"Studio\\\"\", \"flags\": [true, 3], \"nested\": {\"n\": 1.5}}"));

    juce::String error;
    qmPellar::postSSO ("start", request, {}, error);
    qmDelivery::request ("account", request, "t", error);

    // Without this check the loop would pass with nothing sent.
    ASSERT_EQ (transport.requests.size(), 2u);
    for (const auto& sent : transport.requests)
        EXPECT_EQ (sent.body.toString(), expected);
}

TEST_F (ServiceClients, ReportEachKindOfAnswerWithItsSentence)
{
    FakeTransport::Answer none;
    none.connects = false;
    FakeTransport::Answer brokenOff = jsonAnswer (200, "{\"success\": tr");
    brokenOff.breaksOff = true;
    // The byte 0xff never occurs in UTF-8. Apart from it the answer reads as a success, so the
    // refusal has to come from the encoding.
    FakeTransport::Answer notText = jsonAnswer (200, "{\"success\": true, \"message\": \"\xff\"}");

    // What the account client returns is an object exactly when `accountObject`; the delivery
    // client, when `deliveryObject`. Otherwise the error is `message`, or the client's own
    // sentence when `message` is null.
    const struct
    {
        const char* name;
        FakeTransport::Answer answer;
        bool accountObject;
        bool deliveryObject;
        // Wins over the client's own sentence even on a failed status: the 302 row fails in both
        // clients despite success being true, and its "Moved." becomes the error.
        const char* message;
        // A pointer to a member, so one row can name a sentence that is then read from whichever
        // client is running. A row that expects failure from either client needs this or a
        // message; with both null the last branch would follow a null member pointer.
        const char* Client::*fallback;
    } cases[] = {
        { "no answer", none, false, false, nullptr, &Client::unreachable },
        { "success", jsonAnswer (200, "{\"success\": true, \"n\": 1}"), true, true, nullptr, nullptr },
        { "success false with a message", jsonAnswer (200, "{\"success\": false, \"message\": \"No such product.\"}"),
          true, false, "No such product.", nullptr },
        { "success false without a message", jsonAnswer (200, "{\"success\": false}"), true, false, nullptr, &Client::incomplete },
        { "success missing", jsonAnswer (201, "{\"token\": \"t\"}"), true, false, nullptr, &Client::incomplete },
        { "HTML error page", jsonAnswer (500, "<!DOCTYPE html><html><body><p>Error</p></body></html>"),
          false, false, nullptr, &Client::incomplete },
        { "JSON error with a message", jsonAnswer (503, "{\"success\": false, \"message\": \"Down for maintenance.\"}"),
          false, false, "Down for maintenance.", nullptr },
        { "error with a message that is no text", jsonAnswer (400, "{\"message\": {\"text\": \"x\"}}"),
          false, false, nullptr, &Client::incomplete },
        { "redirect, not followed", jsonAnswer (302, "{\"success\": true, \"message\": \"Moved.\"}"),
          false, false, "Moved.", nullptr },
        { "redirect without a body", jsonAnswer (301, ""), false, false, nullptr, &Client::incomplete },
        { "JSON array", jsonAnswer (200, "[{\"success\": true}]"), false, false, nullptr, &Client::incomplete },
        { "empty answer", jsonAnswer (200, ""), false, false, nullptr, &Client::incomplete },
        { "answer that broke off", brokenOff, false, false, nullptr, &Client::incomplete },
        { "answer that is not UTF-8", notText, false, false, nullptr, &Client::incomplete },
        { "answer nested 60,000 deep", jsonAnswer (200, std::string (60000, '[')), false, false, nullptr, &Client::incomplete },
        { "answer with a number beyond 64 bits", jsonAnswer (200, "{\"success\": true, \"n\": 99999999999999999999}"),
          false, false, nullptr, &Client::incomplete },
    };

    for (const auto* client : { &accountClient, &deliveryClient })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (client->name) + ": " + c.name);
            transport.answer (c.answer);
            // Set beforehand to show that a client which returns an object does not write to the
            // error.
            juce::String error = "left alone";
            const auto result = client->send ("tok", error);

            const bool object = client == &accountClient ? c.accountObject : c.deliveryObject;
            EXPECT_EQ (result.isObject(), object);
            if (object)
                EXPECT_EQ (error, "left alone");
            else if (c.message != nullptr)
                EXPECT_EQ (error, c.message);
            else
                EXPECT_EQ (error, juce::String ((*client).*(c.fallback)));
        }
    }
}

TEST_F (ServiceClients, AcceptAnswersOfExactlyTheLimitInCharacters)
{
    // Multi-byte characters count once: a limit in bytes would refuse these.
    const char* fills[] = { "x", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x8e\xb9" };

    // The fills take one to four bytes in UTF-8. With the last, an account answer at the limit is
    // 131040 * 4 + 32 = 524192 bytes and still has to be accepted.
    for (const auto* client : { &accountClient, &deliveryClient })
    {
        for (const auto* fill : fills)
        {
            for (const int extra : { 0, 1 })
            {
                const auto character = juce::String (juce::CharPointer_UTF8 (fill));
                SCOPED_TRACE (juce::String (client->name) + ", fill " + character + ", limit + " + juce::String (extra));
                const auto answer = paddedAnswer (client->longestAnswer + extra, character);
                // Checks the helper first: length() counts characters, so an answer built to the
                // wrong size is not mistaken for a limit kept or missed by the client.
                ASSERT_EQ (juce::String::fromUTF8 (answer.data(), (int) answer.size()).length(), client->longestAnswer + extra);
                transport.answer (jsonAnswer (200, answer));
                juce::String error;
                const auto result = client->send ("tok", error);
                if (extra == 0)
                {
                    EXPECT_TRUE (result.isObject());
                    EXPECT_EQ (result["padding"].toString().length(), client->longestAnswer - paddingFrame);
                    EXPECT_EQ (error, "");
                }
                else
                {
                    // One character too many turns valid JSON with success true into a void
                    // result, and the sentence is `unexpected`, not the `incomplete` given for
                    // malformed JSON.
                    EXPECT_TRUE (result.isVoid());
                    EXPECT_EQ (error, juce::String (client->unexpected));
                }
            }
        }
    }
}

TEST_F (ServiceClients, StopReadingAnOversizedAnswerAtTheLimit)
{
    for (const auto* client : { &accountClient, &deliveryClient })
    {
        SCOPED_TRACE (client->name);
        FakeTransport::Answer huge;
        // 104857600 bytes, far above the two upper bounds checked below, 524292 and 8388612, so a
        // client that read to the end would fail.
        huge.generatedSize = 100 * 1024 * 1024;
        transport.answer (huge);
        *transport.bytesRead = 0;

        juce::String error;
        EXPECT_TRUE (client->send ("tok", error).isVoid());
        EXPECT_EQ (error, juce::String (client->unexpected));
        // A character takes at least one byte, so a client cannot know that the answer is too long
        // before it has read more bytes than the limit.
        EXPECT_GT (transport.bytesRead->load(), client->longestAnswer);
        // The upper bound is limit + 1 characters of four bytes each, the most needed to see that
        // the limit is passed.
        EXPECT_LE (transport.bytesRead->load(), 4 * (juce::int64) client->longestAnswer + 4);
    }
}
