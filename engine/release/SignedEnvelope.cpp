/*
 * Opens a signed envelope in a fixed order: both members and the certificate are decoded from
 * base64, the signature is checked over the raw payload bytes, and after that the bytes become
 * text and then JSON. Each step returns false on failure, and the manifest is assigned at the very
 * end.
 */
#include "SignedEnvelope.h"

#include <platform/Base64.h>
#include <platform/Json.h>
#include <platform/SignatureCheck.h>

namespace qmEnvelope
{
namespace
{
    bool utf16Marked (const juce::uint8* bytes, size_t size)
    {
        return size >= 2 && ((bytes[0] == 0xff && bytes[1] == 0xfe) || (bytes[0] == 0xfe && bytes[1] == 0xff));
    }
} // namespace

bool payloadText (const juce::MemoryBlock& payload, Text text, juce::String& result)
{
    const auto* bytes = static_cast<const juce::uint8*> (payload.getData());
    const auto size = payload.getSize();

    // The mark can be tested first without misreading UTF-8, because the bytes 0xff and 0xfe do
    // not occur in valid UTF-8.
    if (text == Text::utf8OrMarkedUtf16 && utf16Marked (bytes, size))
    {
        // UTF-16 units are two bytes each, so an odd count means a cut-off payload.
        if (size % 2 != 0)
            return false;
        result = juce::String::createStringFromData (bytes, (int) size);
        return true;
    }

    const auto* chars = reinterpret_cast<const char*> (bytes);
    if (! juce::CharPointer_UTF8::isValidString (chars, (int) size))
        return false;

    // An embedded zero byte would silently cut the text short.
    for (size_t i = 0; i < size; ++i)
        if (bytes[i] == 0)
            return false;

    result = juce::String::fromUTF8 (chars, (int) size);
    return true;
}

bool open (const juce::var& envelope, const juce::String& certificateBase64, Text text, juce::var& manifest)
{
    const auto& payloadValue = envelope.getProperty ("payload", {});
    const auto& signatureValue = envelope.getProperty ("signature", {});
    // Both members must really be strings, since toString() would also turn a number into text.
    if (! envelope.isObject() || ! payloadValue.isString() || ! signatureValue.isString())
        return false;

    juce::MemoryBlock payload, signature, certificate;
    if (! qmPlatform::decodeBase64Strict (payloadValue.toString(), payload)
        || ! qmPlatform::decodeBase64Strict (signatureValue.toString(), signature)
        || ! qmPlatform::decodeBase64Strict (certificateBase64, certificate))
        return false;

    // Keep this ahead of payloadText() and parseJson(), so that neither works on bytes the
    // signature does not cover.
    if (! qmPlatform::verifyRsaSha256 (certificate, payload.getData(), payload.getSize(), signature))
        return false;

    juce::String json;
    if (! payloadText (payload, text, json))
        return false;

    juce::var parsed;
    if (! qmPlatform::parseJson (json, parsed).wasOk() || ! parsed.isObject())
        return false;

    manifest = parsed;
    return true;
}
} // namespace qmEnvelope
