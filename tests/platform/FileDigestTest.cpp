#include <support/TempHome.h>

#include <platform/FileDigest.h>

#include <sys/stat.h>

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
    ASSERT_TRUE (big.replaceWithData (juce::MemoryBlock (1000000, true).getData(), 1000000));

    const auto fifo = home.getChildFile ("fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto endless = home.getChildFile ("endless");
    writeLink (endless, "/dev/zero");
    const auto toFile = home.getChildFile ("to-abc");
    writeLink (toFile, abc.getFullPathName());

    const struct { juce::File file; const char* digest; } cases[] = {
        { abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { empty, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        // Spans several reads: one million zero bytes.
        { big, "d29751f2649b32ff572b5e0a9f541ea660a50f94ff0beedfb0b692b924cc8025" },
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
    ASSERT_TRUE (big.replaceWithData (juce::MemoryBlock (1000000, true).getData(), 1000000));

    // Cancelled after the first of four reads, and before any read.
    int asked = 0;
    EXPECT_EQ (qmPlatform::sha256OfFile (big, [&] { return ++asked > 1; }), "");
    EXPECT_EQ (asked, 2);
    EXPECT_EQ (qmPlatform::sha256OfFile (big, [] { return true; }), "");
    EXPECT_EQ (qmPlatform::sha256OfFile (big, [] { return false; }),
               "d29751f2649b32ff572b5e0a9f541ea660a50f94ff0beedfb0b692b924cc8025");
}
