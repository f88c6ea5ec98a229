/*
 * Builds small zip files in a temporary home and checks what qmInstall::validateArchive makes of
 * them: whether it accepts the archive, and which of three messages it gives when it does not. The
 * first test covers names, entry kinds, permissions and limits, the second files that are no
 * readable zip at all.
 */
#include <engine/flagship/Flagship.h>
#include <engine/package/PackageVerification.h>

#include <support/TempHome.h>
#include <support/ZipFixture.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{
const char* const invalid = "Invalid installer archive";
const char* const unsafe = "Unsafe installer archive. Nothing was installed.";
const char* const tooLarge = "Installer archive was too large";
// Put into the message before each call. An accepted archive must leave it there, so it also marks
// the cases that should pass.
const char* const kept = "kept";

using qmTestZip::claimed;
using qmTestZip::file;
using qmTestZip::folder;

// Gives each entry its own name and a single byte, so neither duplicates nor size can decide the
// outcome, only the count.
std::vector<qmTestZip::Entry> numbered (int count)
{
    std::vector<qmTestZip::Entry> entries;
    for (int i = 0; i < count; ++i)
        entries.push_back (file ("Standalone/f" + juce::String (i), "x"));
    return entries;
}
} // namespace

using FlagshipArchive = TempHome;

TEST_F (FlagshipArchive, AcceptsOnlySafeArchivesWithinTheLimits)
{
    constexpr juce::int64 oneGiB = 1073741824;
    // Limits are tried on both sides: 20,000 entries pass and 20,001 do not, 2 x 1 GiB passes and
    // one byte more does not. The last case breaks two rules, and the message must be that of the
    // earlier entry. The name with a zero byte gives its length, 14, because a plain C string
    // would end at that byte.
    const struct { const char* what; std::vector<qmTestZip::Entry> entries; const char* message; } cases[] = {
        { "a folder and a file inside it", { folder ("Standalone/The Velloran.app/"), file ("Standalone/The Velloran.app/Contents/Info.plist") }, kept },
        { "empty pieces in a name", { file ("Standalone//a") }, kept },
        { "20,000 entries", numbered (20000), kept },
        { "20,001 entries", numbered (20001), invalid },
        { "no entries", {}, invalid },
        { "an absolute name", { file ("/Standalone/a") }, unsafe },
        { "a piece ..", { file ("Standalone/../a") }, unsafe },
        { "a piece .", { file ("Standalone/./a") }, unsafe },
        { "a colon", { file ("Standalone/a:b") }, unsafe },
        { "a backslash", { file ("Standalone/a\\b") }, unsafe },
        // A name with backslashes and no slash is read as a Windows path, as the unpacking tool reads it.
        { "backslashes climbing out", { file ("..\\evil") }, unsafe },
        { "a link inside its folder", { qmTestZip::link ("Standalone/Current", "a") }, unsafe },
        { "a FIFO", { qmTestZip::special ("Standalone/a", 010000) }, unsafe },
        { "a name holding a zero byte", { qmTestZip::rawNamed (std::string ("Standalone/a\0b", 14)) }, invalid },
        { "set-user-ID", { file ("Standalone/a", "x", 04755) }, unsafe },
        { "set-group-ID", { file ("Standalone/a", "x", 02755) }, unsafe },
        { "names that differ in letter case", { file ("Standalone/A"), file ("standalone/a") }, unsafe },
        { "a file and a folder of one name", { file ("Standalone/a"), folder ("Standalone/a/") }, unsafe },
        { "exactly 2 GiB unpacked", { claimed ("Standalone/a", oneGiB), claimed ("Standalone/b", oneGiB) }, kept },
        { "one byte more", { claimed ("Standalone/a", oneGiB), claimed ("Standalone/b", oneGiB), claimed ("Standalone/c", 1) }, tooLarge },
        { "stops at the first failing entry", { claimed ("Standalone/a", 3 * oneGiB), file ("/a") }, tooLarge },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto zip = home.getChildFile ("package.zip");
        ASSERT_TRUE (qmTestZip::write (zip, c.entries));
        juce::String message = kept;
        // The result and the message are checked separately, so a refusal without its reason fails
        // as well.
        EXPECT_EQ (qmInstall::validateArchive (zip, message), c.message == kept);
        EXPECT_EQ (message, c.message);
    }
}

TEST_F (FlagshipArchive, RefusesWhatIsNoZipArchive)
{
    const auto text = home.getChildFile ("notes.txt");
    writeFile (text, "not an archive");
    const auto truncated = home.getChildFile ("truncated.zip");
    ASSERT_TRUE (qmTestZip::writeTruncated (truncated, { file ("Standalone/a", std::string (1000, 'x')) }, 500));

    // The last two are a path where nothing exists and a folder; both must be refused like a
    // damaged file.
    for (const auto& archive : { text, truncated, home.getChildFile ("missing.zip"), home })
    {
        SCOPED_TRACE (archive.getFullPathName());
        // Starts empty, so the text compared below can come only from the call.
        juce::String message;
        EXPECT_FALSE (qmInstall::validateArchive (archive, message));
        EXPECT_EQ (message, invalid);
    }
}
