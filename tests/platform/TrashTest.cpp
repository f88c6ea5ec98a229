/*
 * Checks that moveToTrash moves an item into the home trash, writes a matching info file, and
 * leaves everything in place when it refuses or fails. Each test works under a home folder with
 * XDG_DATA_HOME cleared, unless it sets that variable itself. Results are read back from disk: the
 * item in "files", its record in "info", and the permissions of the folders. The refusal tests
 * first build a bad trash layout, then check the message, the untouched item and that nothing was
 * left behind.
 */
#include <platform/Trash.h>

#include <support/TempHome.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Uses the same layout as the DeletionDate entry. All fields have a fixed width and run from year
// to second, so comparing the texts compares the times.
std::string localNow()
{
    const auto now = std::time (nullptr);
    std::tm local {};
    char text[32] = {};
    ::localtime_r (&now, &local);
    std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// Examines a link itself and not its target. The mask keeps the permission bits and the three
// special bits but drops the file type; -1 matches no real mode.
int modeOf (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

// Also true for a link whose target is missing, which a check that follows links would report as
// absent.
bool exists (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
}
} // namespace

class TrashTest : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        ::unsetenv ("XDG_DATA_HOME");
        // The default place when XDG_DATA_HOME is not set. The folder is only named here, so a
        // test can let moveToTrash create it or prepare a faulty one.
        trash = home.getChildFile (".local/share/Trash");
    }

    juce::File trash;
};

TEST_F (TrashTest, MovesAnItemAndRecordsWhereItCameFrom)
{
    // The space, the percent sign and the two-byte character each need escaping in the info file,
    // while the name in "files" keeps them as they are.
    const auto app = home.getChildFile ("Applications/quillmarkMusic/My App%\xc3\xbc.app");
    writeFile (app.getChildFile ("Contents/Info.plist"), "plist");

    juce::File place;
    juce::String message;
    // The recorded date has whole seconds, so the test takes the time on both sides of the move
    // and accepts anything between, both ends included.
    const auto before = localNow();
    ASSERT_TRUE (qmPlatform::moveToTrash (app, place, message)) << message;
    const auto after = localNow();

    EXPECT_EQ (place, trash.getChildFile ("files/My App%\xc3\xbc.app"));
    EXPECT_EQ (place.getChildFile ("Contents/Info.plist").loadFileAsString(), "plist");
    EXPECT_FALSE (exists (app));
    EXPECT_TRUE (message.isEmpty());

    const auto info = trash.getChildFile ("info/My App%\xc3\xbc.app.trashinfo").loadFileAsString();
    // Escaping works on bytes: the space becomes %20, the percent sign %25 and the two bytes of
    // the last character %C3%BC. The slashes stay, so the path remains readable.
    const auto expectedStart = "[Trash Info]\nPath=" + home.getFullPathName()
                             + "/Applications/quillmarkMusic/My%20App%25%C3%BC.app\nDeletionDate=";
    ASSERT_TRUE (info.startsWith (expectedStart)) << info;
    const auto date = info.fromFirstOccurrenceOf ("DeletionDate=", false, false).toStdString();
    // 19 characters of date, such as 2024-01-31T08:05:09, plus the closing line break.
    ASSERT_EQ (date.size(), 20u) << date;
    EXPECT_EQ (date.back(), '\n');
    EXPECT_GE (date.substr (0, 19), before);
    EXPECT_LE (date.substr (0, 19), after);

    // The empty name stands for the trash folder itself. All three folders must be open to their
    // owner only.
    for (const auto* folder : { "", "/files", "/info" })
    {
        SCOPED_TRACE (folder);
        EXPECT_EQ (modeOf (juce::File (trash.getFullPathName() + folder)), 0700);
    }
}

TEST_F (TrashTest, ASecondItemOfTheSameNameLandsBesideTheFirst)
{
    // An item in "files" without its info file still owns its name.
    writeFile (trash.getChildFile ("files/Tool.app.2/orphan"), "orphan");

    juce::StringArray places;
    for (const auto* text : { "first", "second" })
    {
        // The first pass moved this folder away, so the second builds it again at the same path
        // with other content.
        const auto app = home.getChildFile ("Applications/Tool.app");
        writeFile (app.getChildFile ("payload"), text);
        juce::File place;
        juce::String message;
        ASSERT_TRUE (qmPlatform::moveToTrash (app, place, message)) << message;
        places.add (place.getFullPathName());
    }

    const auto files = trash.getChildFile ("files");
    // The second item finds "Tool.app" taken by the first and "Tool.app.2" by the orphan, so it
    // gets "Tool.app.3". The number goes after the extension.
    EXPECT_EQ (places, (juce::StringArray { files.getChildFile ("Tool.app").getFullPathName(),
                                            files.getChildFile ("Tool.app.3").getFullPathName() }));
    EXPECT_EQ (files.getChildFile ("Tool.app/payload").loadFileAsString(), "first");
    EXPECT_EQ (files.getChildFile ("Tool.app.2/orphan").loadFileAsString(), "orphan");
    EXPECT_EQ (files.getChildFile ("Tool.app.3/payload").loadFileAsString(), "second");
    EXPECT_TRUE (trash.getChildFile ("info/Tool.app.trashinfo").existsAsFile());
    // Trying the orphan's name must not leave an info file for it, or the orphan would gain a
    // record with a wrong origin.
    EXPECT_FALSE (exists (trash.getChildFile ("info/Tool.app.2.trashinfo")));
    EXPECT_TRUE (trash.getChildFile ("info/Tool.app.3.trashinfo").existsAsFile());
}

TEST_F (TrashTest, FollowsXdgDataHome)
{
    const auto data = home.getChildFile ("elsewhere/data");
    ::setenv ("XDG_DATA_HOME", data.getFullPathName().toRawUTF8(), 1);
    EXPECT_EQ (qmPlatform::homeTrashFolder(), data.getChildFile ("Trash"));

    const auto item = home.getChildFile ("Item.app");
    writeFile (item.getChildFile ("x"), "x");
    juce::File place;
    juce::String message;
    ASSERT_TRUE (qmPlatform::moveToTrash (item, place, message)) << message;
    EXPECT_EQ (place, data.getChildFile ("Trash/files/Item.app"));
    // The data folder did not exist before, so the move had to create it, and it is private like
    // the trash inside it.
    EXPECT_EQ (modeOf (data), 0700);

    ::setenv ("XDG_DATA_HOME", "relative/data", 1);
    // A relative value is ignored and the default place under the home folder applies again.
    EXPECT_EQ (qmPlatform::homeTrashFolder(), trash);
}

TEST_F (TrashTest, RefusesATrashFolderItCannotTrust)
{
    // The links below lead here. If it is still empty at the end, nothing was written through a
    // link.
    const auto outside = home.getChildFile ("outside");
    ASSERT_TRUE (outside.createDirectory().wasOk());

    // prepare builds the faulty layout when its turn comes, and shown is the folder that the
    // message must name. That is the faulty folder itself, not always the top of the trash.
    struct Case { const char* name; std::function<void()> prepare; juce::File shown; };
    const Case cases[] = {
        { "trash is a link", [&] { ASSERT_TRUE (trash.getParentDirectory().createDirectory().wasOk());
                                   ASSERT_TRUE (outside.createSymbolicLink (trash, true)); }, trash },
        { "files is a regular file", [&] { writeFile (trash.getChildFile ("files"), "x"); }, trash.getChildFile ("files") },
        { "files is a link", [&] { ASSERT_TRUE (trash.createDirectory().wasOk());
                                   ASSERT_TRUE (outside.createSymbolicLink (trash.getChildFile ("files"), true)); },
          trash.getChildFile ("files") },
        { "info is a link", [&] { ASSERT_TRUE (trash.getChildFile ("files").createDirectory().wasOk());
                                  ASSERT_TRUE (outside.createSymbolicLink (trash.getChildFile ("info"), true)); },
          trash.getChildFile ("info") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears the layout of the previous case. Links are removed without being followed, so the
        // outside folder survives.
        home.getChildFile (".local").deleteRecursively (false);
        c.prepare();

        const auto app = home.getChildFile ("Applications/Kept.app");
        writeFile (app.getChildFile ("payload"), "kept");
        juce::File place;
        juce::String message;
        EXPECT_FALSE (qmPlatform::moveToTrash (app, place, message));
        EXPECT_EQ (message, "The trash folder " + c.shown.getFullPathName()
                                + " is a link, not a folder, or belongs to another user.");
        // A refusal leaves place empty, so a caller cannot mistake it for a destination.
        EXPECT_EQ (place, juce::File());
        EXPECT_EQ (app.getChildFile ("payload").loadFileAsString(), "kept");
        EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

TEST_F (TrashTest, RefusesATrashFolderOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    ASSERT_TRUE (trash.getChildFile ("info").createDirectory().wasOk());
    // Only "info" changes hands; its parent stays with the test's user. The check therefore has to
    // cover each folder and not just the top one.
    ASSERT_EQ (::chown (trash.getChildFile ("info").getFullPathName().toRawUTF8(), 4242, 4242), 0);

    const auto app = home.getChildFile ("Applications/Kept.app");
    ASSERT_TRUE (app.createDirectory().wasOk());
    juce::File place;
    juce::String message;
    EXPECT_FALSE (qmPlatform::moveToTrash (app, place, message));
    EXPECT_EQ (message, "The trash folder " + trash.getChildFile ("info").getFullPathName()
                            + " is a link, not a folder, or belongs to another user.");
    EXPECT_TRUE (app.isDirectory());
}

TEST_F (TrashTest, NeverCopiesAnItemFromAnotherFileSystem)
{
    struct stat homeInfo {}, shmInfo {};
    // Different device numbers mean different file systems, across which a plain rename cannot
    // work. The test is skipped where that cannot be arranged.
    if (::stat ("/dev/shm", &shmInfo) != 0 || ::stat (home.getFullPathName().toRawUTF8(), &homeInfo) != 0
        || shmInfo.st_dev == homeInfo.st_dev || ::access ("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "needs a writable /dev/shm on another file system than the temporary folder";

    const auto item = juce::File ("/dev/shm").getNonexistentChildFile ("tonebay-trash-", ".app", false);
    writeFile (item.getChildFile ("payload"), "stays");
    juce::File place;
    juce::String message;
    // The result and the payload are saved and the item is deleted before anything is checked, so
    // a failure leaves nothing in /dev/shm.
    const auto moved = qmPlatform::moveToTrash (item, place, message);
    const auto payload = item.getChildFile ("payload").loadFileAsString();
    item.deleteRecursively (false);

    EXPECT_FALSE (moved);
    EXPECT_EQ (message, "The item is on another file system than the Trash.");
    EXPECT_EQ (payload, "stays");
    // The count is also 0 if the folder was never created, so the test does not depend on how far
    // the move got.
    EXPECT_EQ (trash.getChildFile ("files").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (trash.getChildFile ("info").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (TrashTest, AFailedMoveLeavesNoRecordBehind)
{
    // Both cases fail in the move itself and not in the checks of the trash folder, so the message
    // is the system's own error text with a full stop.
    struct Case { const char* name; juce::File item; const char* message; };
    const Case cases[] = {
        // The trash lies inside this folder: the system refuses to move a folder into itself.
        { "folder holding the trash", home.getChildFile (".local"), "Invalid argument." },
        { "missing item", home.getChildFile ("Applications/Gone.app"), "No such file or directory." },
    };
    ASSERT_TRUE (trash.getChildFile ("files").createDirectory().wasOk());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::File place;
        juce::String message;
        EXPECT_FALSE (qmPlatform::moveToTrash (c.item, place, message));
        EXPECT_EQ (message, c.message);
        // A record left here would describe an item that never reached "files".
        EXPECT_EQ (trash.getChildFile ("info").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_EQ (trash.getChildFile ("files").getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
    // The first case tried to move a parent of the trash, so this confirms that the folder is
    // still in its place.
    EXPECT_TRUE (trash.isDirectory());
}
