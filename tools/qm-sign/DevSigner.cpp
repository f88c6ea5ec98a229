/*
 * Signs bytes with a PEM private key through OpenSSL and wraps them, with their signature, in one
 * line of JSON. envelope() relies on sign() and turns its failure into an empty string, which
 * callers must test for. Smart pointers release the file, key and context on each way out.
 */
#include "DevSigner.h"

#include <platform/Base64.h>
#include <qmBuildSettings.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>

namespace qmDevSign
{
namespace
{
    struct FreeKey { void operator() (EVP_PKEY* k) const { EVP_PKEY_free (k); } };
    struct FreeContext { void operator() (EVP_MD_CTX* c) const { EVP_MD_CTX_free (c); } };
    struct CloseFile { void operator() (FILE* f) const { std::fclose (f); } };
} // namespace

bool sign (const juce::File& keyFile, const void* data, size_t size, juce::MemoryBlock& signature)
{
    std::unique_ptr<FILE, CloseFile> file (std::fopen (keyFile.getFullPathName().toRawUTF8(), "rb"));
    if (file == nullptr)
        return false;

    // With no callback given, OpenSSL asks for the passphrase on the terminal if the key is
    // encrypted.
    std::unique_ptr<EVP_PKEY, FreeKey> key (PEM_read_PrivateKey (file.get(), nullptr, nullptr, nullptr));
    std::unique_ptr<EVP_MD_CTX, FreeContext> context (EVP_MD_CTX_new());
    size_t length = 0;

    // The last call has no output buffer and just asks for the largest signature length. No
    // padding is set, so an RSA key gets OpenSSL's default, PKCS#1 v1.5.
    bool ok = key != nullptr && context != nullptr
           && EVP_DigestSignInit (context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1
           && EVP_DigestSign (context.get(), nullptr, &length, static_cast<const unsigned char*> (data), size) == 1;
    if (ok)
    {
        signature.setSize (length);
        ok = EVP_DigestSign (context.get(), static_cast<unsigned char*> (signature.getData()), &length,
                             static_cast<const unsigned char*> (data), size) == 1;
        // The second call stores the real length, which may be below the size asked for.
        signature.setSize (length);
    }
    // Empties the thread's error queue, so a failure here is not mistaken for one of a later
    // OpenSSL call.
    ERR_clear_error();
    return ok;
}

juce::String envelope (const juce::File& keyFile, const juce::MemoryBlock& payload)
{
    juce::MemoryBlock signature;
    if (! sign (keyFile, payload.getData(), payload.getSize(), signature))
        return {};

    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("payload", qmPlatform::encodeBase64 (payload.getData(), payload.getSize()));
    object->setProperty ("signature", qmPlatform::encodeBase64 (signature.getData(), signature.getSize()));
    return juce::JSON::toString (juce::var (object.release()), true);
}

juce::File deliveryKey()
{
    return juce::File (qmBuild::devKeyFolder).getChildFile ("delivery-key.pem");
}
} // namespace qmDevSign
