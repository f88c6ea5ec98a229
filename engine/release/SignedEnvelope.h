#pragma once

#include <juce_core/juce_core.h>

/** Signed release envelopes: a JSON object whose "payload" is base64 of a JSON manifest and whose
    "signature" is base64 of an RSA PKCS#1 v1.5 SHA-256 signature over the decoded payload bytes.
    Both the catalog releases and the flagship release arrive this way. */
namespace qmEnvelope
{
/** How the payload bytes are read as text. */
enum class Text
{
    utf8,               ///< always UTF-8
    utf8OrMarkedUtf16   ///< UTF-8, unless a UTF-16 byte-order mark selects UTF-16
};

/** Checks the envelope against the certificate (base64 of DER) and returns the manifest object
    it carries. False when either member is not strict base64, the certificate is unusable, the
    signature does not verify over the payload bytes, or the payload is not a JSON object.
    `manifest` is set only on success. Pure; any thread. */
bool open (const juce::var& envelope, const juce::String& certificateBase64, Text text, juce::var& manifest);

/** The payload bytes read as text: strict UTF-8, or UTF-16 when `text` allows it and a
    byte-order mark says so. False for bytes that are not valid text. */
bool payloadText (const juce::MemoryBlock& payload, Text text, juce::String& result);
} // namespace qmEnvelope
