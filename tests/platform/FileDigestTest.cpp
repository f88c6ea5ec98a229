/*
 * Checks SHA-256 digests of files and of bytes added in pieces, and the cache that remembers a
 * file's digest under a key of device, inode, size and two times. Plain digests are compared with
 * fixed values. The cache tests first work with real files and count the bytes read to tell a
 * remembered answer from a fresh one. Later ones hand the cache stamps of their own and change the
 * file behind them, so that the digest returned shows which bytes it came from.
 */
#include <support/FileStamps.h>
#include <support/TempHome.h>

#include <platform/FileDigest.h>

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace
{
using FileDigest = TempHome;
}

TEST_F (FileDigest, HashesRegularFilesAndNothingElse)
{
    const auto abc = home.getChildFile ("abc");
    writeFile (abc, "abc");
    const auto empty = home.getChildFile ("empty");
    writeFile (empty, "");
    const auto big = home.getChildFile ("big");
    ASSERT_TRUE (big.replaceWithData (juce::MemoryBlock (3000000, true).getData(), 3000000));

    const auto fifo = home.getChildFile ("fifo");
    // Nobody writes to this pipe, so a plain blocking open for reading would hang; the call has to
    // return without a digest.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto endless = home.getChildFile ("endless");
    // A link is judged by what it leads to: this one ends at a device that never runs out of bytes
    // and gets no digest, while the link to a regular file below gets that file's digest.
    writeLink (endless, "/dev/zero");
    const auto toFile = home.getChildFile ("to-abc");
    writeLink (toFile, abc.getFullPathName());

    const struct { juce::File file; const char* digest; } cases[] = {
        { abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        // Spans several reads, made ahead on a thread of their own: three million zero bytes.
        { big, "35bce4eae54ec8e6cc2868baa8d157914d6ae2858811b4cc0c078c94460fa26f" },
        { toFile, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { fifo, "" },
        { endless, "" },
        { home, "" },
        { home.getChildFile ("missing"), "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        EXPECT_EQ (qmPlatform::sha256OfFile (c.file), c.digest);
    }
}

TEST_F (FileDigest, GivesNoDigestOnceCancelled)
{
    const auto big = home.getChildFile ("big");
    ASSERT_TRUE (big.replaceWithData (juce::MemoryBlock (3000000, true).getData(), 3000000));

    // Cancelled after the first of three reads, and before any read.
    int asked = 0;
    // The first question is answered 1 > 1, so no, and the second 2 > 1, so yes. A count of
    // exactly 2 shows that nothing is asked again after the yes.
    EXPECT_EQ (qmPlatform::sha256OfFile (big, [&] { return ++asked > 1; }), "");
    EXPECT_EQ (asked, 2);
    EXPECT_EQ (qmPlatform::sha256OfFile (big, [] { return true; }), "");
    EXPECT_EQ (qmPlatform::sha256OfFile (big, [] { return false; }),
               "35bce4eae54ec8e6cc2868baa8d157914d6ae2858811b4cc0c078c94460fa26f");
}

namespace
{
// The same steps for the digest taken on the caller's thread and the one taken on a thread of its own.
template <typename Digest>
void hashesBytesHandedOverPieceByPiece()
{
    Digest digest;
    digest.add ("a", 1);
    digest.add ("bc", 2);
    EXPECT_EQ (digest.digest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Adding goes on after a digest.
    digest.add ("d", 1);
    // The digest of "abcd", not of "d" alone: taking a digest must leave the bytes added so far in
    // place.
    EXPECT_EQ (digest.digest(), "88d4266fd4e6338d13b845fcf289579d209c897823b9217da3e161936f031589");

    // Started over, then more than the background digest lets wait: ten million zero bytes.
    digest.restart();
    const std::vector<char> zeros (100000, 0);
    for (int i = 0; i < 100; ++i)
        digest.add (zeros.data(), zeros.size());
    EXPECT_EQ (digest.digest(), "f5e02aa71e67f41d79023a128ca35bad86cf7b6656967bfe0884b3a3c4325eaf");

    digest.restart();
    // The digest of no bytes at all, the same as for the empty file above, so restarting has
    // dropped the ten million zeros.
    EXPECT_EQ (digest.digest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}
} // namespace

TEST_F (FileDigest, HashesBytesHandedOverPieceByPiece)
{
    {
        SCOPED_TRACE ("on the caller's thread");
        hashesBytesHandedOverPieceByPiece<qmPlatform::Sha256>();
    }
    {
        SCOPED_TRACE ("on a thread of its own");
        hashesBytesHandedOverPieceByPiece<qmPlatform::BackgroundSha256>();
    }
}

namespace
{
// A mebibyte of a repeated byte: enough that reading it shows beside every other read, and read
// on the caller's thread, whose reads are counted.
void writeMebibyte (const juce::File& file, char byte)
{
    juce::MemoryBlock bytes (1024 * 1024, false);
    std::memset (bytes.getData(), byte, bytes.getSize());
    ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
}

// Replaces the file by another of the same size and times: another inode.
void replaceKeepingSizeAndTimes (const juce::File& file)
{
    const auto other = file.getSiblingFile ("other");
    writeMebibyte (other, 'b');
    struct stat before {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &before), 0);
    // In the order utimensat expects, access time before modification time.
    const struct timespec times[] = { before.st_atim, before.st_mtim };
    ASSERT_EQ (::utimensat (AT_FDCWD, other.getFullPathName().toRawUTF8(), times, 0), 0);
    ASSERT_TRUE (other.moveFileTo (file));
}
} // namespace

TEST_F (FileDigest, RemembersADigestUntilTheFilesKeyChanges)
{
    const struct { const char* name; void (*change) (const juce::File&); } cases[] = {
        { "rewritten in place, size and times kept", qmTestStamps::changeKeepingSizeAndTimes },
        { "replaced by a file of the same size and times", replaceKeepingSizeAndTimes },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = home.getChildFile ("executable");
        writeMebibyte (file, 'a');
        // A digest read in the same tick as the file's stamps is not remembered, as a later test
        // shows. Without this wait the second call could read the file again and the count below
        // would fail.
        qmTestStamps::waitUntilStampedInThePast (file);
        qmPlatform::DigestCache cache;
        const auto first = cache.sha256 (file);
        EXPECT_EQ (first, qmPlatform::sha256OfFile (file));

        // Unchanged: answered without reading the file.
        auto read = qmTestStamps::bytesRead();
        EXPECT_EQ (cache.sha256 (file), first);
        EXPECT_LT (qmTestStamps::bytesRead() - read, file.getSize());

        c.change (file);
        // Counted afresh after the change, so that reads made by the change itself are not taken
        // for the cache's.
        read = qmTestStamps::bytesRead();
        const auto changed = cache.sha256 (file);
        EXPECT_GE (qmTestStamps::bytesRead() - read, file.getSize());
        EXPECT_NE (changed, first);
        EXPECT_EQ (changed, qmPlatform::sha256OfFile (file));
    }
}

namespace
{
// Works from memory alone, so the expected digest depends neither on the file nor on the cache
// under test.
juce::String digestOf (char byte)
{
    juce::MemoryBlock bytes (1024 * 1024, false);
    std::memset (bytes.getData(), byte, bytes.getSize());
    qmPlatform::Sha256 sha;
    sha.add (bytes.getData(), bytes.getSize());
    return sha.digest();
}

// The coarse clock moves on once per tick, so calls within one tick give the same value. The
// result is in nanoseconds: 2 s and 5 ns make 2000000005. The seconds are widened before the
// multiplication, which would overflow 32 bits.
juce::int64 coarseNow()
{
    struct timespec now {};
    ::clock_gettime (CLOCK_REALTIME_COARSE, &now);
    return (juce::int64) now.tv_sec * 1000000000 + now.tv_nsec;
}
} // namespace

// A file's change time cannot be set, so each field of the key is changed alone through stamps
// the test gives the cache; the file's bytes change behind them.
TEST_F (FileDigest, ReadsAgainWhenAnyFieldOfTheKeyChanges)
{
    using Key = qmPlatform::DigestCache::Key;
    // Five cases move a single field by one. The last moves all but the change time, so an equal
    // change time alone must not count as a match.
    const struct { const char* name; void (*change) (Key&); } cases[] = {
        { "device", [] (Key& k) { ++k.device; } },
        { "inode", [] (Key& k) { ++k.inode; } },
        { "size", [] (Key& k) { ++k.size; } },
        { "modification time", [] (Key& k) { ++k.modified; } },
        { "change time", [] (Key& k) { ++k.changed; } },
        { "device, inode, size and modification time", [] (Key& k) { ++k.device; ++k.inode; ++k.size; ++k.modified; } },
    };
    const auto file = home.getChildFile ("executable");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeMebibyte (file, 'a');
        Key stamps { 5, 7, 1024 * 1024, 1000000000, 1000000000 };  // stamped long ago
        // The stamps are captured by reference, so a change made to them below is what the cache
        // sees at its next look. It replaces the whole key, and the file's real stamps play no
        // part.
        qmPlatform::DigestCache cache ([&stamps] (Key& key) { key = stamps; });
        EXPECT_EQ (cache.sha256 (file), digestOf ('a'));

        // The file now differs while its key does not: getting the old digest proves that the
        // answer came from memory.
        writeMebibyte (file, 'b');
        EXPECT_EQ (cache.sha256 (file), digestOf ('a')) << "the same key: remembered";
        c.change (stamps);
        EXPECT_EQ (cache.sha256 (file), digestOf ('b'));
    }
}

TEST_F (FileDigest, ForgetsADigestWhoseFileMayHaveChangedUnseen)
{
    using Key = qmPlatform::DigestCache::Key;
    const auto file = home.getChildFile ("executable");

    {
        SCOPED_TRACE ("changed within the tick the read began in");
        writeMebibyte (file, 'a');
        juce::int64 tick = 0;
        qmPlatform::DigestCache cache ([&tick] (Key& key)
        {
            // Set once, at the first look, and kept: the stamps then equal the time the read
            // began, and every later look gives the same key.
            if (tick == 0)
                tick = coarseNow();
            key = { 5, 7, 1024 * 1024, tick, tick };
        });
        EXPECT_EQ (cache.sha256 (file), digestOf ('a'));
        writeMebibyte (file, 'b');  // in the same tick: the key stays
        // The key is equal in both calls, so this digest can come out only if the first one was
        // not kept.
        EXPECT_EQ (cache.sha256 (file), digestOf ('b'));
    }
    {
        SCOPED_TRACE ("changed while it was read, then the key came back");
        writeMebibyte (file, 'a');
        Key stamps { 5, 7, 1024 * 1024, 1000000000, 1000000000 };
        const auto opened = stamps;
        qmPlatform::DigestCache cache ([&stamps] (Key& key) { key = stamps; });
        // The cancel question serves as a hook in the middle of the read: it alters the size
        // stamp, then answers no so that hashing runs to its end. The caller still gets the digest
        // of the bytes read.
        EXPECT_EQ (cache.sha256 (file, [&stamps] { ++stamps.size; return false; }), digestOf ('a'));
        writeMebibyte (file, 'b');
        // Back to the key seen at opening. Had the digest been stored under that key despite the
        // change during the read, the cache would now answer with the one for 'a'.
        stamps = opened;
        EXPECT_EQ (cache.sha256 (file), digestOf ('b'));
    }
}
