#include "FileDigest.h"

#include "UniqueFd.h"

#include <openssl/evp.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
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
//==============================================================================
struct BackgroundSha256::State
{
    // A piece of bytes to hash, or the order to start over.
    struct Piece
    {
        std::vector<char> bytes;
        bool restart = false;
    };

    static constexpr size_t mostWaiting = 8 * 1024 * 1024;  // bounds the memory a slow hash holds

    Sha256 sha;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Piece> waiting;
    std::vector<std::vector<char>> spare;  // emptied pieces, reused
    size_t waitingBytes = 0;
    bool hashing = false;                  // the worker holds a piece
    bool stopping = false;
    std::thread worker;

    void run()
    {
        std::unique_lock<std::mutex> held (lock);
        for (;;)
        {
            changed.wait (held, [this] { return stopping || ! waiting.empty(); });
            if (waiting.empty())
                return;
            auto piece = std::move (waiting.front());
            waiting.pop_front();
            hashing = true;
            held.unlock();

            if (piece.restart)
                sha.restart();
            else
                sha.add (piece.bytes.data(), piece.bytes.size());

            held.lock();
            hashing = false;
            waitingBytes -= piece.bytes.size();
            if (! piece.restart)
                spare.push_back (std::move (piece.bytes));
            changed.notify_all();
        }
    }

    void hand (Piece piece)
    {
        const std::lock_guard<std::mutex> held (lock);
        waitingBytes += piece.bytes.size();
        waiting.push_back (std::move (piece));
        changed.notify_all();
    }
};

BackgroundSha256::BackgroundSha256() : state (std::make_unique<State>())
{
    try
    {
        state->worker = std::thread ([this] { state->run(); });
    }
    catch (const std::system_error&)
    {
        // No thread: add() hashes on the caller's.
    }
}

BackgroundSha256::~BackgroundSha256()
{
    if (! state->worker.joinable())
        return;
    {
        const std::lock_guard<std::mutex> held (state->lock);
        state->stopping = true;  // what waits is hashed first: at most 8 MiB
    }
    state->changed.notify_all();
    state->worker.join();
}

void BackgroundSha256::restart()
{
    if (! state->worker.joinable())
        return state->sha.restart();
    State::Piece piece;
    piece.restart = true;
    state->hand (std::move (piece));
}

void BackgroundSha256::add (const void* data, size_t size)
{
    if (! state->worker.joinable())
        return state->sha.add (data, size);

    std::vector<char> bytes;
    {
        std::unique_lock<std::mutex> held (state->lock);
        state->changed.wait (held, [this, size] { return state->waitingBytes == 0 || state->waitingBytes + size <= State::mostWaiting; });
        if (! state->spare.empty())
        {
            bytes = std::move (state->spare.back());
            state->spare.pop_back();
        }
    }
    const auto* from = static_cast<const char*> (data);
    bytes.assign (from, from + size);
    State::Piece piece;
    piece.bytes = std::move (bytes);
    state->hand (std::move (piece));
}

juce::String BackgroundSha256::digest()
{
    std::unique_lock<std::mutex> held (state->lock);
    state->changed.wait (held, [this] { return ! state->worker.joinable() || (state->waiting.empty() && ! state->hashing); });
    return state->sha.digest();
}
} // namespace qmPlatform
