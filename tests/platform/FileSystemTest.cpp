#include <support/TempHome.h>

#include <platform/FileSystem.h>

#include <sys/stat.h>

namespace
{
using FileSystem = TempHome;
}

TEST_F (FileSystem, ReadsOnlyRegularFilesUpToTheLimitAndSaysWhy)
{
    using qmPlatform::FileRead;
    const auto small = home.getChildFile ("small");
    writeFile (small, "0123456789");
    const auto toSmall = home.getChildFile ("to-small");
    writeLink (toSmall, small.getFullPathName());
    const auto dangling = home.getChildFile ("dangling");
    writeLink (dangling, home.getChildFile ("nowhere").getFullPathName());
    const auto fifo = home.getChildFile ("fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const struct { juce::File file; size_t limit; FileRead outcome; const char* text; } cases[] = {
        { small, 10, FileRead::read, "0123456789" },
        { toSmall, 10, FileRead::read, "0123456789" },
        { small, 9, FileRead::tooLarge, "" },
        { home.getChildFile ("missing"), 10, FileRead::missing, "" },
        { small.getChildFile ("below-a-file"), 10, FileRead::missing, "" },
        { dangling, 10, FileRead::missing, "" },
        { fifo, 10, FileRead::notRegular, "" },
        { juce::File ("/dev/zero"), 10, FileRead::notRegular, "" },
        { home, 10, FileRead::notRegular, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName() + " " + juce::String ((int) c.limit));
        juce::MemoryBlock data;
        EXPECT_EQ (qmPlatform::readRegularFile (c.file, c.limit, data), c.outcome);
        if (c.outcome == FileRead::read)
        {
            EXPECT_EQ (data.toString(), c.text);
        }
        EXPECT_EQ (qmPlatform::readSmallFile (c.file, c.limit, data), c.outcome == FileRead::read);
    }
}

TEST_F (FileSystem, MakesALinkOnlyWhereNothingLies)
{
    const auto target = home.getChildFile ("target");
    ASSERT_TRUE (target.createDirectory().wasOk());
    const auto link = home.getChildFile ("link");

    EXPECT_TRUE (qmPlatform::makeSymbolicLink (link, "target"));
    EXPECT_EQ (qmPlatform::pathKind (link), qmPlatform::PathKind::link);
    EXPECT_EQ (qmPlatform::linkTarget (link), "target");

    // Neither the link nor a file nor a dangling link is ever replaced.
    const auto file = home.getChildFile ("file");
    writeFile (file, "kept");
    const auto dangling = home.getChildFile ("dangling");
    writeLink (dangling, home.getChildFile ("nowhere").getFullPathName());
    for (const auto& taken : { link, file, dangling })
    {
        SCOPED_TRACE (taken.getFullPathName());
        EXPECT_TRUE (qmPlatform::present (taken));
        EXPECT_FALSE (qmPlatform::makeSymbolicLink (taken, "elsewhere"));
    }
    EXPECT_EQ (qmPlatform::linkTarget (link), "target");
    EXPECT_EQ (file.loadFileAsString(), "kept");
    EXPECT_FALSE (qmPlatform::present (home.getChildFile ("missing")));
    EXPECT_FALSE (qmPlatform::makeSymbolicLink (home.getChildFile ("missing/link"), "target"));
}
