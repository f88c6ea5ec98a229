/*
 * Checks qmPlatform's file helpers against real files, folders, links and named pipes, which each
 * test builds below `home`, the folder its TempHome fixture provides. A test first lays out its
 * entries with writeFile, writeLink or mkfifo, then calls the helpers and compares both their
 * answers and what is left on disk. The tests share a concern with the difference between a link
 * and what it leads to: reading follows a link, while looking up, creating and removing act on the
 * link itself.
 */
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
    // Opening a pipe for reading blocks until something opens it for writing, and nothing does
    // here, so a reader that opens it in the plain way before checking its type would hang this
    // test.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // The limit is inclusive: the ten bytes of `small` pass at 10 and are too large at 9. A path
    // below a plain file and a link to nowhere both count as missing, not as irregular. /dev/zero
    // never ends, so its type has to decide and not the amount read.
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
        // The shorter form gives only yes or no, and has to agree with the detailed outcome in
        // each row, failures included.
        EXPECT_EQ (qmPlatform::readSmallFile (c.file, c.limit, data), c.outcome == FileRead::read);
    }
}

// The lookup that keeps its folder open answers as one lstat of the whole path would, whatever
// order the paths come in: folders left and come back to, links on the way, missing folders.
TEST_F (FileSystem, FolderPathInfoAnswersAsPathInfo)
{
    writeFile (home.getChildFile ("a/file"), "12345");
    writeFile (home.getChildFile ("b/other"), "1");
    ASSERT_TRUE (home.getChildFile ("a/folder").createDirectory().wasOk());
    // The target is relative, so it resolves from the folder of the link and means a/file.
    writeLink (home.getChildFile ("a/link"), "file");
    writeLink (home.getChildFile ("to-a"), home.getChildFile ("a").getFullPathName());
    writeLink (home.getChildFile ("a/dangling"), "nowhere");
    const auto fifo = home.getChildFile ("a/fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0640), 0);
    ASSERT_EQ (::chmod (home.getChildFile ("a/file").getFullPathName().toRawUTF8(), 0751), 0);

    // The order makes the lookup leave folder a for b, come back, and then reach the same folder
    // through to-a. Only the last part of a path is left unfollowed: to-a is itself a link, but
    // to-a/file is the regular file behind it. The root and the empty path are there because
    // neither has a parent folder to open.
    const juce::File paths[] = {
        home.getChildFile ("a/file"),    home.getChildFile ("a/folder"),   home.getChildFile ("a/link"),
        home.getChildFile ("a/dangling"), fifo,                            home.getChildFile ("a/missing"),
        home.getChildFile ("b/other"),   home.getChildFile ("a/file"),     home.getChildFile ("to-a/file"),
        home.getChildFile ("to-a"),      home.getChildFile ("to-a/link"),  home.getChildFile ("missing/file"),
        home.getChildFile ("a/file/below"), home.getChildFile ("a/link/below"), juce::File ("/"), juce::File(),
        home.getChildFile ("a"),         home.getChildFile ("a/file"),
    };
    // One object serves the whole list, so that a folder kept from one lookup is still there for
    // the next. A new object for each path would never meet a stale folder.
    qmPlatform::FolderPathInfo lookups;
    for (const auto& path : paths)
    {
        SCOPED_TRACE (path.getFullPathName());
        const auto expected = qmPlatform::pathInfo (path);
        const auto found = lookups.of (path);
        EXPECT_EQ (found.kind, expected.kind);
        EXPECT_EQ (found.size, expected.size);
        EXPECT_EQ (found.bits, expected.bits);
    }
    // Fixed values, since the loop above would also pass if both lookups were wrong in the same
    // way: "12345" is 5 bytes long, and 0751 was set by chmod, which the umask does not alter.
    EXPECT_EQ (lookups.of (home.getChildFile ("to-a/file")).size, 5);
    EXPECT_EQ (lookups.of (home.getChildFile ("a/file")).bits, 0751);
    EXPECT_EQ (lookups.of (home.getChildFile ("a/link")).kind, qmPlatform::PathKind::link);
}

TEST_F (FileSystem, MakesALinkOnlyWhereNothingLies)
{
    const auto target = home.getChildFile ("target");
    ASSERT_TRUE (target.createDirectory().wasOk());
    const auto link = home.getChildFile ("link");

    EXPECT_TRUE (qmPlatform::makeSymbolicLink (link, "target"));
    EXPECT_EQ (qmPlatform::pathKind (link), qmPlatform::PathKind::link);
    // The target comes back as the text that was stored, not as a full path.
    EXPECT_EQ (qmPlatform::linkTarget (link), "target");

    // Neither the link nor a file nor a dangling link is ever replaced.
    const auto file = home.getChildFile ("file");
    writeFile (file, "kept");
    const auto dangling = home.getChildFile ("dangling");
    writeLink (dangling, home.getChildFile ("nowhere").getFullPathName());
    for (const auto& taken : { link, file, dangling })
    {
        SCOPED_TRACE (taken.getFullPathName());
        // Holds for the dangling link too, so presence is judged by the entry itself and not by
        // what it leads to.
        EXPECT_TRUE (qmPlatform::present (taken));
        EXPECT_FALSE (qmPlatform::makeSymbolicLink (taken, "elsewhere"));
    }
    EXPECT_EQ (qmPlatform::linkTarget (link), "target");
    EXPECT_EQ (file.loadFileAsString(), "kept");
    EXPECT_FALSE (qmPlatform::present (home.getChildFile ("missing")));
    // A missing parent folder makes the call fail; it is not created on the way.
    EXPECT_FALSE (qmPlatform::makeSymbolicLink (home.getChildFile ("missing/link"), "target"));
}

TEST_F (FileSystem, RemovesATreeWithoutEverFollowingALink)
{
    // What the links lead to, outside the tree.
    const auto outside = home.getChildFile ("outside");
    writeFile (outside.getChildFile ("keep"), "keep");
    writeFile (outside.getChildFile ("sub/.hidden"), "hidden");

    const auto tree = home.getChildFile ("stage");
    writeFile (tree.getChildFile ("AU/Synth.component/Contents/MacOS/Synth"), "binary");
    writeFile (tree.getChildFile ("Content/Sounds/.hidden"), "h");
    ASSERT_TRUE (tree.getChildFile ("Content/Empty").createDirectory().wasOk());
    writeLink (tree.getChildFile ("Content/Sounds/folder"), outside.getFullPathName());
    // Counted from stage/Content/Sounds, the three steps up lead to Content, stage and home, so
    // this also arrives at `outside`.
    writeLink (tree.getChildFile ("Content/Sounds/relative"), "../../../outside");
    writeLink (tree.getChildFile ("Content/Sounds/file"), outside.getChildFile ("keep").getFullPathName());
    writeLink (tree.getChildFile ("Content/Sounds/dangling"), home.getChildFile ("nowhere").getFullPathName());
    writeLink (tree.getChildFile ("outside"), outside.getFullPathName());
    ASSERT_EQ (::mkfifo (tree.getChildFile ("Content/pipe").getFullPathName().toRawUTF8(), 0600), 0);
    // Without write permission on Contents, an ordinary user cannot delete the MacOS folder in it,
    // so removeTree has to change the bits before it can empty the folder. This comes after the
    // files are written, as they could not be created there any more.
    ASSERT_TRUE (qmPlatform::setPermissionBits (tree.getChildFile ("AU/Synth.component/Contents"), 0555));

    // A link given as the tree itself goes too, and its target stays.
    const auto linkedTree = home.getChildFile ("linked");
    writeLink (linkedTree, outside.getFullPathName());

    // A path where nothing lies counts as removed, so a caller can repeat the removal.
    for (const auto& gone : { tree, linkedTree, home.getChildFile ("never-there") })
    {
        SCOPED_TRACE (gone.getFullPathName());
        EXPECT_TRUE (qmPlatform::removeTree (gone));
        EXPECT_FALSE (qmPlatform::present (gone));
    }
    EXPECT_EQ (outside.getChildFile ("keep").loadFileAsString(), "keep");
    EXPECT_EQ (outside.getChildFile ("sub/.hidden").loadFileAsString(), "hidden");
    // Counts direct children only: `keep` and `sub`.
    EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 2);
}

TEST_F (FileSystem, JoinsNamesAsTextWhateverTheyBeginWith)
{
    const auto folder = home.getChildFile ("Components");
    // JUCE's getChildFile takes a name that begins with "~" for an absolute path and would leave
    // the folder. The expected path is therefore put together as plain text.
    for (const auto* name : { "Synth.component", "~x.component", "~", "~root", "~/a.wav", "a/~b/c" })
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (qmPlatform::childOf (folder, name).getFullPathName(), folder.getFullPathName() + "/" + name);
    }
    // Without a folder the result stays the empty file, and does not become a path made of the
    // name alone.
    EXPECT_EQ (qmPlatform::childOf (juce::File(), "Synth.component"), juce::File());
}
