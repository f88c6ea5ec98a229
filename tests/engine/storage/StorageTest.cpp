/*
 * Runs the storage and delivery rules against real files, folders, links, FIFOs and zip packages
 * built under the fixture's home folder, so the outcomes come from the file system rather than
 * from mocks. Most tests set up a good state, walk a table of cases or change one thing at a time,
 * and then check both the returned answer and what is left on disk. The tests on rollback and
 * content inventory make several calls in a row, where each call builds on the index or inventory
 * file that an earlier one wrote, so the order of their steps matters. Exact texts are compared
 * where a file or message format is part of the contract.
 */
#include <support/BundleFixture.h>
#include <support/DiskImages.h>
#include <support/FixedVolumeSpace.h>
#include <support/TempHome.h>
#include <support/ZipFixture.h>

#include <engine/release/ReleaseManifest.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/ContentInventory.h>
#include <engine/storage/DownloadCache.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/storage/RollbackIndex.h>
#include <engine/storage/StorageRules.h>

#include <platform/FileSystem.h>

#include <sys/stat.h>

namespace
{
using Storage = TempHome;

// Compared word for word in the headroom test, where every kind of refusal, a negative or
// overflowing amount included, must give this same text.
const char* const noRoom = "Not enough free space to install safely. Keep at least 8 GB free in addition to download "
                           "and staging space. Existing products are preserved.";

// A missing index reads as an empty string, so a comparison with an expected index then fails as a
// text mismatch.
juce::String indexText (const juce::File& root) { return root.getChildFile ("rollback-index.json").loadFileAsString(); }

// A backup folder holding one file.
juce::File backupAt (const juce::File& folder)
{
    // The file holds the folder's own name, so backups with different names also differ in
    // content.
    writeFile (folder.getChildFile ("Contents/Info.plist"), folder.getFileName());
    return folder;
}
} // namespace

TEST_F (Storage, InstallRootsFollowTheHomeFolderAndTheSystemRoot)
{
    // Matching is exact: "AU" has a root, while "au" and the empty string give an empty
    // juce::File. AAX is the one format here that lives under the system root instead of the home
    // folder.
    const struct { const char* format; juce::File expected; } cases[] = {
        { "AU", home.getChildFile ("Library/Audio/Plug-Ins/Components") },
        { "VST3", home.getChildFile ("Library/Audio/Plug-Ins/VST3") },
        { "AAX", systemRoot.getChildFile ("Library/Application Support/Avid/Audio/Plug-Ins/quillmark") },
        { "Standalone", home.getChildFile ("Applications/quillmarkMusic") },
        { "au", juce::File() },
        { "", juce::File() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.format);
        EXPECT_EQ (qmDelivery::rootFor (c.format), c.expected);
    }
    // Later tests build their expected paths on support(), so it has to point into the test's home
    // folder too.
    EXPECT_EQ (qmDelivery::support(), home.getChildFile ("Library/Application Support"));
}

TEST_F (Storage, PropertyReadsStringsOfTheBundlesInfoPlist)
{
    const auto bundle = home.getChildFile ("Synth.component");
    qmTestBundle::make (bundle, qmTestBundle::record ("AU/Synth.component"));

    EXPECT_EQ (qmDelivery::property (bundle, "CFBundleIdentifier"), "music.quillmark.test.au");
    EXPECT_EQ (qmDelivery::property (bundle, "CFBundleExecutable"), "Test");
    // A key that is absent and a bundle that is missing both read as an empty string; a caller
    // can't tell the two apart from the result.
    EXPECT_EQ (qmDelivery::property (bundle, "CFBundleName"), "");
    EXPECT_EQ (qmDelivery::property (home.getChildFile ("Missing.component"), "CFBundleIdentifier"), "");

    // A FIFO in place of the property list reads as missing instead of blocking.
    const auto piped = home.getChildFile ("Piped.component");
    ASSERT_TRUE (piped.getChildFile ("Contents").createDirectory().wasOk());
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
    // open would hang the test instead of failing it.
    ASSERT_EQ (::mkfifo (piped.getChildFile ("Contents/Info.plist").getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (qmDelivery::property (piped, "CFBundleIdentifier"), "");

    // At most 1 MiB is read of another vendor's property list.
    const auto padded = home.getChildFile ("Padded.component");
    const auto plist = infoPlistText ("com.othervendor.padded", "Padded");
    ASSERT_TRUE (padded.getChildFile ("Contents").createDirectory().wasOk());
    // The limit itself, 1024 * 1024 = 1048576 bytes, is still accepted; one byte more is refused.
    for (const size_t size : { (size_t) 1048576, (size_t) 1048577 })
    {
        SCOPED_TRACE ((int) size);
        auto text = plist.toStdString();
        // Line breaks after the closing tag keep the XML well formed, so the two rounds differ
        // only in length. The subtraction is unsigned and needs the original text to be shorter
        // than the target size.
        text.append (size - text.size(), '\n');
        ASSERT_TRUE (padded.getChildFile ("Contents/Info.plist").replaceWithData (text.data(), text.size()));
        juce::MemoryBlock data;
        EXPECT_EQ (qmDelivery::readInfoPlist (padded, data), size == 1048576);
        // A list that is too long leaves the block empty; it is not cut off at the limit and
        // handed over in part.
        EXPECT_EQ (data.getSize(), size == 1048576 ? size : 0);
    }
}

TEST_F (Storage, HeadroomKeepsEightGibFreeBeyondWhatIsNeeded)
{
    // 8 * 1024 * 1024 * 1024 bytes. Space is enough when free is at least needed plus this margin:
    // with 100 needed, gib8 + 100 passes and gib8 + 99 is one byte short.
    constexpr juce::int64 gib8 = 8589934592;
    // The largest 64-bit value: added to the margin it would overflow, and as free space it shows
    // that a refusal is due to the needed amount and not to a full disk.
    const auto big = std::numeric_limits<juce::int64>::max();
    FixedVolumeSpace volume;

    // An amount that is negative, or that overflows with the margin, fails without asking the volume.
    const struct { juce::int64 free, needed; bool enough, asks; } cases[] = {
        { gib8, 0, true, true },
        { gib8 - 1, 0, false, true },
        { gib8 + 100, 100, true, true },
        { gib8 + 99, 100, false, true },
        { 0, 0, false, true },
        { big, -1, false, false },
        { big, big, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.free) + " free, " + juce::String (c.needed) + " needed");
        volume.set (c.free);
        // A marker that must survive success: the message is written only when headroom refuses.
        juce::String message = "untouched";
        EXPECT_EQ (qmStorage::headroom (home.getChildFile ("cache"), c.needed, message), c.enough);
        EXPECT_EQ (message, c.enough ? "untouched" : noRoom);
        // The last two rows expect an empty path although earlier rows did ask, so they rely on
        // volume.set also clearing the path recorded before.
        EXPECT_EQ (volume.lastAsked(), c.asks ? home.getChildFile ("cache") : juce::File());
    }
}

TEST_F (Storage, LinkRulesLookAtThePathItselfAndEveryFolderAbove)
{
    const auto real = home.getChildFile ("real");
    writeFile (real.getChildFile ("file"), "x");
    // One link has an absolute target that exists, the other a relative one that doesn't, so the
    // rules are tried on both forms.
    writeLink (home.getChildFile ("linked"), real.getFullPathName());
    writeLink (real.getChildFile ("dangling"), "../nowhere");

    // isLink concerns the last path component alone, while unlinked also covers the folders above
    // it. So linked/file is no link itself, yet is not unlinked. A path that doesn't exist yet
    // passes when its parents are real folders, and text is the target as stored, never resolved.
    const struct { const char* name; juce::File path; bool isLink; juce::String text; bool unlinked; } cases[] = {
        { "real folder", real, false, "", true },
        { "real file", real.getChildFile ("file"), false, "", true },
        { "missing below a real folder", real.getChildFile ("missing/deeper"), false, "", true },
        { "the link itself", home.getChildFile ("linked"), true, real.getFullPathName(), false },
        { "a file below a link", home.getChildFile ("linked/file"), false, "", false },
        { "missing below a link", home.getChildFile ("linked/missing"), false, "", false },
        { "dangling link", real.getChildFile ("dangling"), true, "../nowhere", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (qmStorage::isSymbolicLink (c.path), c.isLink);
        EXPECT_EQ (qmStorage::unlinked (c.path), c.unlinked);
        EXPECT_EQ (qmStorage::linkText (c.path), c.text);
    }
}

TEST_F (Storage, SafePathIsTheRelativePathRule)
{
    // Components are judged whole: "." and ".." are refused anywhere, but "..." and ".b" are
    // ordinary names. Doubled and trailing slashes pass, whereas an empty path, a leading slash, a
    // backslash or a colon does not.
    const struct { const char* path; bool safe; } cases[] = {
        { "Sounds/a.wav", true }, { "a//b", true }, { "a/", true }, { "...", true }, { "a/.b", true },
        { "", false }, { "/a", false }, { ".", false }, { "..", false }, { "a/../b", false }, { "a/./b", false },
        { "a\\b", false }, { "a:b", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        EXPECT_EQ (qmStorage::safePath (c.path), c.safe);
        // Two functions carry this rule and must agree on each row, so a change to one has to be
        // made in the other as well.
        EXPECT_EQ (qmStorage::safePath (c.path), qmDelivery::safeRelative (c.path));
    }
}

TEST_F (Storage, SamePayloadComparesLinksFilesFoldersAndPermissions)
{
    // Each call builds the same three entries, so a tree made here differs from the others only by
    // the one change applied to it below.
    auto tree = [this] (const juce::String& name)
    {
        const auto folder = home.getChildFile (name);
        writeFile (folder.getChildFile ("Contents/MacOS/Synth"), "binary");
        writeFile (folder.getChildFile ("Contents/.hidden"), "h");
        writeLink (folder.getChildFile ("Contents/Current"), "MacOS/Synth");
        return folder;
    };
    const auto a = tree ("a"), same = tree ("same"), mode = tree ("mode"), extra = tree ("extra"),
               content = tree ("content"), relinked = tree ("relinked");
    // Only the mode changes. The row depends on writeFile creating files with a mode other than
    // 0755, since the copy in tree a keeps the mode it was created with.
    ASSERT_TRUE (qmPlatform::setPermissionBits (mode.getChildFile ("Contents/MacOS/Synth"), 0755));
    writeFile (extra.getChildFile ("Contents/.more"), "");
    // Both texts are 6 bytes long, so a comparison of sizes alone would call these trees equal;
    // the bytes have to be read.
    writeFile (content.getChildFile ("Contents/MacOS/Synth"), "BINARY");
    ASSERT_TRUE (relinked.getChildFile ("Contents/Current").deleteFile());
    // "MacOS/Other" is as long as "MacOS/Synth" and names nothing that exists, so the link texts
    // themselves must be compared, without following them.
    writeLink (relinked.getChildFile ("Contents/Current"), "MacOS/Other");

    const auto emptyA = home.getChildFile ("emptyA"), emptyB = home.getChildFile ("emptyB"), emptyC = home.getChildFile ("emptyC");
    for (const auto& f : { emptyA, emptyB, emptyC })
        ASSERT_TRUE (f.createDirectory().wasOk());
    // All three modes are set explicitly, so the result doesn't hang on the umask of whoever runs
    // the tests.
    ASSERT_TRUE (qmPlatform::setPermissionBits (emptyC, 0700));
    ASSERT_TRUE (qmPlatform::setPermissionBits (emptyA, 0755));
    ASSERT_TRUE (qmPlatform::setPermissionBits (emptyB, 0755));

    const auto longer = home.getChildFile ("longer");
    // 7 bytes against the 6 of "binary", for the row on files of other sizes.
    writeFile (longer, "binary!");

    // A child named "~" is a child, not the home folder.
    const auto tildeA = tree ("tildeA"), tildeB = tree ("tildeB");
    // JUCE treats a path that begins with ~ as absolute. Code that joined this child's bare name
    // to its parent would land in the home folder for both trees and find them equal, missing that
    // "one" and "two" differ.
    writeFile (tildeA.getChildFile ("Contents/~/x"), "one");
    writeFile (tildeB.getChildFile ("Contents/~/x"), "two");

    // Links are compared as links: two with the same text are equal, but a link never equals the
    // file it points to, even though following it would yield the same bytes. A missing side makes
    // the answer false.
    const struct { const char* name; juce::File first, second; bool same; } cases[] = {
        { "equal trees", a, same, true },
        { "one file's mode differs", a, mode, false },
        { "an extra hidden file", a, extra, false },
        { "same size, other bytes", a, content, false },
        { "links with other texts", a, relinked, false },
        { "other bytes in a folder named ~", tildeA, tildeB, false },
        { "links with the same text", a.getChildFile ("Contents/Current"), same.getChildFile ("Contents/Current"), true },
        { "a link and the file it names", a.getChildFile ("Contents/Current"), a.getChildFile ("Contents/MacOS/Synth"), false },
        { "files of other sizes", a.getChildFile ("Contents/MacOS/Synth"), longer, false },
        { "empty folders, same mode", emptyA, emptyB, true },
        { "empty folders, other mode", emptyA, emptyC, false },
        { "folder and file", a.getChildFile ("Contents/MacOS"), longer, false },
        { "missing", a, home.getChildFile ("missing"), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (qmStorage::samePayload (c.first, c.second), c.same);
    }
}

TEST_F (Storage, RollbackIndexKeepsOneBackupPerItemAndPrunesTheRest)
{
    // Backups lie two levels down, as root/<installation>/<item>, and the index sits directly in
    // the root. Pruning relies on this layout when it clears away emptied installation folders.
    const auto root = qmDelivery::support().getChildFile ("quillmark/InstallBackups/music-test-synth");
    const auto synth = home.getChildFile ("Library/Audio/Plug-Ins/Components/Synth.component");
    const auto sounds = home.getChildFile ("Library/Application Support/Quillmark/Sounds");

    const auto first = backupAt (root.getChildFile ("1111/Synth.component"));
    const auto firstSounds = backupAt (root.getChildFile ("1111/Sounds"));
    // Each pair is the installed item followed by its backup; the item's full path becomes the key
    // in the index.
    ASSERT_TRUE (qmStorage::retainRollback (root, { { synth, first }, { sounds, firstSounds } }));
    // The format is fixed to the byte: CRLF line ends, two blanks of indent, entries in the order
    // they were added and no line end after the last brace.
    EXPECT_EQ (indexText (root), "{\r\n  \"" + synth.getFullPathName() + "\": \"" + first.getFullPathName() + "\",\r\n  \""
                                     + sounds.getFullPathName() + "\": \"" + firstSounds.getFullPathName() + "\"\r\n}");

    // A second installation replaces only the plug-in: its older backup goes, the sounds' stays.
    const auto second = backupAt (root.getChildFile ("2222/Synth.component"));
    ASSERT_TRUE (qmStorage::retainRollback (root, { { synth, second } }));
    EXPECT_FALSE (first.exists());
    EXPECT_TRUE (firstSounds.exists());
    // The new value takes the place of the old one, so the plug-in stays first, and the entry for
    // the sounds, which this call didn't mention, is carried over.
    EXPECT_EQ (indexText (root), "{\r\n  \"" + synth.getFullPathName() + "\": \"" + second.getFullPathName() + "\",\r\n  \""
                                     + sounds.getFullPathName() + "\": \"" + firstSounds.getFullPathName() + "\"\r\n}");

    // When the last backup of a folder goes, so does the folder; the root stays.
    const auto third = backupAt (root.getChildFile ("3333/Sounds"));
    ASSERT_TRUE (qmStorage::retainRollback (root, { { sounds, third } }));
    // Folder 1111 lost Synth.component in the second call and Sounds in this one. It had to
    // survive the second call because the sounds' backup was still inside.
    EXPECT_FALSE (root.getChildFile ("1111").exists());
    EXPECT_TRUE (second.exists());
    EXPECT_TRUE (third.exists());
    // An empty list counts as success, so an installation that replaced nothing needs no special
    // case.
    EXPECT_TRUE (qmStorage::retainRollback (root, {}));
}

TEST_F (Storage, RollbackKeepsABackupThatTheIndexStillNames)
{
    const auto root = home.getChildFile ("backups");
    const auto shared = backupAt (root.getChildFile ("1111/Shared"));
    const auto one = home.getChildFile ("one"), two = home.getChildFile ("two");
    // Two items share one backup folder, so dropping one item's entry is not enough reason to
    // delete it.
    ASSERT_TRUE (qmStorage::retainRollback (root, { { one, shared }, { two, shared } }));

    const auto newer = backupAt (root.getChildFile ("2222/One"));
    ASSERT_TRUE (qmStorage::retainRollback (root, { { one, newer } }));
    // Item two still points to the shared folder. Pruning therefore has to check a replaced backup
    // against all values of the updated index, not just against the entry that changed.
    EXPECT_TRUE (shared.exists());
}

TEST_F (Storage, RollbackRefusalsTouchNothing)
{
    const auto root = home.getChildFile ("backups");
    const auto kept = backupAt (root.getChildFile ("1111/Kept"));
    const auto target = home.getChildFile ("item");
    // A valid index and backup must exist first; otherwise the checks below could not show that a
    // refusal left them alone.
    ASSERT_TRUE (qmStorage::retainRollback (root, { { target, kept } }));
    const auto index = indexText (root);

    const auto outside = backupAt (home.getChildFile ("outside"));
    const auto newer = backupAt (root.getChildFile ("2222/Newer"));
    writeLink (home.getChildFile ("via-link"), root.getFullPathName());

    // The third path, backups/2222/.., comes down to the root itself, which is no backup within
    // it. The fourth names the real folder 2222/Newer, which exists, and is refused only because
    // the way there leads through a link.
    const struct { const char* name; juce::File root; qmStorage::Rollback rollback; } cases[] = {
        { "backup outside the root", root, { target, outside } },
        { "backup missing", root, { target, root.getChildFile ("3333/Missing") } },
        { "backup named through the root's parent", root, { target, juce::File (root.getFullPathName() + "/2222/..") } },
        { "root reached through a link", home.getChildFile ("via-link"), { target, home.getChildFile ("via-link/2222/Newer") } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_FALSE (qmStorage::retainRollback (c.root, { c.rollback }));
        // The link leads to this same root, so an index written through it would show up here as
        // well.
        EXPECT_EQ (indexText (root), index);
        EXPECT_TRUE (kept.exists());
        EXPECT_TRUE (newer.exists());
    }
}

TEST_F (Storage, ADamagedIndexIsSetAsideAndANewOneStarted)
{
    using qmPlatform::PathKind;
    const auto root = home.getChildFile ("backups");
    const auto indexFile = root.getChildFile ("rollback-index.json");
    const auto target = home.getChildFile ("item");
    const auto elsewhere = home.getChildFile ("elsewhere.json");

    // The damage functions capture by reference and run only inside the loop, once the folders are
    // rebuilt. The kind is what the item set aside must still be: a folder, FIFO or link has to be
    // renamed as it is, not read, copied or followed.
    const struct { const char* name; std::function<void()> damage; PathKind kind; } cases[] = {
        { "truncated", [&] { writeFile (indexFile, "{\r\n  \"" + target.getFullPathName() + "\": \"" + root.getFullPathName()); }, PathKind::file },
        { "empty", [&] { writeFile (indexFile, ""); }, PathKind::file },
        { "not an object", [&] { writeFile (indexFile, "[\"not an object\"]"); }, PathKind::file },
        { "nested 60,000 deep", [&] { writeFile (indexFile, juce::String::repeatedString ("[", 60000)); }, PathKind::file },
        { "an index over 64 MiB", [&] {
              // An empty index and blanks: JSON, but larger than any index of ours.
              ASSERT_TRUE (root.createDirectory().wasOk());
              // FileOutputStream appends to a file that exists; here the root was just rebuilt, so
              // writing starts at zero.
              juce::FileOutputStream out (indexFile);
              ASSERT_TRUE (out.openedOk());
              // No UTF-16, no byte order mark and no line end conversion: exactly two bytes are
              // written.
              out.writeText ("{}", false, false, nullptr);
              juce::MemoryBlock spaces (1024 * 1024);
              spaces.fillWith (' ');
              for (int i = 0; i < 64; ++i)
                  out.write (spaces.getData(), spaces.getSize());
              out.flush();
              // 2 + 64 * 1048576 = 67108866, two bytes over 64 MiB. The content is valid JSON, so
              // only its size can be the reason to set it aside.
              ASSERT_EQ (out.getPosition(), 67108866); }, PathKind::file },
        { "a folder", [&] { writeFile (indexFile.getChildFile ("inside"), "x"); }, PathKind::folder },
        { "a FIFO", [&] { ASSERT_EQ (::mkfifo (indexFile.getFullPathName().toRawUTF8(), 0600), 0); }, PathKind::other },
        { "a link to an index", [&] { writeLink (indexFile, elsewhere.getFullPathName()); }, PathKind::link },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from nothing, or items set aside by earlier cases would add to the
        // count of one expected below.
        root.deleteRecursively();
        // A well-formed index that gives the home folder as the item's old backup. If the link to
        // it were followed, a folder that contains the root itself would become a candidate for
        // pruning.
        writeFile (elsewhere, "{\"" + target.getFullPathName() + "\": \"" + home.getFullPathName() + "\"}");
        const auto kept = backupAt (root.getChildFile ("1111/Kept"));
        const auto newer = backupAt (root.getChildFile ("2222/Newer"));
        // Comes after the backups are made, because mkfifo needs the root folder to exist already.
        c.damage();

        // Bookkeeping goes on in a new index; the damaged one is kept as it was under another name,
        // and no backup is deleted on its account.
        ASSERT_TRUE (qmStorage::retainRollback (root, { { target, newer } }));
        // Only the new entry appears: nothing is salvaged from the damaged index, not even where
        // part of it could be read.
        EXPECT_EQ (indexText (root), "{\r\n  \"" + target.getFullPathName() + "\": \"" + newer.getFullPathName() + "\"\r\n}");
        // The search covers folders as well as files, since what is set aside may be either.
        const auto aside = root.findChildFiles (juce::File::findFilesAndDirectories, false, "rollback-index.damaged-*.json",
                                                juce::File::FollowSymlinks::no);
        ASSERT_EQ (aside.size(), 1);
        // Between the fixed prefix and the extension stand 32 further characters.
        EXPECT_EQ (aside[0].getFileName().length(), juce::String ("rollback-index.damaged-.json").length() + 32);
        EXPECT_EQ (qmPlatform::pathKind (aside[0]), c.kind);
        // No index names this backup any more, yet it stays: pruning removes only what a readable
        // index listed before.
        EXPECT_TRUE (kept.exists());
        EXPECT_TRUE (newer.exists());
        EXPECT_TRUE (elsewhere.existsAsFile());
    }
}

TEST_F (Storage, RollbackNeverDeletesTheRootOrAnythingOutsideIt)
{
    const auto root = home.getChildFile ("backups");
    const auto elsewhere = home.getChildFile ("elsewhere");
    writeFile (elsewhere.getChildFile ("precious"), "keep");
    writeFile (root.getChildFile ("other/keep"), "keep");

    // Index values that name the root itself, a path that climbs back to it, and a foreign folder.
    const auto a = home.getChildFile ("a"), b = home.getChildFile ("b"), c = home.getChildFile ("c"), d = home.getChildFile ("d");
    // The raw pointer needs no delete: DynamicObject is reference counted, and the juce::var made
    // for JSON::toString takes it over and frees it.
    auto* index = new juce::DynamicObject();
    index->setProperty (juce::Identifier (a.getFullPathName()), root.getFullPathName() + "/other/..");
    index->setProperty (juce::Identifier (b.getFullPathName()), root.getFullPathName());
    index->setProperty (juce::Identifier (c.getFullPathName()), elsewhere.getFullPathName());
    index->setProperty (juce::Identifier (d.getFullPathName()), "relative/path");
    writeFile (root.getChildFile ("rollback-index.json"), juce::JSON::toString (juce::var (index)));

    const auto fresh = backupAt (root.getChildFile ("2222/Fresh"));
    // Replacing all four entries at once turns each planted value into an old backup due for
    // pruning. The call must still succeed, just without deleting those paths.
    ASSERT_TRUE (qmStorage::retainRollback (root, { { a, fresh }, { b, fresh }, { c, fresh }, { d, fresh } }));
    EXPECT_TRUE (root.getChildFile ("other/keep").exists());
    EXPECT_TRUE (elsewhere.getChildFile ("precious").exists());
    // Four entries share this folder, and it must not be pruned while they are being replaced.
    EXPECT_TRUE (fresh.exists());
}

TEST_F (Storage, ContentInventoryIsWrittenByteForByteAndChecked)
{
    const auto package = qmDelivery::support().getChildFile ("quillmark/InstallerCache/music-test-synth/1.2.3/package.zip");
    ASSERT_TRUE (package.getParentDirectory().createDirectory().wasOk());
    // The plug-in entry lies outside Content/Sounds and the folder entry is no file, so neither
    // may appear in the inventory. The others are listed in archive order, with paths relative to
    // the content folder.
    ASSERT_TRUE (qmTestZip::write (package, { qmTestZip::file ("AU/Synth.component/Contents/Info.plist", "plist"),
                                              qmTestZip::folder ("Content/Sounds/"),
                                              qmTestZip::file ("Content/Sounds/a.wav", "12345"),
                                              qmTestZip::file ("Content/Sounds/Sub/b.wav", "123"),
                                              qmTestZip::link ("Content/Sounds/latest", "a.wav") }));
    juce::Array<qmDelivery::Content> content;
    // The first path is inside the package, the second is relative to the install root passed
    // along with each call.
    content.add ({ "Content/Sounds", "Quillmark/Test Synth" });

    const auto installed = qmDelivery::support().getChildFile ("Quillmark/Test Synth");
    writeFile (installed.getChildFile ("a.wav"), "12345");
    writeFile (installed.getChildFile ("Sub/b.wav"), "123");
    writeLink (installed.getChildFile ("latest"), "a.wav");

    // 64 characters, the length of a SHA-256 in hex, but not the package's real hash. Saving
    // succeeds anyway, so the digest is taken from the caller and not computed again.
    const juce::String digest = juce::String::repeatedString ("ab", 32);
    ASSERT_TRUE (qmStorage::saveContentInventory (content, qmTestZip::listing (package), package, digest, qmDelivery::support()));
    // The link's 5 bytes are the length of its text "a.wav", which is what a zip stores as a
    // link's data. The file it names happens to have 5 bytes too.
    EXPECT_EQ (package.getSiblingFile ("installed-content.json").loadFileAsString(),
               "{\r\n"
               "  \"archiveSHA256\": \"" + digest + "\",\r\n"
               "  \"content\": [\r\n"
               "    {\r\n"
               "      \"path\": \"Content/Sounds\",\r\n"
               "      \"destination\": \"Quillmark/Test Synth\",\r\n"
               "      \"files\": [\r\n"
               "        {\r\n"
               "          \"path\": \"a.wav\",\r\n"
               "          \"bytes\": 5\r\n"
               "        },\r\n"
               "        {\r\n"
               "          \"path\": \"Sub/b.wav\",\r\n"
               "          \"bytes\": 3\r\n"
               "        },\r\n"
               "        {\r\n"
               "          \"path\": \"latest\",\r\n"
               "          \"bytes\": 5,\r\n"
               "          \"link\": \"a.wav\"\r\n"
               "        }\r\n"
               "      ]\r\n"
               "    }\r\n"
               "  ]\r\n"
               "}");

    EXPECT_TRUE (qmStorage::contentInventoryMatches (content, package, digest, qmDelivery::support()));
    // Only the inventory is needed once the package is gone.
    ASSERT_TRUE (package.deleteFile());
    EXPECT_TRUE (qmStorage::contentInventoryMatches (content, package, digest, qmDelivery::support()));
    // The installed files still match here; a different digest alone is enough to refuse.
    EXPECT_FALSE (qmStorage::contentInventoryMatches (content, package, juce::String::repeatedString ("cd", 32), qmDelivery::support()));

    juce::Array<qmDelivery::Content> moved;
    moved.add ({ "Content/Sounds", "Quillmark/Elsewhere" });
    EXPECT_FALSE (qmStorage::contentInventoryMatches (moved, package, digest, qmDelivery::support()));

    // A link that became a regular file, then a file of another size.
    ASSERT_TRUE (installed.getChildFile ("latest").deleteFile());
    // The regular file holds "a.wav", 5 bytes as recorded for the link, so only the kind of entry
    // gives it away.
    writeFile (installed.getChildFile ("latest"), "a.wav");
    EXPECT_FALSE (qmStorage::contentInventoryMatches (content, package, digest, qmDelivery::support()));
    ASSERT_TRUE (installed.getChildFile ("latest").deleteFile());
    // The link is put back first, so that the next refusal can come only from Sub/b.wav having 4
    // bytes instead of 3.
    writeLink (installed.getChildFile ("latest"), "a.wav");
    writeFile (installed.getChildFile ("Sub/b.wav"), "1234");
    EXPECT_FALSE (qmStorage::contentInventoryMatches (content, package, digest, qmDelivery::support()));
    writeFile (installed.getChildFile ("Sub/b.wav"), "123");
    // Confirms that the repairs restored a full match; without it, the refusals in the loop below
    // could be left over from earlier changes.
    ASSERT_TRUE (qmStorage::contentInventoryMatches (content, package, digest, qmDelivery::support()));

    // A folder on the way, then the content folder itself, swapped for a link to a folder that
    // holds the same files.
    for (const auto& folder : { installed.getChildFile ("Sub"), installed })
    {
        SCOPED_TRACE (folder.getFullPathName());
        const auto real = home.getChildFile ("real-" + folder.getFileName());
        ASSERT_TRUE (folder.moveFileTo (real));
        writeLink (folder, real.getFullPathName());
        EXPECT_FALSE (qmStorage::contentInventoryMatches (content, package, digest, qmDelivery::support()));
        // Deletes the link only; the files are in the moved folder, which then returns to its
        // place for the next round.
        ASSERT_TRUE (folder.deleteFile());
        ASSERT_TRUE (real.moveFileTo (folder));
    }
}

TEST_F (Storage, ContentInventoryRefusesWhatIsNotInstalledAsListed)
{
    const auto package = home.getChildFile ("cache/package.zip");
    ASSERT_TRUE (package.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (qmTestZip::write (package, { qmTestZip::file ("Content/Sounds/a.wav", "12345"),
                                              qmTestZip::link ("Content/Sounds/latest", "a.wav") }));
    juce::Array<qmDelivery::Content> content;
    content.add ({ "Content/Sounds", "Sounds" });
    const auto installRoot = home.getChildFile ("support");
    const auto inventory = package.getSiblingFile ("installed-content.json");

    // 4 bytes where the package lists 5, with the link correct, so the size is the only
    // difference.
    writeFile (installRoot.getChildFile ("Sounds/a.wav"), "1234");
    writeLink (installRoot.getChildFile ("Sounds/latest"), "a.wav");
    EXPECT_FALSE (qmStorage::saveContentInventory (content, qmTestZip::listing (package), package, "digest", installRoot));  // wrong size

    writeFile (installRoot.getChildFile ("Sounds/a.wav"), "12345");
    juce::Array<qmDelivery::Content> none;
    none.add ({ "Content/Other", "Other" });
    EXPECT_FALSE (qmStorage::saveContentInventory (none, qmTestZip::listing (package), package, "digest", installRoot));  // a folder with no files
    // Covers both refusals above: a failed save must leave no inventory behind, as a later check
    // would take it for proof of an installation.
    EXPECT_FALSE (inventory.exists());

    ASSERT_TRUE (installRoot.getChildFile ("Sounds/latest").deleteFile());
    // Again 5 bytes, the same as the link's text, so the save has to look at the kind of entry and
    // not just its size.
    writeFile (installRoot.getChildFile ("Sounds/latest"), "a.wav");
    EXPECT_FALSE (qmStorage::saveContentInventory (content, qmTestZip::listing (package), package, "digest", installRoot));  // link now a file
    EXPECT_FALSE (inventory.exists());
}

TEST_F (Storage, DiscardDownloadsRemovesOnlyPackagesOfEveryVersion)
{
    const auto product = home.getChildFile ("cache/music-test-synth");
    // The hidden folder checks that versions are found even when their name starts with a dot.
    for (const auto* version : { "1.2.3", "1.0.0", ".hidden" })
        writeFile (product.getChildFile (version).getChildFile ("package.zip"), "zip");
    writeFile (product.getChildFile ("1.2.3/installed-content.json"), "{}");
    writeFile (product.getChildFile ("1.0.0/factory-payload-manifest.json"), "{}");
    writeFile (home.getChildFile ("elsewhere/package.zip"), "zip");
    // A link among the version folders: following it would delete a package outside the cache.
    writeLink (product.getChildFile ("linked"), home.getChildFile ("elsewhere").getFullPathName());

    // Gets the folder of one version but clears its siblings too, so it works from the parent
    // folder. The inventory must survive, because installed content is still checked against it
    // after the package is gone.
    qmStorage::discardDownloads (product.getChildFile ("1.2.3"));

    EXPECT_FALSE (product.getChildFile ("1.2.3/package.zip").exists());
    EXPECT_FALSE (product.getChildFile ("1.0.0/package.zip").exists());
    EXPECT_FALSE (product.getChildFile (".hidden/package.zip").exists());
    EXPECT_TRUE (product.getChildFile ("1.2.3/installed-content.json").exists());
    EXPECT_TRUE (product.getChildFile ("1.0.0/factory-payload-manifest.json").exists());
    EXPECT_TRUE (home.getChildFile ("elsewhere/package.zip").exists());
}

TEST_F (Storage, SerialInstallAdmitsOneHolderAtATime)
{
    {
        // The constructor makes the attempt and entered tells the outcome; the destructor at the
        // end of the block gives the lock back.
        qmStorage::SerialInstall first;
        ASSERT_TRUE (first.entered);
        EXPECT_TRUE (home.getChildFile ("Library/Caches/quillmark/quillmark-installer-storage-v1.lock").existsAsFile());

        // A self-update check started during an installation, in the same process.
        auto second = std::make_unique<qmStorage::SerialInstall>();
        // The attempt must fail at once. Waiting would never end, since the holder lives on this
        // same thread.
        EXPECT_FALSE (second->entered);
    }
    // Both objects are gone by now, so success shows that leaving the block released the lock,
    // whether or not the lock file itself remains.
    qmStorage::SerialInstall again;
    EXPECT_TRUE (again.entered);
}
