/*
 * Checks a SHA-256 RSA signature with the public key taken out of a DER certificate, using
 * OpenSSL. The result starts as false and turns true just when parsing, key type, padding and the
 * signature itself all pass.
 */
#include "SignatureCheck.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

namespace qmPlatform
{
namespace
{
    struct FreeX509 { void operator() (X509* x) const { X509_free (x); } };
    struct FreeMdContext { void operator() (EVP_MD_CTX* c) const { EVP_MD_CTX_free (c); } };
} // namespace

bool verifyRsaSha256 (const juce::MemoryBlock& certificateDer,
                      const void* data, size_t size,
                      const juce::MemoryBlock& signature)
{
    // Empty data is allowed, even with a null pointer, as long as its size is 0.
    if (certificateDer.isEmpty() || signature.isEmpty() || (data == nullptr && size > 0))
        return false;

    auto* der = static_cast<const unsigned char*> (certificateDer.getData());
    const auto* const end = der + certificateDer.getSize();
    // d2i_X509 moves `der` past what it parsed. For a 900-byte certificate in a 901-byte block it
    // stops one byte before `end`, and the check below fails.
    std::unique_ptr<X509, FreeX509> certificate (d2i_X509 (nullptr, &der, (long) certificateDer.getSize()));

    bool verified = false;

    // Trailing bytes after the certificate mean it is not the certificate we were given.
    if (certificate != nullptr && der == end)
    {
        // The key is borrowed from the certificate and must not be freed. RSA-PSS keys have
        // another id and are refused.
        if (auto* key = X509_get0_pubkey (certificate.get()); key != nullptr && EVP_PKEY_get_base_id (key) == EVP_PKEY_RSA)
        {
            std::unique_ptr<EVP_MD_CTX, FreeMdContext> context (EVP_MD_CTX_new());
            EVP_PKEY_CTX* keyContext = nullptr;

            // OpenSSL can return negative values on errors, so each result is compared with 1
            // rather than tested for truth. `keyContext` belongs to `context`.
            verified = context != nullptr
                    && EVP_DigestVerifyInit (context.get(), &keyContext, EVP_sha256(), nullptr, key) == 1
                    && EVP_PKEY_CTX_set_rsa_padding (keyContext, RSA_PKCS1_PADDING) == 1
                    && EVP_DigestVerify (context.get(),
                                         static_cast<const unsigned char*> (signature.getData()), signature.getSize(),
                                         static_cast<const unsigned char*> (data), size) == 1;
        }
    }

    // Leave nothing in this thread's error queue for unrelated OpenSSL users.
    ERR_clear_error();
    return verified;
}
} // namespace qmPlatform
