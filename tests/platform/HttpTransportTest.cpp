/*
 * Runs the HTTP transport against a local HTTPS service that DevServices starts, and checks what
 * arrives on both sides. A test builds a request with get() or download(), may first set a fault
 * for a path, opens the request and then reads the body piece by piece. A null response means that
 * no answer came at all; an HTTP status, a redirect included, comes back as a response. The
 * service's request log then shows what was really sent, or that nothing was.
 */
#include <support/DevServices.h>

#include <engine/settings/Settings.h>
#include <platform/HttpTransport.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>

namespace
{
using qmPlatform::BodyRead;
using qmPlatform::HttpRequest;

const char* const downloadPath = "/wp-json/quillmark-delivery/v1/download";
const char* const sku = "music-harrow-keys";

class HttpTransport : public ::testing::Test
{
protected:
    // GoogleTest builds a new fixture for each test, so the log counts below start from a service
    // of the test's own.
    void SetUp() override { ASSERT_TRUE (services.start()); }

    HttpRequest get (const juce::String& pathAndQuery) const
    {
        HttpRequest r;
        r.url = services.address (pathAndQuery);
        return r;
    }

    // The package download of one product, as the installer asks for it.
    HttpRequest download (juce::StringArray extraHeaders = {}) const
    {
        const auto package = packageRecord();
        // The version, size and digest come from packages.json beside the service program, so the
        // tests keep up with the packages it was built with.
        auto r = get (juce::String (downloadPath) + "?product=" + sku + "&version=" + package["version"].toString());
        // With the identity encoding the body is the file's own bytes, which the size, range and
        // digest checks rely on.
        r.headers = { "X-Quillmark-Installer-Capability: " + qmSettings::installerCapability(),
                      "Accept-Encoding: identity",
                      juce::String ("Authorization: Bearer ") + DevServices::staffToken };
        r.headers.addArray (extraHeaders);
        return r;
    }

    static juce::var packageRecord()
    {
        const auto folder = DevServices::program().getSiblingFile ("packages");
        return juce::JSON::parse (folder.getChildFile ("packages.json"))["products"][sku];
    }

    static juce::MemoryBlock packageBytes()
    {
        juce::MemoryBlock bytes;
        DevServices::program().getSiblingFile ("packages").getChildFile (packageRecord()["file"].toString()).loadFileAsData (bytes);
        return bytes;
    }

    // Reads the whole body in small pieces; `ending` becomes the result of the last read.
    static juce::MemoryBlock readAll (qmPlatform::HttpResponse& response, int& ending, int piece = 1000)
    {
        juce::MemoryBlock bytes;
        std::vector<char> buffer ((size_t) piece);
        // The result goes into `ending` before it is tested, so after the loop it holds 0 for a
        // complete body or a negative value for a broken one, never a byte count.
        while ((ending = response.read (buffer.data(), piece)) > 0)
            bytes.append (buffer.data(), (size_t) ending);
        return bytes;
    }

    DevServices services;
};

juce::String hexDigest (const juce::MemoryBlock& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest (bytes.getData(), bytes.getSize(), digest, &length, EVP_sha256(), nullptr);
    return juce::String::toHexString (digest, (int) length, 0);
}
} // namespace

TEST_F (HttpTransport, PostsTheBodyAndReadsStatusHeadersAndAnswer)
{
    auto request = get ("/wp-json/quillmark-desktop-sso/v1/start");
    request.method = "POST";
    request.headers = { "Content-Type: application/json", "Accept: application/json" };
    // The "ö" takes two bytes in UTF-8, so the body's length has to be counted in bytes; counted
    // in characters, the closing brace would be cut off.
    const juce::String body (juce::CharPointer_UTF8 ("{\"machine\": \"m-1\", \"mac_name\": \"J\xc3\xb6rg\"}"));
    request.body.append (body.toRawUTF8(), body.getNumBytesAsUTF8());

    const auto response = qmPlatform::httpTransport().open (request);
    ASSERT_NE (response, nullptr);
    EXPECT_EQ (response->status(), 200);
    // Header names are matched without regard to case, and a header that did not come reads as
    // empty text.
    EXPECT_EQ (response->header ("content-TYPE"), "application/json");
    EXPECT_EQ (response->header ("X-Not-There"), "");

    juce::String text;
    ASSERT_EQ (qmPlatform::readText (*response, 4096, text), BodyRead::complete);
    EXPECT_TRUE (response->exhausted());
    EXPECT_TRUE (juce::JSON::parse (text)["verification_url"].toString().startsWith (services.address ("/learn/desktop-auth.php?request=")));

    const auto log = services.requests();
    ASSERT_EQ (log.size(), 1);
    EXPECT_EQ (log[0]["method"].toString(), "POST");
    EXPECT_EQ (log[0]["body"].toString(), body);
    // Asks for four headers and expects two: the transport may add neither Authorization nor
    // Expect by itself. The lines come in alphabetical order, not in the order asked for.
    EXPECT_EQ (DevServices::headerLines (log[0], { "Content-Type", "Accept", "Authorization", "Expect" }),
               juce::StringArray ({ "Accept: application/json", "Content-Type: application/json" }));
}

TEST_F (HttpTransport, ReturnsARedirectWithoutFollowingIt)
{
    ASSERT_TRUE (services.fault ("/learn/", "redirect", juce::JSON::parse ("{\"location\": \"" + services.address ("/shop/") + "\"}")));

    const auto response = qmPlatform::httpTransport().open (get ("/learn/"));
    ASSERT_NE (response, nullptr);
    EXPECT_EQ (response->status(), 302);
    EXPECT_EQ (response->header ("Location"), services.address ("/shop/"));
    juce::MemoryBlock body;
    EXPECT_EQ (qmPlatform::readBytes (*response, 100, body), BodyRead::complete);
    // One logged request shows that the address in Location was never asked for. The redirect's
    // own body can still be read.
    EXPECT_EQ (services.requests().size(), 1);
}

TEST_F (HttpTransport, GivesNoAnswerWhenNothingCanBeSentSafely)
{
    const juce::String bearer = "Authorization: Bearer x";
    // Each row is a request with one thing wrong, built by a lambda that is called on the spot. A
    // line break inside a header line would end that line and turn the rest into a header of its
    // own.
    const struct { const char* name; HttpRequest request; } cases[] = {
        { "plain http", [this] { auto r = get ("/shop/"); r.url = r.url.replace ("https://", "http://"); return r; }() },
        { "a file address", [] { HttpRequest r; r.url = "file:///etc/hostname"; return r; }() },
        { "a header line with a line break", [&] { auto r = get ("/shop/"); r.headers = { bearer + "\r\nX-Injected: 1" }; return r; }() },
        { "a header line with a line feed", [&] { auto r = get ("/shop/"); r.headers = { bearer + "\nX-Injected: 1" }; return r; }() },
        { "a method other than GET and POST", [this] { auto r = get ("/shop/"); r.method = "DELETE"; return r; }() },
        { "a closed port", [] { HttpRequest r; r.url = "https://127.0.0.1:" + juce::String (closedLoopbackPort()) + "/"; return r; }() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (qmPlatform::httpTransport().open (c.request), nullptr);
    }
    // A null answer alone could also follow a request that was sent and then failed; the empty log
    // rules that out.
    EXPECT_EQ (services.requests().size(), 0);
}

TEST_F (HttpTransport, RefusesPeersWhoseCertificateItCannotVerify)
{
    // By name: the services' certificate is for 127.0.0.1 only.
    auto byName = get ("/shop/");
    // Same service, port and issuer as in the other tests, so only the check of the name can
    // refuse it.
    byName.url = byName.url.replace ("127.0.0.1", "localhost");
    EXPECT_EQ (qmPlatform::httpTransport().open (byName), nullptr);

    // A certificate for the right address, from an issuer nobody trusts.
    const auto folder = juce::File::createTempFile ("impostor");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    const auto certificate = folder.getChildFile ("cert.pem");
    const auto key = folder.getChildFile ("key.pem");
    const auto made = qmPlatform::runProcess ({ "/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                                "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                                                "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                                                "-keyout", key.getFullPathName(), "-out", certificate.getFullPathName() });
    ASSERT_TRUE (made.succeeded()) << made.output;

    DevServices impostor;
    ASSERT_TRUE (impostor.start ({ -1, { "--certificate", certificate.getFullPathName(), "--key", key.getFullPathName() } }));
    HttpRequest request;
    request.url = impostor.address ("/shop/");
    EXPECT_EQ (qmPlatform::httpTransport().open (request), nullptr);
    // The connection has to fail during the TLS handshake, before the request and its headers are
    // sent.
    EXPECT_EQ (impostor.requests().size(), 0);
    folder.deleteRecursively();
}

TEST_F (HttpTransport, StreamsABodyLargerThanItHoldsInSmallReads)
{
    const auto response = qmPlatform::httpTransport().open (download());
    ASSERT_NE (response, nullptr);
    ASSERT_EQ (response->status(), 200);
    // The entity tag is the package's SHA-256 in quotes; the resume test sends the same text as
    // If-Range.
    EXPECT_EQ (response->header ("ETag"), "\"" + packageRecord()["sha256"].toString() + "\"");

    int ending = 1;
    // An odd piece size, so the reads will hardly line up with the blocks that arrive, and a byte
    // lost or doubled at a seam would show in the digest.
    const auto bytes = readAll (*response, ending, 777);
    EXPECT_EQ (ending, 0);
    EXPECT_TRUE (response->exhausted());
    EXPECT_EQ ((juce::int64) bytes.getSize(), (juce::int64) packageRecord()["size"]);
    EXPECT_EQ (hexDigest (bytes), packageRecord()["sha256"].toString());
}

TEST_F (HttpTransport, ResumesWithARangeThatTheEntityTagGuards)
{
    const auto whole = packageBytes();
    const auto size = (juce::int64) whole.getSize();
    const auto tag = "\"" + packageRecord()["sha256"].toString() + "\"";
    // The package must be larger than this, or there would be no tail to ask for.
    const auto first = (juce::int64) 1000000;
    const auto rangeHeaders = juce::StringArray { "Range: bytes=" + juce::String (first) + "-", "If-Range: " + tag };
    // The last position in Content-Range is inclusive, hence size - 1: a file of 3000000 bytes
    // would give 1000000-2999999/3000000.
    const auto tail = juce::String (first) + "-" + juce::String (size - 1) + "/" + juce::String (size);

    // In the second row only the header is off by one, while the bytes still start at `first`: the
    // transport hands the header on as it came, and comparing it is the caller's task. In the last
    // two rows the service answers 200 with the whole file, so a caller must go by the status and
    // not append that body to a part it already has.
    const struct { const char* fault; int status; juce::String contentRange; juce::int64 from; } cases[] = {
        { "", 206, "bytes " + tail, first },
        { "wrong-range", 206, "bytes " + juce::String (first + 1) + "-" + juce::String (size - 1) + "/" + juce::String (size), first },
        { "ignore-range", 200, "", 0 },
        { "changed-etag", 200, "", 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        if (*c.fault != 0)
        {
            ASSERT_TRUE (services.fault (downloadPath, c.fault));
        }
        const auto response = qmPlatform::httpTransport().open (download (rangeHeaders));
        ASSERT_NE (response, nullptr);
        EXPECT_EQ (response->status(), c.status);
        EXPECT_EQ (response->header ("Content-Range"), c.contentRange);

        int ending = 1;
        const auto bytes = readAll (*response, ending, 65536);
        EXPECT_EQ (ending, 0);
        // matches() compares the length as well as the bytes, so a body that is too short or too
        // long fails too.
        EXPECT_TRUE (bytes.matches (static_cast<const char*> (whole.getData()) + c.from, (size_t) (size - c.from)));
    }

    const auto log = services.requests();
    ASSERT_EQ (log.size(), 4);
    const juce::StringArray sent { "Accept-Encoding: identity", "If-Range: " + tag, "Range: bytes=1000000-" };
    EXPECT_EQ (DevServices::headerLines (log[0], { "Range", "If-Range", "Accept-Encoding" }), sent);
}

TEST_F (HttpTransport, ReportsABodyThatBrokeOff)
{
    ASSERT_TRUE (services.fault (downloadPath, "drop", juce::JSON::parse ("{\"after\": 300000}")));
    const auto response = qmPlatform::httpTransport().open (download());
    ASSERT_NE (response, nullptr);

    int ending = 0;
    const auto bytes = readAll (*response, ending, 4096);
    EXPECT_EQ (ending, -1);
    // Exhausted only says that nothing more will come. It is true after a broken body as well, so
    // -1 from read() is what tells this from a complete one.
    EXPECT_TRUE (response->exhausted());
    // The bytes that came before the break are still delivered in full.
    EXPECT_EQ (bytes.getSize(), 300000u);
}

TEST_F (HttpTransport, EndsAStalledOrCancelledTransfer)
{
    // 10 bytes every 200 ms stays far below 100 bytes a second.
    const auto slow = juce::JSON::parse ("{\"chunk\": 10, \"delay_ms\": 200}");
    // 10 bytes every 0.2 s makes 50 bytes a second. The 2 lets the fault cover both downloads of
    // this test.
    ASSERT_TRUE (services.fault (downloadPath, "trickle", slow, 2));

    auto stalled = download();
    stalled.connectTimeoutMs = 1000;
    auto response = qmPlatform::httpTransport().open (stalled);
    ASSERT_NE (response, nullptr);
    int ending = 0;
    // Nothing cancels this transfer, so the -1 has to come from the transport giving up on the
    // slow body.
    readAll (*response, ending);
    EXPECT_EQ (ending, -1);

    std::atomic<bool> stop { false };
    auto cancelled = download();
    cancelled.cancel = [&stop] { return stop.load(); };
    response = qmPlatform::httpTransport().open (cancelled);
    ASSERT_NE (response, nullptr);
    // Set only after open() has returned, so the cancellation meets a transfer whose headers are
    // already in. At 50 bytes a second, 1000 bytes would take 20 seconds; fewer show that the
    // transfer ended early.
    stop = true;
    const auto bytes = readAll (*response, ending);
    EXPECT_EQ (ending, -1);
    EXPECT_LT (bytes.getSize(), 1000u);
}

TEST_F (HttpTransport, ReadsWholeBodiesUpToTheirLimit)
{
    // Sets the fault anew before each request, so every answer has its own length and fill
    // character.
    const auto answerOf = [this] (int characters, const char* fill)
    {
        const auto parameters = juce::JSON::parse ("{\"characters\": " + juce::String (characters) + ", \"fill\": \""
                                                   + juce::String (juce::CharPointer_UTF8 (fill)) + "\"}");
        EXPECT_TRUE (services.fault ("/learn/", "oversized", parameters));
        return qmPlatform::httpTransport().open (get ("/learn/"));
    };

    juce::String text;
    // The euro sign takes three bytes in UTF-8, so this body has 3000 bytes and still fits:
    // readText counts its limit in characters.
    auto response = answerOf (1000, "\xe2\x82\xac");
    ASSERT_NE (response, nullptr);
    EXPECT_EQ (qmPlatform::readText (*response, 1000, text), BodyRead::complete);
    EXPECT_EQ (text.length(), 1000);

    response = answerOf (1001, "\xe2\x82\xac");
    EXPECT_EQ (qmPlatform::readText (*response, 1000, text), BodyRead::tooLong);

    juce::MemoryBlock bytes;
    response = answerOf (1000, "x");
    EXPECT_EQ (qmPlatform::readBytes (*response, 1000, bytes), BodyRead::complete);
    EXPECT_EQ (bytes.getSize(), 1000u);

    response = answerOf (1001, "x");
    EXPECT_EQ (qmPlatform::readBytes (*response, 1000, bytes), BodyRead::tooLong);
    // One byte beyond the limit is kept, which is how a body that is too long differs from one
    // that just fits. The block still held 1000 bytes from the read before, so readBytes replaces
    // its content and does not append.
    EXPECT_EQ (bytes.getSize(), 1001u);
}
