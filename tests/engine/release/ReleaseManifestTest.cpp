/*
 * Checks how a signed release manifest is read: which envelopes open, which manifest rules must
 * hold, and what ends up in the Release. The usual path is to build a valid manifest, change one
 * thing, sign it with a development key and parse it, so that a refusal is due to the changed rule
 * and not to the signature. Parsing starts from a filled Release, which shows that a refusal
 * leaves the caller's data alone and an acceptance replaces it. Further tests alter the envelope,
 * the text encoding or the certificate, and the last one covers the path rules by themselves.
 */
#include <engine/release/ReleaseManifest.h>
#include <engine/release/SignedEnvelope.h>
#include <engine/settings/Settings.h>

#include <platform/Base64.h>
#include <support/SignedManifest.h>

#include <DevSigner.h>

#include <gtest/gtest.h>

#include <functional>

namespace
{
// One text for all the refusals tested here, so the caller cannot tell from it which rule failed.
const char* const refused = "This installer could not be verified.";

using Mutation = std::function<void (juce::var&)>;

// juce::var holds objects and arrays by reference, so the var returned here is the bundle inside
// the manifest, and set() on it changes the manifest.
juce::var bundleAt (const juce::var& manifest, int index)
{
    return manifest["bundles"][index];
}

// The const reference does not protect the content: getArray gives the shared array, so the
// manifest itself grows. A var that holds no array gives null, so callers must pass one that does.
void append (const juce::var& array, const juce::var& value)
{
    array.getArray()->add (value);
}

// Likewise writes into the shared object; the var must hold one, or getDynamicObject gives null.
void set (const juce::var& object, const char* key, const juce::var& value)
{
    object.getDynamicObject()->setProperty (key, value);
}

// Makes the member absent, which is a different case from a member with an empty value.
void remove (const juce::var& object, const char* key)
{
    object.getDynamicObject()->removeProperty (key);
}

// A release the caller holds before parsing; a refused parse must leave it exactly so.
qmDelivery::Release heldRelease()
{
    qmDelivery::Release release;
    release.sku = "held";
    release.name = "Held Release";
    release.size = 7;
    release.bundles.add ({ "AU", "AU/Held.component", "held.id", "0.0.1", "Held", "x" });
    return release;
}

// Compares the result with what heldRelease set. The single bundle and the empty content show that
// parsing did not fill the caller's release part of the way before refusing.
void expectHeld (const qmDelivery::Release& release)
{
    EXPECT_EQ (release.sku, "held");
    EXPECT_EQ (release.name, "Held Release");
    EXPECT_EQ (release.size, 7);
    ASSERT_EQ (release.bundles.size(), 1);
    EXPECT_EQ (release.bundles[0].path, "AU/Held.component");
    EXPECT_TRUE (release.content.isEmpty());
}

struct Outcome
{
    bool accepted;
    juce::String message;
    qmDelivery::Release release;
};

// Gives parse a message and a release that already hold something: "untouched" must be replaced on
// refusal and emptied on acceptance, and the held release must stay or be replaced as a whole.
Outcome parseEnvelope (const juce::var& envelope, const juce::String& sku = "music-test-synth")
{
    Outcome o { false, "untouched", heldRelease() };
    o.accepted = qmDelivery::parse (envelope, sku, o.release, o.message);
    return o;
}

// Signs the manifest as it stands, so changes must be made before this call.
Outcome parseManifest (const juce::var& manifest, const juce::String& sku = "music-test-synth")
{
    return parseEnvelope (qmTestManifest::envelope (manifest), sku);
}

void expectRefused (const Outcome& o)
{
    EXPECT_FALSE (o.accepted);
    EXPECT_EQ (o.message, refused);
    expectHeld (o.release);
}

// 64 digits is the length of a SHA-256 digest in hex; the letter case of c is kept, which the
// upper-case rows depend on.
juce::String hex (char c) { return juce::String::repeatedString (juce::String::charToString (c), 64); }
} // namespace

TEST (ReleaseManifest, AcceptsAValidReleaseAndFillsEveryField)
{
    auto manifest = qmTestManifest::valid();
    // A name beyond ASCII shows that the text survives the way through JSON, UTF-8 bytes and
    // base64 unchanged.
    set (manifest, "name", juce::String (juce::CharPointer_UTF8 ("Test Synth \xe2\x80\x94 Deluxe")));
    const auto o = parseManifest (manifest);

    ASSERT_TRUE (o.accepted);
    EXPECT_EQ (o.message, "");
    const auto& r = o.release;
    EXPECT_EQ (r.sku, "music-test-synth");
    EXPECT_EQ (r.name, juce::String (juce::CharPointer_UTF8 ("Test Synth \xe2\x80\x94 Deluxe")));
    EXPECT_EQ (r.version, "1.2.3");
    EXPECT_EQ (r.downloadUrl, qmTestManifest::downloadUrl ("music-test-synth", "1.2.3"));
    EXPECT_EQ (r.sha256, manifest["sha256"].toString());
    EXPECT_EQ (r.team, "K4NB7XQ2PD");
    EXPECT_EQ (r.installerKind, "");
    EXPECT_EQ (r.size, 1048576);
    // Four and not five: the bundle that the held release came with is gone.
    ASSERT_EQ (r.bundles.size(), 4);
    EXPECT_EQ (r.bundles[2].format, "AAX");
    EXPECT_EQ (r.bundles[2].path, "AAX/Test Synth 2.aaxplugin");
    EXPECT_EQ (r.bundles[2].identifier, "music.quillmark.test.aax");
    EXPECT_EQ (r.bundles[2].version, "1.2.3");
    EXPECT_EQ (r.bundles[2].executable, "Test Synth 2");
    EXPECT_EQ (r.bundles[2].sha256, bundleAt (manifest, 2)["sha256"].toString());
    ASSERT_EQ (r.content.size(), 1);
    EXPECT_EQ (r.content[0].path, "Content/Sounds");
    EXPECT_EQ (r.content[0].destination, "Quillmark/Test Synth");
}

TEST (ReleaseManifest, RefusesEveryBrokenRuleWithTheOneMessage)
{
    const auto host = qmSettings::webServiceHost();
    // A row breaks the rule it names in a valid manifest of four bundles. Numbers sit just past an
    // edge: 8589934593 is 8 GiB plus one byte, four bundles plus nine make thirteen where twelve
    // are allowed, and a version part has seven digits where six pass. The unknown format changes
    // its path as well, so that the two still agree. A local var such as q shares the nested
    // object, so changing it changes the manifest.
    const struct { const char* rule; Mutation mutate; } cases[] = {
        { "product differs from the sku", [] (juce::var& m) { set (m, "product", "music-other"); } },
        { "product missing", [] (juce::var& m) { remove (m, "product"); } },
        { "kind", [] (juce::var& m) { set (m, "kind", "desktop-release"); } },
        { "issuer with a path", [host] (juce::var& m) { set (m, "issuer", "https://" + host + "/"); } },
        { "issuer over http", [host] (juce::var& m) { set (m, "issuer", "http://" + host); } },
        { "team", [] (juce::var& m) { set (m, "team", "ABCDE12345"); } },
        { "notarization missing", [] (juce::var& m) { auto q = m["qualification"]; remove (q, "apple_notarization"); } },
        { "notarization rejected", [] (juce::var& m) { auto q = m["qualification"]; set (q, "apple_notarization", "rejected"); } },
        { "package verification", [] (juce::var& m) { auto q = m["qualification"]; set (q, "package_verification", "failed"); } },
        { "qualification not an object", [] (juce::var& m) { set (m, "qualification", "accepted"); } },
        { "unknown installer kind", [] (juce::var& m) { set (m, "installer_kind", "zip"); } },
        { "disk image for another product", [] (juce::var& m) { set (m, "installer_kind", "qmstudio-complete-dmg-v1");
                                                                // Two well-formed digests, so that the sku alone is
                                                                // the reason for refusing the disk image kind.
                                                                set (m, "helper_sha256", hex ('a'));
                                                                set (m, "factory_manifest_sha256", hex ('b')); } },
        { "version of two parts", [] (juce::var& m) { set (m, "version", "1.2"); } },
        { "version of four parts", [] (juce::var& m) { set (m, "version", "1.2.3.4"); } },
        { "version with a suffix", [] (juce::var& m) { set (m, "version", "1.2.3b"); } },
        { "version part of seven digits", [] (juce::var& m) { set (m, "version", "1.2.1234567"); } },
        { "digest in upper case", [] (juce::var& m) { set (m, "sha256", hex ('A')); } },
        { "digest too short", [] (juce::var& m) { set (m, "sha256", hex ('a').dropLastCharacters (1)); } },
        { "size zero", [] (juce::var& m) { set (m, "size", 0); } },
        { "size negative", [] (juce::var& m) { set (m, "size", -1); } },
        { "size above 8 GiB", [] (juce::var& m) { set (m, "size", (juce::int64) 8589934593LL); } },
        { "size missing", [] (juce::var& m) { remove (m, "size"); } },
        { "size beyond 64 bits", [] (juce::var& m) { set (m, "size", 1.0e30); } },
        { "download on another host", [] (juce::var& m) { set (m, "download_url", m["download_url"].toString().replace ("127.0.0.1", "127.0.0.2")); } },
        { "download with an extra query", [] (juce::var& m) { set (m, "download_url", m["download_url"].toString() + "&x=1"); } },
        { "download of another version", [] (juce::var& m) { set (m, "download_url", qmTestManifest::downloadUrl ("music-test-synth", "1.2.4")); } },
        { "bundles missing", [] (juce::var& m) { remove (m, "bundles"); } },
        { "bundles empty", [] (juce::var& m) { set (m, "bundles", juce::Array<juce::var>()); } },
        { "bundles not an array", [] (juce::var& m) { set (m, "bundles", bundleAt (m, 0)); } },
        { "thirteen bundles", [] (juce::var& m) { for (int i = 0; i < 9; ++i)
                                                     append (m["bundles"], qmTestManifest::bundle ("AU", "Extra " + juce::String (i) + ".component")); } },
        { "unknown format", [] (juce::var& m) { auto b = bundleAt (m, 0); set (b, "format", "VST2"); set (b, "path", "VST2/Test Synth 0.vst"); } },
        { "folder between format and name", [] (juce::var& m) { set (bundleAt (m, 0), "path", "AU/Sub/Test Synth 0.component"); } },
        { "format folder in other case", [] (juce::var& m) { set (bundleAt (m, 0), "path", "au/Test Synth 0.component"); } },
        { "extension in other case", [] (juce::var& m) { set (bundleAt (m, 0), "path", "AU/Test Synth 0.Component"); } },
        { "extension of another format", [] (juce::var& m) { set (bundleAt (m, 0), "path", "AU/Test Synth 0.vst3"); } },
        { "no file name", [] (juce::var& m) { set (bundleAt (m, 0), "path", "AU/"); } },
        { "no folder", [] (juce::var& m) { set (bundleAt (m, 0), "path", "Test Synth 0.component"); } },
        { "backslash in the file name", [] (juce::var& m) { set (bundleAt (m, 0), "path", "AU/a\\b.component"); } },
        { "colon in the file name", [] (juce::var& m) { set (bundleAt (m, 0), "path", "AU/a:b.component"); } },
        { "paths equal but for letter case", [] (juce::var& m) { auto b = qmTestManifest::bundle ("AU", "TEST SYNTH 0.component");
                                                                  // The list already holds AU/Test Synth 0.component.
                                                                  // On a file system that ignores letter case, both
                                                                  // paths would name the same place.
                                                                  append (m["bundles"], b); } },
        { "identifier empty", [] (juce::var& m) { set (bundleAt (m, 1), "identifier", ""); } },
        { "bundle digest in upper case", [] (juce::var& m) { set (bundleAt (m, 1), "sha256", hex ('F')); } },
        { "executable ..", [] (juce::var& m) { set (bundleAt (m, 1), "executable", ".."); } },
        { "executable with a slash", [] (juce::var& m) { set (bundleAt (m, 1), "executable", "MacOS/x"); } },
        { "executable empty", [] (juce::var& m) { set (bundleAt (m, 1), "executable", ""); } },
        { "AAX without pace verification", [] (juce::var& m) { auto q = m["qualification"]; remove (q, "pace_aax"); } },
        { "content outside Content/", [] (juce::var& m) { set (m["content"][0], "path", "Sounds"); } },
        { "content path climbing", [] (juce::var& m) { set (m["content"][0], "path", "Content/../AU"); } },
        { "content path with a dot piece", [] (juce::var& m) { set (m["content"][0], "path", "Content/./Sounds"); } },
        { "destination absolute", [] (juce::var& m) { set (m["content"][0], "destination", "/Quillmark/x"); } },
        { "destination climbing", [] (juce::var& m) { set (m["content"][0], "destination", "Quillmark/../../x"); } },
        { "destination under another folder", [] (juce::var& m) { set (m["content"][0], "destination", "Other/x"); } },
        { "destination in other letter case", [] (juce::var& m) { set (m["content"][0], "destination", "quillmark/x"); } },
        { "destination with a colon", [] (juce::var& m) { set (m["content"][0], "destination", "Quillmark/a:b"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rule);
        // Built anew for each row, because a mutation changes the shared objects in place.
        auto manifest = qmTestManifest::valid();
        c.mutate (manifest);
        expectRefused (parseManifest (manifest));
    }
}

TEST (ReleaseManifest, AcceptsTheEdgesOfEachRange)
{
    // The accepted side of the limits: 8589934592 bytes is exactly 8 GiB, twelve bundles is the
    // usual maximum and 48 the one for the collection. The row without AAX takes two bundles,
    // since a valid manifest has its first AAX bundle at index 2. The last row gives no sku, and
    // the loop builds one.
    const struct { const char* edge; const char* sku; int bundles; Mutation mutate; } cases[] = {
        { "size of exactly 8 GiB", "music-test-synth", 4, [] (juce::var& m) { set (m, "size", (juce::int64) 8589934592LL); } },
        { "size of one byte", "music-test-synth", 4, [] (juce::var& m) { set (m, "size", 1); } },
        { "size as a whole double", "music-test-synth", 4, [] (juce::var& m) { set (m, "size", 4096.0); } },
        { "twelve bundles", "music-test-synth", 12, [] (juce::var&) {} },
        { "48 bundles of the collection", "music-fennick-lane-collection", 48, [] (juce::var&) {} },
        { "leading zeros in the version", "music-test-synth", 4, [] (juce::var& m) {
              // Version and download address must change together: an address that names another
              // version is refused, so one left at 1.2.3 would fail this row.
              set (m, "version", "01.002.000003");
              set (m, "download_url", qmTestManifest::downloadUrl ("music-test-synth", "01.002.000003")); } },
        { "empty bundle version", "music-test-synth", 4, [] (juce::var& m) { set (bundleAt (m, 0), "version", ""); } },
        { "no content", "music-test-synth", 4, [] (juce::var& m) { remove (m, "content"); } },
        { "empty content", "music-test-synth", 4, [] (juce::var& m) { set (m, "content", juce::Array<juce::var>()); } },
        { "no AAX bundle and no pace verification", "music-test-synth", 2, [] (juce::var& m) { auto q = m["qualification"]; remove (q, "pace_aax"); } },
        { "numbers read as text", "music-test-synth", 4, [] (juce::var& m) { set (bundleAt (m, 0), "identifier", 12345); } },
        { "brand destination", "music-test-synth", 4, [] (juce::var& m) { set (m["content"][0], "destination", "Brackwell Tonery/Loops"); } },
        { "empty pieces in content paths", "music-test-synth", 4, [] (juce::var& m) { set (m["content"][0], "path", "Content//Sounds/"); } },
        { "sku of 100 characters", nullptr, 4, [] (juce::var&) {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.edge);
        // 99 letters and a hyphen make 100 characters, the longest sku accepted; it also shows
        // that a hyphen may stand last.
        const juce::String sku = c.sku != nullptr ? juce::String (c.sku) : juce::String::repeatedString ("a", 99) + "-";
        // The same sku goes into the manifest and into the parse, since a product that differs
        // from it is refused.
        auto manifest = qmTestManifest::valid (sku, c.bundles);
        c.mutate (manifest);
        const auto o = parseManifest (manifest, sku);
        EXPECT_TRUE (o.accepted);
        EXPECT_EQ (o.message, "");
        EXPECT_EQ (o.release.bundles.size(), c.bundles);
    }
}

TEST (ReleaseManifest, RefusesOneBeyondEachCountAndTheSkuRule)
{
    // Counterparts to the accepted edges: 49 bundles against 48, and 101 characters against 100.
    // The other two rows show characters a sku may not hold.
    const struct { const char* edge; juce::String sku; int bundles; } cases[] = {
        { "49 bundles of the collection", "music-fennick-lane-collection", 49 },
        { "sku of 101 characters", juce::String::repeatedString ("a", 101), 4 },
        { "sku in upper case", "Music-Test", 4 },
        { "sku with an underscore", "music_test", 4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.edge);
        // The manifest names the same odd sku, so the refusal is due to the sku's form or the
        // bundle count and not to a mismatch.
        expectRefused (parseManifest (qmTestManifest::valid (c.sku, c.bundles), c.sku));
    }
}

TEST (ReleaseManifest, ReadsTheDiskImageKindOnlyForTheDaw)
{
    auto manifest = qmTestManifest::valid ("music-studio-core", 1);
    set (bundleAt (manifest, 0), "path", "AU/qmStudio.component");
    // This kind is accepted with the sku music-studio-core; the same value for music-test-synth is
    // refused above.
    set (manifest, "installer_kind", "qmstudio-complete-dmg-v1");
    set (manifest, "helper_sha256", hex ('c'));
    set (manifest, "factory_manifest_sha256", hex ('d'));

    const auto o = parseManifest (manifest, "music-studio-core");
    ASSERT_TRUE (o.accepted);
    EXPECT_EQ (o.release.installerKind, "qmstudio-complete-dmg-v1");
    EXPECT_EQ (o.release.helperSha256, hex ('c'));
    EXPECT_EQ (o.release.factoryManifestSha256, hex ('d'));

    // While the kind is set, helper_sha256 has to be a well-formed digest.
    set (manifest, "helper_sha256", "not a digest");
    expectRefused (parseManifest (manifest, "music-studio-core"));

    // Without the kind, the digests are stored as they came and not checked.
    remove (manifest, "installer_kind");
    const auto plain = parseManifest (manifest, "music-studio-core");
    ASSERT_TRUE (plain.accepted);
    EXPECT_EQ (plain.release.helperSha256, "not a digest");
}

TEST (ReleaseManifest, RefusesEnvelopesThatAreNotSignedExactly)
{
    const auto manifestText = juce::JSON::toString (qmTestManifest::valid(), true);
    const juce::MemoryBlock payload (manifestText.toRawUTF8(), manifestText.getNumBytesAsUTF8());
    const auto good = qmTestManifest::envelopeOf (payload, qmTestManifest::devKey ("delivery-key.pem"));
    // Confirms that the starting envelope opens; without this, the refusals below could come from
    // a broken key or helper.
    ASSERT_TRUE (parseEnvelope (good).accepted);

    const auto withMember = [&good] (const char* key, const juce::var& value)
    {
        // Goes through JSON text to get a separate object: a plain copy of the var would share it,
        // and set would spoil good for the later rows.
        auto copy = juce::JSON::parse (juce::JSON::toString (good));
        set (copy, key, value);
        return copy;
    };
    const auto payloadText = good["payload"].toString();
    const auto signatureText = good["signature"].toString();

    // A signature over the base64 text rather than the bytes it stands for.
    const juce::MemoryBlock base64Bytes (payloadText.toRawUTF8(), payloadText.getNumBytesAsUTF8());
    juce::MemoryBlock overText;
    ASSERT_TRUE (qmDevSign::sign (qmTestManifest::devKey ("delivery-key.pem"), base64Bytes.getData(), base64Bytes.getSize(), overText));

    // Correctly signed JSON whose root is an array, to show that a good signature does not replace
    // the check for an object.
    const auto arrayText = juce::String ("[") + manifestText + "]";
    const juce::var arrayEnvelope = qmTestManifest::envelopeOf (juce::MemoryBlock (arrayText.toRawUTF8(), arrayText.getNumBytesAsUTF8()),
                                                                qmTestManifest::devKey ("delivery-key.pem"));

    // A lenient base64 decoder would skip the blank or the line break and arrive at the signed
    // bytes again, so those rows depend on strict decoding. Putting = in place of one character
    // keeps the length the same, and cutting four characters removes one whole base64 group, which
    // leaves the signature text evenly grouped but too short.
    const struct { const char* attack; juce::var envelope; } cases[] = {
        { "signature over the base64 text", withMember ("signature", qmPlatform::encodeBase64 (overText.getData(), overText.getSize())) },
        { "signed with another key", qmTestManifest::envelopeOf (payload, qmTestManifest::devKey ("foreign-key.pem")) },
        { "blank inside the payload", withMember ("payload", payloadText.substring (0, 40) + " " + payloadText.substring (40)) },
        { "line break inside the signature", withMember ("signature", signatureText.substring (0, 64) + "\n" + signatureText.substring (64)) },
        { "padding in the middle", withMember ("payload", payloadText.substring (0, 40) + "=" + payloadText.substring (41)) },
        { "url-safe alphabet", withMember ("signature", signatureText.replaceCharacter ('+', '-').replaceCharacter ('/', '_')) },
        { "signature cut short", withMember ("signature", signatureText.substring (0, signatureText.length() - 4)) },
        { "payload not a string", withMember ("payload", 12345678) },
        { "signature missing", withMember ("signature", juce::var()) },
        { "JSON array payload", arrayEnvelope },
        { "not an object", juce::var ("payload") },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attack);
        expectRefused (parseEnvelope (c.envelope));
    }
}

TEST (ReleaseManifest, ReadsAPayloadMarkedAsUtf16)
{
    const auto text = juce::JSON::toString (qmTestManifest::valid(), true);
    for (const bool bigEndian : { false, true })
    {
        SCOPED_TRACE (bigEndian ? "UTF-16 BE" : "UTF-16 LE");
        juce::MemoryOutputStream bytes;
        // The mark is the character U+FEFF: fe ff with the high byte first, ff fe with the low
        // byte first. It is part of the payload that gets signed.
        bytes.writeByte ((char) (bigEndian ? 0xfe : 0xff));
        bytes.writeByte ((char) (bigEndian ? 0xff : 0xfe));
        // Writes one 16-bit unit per character. The cast drops higher bits, so this holds for
        // characters up to U+FFFF; one beyond would need a surrogate pair.
        for (auto p = text.toUTF16(); ! p.isEmpty(); ++p)
            bigEndian ? bytes.writeShortBigEndian ((short) *p) : bytes.writeShort ((short) *p);

        const auto o = parseEnvelope (qmTestManifest::envelopeOf (bytes.getMemoryBlock(), qmTestManifest::devKey ("delivery-key.pem")));
        EXPECT_TRUE (o.accepted);
        EXPECT_EQ (o.release.name, "Test Synth");
    }
}

TEST (ReleaseManifest, RefusesPayloadBytesThatAreNotText)
{
    const auto text = juce::JSON::toString (qmTestManifest::valid(), true);
    juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());

    juce::MemoryBlock withZero (bytes);
    // The length is given because the literal holds a zero byte, where a string function would
    // stop.
    withZero.append ("\0x", 2); // text that ends early at a zero byte would still parse

    juce::MemoryBlock invalid (bytes);
    invalid.append ("\xff\xfe", 2); // not UTF-8, and no byte-order mark at the start

    // Both blocks are signed after the extra bytes were added, so the signature is right and the
    // refusal is about the text.
    for (const auto* block : { &withZero, &invalid })
        expectRefused (parseEnvelope (qmTestManifest::envelopeOf (*block, qmTestManifest::devKey ("delivery-key.pem"))));
}

TEST (ReleaseManifest, TrustsOnlyAPlainRsaCertificate)
{
    const auto text = juce::JSON::toString (qmTestManifest::valid(), true);
    const juce::MemoryBlock payload (text.toRawUTF8(), text.getNumBytesAsUTF8());

    juce::MemoryBlock ellipticDer;
    ASSERT_TRUE (qmTestManifest::devKey ("elliptic-cert.der").loadFileAsData (ellipticDer));
    const auto ellipticCertificate = qmPlatform::encodeBase64 (ellipticDer.getData(), ellipticDer.getSize());

    // A valid ECDSA signature by the certificate's own key is still refused: the key is not RSA.
    const auto ecdsa = qmTestManifest::envelopeOf (payload, qmTestManifest::devKey ("elliptic-key.pem"));
    juce::var manifest;
    EXPECT_FALSE (qmEnvelope::open (ecdsa, ellipticCertificate, qmEnvelope::Text::utf8, manifest));
    EXPECT_TRUE (manifest.isVoid());

    // The same envelope path opens with the delivery certificate and key.
    const auto rsa = qmTestManifest::envelopeOf (payload, qmTestManifest::devKey ("delivery-key.pem"));
    EXPECT_TRUE (qmEnvelope::open (rsa, qmSettings::deliveryCertificate(), qmEnvelope::Text::utf8, manifest));
    EXPECT_EQ (manifest["product"].toString(), "music-test-synth");

    // The same certificate with one byte after it is not the certificate given.
    juce::MemoryBlock lengthened;
    // Decodes the certificate to add a byte to the DER itself, not to its base64 text. A DER
    // reader can stop at the end of the certificate and ignore what follows, so a parse that
    // succeeds does not by itself show that all bytes were used.
    ASSERT_TRUE (qmPlatform::decodeBase64Strict (qmSettings::deliveryCertificate(), lengthened));
    lengthened.append ("\0", 1);
    // The successful open above filled it, so it is emptied for the void check to mean something.
    manifest = juce::var();
    // The envelope is the one that just opened; the certificate is the one thing changed.
    EXPECT_FALSE (qmEnvelope::open (rsa, qmPlatform::encodeBase64 (lengthened.getData(), lengthened.getSize()), qmEnvelope::Text::utf8,
                                    manifest));
    EXPECT_TRUE (manifest.isVoid());
}

TEST (PathRules, SafeLeafAndSafeRelative)
{
    // A leaf is a single name; a relative path may have several. The pieces refused are exactly .
    // and .., so ... and ..b pass: a/..b/c splits into a, ..b and c. Empty pieces pass in the
    // middle or at the end, as in a//b and a/b/, but a leading slash makes the path absolute.
    // Empty text, backslash and colon are refused in both.
    const struct { const char* text; bool leaf; bool relative; } cases[] = {
        { "Plug.component", true, true },
        { "", false, false },
        { ".", false, false },
        { "..", false, false },
        { "...", true, true },
        { ".hidden", true, true },
        { "a/b", false, true },
        { "a//b", false, true },
        { "a/b/", false, true },
        { "/a", false, false },
        { "a\\b", false, false },
        { "a:b", false, false },
        { "a/./b", false, false },
        { "a/../b", false, false },
        { "a/..", false, false },
        { "../a", false, false },
        { "a/..b/c", false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (qmDelivery::safeLeaf (c.text), c.leaf);
        EXPECT_EQ (qmDelivery::safeRelative (c.text), c.relative);
    }
}
