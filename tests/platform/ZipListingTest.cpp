#include <support/TempHome.h>
#include <support/ZipFixture.h>

#include <platform/ZipListing.h>

#include <sys/stat.h>

using qmPlatform::listZip;
using qmPlatform::ZipListResult;

namespace
{
using ZipListing = TempHome;
}

TEST_F (ZipListing, ReadsNamesSizesModesAndLinksInArchiveOrder)
{
    const auto zip = home.getChildFile ("a.zip");
    ASSERT_TRUE (qmTestZip::write (zip, { qmTestZip::folder ("B.component/"),
                                          qmTestZip::file ("B.component/run", "12345", 04755),
                                          qmTestZip::link ("B.component/current", "run"),
                                          qmTestZip::file (juce::CharPointer_UTF8 ("B.component/\xc3\xa9t\xc3\xa9"), "", 0),
                                          qmTestZip::file ("B.component/a\\b", "x") }));

    std::vector<qmPlatform::ZipEntry> entries;
    ASSERT_EQ (listZip (zip, 100, entries), ZipListResult::listed);
    ASSERT_EQ (entries.size(), 5u);

    const struct { const char* name; juce::int64 size; bool link, folder; const char* target; int mode; } expected[] = {
        { "B.component/", 0, false, true, "", 0755 },
        { "B.component/run", 5, false, false, "", 04755 },
        { "B.component/current", 3, true, false, "run", 0755 },
        { "B.component/\xc3\xa9t\xc3\xa9", 0, false, false, "", 0 },
        { "B.component/a\\b", 1, false, false, "", 0644 },
    };
    for (size_t i = 0; i < entries.size(); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (entries[i].name, juce::String (juce::CharPointer_UTF8 (expected[i].name)));
        EXPECT_EQ (entries[i].size, expected[i].size);
        EXPECT_EQ (entries[i].link, expected[i].link);
        EXPECT_EQ (entries[i].folder, expected[i].folder);
        EXPECT_EQ (entries[i].linkTarget, expected[i].target);
        EXPECT_EQ (entries[i].mode, expected[i].mode);
    }
}

TEST_F (ZipListing, ReadsZip64ArchivesWithMoreEntriesThanClassicZipHolds)
{
    std::vector<qmTestZip::Entry> many;
    for (int i = 0; i < 70000; ++i)
        many.push_back (qmTestZip::file ("B/f" + juce::String (i), "x"));
    const auto zip = home.getChildFile ("many.zip");
    ASSERT_TRUE (qmTestZip::write (zip, many));

    std::vector<qmPlatform::ZipEntry> entries;
    ASSERT_EQ (listZip (zip, 100000, entries), ZipListResult::listed);
    ASSERT_EQ (entries.size(), 70000u);
    EXPECT_EQ (entries.back().name, "B/f69999");

    EXPECT_EQ (listZip (zip, 10, entries), ZipListResult::tooMany);
    EXPECT_EQ (entries.size(), 11u);
}

TEST_F (ZipListing, RefusesWhatIsNotACompleteZipWithoutBlocking)
{
    const std::vector<qmTestZip::Entry> sample { qmTestZip::file ("B/a", "hello"), qmTestZip::file ("B/b", "world") };
    const auto truncated = home.getChildFile ("truncated.zip");
    ASSERT_TRUE (qmTestZip::writeTruncated (truncated, sample, 150));

    const auto garbage = home.getChildFile ("garbage.zip");
    writeFile (garbage, "this is not an archive");

    const auto fifo = home.getChildFile ("fifo.zip");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const juce::File cases[] = { truncated, garbage, fifo, home.getChildFile ("missing.zip"), home };
    for (const auto& file : cases)
    {
        SCOPED_TRACE (file.getFileName());
        std::vector<qmPlatform::ZipEntry> entries;
        EXPECT_EQ (listZip (file, 100, entries), ZipListResult::unreadable);
    }
}
