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
#include <time.h>
#include <unistd.h>
#include <vector>

namespace qmPlatform
{
namespace
{
    struct FreeContext { void operator() (EVP_MD_CTX* c) const { EVP_MD_CTX_free (c); } };

    // Large reads keep the system-call cost far below the hashing cost; 1 MiB still fits the
    // processor's cache between the read and the hash.
    constexpr size_t readSize = 1024 * 1024;

    // Entries kept before the memory of digests starts over: far more executables than a computer
    // holds of the maker's, so that only a run that hashes everything it meets fills it.
    constexpr size_t mostRemembered = 65536;

    juce::int64 nanoseconds (const struct timespec& t) { return (juce::int64) t.tv_sec * 1000000000 + t.tv_nsec; }

    // Reads a file from its start into two buffers in turn, on a thread of its own, so that the
    // next part is read while the caller hashes the last one: the kernel's copy of the bytes
    // costs no time of the hash. Reads on the caller's thread when the file fits one buffer or
    // no thread can be started.
    class ReadAhead
    {
    public:
        ReadAhead (int descriptor, juce::uint64 size) : fd (descriptor)
        {
            if (size > readSize)
            {
                try
                {
                    slots[0].bytes.malloc (readSize);
                    slots[1].bytes.malloc (readSize);
                    worker = std::thread ([this] { run(); });
                    return;
                }
                catch (const std::system_error&)
                {
                }
            }
            // One byte more than the file holds shows a file that grew in a single read.
            slots[0].capacity = (size_t) juce::jmin ((juce::uint64) readSize, size + 1);
            slots[0].bytes.malloc (slots[0].capacity);
        }

        // Stops at once but for a read under way (one buffer at most).
        ~ReadAhead()
        {
            if (! worker.joinable())
                return;
            {
                const std::lock_guard<std::mutex> held (lock);
                stopping = true;
            }
            changed.notify_all();
            worker.join();
        }

        // The next part of the file: its size (0 at the end, -1 when a read failed), its bytes
        // in `data` until the next call.
        ssize_t next (const unsigned char*& data)
        {
            if (! worker.joinable())
            {
                data = slots[0].bytes.get();
                return readInto (slots[0]);
            }
            std::unique_lock<std::mutex> held (lock);
            if (holding)
            {
                slots[taken].full = false;  // hashed: the reader may fill it again
                changed.notify_all();
            }
            taken = holding ? 1 - taken : 0;
            holding = true;
            changed.wait (held, [this] { return slots[taken].full; });
            data = slots[taken].bytes.get();
            return slots[taken].size;
        }

    private:
        struct Slot
        {
            juce::HeapBlock<unsigned char> bytes;  // left as allocated: every byte is read into first
            size_t capacity = readSize;
            ssize_t size = 0;
            bool full = false;
        };

        ssize_t readInto (Slot& slot)
        {
            ssize_t n;
            do
                n = ::read (fd, slot.bytes.get(), slot.capacity);
            while (n < 0 && errno == EINTR);
            return n;
        }

        void run()
        {
            for (int i = 0;; i = 1 - i)
            {
                {
                    std::unique_lock<std::mutex> held (lock);
                    changed.wait (held, [this, i] { return stopping || ! slots[i].full; });
                    if (stopping)
                        return;
                }
                const auto n = readInto (slots[i]);
                {
                    const std::lock_guard<std::mutex> held (lock);
                    slots[i].size = n;
                    slots[i].full = true;
                }
                changed.notify_all();
                if (n <= 0)
                    return;
            }
        }

        const int fd;
        Slot slots[2];
        std::mutex lock;
        std::condition_variable changed;
        bool stopping = false;
        bool holding = false;  // the caller holds slots[taken]
        int taken = 0;
        std::thread worker;
    };

    // The digest of the open regular file `fd` of `expected` bytes, read from its start.
    juce::String hashOpenFile (int fd, juce::uint64 expected, const std::function<bool()>& cancelled)
    {
        std::unique_ptr<EVP_MD_CTX, FreeContext> context (EVP_MD_CTX_new());
        if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
            return {};

        // Read-ahead for a file read once from start to end; advice only, so its answer is ignored.
        ::posix_fadvise (fd, 0, 0, POSIX_FADV_SEQUENTIAL);

        juce::uint64 total = 0;
        ReadAhead reader (fd, expected);

        for (;;)
        {
            if (cancelled && cancelled())
                return {};
            const unsigned char* data = nullptr;
            const auto n = reader.next (data);
            if (n < 0)
                return {};
            if (n == 0)
                break;
            total += (juce::uint64) n;
            // A file that grows while it is read has no digest; stop instead of reading on.
            if (total > expected || EVP_DigestUpdate (context.get(), data, (size_t) n) != 1)
                return {};
        }

        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (total != expected || EVP_DigestFinal_ex (context.get(), digest, &length) != 1 || length != 32)
            return {};

        return juce::String::toHexString (digest, (int) length, 0);
    }

    UniqueFd openForDigest (const juce::File& file)
    {
        if (file == juce::File())
            return UniqueFd();
        return UniqueFd (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }
} // namespace

juce::String sha256OfFile (const juce::File& file, const std::function<bool()>& cancelled)
{
    const auto fd = openForDigest (file);
    struct stat info {};
    if (! fd.valid() || ::fstat (fd.get(), &info) != 0 || ! S_ISREG (info.st_mode))
        return {};
    return hashOpenFile (fd.get(), (juce::uint64) info.st_size, cancelled);
}
//==============================================================================
bool DigestCache::Key::operator== (const Key& other) const
{
    return device == other.device && inode == other.inode && size == other.size && modified == other.modified
        && changed == other.changed;
}

DigestCache::DigestCache() = default;
DigestCache::DigestCache (std::function<void (Key&)> rewrite) : stamps (std::move (rewrite)) {}
DigestCache::~DigestCache() = default;

juce::String DigestCache::sha256 (const juce::File& file, const std::function<bool()>& cancelled)
{
    const auto keyOf = [this] (const struct stat& info)
    {
        Key key { (juce::uint64) info.st_dev, (juce::uint64) info.st_ino, (juce::int64) info.st_size,
                  nanoseconds (info.st_mtim), nanoseconds (info.st_ctim) };
        if (stamps)
            stamps (key);
        return key;
    };
    const auto path = file.getFullPathName().toStdString();

    struct stat before {};
    if (file != juce::File() && ::stat (path.c_str(), &before) == 0 && S_ISREG (before.st_mode))
    {
        const std::lock_guard<std::mutex> held (lock);
        const auto found = entries.find (path);
        if (found != entries.end() && found->second.key == keyOf (before))
            return found->second.digest;
    }

    // The clock the file system stamps change times with, read before the file is.
    struct timespec started {};
    ::clock_gettime (CLOCK_REALTIME_COARSE, &started);

    const auto fd = openForDigest (file);
    struct stat opened {}, after {};
    if (! fd.valid() || ::fstat (fd.get(), &opened) != 0 || ! S_ISREG (opened.st_mode))
        return {};
    const auto key = keyOf (opened);
    const auto digest = hashOpenFile (fd.get(), (juce::uint64) opened.st_size, cancelled);

    const std::lock_guard<std::mutex> held (lock);
    if (digest.isEmpty() || ::fstat (fd.get(), &after) != 0 || ! (keyOf (after) == key)
        || key.changed >= nanoseconds (started))
    {
        entries.erase (path);
        return digest;
    }
    if (entries.size() >= mostRemembered)
        entries.clear();
    entries[path] = { key, digest };
    return digest;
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
