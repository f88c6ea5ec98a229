#include "FileDigest.h"

#include "UniqueFd.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qmPlatform
{
namespace
{
    struct FreeContext { void operator() (EVP_MD_CTX* c) const { EVP_MD_CTX_free (c); } };

    // Large reads keep the system-call cost far below the hashing cost.
    constexpr size_t readSize = 262144;
} // namespace

juce::String sha256OfFile (const juce::File& file, const std::function<bool()>& cancelled)
{
    if (file == juce::File())
        return {};

    UniqueFd fd (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (! fd.valid() || ::fstat (fd.get(), &info) != 0 || ! S_ISREG (info.st_mode))
        return {};

    std::unique_ptr<EVP_MD_CTX, FreeContext> context (EVP_MD_CTX_new());
    if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
        return {};

    const auto expected = (juce::uint64) info.st_size;
    juce::uint64 total = 0;
    std::vector<unsigned char> buffer (readSize);

    for (;;)
    {
        if (cancelled && cancelled())
            return {};
        const auto n = ::read (fd.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {};
        if (n == 0)
            break;
        total += (juce::uint64) n;
        // A file that grows while it is read has no digest; stop instead of reading on.
        if (total > expected || EVP_DigestUpdate (context.get(), buffer.data(), (size_t) n) != 1)
            return {};
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (total != expected || EVP_DigestFinal_ex (context.get(), digest, &length) != 1 || length != 32)
        return {};

    return juce::String::toHexString (digest, (int) length, 0);
}
//==============================================================================
struct Sha256::Context
{
    std::unique_ptr<EVP_MD_CTX, FreeContext> state { EVP_MD_CTX_new() };
    bool usable = false;
};

Sha256::Sha256() : context (std::make_unique<Context>()) { restart(); }

Sha256::~Sha256() = default;

void Sha256::restart()
{
    context->usable = context->state != nullptr && EVP_DigestInit_ex (context->state.get(), EVP_sha256(), nullptr) == 1;
}

void Sha256::add (const void* data, size_t size)
{
    context->usable = context->usable && EVP_DigestUpdate (context->state.get(), data, size) == 1;
}

juce::String Sha256::digest() const
{
    // The digest is taken from a copy, so the running state stays as it is.
    std::unique_ptr<EVP_MD_CTX, FreeContext> copy (EVP_MD_CTX_new());
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (! context->usable || copy == nullptr || EVP_MD_CTX_copy_ex (copy.get(), context->state.get()) != 1
        || EVP_DigestFinal_ex (copy.get(), bytes, &length) != 1 || length != 32)
        return {};
    return juce::String::toHexString (bytes, (int) length, 0);
}
} // namespace qmPlatform
