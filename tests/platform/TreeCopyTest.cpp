/*
 * Checks that copying a folder tree reproduces files, hidden files, links, permission bits and
 * modification times, and that a copy is refused where it could not be faithful. Each test builds
 * a source tree in the fixture's home folder, runs copyTree on it and then inspects the
 * destination or the returned result. The tests change real permissions and make a real FIFO, so
 * they depend on a POSIX file system.
 */
#include <support/TempHome.h>

#include <platform/FileSystem.h>
#include <platform/TreeCopy.h>

#include <sys/stat.h>

using qmPlatform::PathKind;

namespace
{
using TreeCopy = TempHome;
}

TEST_F (TreeCopy, KeepsLinksAsLinksAndPermissionBits)
{
    const auto source = home.getChildFile ("Synth.component");
    writeFile (source.getChildFile ("Contents/MacOS/Synth"), "binary");
    writeFile (source.getChildFile ("Contents/Resources/.hidden"), "h");
    writeLink (source.getChildFile ("Contents/Current"), "MacOS/Synth");
    writeLink (source.getChildFile ("Contents/Dangling"), "../../nowhere");
    ASSERT_TRUE (qmPlatform::setPermissionBits (source.getChildFile ("Contents/MacOS/Synth"), 04751));
    // 0500 gives the owner no write permission. A copy that put these bits on the new folder
    // before writing .hidden into it would fail for an ordinary user, so they have to come after
    // the contents.
    ASSERT_TRUE (qmPlatform::setPermissionBits (source.getChildFile ("Contents/Resources"), 0500));

    const auto copy = home.getChildFile ("staged/Synth.component.pending");
    // Only the parent is made here: copyTree creates the destination itself and refuses one that
    // exists, as the next test shows.
    ASSERT_TRUE (copy.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (qmPlatform::copyTree (source, copy));

    EXPECT_EQ (copy.getChildFile ("Contents/MacOS/Synth").loadFileAsString(), "binary");
    EXPECT_EQ (copy.getChildFile ("Contents/Resources/.hidden").loadFileAsString(), "h");
    // The link's own text is compared, not what it leads to. That is why Dangling can be checked
    // in the same way, though nothing lies at its target.
    EXPECT_EQ (qmPlatform::pathKind (copy.getChildFile ("Contents/Current")), PathKind::link);
    EXPECT_EQ (qmPlatform::linkTarget (copy.getChildFile ("Contents/Current")), "MacOS/Synth");
    EXPECT_EQ (qmPlatform::linkTarget (copy.getChildFile ("Contents/Dangling")), "../../nowhere");

    int bits = 0;
    ASSERT_TRUE (qmPlatform::permissionBits (copy.getChildFile ("Contents/MacOS/Synth"), bits));
    EXPECT_EQ (bits, 0751);  // set-ID bits are never copied
    ASSERT_TRUE (qmPlatform::permissionBits (copy.getChildFile ("Contents/Resources"), bits));
    EXPECT_EQ (bits, 0500);
    EXPECT_EQ (copy.getChildFile ("Contents/MacOS/Synth").getLastModificationTime(),
               source.getChildFile ("Contents/MacOS/Synth").getLastModificationTime());
    // An ordinary user cannot remove entries from a folder without write permission, so both
    // folders get it back before the test ends.
    qmPlatform::setPermissionBits (copy.getChildFile ("Contents/Resources"), 0755);
    qmPlatform::setPermissionBits (source.getChildFile ("Contents/Resources"), 0755);
}

TEST_F (TreeCopy, RefusesSpecialFilesAndAnExistingDestination)
{
    const auto source = home.getChildFile ("Synth.component");
    writeFile (source.getChildFile ("Contents/Info.plist"), "p");

    const auto existing = home.getChildFile ("existing");
    ASSERT_TRUE (existing.createDirectory().wasOk());
    EXPECT_FALSE (qmPlatform::copyTree (source, existing));

    // The same source has gained a FIFO, and the destination is a new name, so the refusal cannot
    // come from an existing folder.
    ASSERT_EQ (::mkfifo (source.getChildFile ("Contents/pipe").getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (qmPlatform::copyTree (source, home.getChildFile ("copy")));

    EXPECT_FALSE (qmPlatform::copyTree (home.getChildFile ("missing"), home.getChildFile ("copy2")));
}
