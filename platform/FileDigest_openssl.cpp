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
} // namespace qmPlatform
