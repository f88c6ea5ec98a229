/*
 * Checks how ZIP archives are listed and then unpacked from that listing. Most tests write an
 * archive with the qmTestZip helpers, list it with listZip and hand the entries to unpackZip along
 * with the same path. The listing serves as a contract: unpacking has to match it in names, sizes,
 * link texts and checksums, and fails with a message that names the entry otherwise. Tests that
 * expect a refusal also look at what is left on disk, since some refusals must come before the
 * first write.
 */
#include <support/TempHome.h>
#include <support/ZipFixture.h>

#include <platform/FileSystem.h>
#include <platform/ZipListing.h>

#include <sys/stat.h>
#include <zlib.h>

using qmPlatform::listZip;
using qmPlatform::ZipListResult;

namespace
{
using ZipListing = TempHome;

// The inner call, with a null buffer, returns zlib's starting value, and the outer one runs the
// checksum over the bytes. An empty string therefore gives 0, the value expected for empty
// entries.
juce::uint32 crcOf (const std::string& bytes)
{
    return (juce::uint32) crc32 (crc32 (0L, Z_NULL, 0), reinterpret_cast<const Bytef*> (bytes.data()), (uInt) bytes.size());
}

// Lists an archive that is expected to be readable and to hold at most 100 entries. It uses EXPECT
// because gtest's ASSERT macros return without a value and so cannot stand in a function that
// returns one; callers check the size before they index the result.
std::vector<qmPlatform::ZipEntry> listed (const juce::File& zip)
{
    std::vector<qmPlatform::ZipEntry> entries;
    EXPECT_EQ (listZip (zip, 100, entries), ZipListResult::listed);
    return entries;
}
} // namespace

TEST_F (ZipListing, ReadsNamesSizesModesAndLinksInArchiveOrder)
{
    const auto zip = home.getChildFile ("a.zip");
    ASSERT_TRUE (qmTestZip::write (zip, { qmTestZip::folder ("B.component/"),
                                          qmTestZip::file ("B.component/run", "12345", 04755),
                                          qmTestZip::link ("B.component/current", "run"),
                                          qmTestZip::file (juce::CharPointer_UTF8 ("B.component/\xc3\xa9t\xc3\xa9"), "", 0),
                                          qmTestZip::file ("B.component/a\\b", "x"),
                                          qmTestZip::dosFile ("B.component/dos.txt", "dos"),
                                          qmTestZip::dosFile ("B.component/read-only.txt", "ro", 0x01) }));

    std::vector<qmPlatform::ZipEntry> entries;
    ASSERT_EQ (listZip (zip, 100, entries), ZipListResult::listed);
    // The loop below uses the same index for the expected rows, so the count has to be settled
    // before it starts.
    ASSERT_EQ (entries.size(), 7u);

    // Entries made elsewhere than on Unix give no mode, whatever libarchive makes up for them.
    const struct { const char* name; juce::int64 size; bool link, folder; const char* target; int mode; juce::uint32 crc; } expected[] = {
        { "B.component/", 0, false, true, "", 0755, 0 },
        { "B.component/run", 5, false, false, "", 04755, crcOf ("12345") },
        { "B.component/current", 3, true, false, "run", 0755, crcOf ("run") },
        { "B.component/\xc3\xa9t\xc3\xa9", 0, false, false, "", 0, 0 },
        { "B.component/a\\b", 1, false, false, "", 0644, crcOf ("x") },
        { "B.component/dos.txt", 3, false, false, "", 0, crcOf ("dos") },
        { "B.component/read-only.txt", 2, false, false, "", 0, crcOf ("ro") },
    };
    // Rows stand in the order in which the entries were written. A link's text is stored as its
    // entry's data, so "run" gives the link a size of 3 and a checksum of its own. The set-ID bit
    // of 04755 is expected in the listing, although unpacking does not apply it.
    for (size_t i = 0; i < entries.size(); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (entries[i].name, juce::String (juce::CharPointer_UTF8 (expected[i].name)));
        EXPECT_EQ (entries[i].size, expected[i].size);
        EXPECT_EQ (entries[i].link, expected[i].link);
        EXPECT_EQ (entries[i].folder, expected[i].folder);
        EXPECT_EQ (entries[i].linkTarget, expected[i].target);
        EXPECT_EQ (entries[i].mode, expected[i].mode);
        EXPECT_EQ (entries[i].crc32, expected[i].crc);
    }
}

TEST_F (ZipListing, ReadsOnlyTheZipArchiveAfterOtherData)
{
    // A tar archive followed by a ZIP archive: only the ZIP's entries and bytes count.
    const auto zip = home.getChildFile ("after-tar.zip");
    // Both archives hold a B/a of five bytes, so name and size cannot tell them apart; only the
    // checksum and the unpacked text show which one was read. B/extra exists in the tar part alone
    // and must not turn up.
    ASSERT_TRUE (qmTestZip::writeTarThenZip (zip, { qmTestZip::file ("B/a", "54321"), qmTestZip::file ("B/extra", "x") },
                                             { qmTestZip::file ("B/a", "12345"), qmTestZip::file ("B/b", "b") }));
    const auto entries = listed (zip);
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[0].name, "B/a");
    EXPECT_EQ (entries[0].crc32, crcOf ("12345"));
    EXPECT_EQ (entries[1].name, "B/b");

    const auto folder = home.getChildFile ("out");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    juce::String error;
    ASSERT_TRUE (qmPlatform::unpackZip (zip, folder, entries, error)) << error;
    EXPECT_EQ (folder.getChildFile ("B/a").loadFileAsString(), "12345");
    EXPECT_FALSE (folder.getChildFile ("B/extra").exists());
}

TEST_F (ZipListing, ReadsZip64ArchivesWithMoreEntriesThanClassicZipHolds)
{
    // A classic ZIP end record counts entries in 16 bits, up to 65,535. With 70,000 entries a
    // reader that took only the low 16 bits would see 70,000 - 65,536 = 4,464.
    std::vector<qmTestZip::Entry> many;
    for (int i = 0; i < 70000; ++i)
        many.push_back (qmTestZip::file ("B/f" + juce::String (i), "x"));
    const auto zip = home.getChildFile ("many.zip");
    ASSERT_TRUE (qmTestZip::write (zip, many));

    std::vector<qmPlatform::ZipEntry> entries;
    ASSERT_EQ (listZip (zip, 100000, entries), ZipListResult::listed);
    ASSERT_EQ (entries.size(), 70000u);
    EXPECT_EQ (entries.back().name, "B/f69999");

    // The vector still holds 70,000 entries from the call before. Ending at 11 shows that listZip
    // does not add to old contents, and that it stops at the first entry over the limit of 10
    // instead of reading the rest.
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
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test.
    // That listZip returns at all is part of what is checked.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // The local header names another file than the central directory does.
    const auto renamed = home.getChildFile ("renamed.zip");
    ASSERT_TRUE (qmTestZip::write (renamed, sample));
    // A local header has 30 fixed bytes before the name, so offset 32 is the third character of
    // the first name. One byte replaces another, which leaves every size and offset in the archive
    // valid: the two names are the only disagreement.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (renamed.loadFileAsData (bytes));
    static_cast<char*> (bytes.getData())[30 + 2] = 'x';  // "B/a" in the first local header becomes "B/x"
    ASSERT_TRUE (renamed.replaceWithData (bytes.getData(), bytes.getSize()));

    // libarchive ends the name at its zero byte; the central directory gives it whole.
    const auto zeroByte = home.getChildFile ("zero-byte.zip");
    // The explicit length of 5 keeps the zero byte and the "b" after it in the name.
    ASSERT_TRUE (qmTestZip::write (zeroByte, { qmTestZip::rawNamed (std::string ("B/a\0b", 5)) }));

    // The list also takes in a path where nothing exists and home itself, which is a folder.
    const juce::File cases[] = { truncated, garbage, fifo, home.getChildFile ("missing.zip"), home, renamed, zeroByte };
    for (const auto& file : cases)
    {
        SCOPED_TRACE (file.getFileName());
        std::vector<qmPlatform::ZipEntry> entries;
        EXPECT_EQ (listZip (file, 100, entries), ZipListResult::unreadable);
    }
}

TEST_F (ZipListing, UnpacksFoldersFilesAndLinksWithTheirTimesAndNoSpecialBits)
{
    const auto zip = home.getChildFile ("a.zip");
    // The entry for B/ comes after a file inside it, and B/inner has no entry at all. Unpacking
    // must therefore create folders on the way and still apply the listed bits of B/ when it
    // reaches them.
    auto sticky = qmTestZip::folder ("B/shared/");
    sticky.mode = 01777;
    ASSERT_TRUE (qmTestZip::write (zip, { qmTestZip::file ("B/inner/run", "12345", 0755), qmTestZip::folder ("B/"), sticky,
                                          qmTestZip::link ("B/current", "inner/run"), qmTestZip::file ("B/data", "d", 0640) }));
    const auto folder = home.getChildFile ("out");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    juce::String error;
    // The umask belongs to the whole process. It is put back before the assertion, because a
    // failing ASSERT_TRUE leaves the test at once and would pass the changed mask on to later
    // tests.
    const mode_t previousMask = ::umask (022);
    const bool unpacked = qmPlatform::unpackZip (zip, folder, listed (zip), error);
    ::umask (previousMask);
    ASSERT_TRUE (unpacked) << error;

    EXPECT_EQ (folder.getChildFile ("B/inner/run").loadFileAsString(), "12345");
    EXPECT_EQ (qmPlatform::linkTarget (folder.getChildFile ("B/current")), "inner/run");

    // Files stay private until their final bits are set; folders get theirs less the umask
    // (022 here), never the sticky bit; a folder the archive does not list gets 0775 less it.
    const struct { const char* path; int bits; } modes[] = {
        { "B/inner/run", 0600 }, { "B/data", 0600 }, { "B", 0755 }, { "B/shared", 0755 }, { "B/inner", 0755 },
    };
    // For B/shared, 01777 without the sticky bit is 0777, and less 022 that is 0755. For B/inner,
    // 0775 less 022 is 0755 as well. B/inner/run is listed with 0755 and still ends at 0600.
    for (const auto& m : modes)
    {
        SCOPED_TRACE (m.path);
        int bits = 0;
        ASSERT_TRUE (qmPlatform::permissionBits (folder.getChildFile (m.path), bits));
        EXPECT_EQ (bits, m.bits);
    }

    // Writing into a folder changes its modification time, so B shows the archive's time only if
    // that is set after its contents are in place. lstat reads the link's own time; stat would
    // follow B/current to the file, whose time is right anyway, and hide a mistake.
    struct stat info {};
    for (const auto* path : { "B/inner/run", "B/current", "B" })
    {
        SCOPED_TRACE (path);
        ASSERT_EQ (::lstat (folder.getChildFile (path).getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mtime, (time_t) qmTestZip::entryTime);
    }
}

TEST_F (ZipListing, UnpackingRefusesEntriesOfOtherTypesBeforeWritingAnything)
{
    // The types are the file type bits of a Unix mode, in octal. The last row is the control: it
    // is built by the same helper but with the type of a regular file, and must unpack without an
    // error.
    const struct { const char* name; int type; bool special; const char* error; } cases[] = {
        { "a FIFO", 010000, true, "B/x: neither a file, a folder nor a link" },
        { "a character device", 020000, true, "B/x: neither a file, a folder nor a link" },
        { "a block device", 060000, true, "B/x: neither a file, a folder nor a link" },
        { "a socket", 0140000, true, "B/x: neither a file, a folder nor a link" },
        { "a type no system has", 0170000, true, "B/x: neither a file, a folder nor a link" },
        { "a regular file", 0100000, false, "" },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto zip = home.getChildFile ("typed" + juce::String (++n) + ".zip");
        // The harmless B/a comes first on purpose. Were types checked only as each entry is
        // reached, B/a would already be on disk when B/x is refused.
        ASSERT_TRUE (qmTestZip::write (zip, { qmTestZip::file ("B/a", "a"), qmTestZip::special ("B/x", c.type) }));
        const auto entries = listed (zip);
        ASSERT_EQ (entries.size(), 2u);
        EXPECT_FALSE (entries[0].special);
        EXPECT_EQ (entries[1].special, c.special);
        EXPECT_FALSE (entries[1].folder || entries[1].link);
        EXPECT_EQ (entries[1].mode, 0644);

        const auto folder = home.getChildFile ("out" + juce::String (n));
        ASSERT_TRUE (folder.createDirectory().wasOk());
        juce::String error;
        EXPECT_EQ (qmPlatform::unpackZip (zip, folder, entries, error), ! c.special);
        EXPECT_EQ (error, c.error);
        // The count covers the top level only, so the archive that does unpack gives 1, the folder
        // B.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), c.special ? 0 : 1);
    }
}

TEST_F (ZipListing, UnpackingNeverFollowsOrReplacesWhatIsAlreadyThere)
{
    const auto outside = home.getChildFile ("outside");
    ASSERT_TRUE (outside.createDirectory().wasOk());
    const auto zip = home.getChildFile ("a.zip");
    ASSERT_TRUE (qmTestZip::write (zip, { qmTestZip::file ("B/C/a", "new") }));
    const auto entries = listed (zip);

    // Each row plants a link at one step of the path B/C/a. If links were followed, the first
    // would put the file at outside/C/a and the other two at outside/a, so an empty outside folder
    // rules out all three.
    const struct { const char* name; const char* linkPath; const char* error; } cases[] = {
        { "a link on the way", "B", "B/C/a: Not a directory" },
        { "a link deeper on the way", "B/C", "B/C/a: Not a directory" },
        { "a link in the file's place", "B/C/a", "B/C/a: File exists" },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto folder = home.getChildFile ("out" + juce::String (++n));
        // In the last case the link takes the file's own place and points to a name in outside
        // that does not exist. Opening it for creation through the link would make that file.
        writeLink (folder.getChildFile (c.linkPath), juce::String (c.linkPath) == "B/C/a" ? outside.getChildFile ("a").getFullPathName()
                                                                                     : outside.getFullPathName());
        juce::String error;
        EXPECT_FALSE (qmPlatform::unpackZip (zip, folder, entries, error));
        EXPECT_EQ (error, c.error);
        EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }

    // An archive that is no longer the one listed is not unpacked.
    ASSERT_TRUE (qmTestZip::write (zip, { qmTestZip::file ("B/C/a", "NEW") }));
    const auto folder = home.getChildFile ("changed");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    juce::String error;
    EXPECT_FALSE (qmPlatform::unpackZip (zip, folder, entries, error));
    EXPECT_EQ (error, "B/C/a: the unpacked bytes do not match the archive's CRC-32");
}

TEST_F (ZipListing, UnpackingWritesNeitherMoreNorLessOfAFileThanItsEntryLists)
{
    // Nothing beyond what an entry claims may reach the disk, however the reads fall: the first
    // read of a stored entry gives about 8 KiB.
    const std::string large (4 << 20, 'x');
    // Both claims are smaller than the first read of about 8 KiB. A check made only after writing
    // a block would already have put too much on disk.
    const struct { const char* name; juce::int64 claimed; } cases[] = {
        { "4 MiB claimed as 5 bytes", 5 },
        { "4 MiB claimed as 4,096 bytes", 4096 },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto zip = home.getChildFile ("a" + juce::String (++n) + ".zip");
        // The entry carries all 4 MiB while its declared size is the claimed one, and the listing
        // is expected to repeat that claim.
        auto liar = qmTestZip::file ("B/a", large);
        liar.declaredSize = c.claimed;
        ASSERT_TRUE (qmTestZip::write (zip, { liar }));
        const auto entries = listed (zip);
        ASSERT_EQ (entries.size(), 1u);
        ASSERT_EQ (entries[0].size, c.claimed);

        const auto folder = home.getChildFile ("out" + juce::String (n));
        ASSERT_TRUE (folder.createDirectory().wasOk());
        juce::String error;
        EXPECT_FALSE (qmPlatform::unpackZip (zip, folder, entries, error));
        EXPECT_EQ (error, "B/a: more data than the archive lists");
        // The file may be missing or partly written after the failure; it just must not be longer
        // than claimed. getSize gives 0 for a missing file.
        EXPECT_LE (folder.getChildFile ("B/a").getSize(), c.claimed);
    }

    // libarchive compares only the low 32 bits of a size with what it read: an entry that claims
    // 4 GiB more than it holds passes that, with the CRC-32 of the bytes it holds.
    const auto zip = home.getChildFile ("zip64.zip");
    // This is 4,294,967,299, whose low 32 bits are 3, exactly the length of "abc". Size modulo 4
    // GiB and checksum both agree, so only a full 64-bit count of the bytes written can find the
    // shortfall.
    constexpr juce::int64 claimed = (1LL << 32) + 3;
    ASSERT_TRUE (qmTestZip::writeZip64Claim (zip, "B/a", "abc", (juce::uint64) claimed));
    const auto entries = listed (zip);
    ASSERT_EQ (entries.size(), 1u);
    ASSERT_EQ (entries[0].size, claimed);
    ASSERT_EQ (entries[0].crc32, crcOf ("abc"));
    const auto folder = home.getChildFile ("short");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    juce::String error;
    EXPECT_FALSE (qmPlatform::unpackZip (zip, folder, entries, error));
    EXPECT_EQ (error, "B/a: less data than the archive lists");
}

TEST_F (ZipListing, UnpackingRefusesAnArchiveThatChangedAfterItWasListed)
{
    // Listed, then replaced by an archive of the same size that differs in one entry's link text
    // or name, and nowhere else: the listing's entries are not unpacked from it.
    const struct { const char* name; qmTestZip::Entry listedEntry, now; const char* error; const char* absent; } cases[] = {
        { "a link's text", qmTestZip::link ("B/l", "ab"), qmTestZip::link ("B/l", ".."), "B/l: the archive changed after it was checked", "B/l" },
        { "a file's name", qmTestZip::file ("B/a", "x"), qmTestZip::file ("B/b", "x"), "B/a: the archive changed after it was checked", "B" },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto zip = home.getChildFile ("a" + juce::String (++n) + ".zip");
        ASSERT_TRUE (qmTestZip::write (zip, { c.listedEntry }));
        // The order matters: the listing is taken before the archive is overwritten at the same
        // path, so entries describes what is no longer there.
        const auto entries = listed (zip);
        ASSERT_TRUE (qmTestZip::write (zip, { c.now }));

        const auto folder = home.getChildFile ("out" + juce::String (n));
        ASSERT_TRUE (folder.createDirectory().wasOk());
        juce::String error;
        EXPECT_FALSE (qmPlatform::unpackZip (zip, folder, entries, error));
        EXPECT_EQ (error, c.error);
        // For the renamed file the path looked up is its parent B: the mismatch must be noticed
        // before even the folder is created. For the link it is the link itself.
        EXPECT_EQ (qmPlatform::pathKind (folder.getChildFile (c.absent)), qmPlatform::PathKind::missing);
    }
}

TEST_F (ZipListing, UnpackingRefusesNamesThatLeaveTheirPlaceBeforeWritingAnything)
{
    // The first two names climb out of the target folder. The last two would stay inside it but
    // contain a "." part, and are refused just the same.
    const char* const names[] = { "../x", "B/../../x", "B/./x", "./x" };
    int n = 0;
    for (const auto* name : names)
    {
        SCOPED_TRACE (name);
        const auto zip = home.getChildFile ("a" + juce::String (++n) + ".zip");
        ASSERT_TRUE (qmTestZip::write (zip, { qmTestZip::file ("B/a", "a"), qmTestZip::file (name, "x") }));
        const auto entries = listed (zip);
        ASSERT_EQ (entries.size(), 2u);
        // Listing passes the name on unchanged and does not refuse it, so the refusal below is the
        // work of unpackZip.
        ASSERT_EQ (entries[1].name, name);

        // The folder lies one below a place of its own, where ".." would lead.
        const auto above = home.getChildFile ("out" + juce::String (n));
        const auto folder = above.getChildFile ("in");
        ASSERT_TRUE (folder.createDirectory().wasOk());
        juce::String error;
        EXPECT_FALSE (qmPlatform::unpackZip (zip, folder, entries, error));
        EXPECT_EQ (error, juce::String (name) + ": unsafe name");
        // B/a is a valid entry and comes first, so an empty folder means that all names were
        // checked before anything was written. In the folder above, the count of 1 is "in" itself:
        // both "../x" and "B/../../x" would have added an x next to it.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_EQ (above.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
}

TEST_F (ZipListing, AFailureStopsTheOtherWorkers)
{
    // The first entry cannot be written, a file being in its place. Where there are several
    // cores another worker unpacks the second, which takes far longer to write out whole than
    // the first takes to fail: it is left unfinished.
    constexpr juce::int64 large = 128 << 20;
    const auto zip = home.getChildFile ("a.zip");
    ASSERT_TRUE (qmTestZip::write (zip, { qmTestZip::file ("B/a", "a"), qmTestZip::zeros ("B/zeros", large) }, true));
    const auto entries = listed (zip);
    ASSERT_EQ (entries.size(), 2u);
    // The archive must stay small although its second entry unpacks to 134,217,728 bytes, which
    // shows that the zeros were compressed.
    ASSERT_LT (zip.getSize(), 1 << 20);

    const auto folder = home.getChildFile ("out");
    // The existing file makes the first entry fail at once, since unpacking does not replace what
    // is there.
    writeFile (folder.getChildFile ("B/a"), "there");
    juce::String error;
    EXPECT_FALSE (qmPlatform::unpackZip (zip, folder, entries, error));
    EXPECT_EQ (error, "B/a: File exists");
    // With a single worker B/zeros may never be started. getSize then gives 0, so the check holds
    // there too.
    EXPECT_LT (folder.getChildFile ("B/zeros").getSize(), large);
}

TEST_F (ZipListing, UnpacksALargeArchiveInPartsAsItWouldWhole)
{
    // Large enough to be unpacked by several threads on a machine with several cores.
    std::vector<qmTestZip::Entry> entries { qmTestZip::folder ("B/") };
    // Each file is 3 MiB of its own letter and a numbered ending, such as "end0" after the letters
    // a. Parts that were swapped, mixed or cut short between threads would differ from the
    // expected body.
    for (int i = 0; i < 6; ++i)
        entries.push_back (qmTestZip::file ("B/part" + juce::String (i) + "/data", std::string (3 << 20, (char) ('a' + i)) + "end" + std::to_string (i), 0640));
    entries.push_back (qmTestZip::link ("B/current", "part5/data"));
    const auto zip = home.getChildFile ("a.zip");
    ASSERT_TRUE (qmTestZip::write (zip, entries));

    const auto folder = home.getChildFile ("out");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    juce::String error;
    ASSERT_TRUE (qmPlatform::unpackZip (zip, folder, listed (zip), error)) << error;
    // The range leaves out the first entry, the folder B/, and the last, the link, which is
    // checked separately after the loop.
    for (size_t i = 1; i < entries.size() - 1; ++i)
    {
        SCOPED_TRACE (entries[i].name);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (folder.getChildFile (entries[i].name).loadFileAsData (bytes));
        EXPECT_EQ (bytes.toString().toStdString(), entries[i].body);
        struct stat info {};
        ASSERT_EQ (::lstat (folder.getChildFile (entries[i].name).getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mtime, (time_t) qmTestZip::entryTime);
    }
    EXPECT_EQ (qmPlatform::linkTarget (folder.getChildFile ("B/current")), "part5/data");

    // A damaged file at the end is found whichever thread unpacks it.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (zip.loadFileAsData (bytes));
    auto* data = static_cast<char*> (bytes.getData());
    // The sixth file is filled with 'a' + 5 = 'f', so its last letter and its ending read "fend5".
    // The search works because the data is stored uncompressed, and the assertion after it makes
    // sure that the text was found before a byte is changed.
    const std::string last = "fend5";
    const auto at = std::search (data, data + bytes.getSize(), last.begin(), last.end());
    ASSERT_NE (at, data + bytes.getSize());
    // "fend5" becomes "fEnd5": length and headers stay as they were, so the archive can still be
    // listed and only the checksum is wrong.
    at[1] = 'E';
    ASSERT_TRUE (zip.replaceWithData (bytes.getData(), bytes.getSize()));
    // A fresh folder is needed, because in the first one the files already unpacked would cause a
    // "File exists" failure instead.
    const auto again = home.getChildFile ("again");
    ASSERT_TRUE (again.createDirectory().wasOk());
    EXPECT_FALSE (qmPlatform::unpackZip (zip, again, listed (zip), error));
    EXPECT_EQ (error, "B/part5/data: the unpacked bytes do not match the archive's CRC-32");
}
