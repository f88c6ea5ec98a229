#pragma once

#include <juce_core/juce_core.h>

namespace qmPlatform
{
/** True when `signature` is an RSA PKCS#1 v1.5 signature with SHA-256 over exactly `size`
    bytes at `data`, made by the key of the X.509 certificate `certificateDer` (DER).
    The certificate is only a key container: no chain, dates or trust are evaluated.
    A certificate that does not parse completely, or whose key is not plain RSA, fails.
    Pure; any thread. */
bool verifyRsaSha256 (const juce::MemoryBlock& certificateDer,
                      const void* data, size_t size,
                      const juce::MemoryBlock& signature);
} // namespace qmPlatform
