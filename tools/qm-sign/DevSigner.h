#pragma once

#include <juce_core/juce_core.h>

/** Signing with a development key, for the stand-in services, the tools and the tests.
    Never part of the application. */
namespace qmDevSign
{
/** RSA PKCS#1 v1.5 with SHA-256 over the bytes, with the PEM private key in `keyFile`.
    False when the key cannot be read or signing fails. */
bool sign (const juce::File& keyFile, const void* data, size_t size, juce::MemoryBlock& signature);

/** The signed envelope {"payload": base64 of the bytes, "signature": base64 of their signature},
    as one line of JSON. Empty when signing fails. */
juce::String envelope (const juce::File& keyFile, const juce::MemoryBlock& payload);

/** The delivery key of a development build. */
juce::File deliveryKey();
} // namespace qmDevSign
