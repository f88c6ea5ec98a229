#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qmPlatform
{
/** SHA-256 of a regular file as 64 lower-case hexadecimal digits, or empty when the file is not a
    regular file (FIFOs and devices never block the caller), cannot be read, or does not hold
    exactly as many bytes as its size said when it was opened. Reads 1 MiB at a time with sequential
    read-ahead advice, hashes each read in place, and never holds the whole file. `cancelled`, when
    set, is asked before each read; once it answers true the result is empty. Any thread. */
juce::String sha256OfFile (const juce::File& file, const std::function<bool()>& cancelled = {});

/** Digests of files for the readers that only show what is installed (the status of the account's
    products, the plug-in library): an executable whose key (device, inode, size, modification and
    change time to the nanosecond) has not changed since it was hashed here is not read again. Checks
    that decide what to install or replace never use one: they read every time. */
class DigestCache
{
public:
    /** What the cache compares of a file: its stat, links followed. */
    struct Key
    {
        juce::uint64 device = 0, inode = 0;
        juce::int64 size = 0, modified = 0, changed = 0;  // times in nanoseconds
        bool operator== (const Key& other) const;
    };

    DigestCache();

    /** For tests, which cannot set a file's change time: every key the cache takes of a file
        (before looking it up, when it opens the file and after it has read it) is handed to
        `stamps`, which may rewrite it. */
    explicit DigestCache (std::function<void (Key&)> stamps);

    ~DigestCache();

    /** As sha256OfFile(), answered from memory while the file's key (links followed) equals the key
        it had when it was hashed here; any change to the key reads it again. A digest is kept only
        when the key was the same before and after the read and the change time lies before the
        read began, on the clock the file system stamps with: a write within the same tick of that
        clock would leave the key as it was. Any thread; the file is read outside the lock, so
        several threads may hash at once. */
    juce::String sha256 (const juce::File& file, const std::function<bool()>& cancelled = {});

private:
    struct Entry
    {
        Key key;
        juce::String digest;
    };

    std::function<void (Key&)> stamps;
    std::mutex lock;
    std::map<std::string, Entry> entries;  // by full path

    JUCE_DECLARE_NON_COPYABLE (DigestCache)
};

/** SHA-256 of bytes handed over piece by piece as they pass, so that data need not be read again
    to be checked (a download is hashed while it is written). One thread at a time. */
class Sha256
{
public:
    Sha256();
    ~Sha256();

    /** Forgets every byte added so far. */
    void restart();

    /** Adds the next bytes. */
    void add (const void* data, size_t size);

    /** The digest of every byte added since construction or the last restart(), as 64 lower-case
        hexadecimal digits; empty when hashing failed. Adding may go on afterwards. */
    juce::String digest() const;

private:
    struct Context;
    std::unique_ptr<Context> context;

    JUCE_DECLARE_NON_COPYABLE (Sha256)
};

/** Sha256 on a thread of its own: add() hands a copy of the bytes over and returns, so that
    hashing runs beside the work that produces them (a download receives and writes while the
    bytes before are hashed). At most 8 MiB wait to be hashed; add() waits while more would.
    Hashes on the calling thread when no thread can be started. One caller thread at a time. */
class BackgroundSha256
{
public:
    BackgroundSha256();
    ~BackgroundSha256();

    /** Forgets every byte added so far. */
    void restart();

    /** Adds the next bytes. */
    void add (const void* data, size_t size);

    /** Waits until every byte added so far is hashed, then answers as Sha256::digest(). */
    juce::String digest();

private:
    struct State;
    std::unique_ptr<State> state;

    JUCE_DECLARE_NON_COPYABLE (BackgroundSha256)
};
} // namespace qmPlatform
