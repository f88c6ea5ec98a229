/*
 * Mounts a real read-only image made of small script apps, starts programs from it and unmounts
 * it; separately, single mount table lines go to the function that picks out a user's images. The
 * fixture makes the image and an empty mount point anew for each test and detaches what a test
 * leaves mounted. A detach can succeed only after the programs working on the image have ended, so
 * the tests wait for them first. The mount table test mounts nothing and so uses no fixture.
 */
#include <platform/DiskImage.h>
#include <platform/ProcessRunner.h>

#include <support/DiskImages.h>
#include <support/TempHome.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace
{
// Polls up to 1000 times, 10 ms apart, so about ten seconds at most. The assertion leaves only
// this helper: the calling test is marked as failed but goes on.
void waitForEnd (qmPlatform::LaunchedProcess& process)
{
    for (int i = 0; i < 1000 && process.isRunning(); ++i)
        juce::Thread::sleep (10);
    ASSERT_FALSE (process.isRunning());
}
} // namespace

class DiskImageTest : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        // Skipping returns from SetUp here, with the mount point still an empty juce::File;
        // TearDown runs all the same and relies on that.
        if (const auto missing = diskImageSupportMissing(); missing.isNotEmpty())
            GTEST_SKIP() << "Read-only disk images cannot be mounted here: " << missing;

        const auto source = home.getChildFile ("image");
        // Writes its first argument down, so that the test can see from outside that the app ran
        // and what it was given.
        writeScriptApp (source.getChildFile ("Install Test.app"), "com.example.installer", "install",
                        "echo \"ran with $1\" > \"$HOME/record.txt\"\n");
        // The working folder on the image keeps the mount busy. Because of exec, sleep takes over
        // the shell's process id, so the signal and the look into /proc both reach the process
        // that holds the image.
        writeScriptApp (source.getChildFile ("Stays Open.app"), "com.example.stays", "stay",
                        "cd \"$(dirname \"$0\")\" && exec sleep 60\n");
        writeScriptApp (source.getChildFile ("Not Runnable.app"), "com.example.plain", "plain", "exit 0\n", false);
        image = home.getChildFile ("package.zip");
        makeDiskImage (source, image);
        mountPoint = home.getChildFile ("full-installer-mount");
        ASSERT_TRUE (mountPoint.createDirectory().wasOk());
    }

    void TearDown() override
    {
        // Runs before the base class's TearDown, since the mount point lies inside the home folder
        // that class looks after.
        if (mountPoint != juce::File())
            forceDetach (mountPoint);
        TempHome::TearDown();
    }

    juce::File image, mountPoint;
};

TEST_F (DiskImageTest, AttachesReadOnlyRunsItsAppAndDetaches)
{
    juce::String output;
    ASSERT_TRUE (qmPlatform::attachDiskImage (image, mountPoint, output)) << output;
    EXPECT_EQ (output, "");

    const auto app = mountPoint.getChildFile ("Install Test.app");
    EXPECT_EQ (app.getChildFile ("Contents/Info.plist").loadFileAsString(), infoPlistText ("com.example.installer", "install"));

    const auto written = app.getChildFile ("Contents/new-file").getFullPathName();
    // Cleared first, so that the value checked below comes from this open. EROFS, and not a
    // permission error, shows that the file system itself is read-only.
    errno = 0;
    EXPECT_LT (::open (written.toRawUTF8(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644), 0);
    EXPECT_EQ (errno, EROFS);

    qmPlatform::LaunchedProcess installer;
    // The argument has a blank in it: the script's $1 is "an argument" only if it arrives as one
    // piece, without a shell splitting it.
    ASSERT_TRUE (installer.start ({ app.getChildFile ("Contents/MacOS/install").getFullPathName(), "an argument" }));
    waitForEnd (installer);
    EXPECT_EQ (home.getChildFile ("record.txt").loadFileAsString(), "ran with an argument\n");

    qmPlatform::LaunchedProcess plain;
    EXPECT_FALSE (plain.start ({ mountPoint.getChildFile ("Not Runnable.app/Contents/MacOS/plain").getFullPathName() }));

    ASSERT_TRUE (qmPlatform::detachDiskImage (mountPoint, output)) << output;
    EXPECT_EQ (output, "");
    // Detaching takes away the image but leaves the folder it was mounted on, empty again.
    EXPECT_TRUE (mountPoint.isDirectory());
    EXPECT_EQ (mountPoint.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

TEST_F (DiskImageTest, ABusyImageStaysMountedUntilItsAppEnds)
{
    juce::String output;
    ASSERT_TRUE (qmPlatform::attachDiskImage (image, mountPoint, output)) << output;

    qmPlatform::LaunchedProcess installer;
    ASSERT_TRUE (installer.start ({ mountPoint.getChildFile ("Stays Open.app/Contents/MacOS/stay").getFullPathName() }));
    // The app has settled on the image once its working folder is there.
    const auto cwd = juce::File ("/proc/" + juce::String (installer.processId()) + "/cwd");
    for (int i = 0; i < 1000 && ! cwd.getLinkedTarget().getFullPathName().contains ("Stays Open.app"); ++i)
        juce::Thread::sleep (10);
    // Had the app ended early, the detach below would succeed and the busy case would go untested.
    ASSERT_TRUE (installer.isRunning());

    EXPECT_FALSE (qmPlatform::detachDiskImage (mountPoint, output));
    // The tool's message is expected word for word, line feed included, so the output has to be
    // handed on unaltered.
    EXPECT_EQ (output, "/usr/bin/fusermount3: failed to unmount " + mountPoint.getFullPathName() + ": Device or resource busy\n");
    EXPECT_TRUE (mountPoint.getChildFile ("Install Test.app/Contents/Info.plist").existsAsFile());

    installer.signal (SIGKILL);
    // Sending the signal does not wait for the end; until the process is gone its working folder
    // still holds the mount.
    waitForEnd (installer);
    EXPECT_TRUE (qmPlatform::detachDiskImage (mountPoint, output)) << output;
    EXPECT_FALSE (mountPoint.getChildFile ("Install Test.app").exists());
}

TEST_F (DiskImageTest, AFailedAttachReportsTheToolsOutput)
{
    const auto damaged = home.getChildFile ("damaged.zip");
    juce::MemoryBlock bytes;
    ASSERT_TRUE (image.loadFileAsData (bytes));
    // XOR with a value other than zero changes the byte whatever it was, so the copy is sure to
    // differ.
    static_cast<char*> (bytes.getData())[0] ^= 0x55; // the image's magic number
    ASSERT_TRUE (damaged.replaceWithData (bytes.getData(), bytes.getSize()));

    struct Case { const char* name; juce::File image; juce::String output; };
    const Case cases[] = {
        { "damaged", damaged, "This doesn't look like a squashfs image.\n" },
        { "missing", home.getChildFile ("missing.zip"), "Can't open squashfs image: No such file or directory\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String output;
        EXPECT_FALSE (qmPlatform::attachDiskImage (c.image, mountPoint, output));
        EXPECT_EQ (output, c.output);
        // Both cases use the same mount point, so a failed attach must leave nothing in it.
        EXPECT_EQ (mountPoint.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

// Which lines of the mount table name an image this user attached inside the folder; the user
// and the table are given, so that mounts of another user need no second account.
TEST (DiskImageMountTable, NamesOnlyThisUsersImagesStrictlyInsideTheFolder)
{
    const juce::File folder ("/home/user/cache");
    // In a mount table line the fifth field is the mount point; after the lone "-" come the file
    // system type, the source and the options with user_id. The fields before the "-" vary in
    // number, so the type cannot be found by counting from the start. Blanks in a path are written
    // in octal: "\040" is 32, a space. The cut-off line ends before its options, so no owner can
    // be read from it and it names nothing.
    const struct { const char* name; const char* line; const char* named; } cases[] = {
        { "this user's image inside",
          "41 30 0:52 / /home/user/cache/2.0.0/full-installer-1 rw,nosuid,nodev,relatime shared:1 - fuse.squashfuse squashfuse rw,user_id=1000,group_id=1000",
          "/home/user/cache/2.0.0/full-installer-1" },
        { "no optional fields, a blank in the path",
          "41 30 0:52 / /home/user/cache/a\\040b rw - fuse.squashfuse squashfuse rw,user_id=1000,group_id=1000",
          "/home/user/cache/a b" },
        { "another user's image",
          "41 30 0:52 / /home/user/cache/2.0.0/full-installer-1 rw shared:1 - fuse.squashfuse squashfuse rw,user_id=1001,group_id=1000",
          nullptr },
        { "the folder itself",
          "41 30 0:52 / /home/user/cache rw shared:1 - fuse.squashfuse squashfuse rw,user_id=1000,group_id=1000", nullptr },
        { "a folder whose name begins alike",
          "41 30 0:52 / /home/user/cache2/full-installer-1 rw shared:1 - fuse.squashfuse squashfuse rw,user_id=1000,group_id=1000",
          nullptr },
        { "another file system of this user",
          "41 30 0:52 / /home/user/cache/2.0.0/full-installer-1 rw shared:1 - fuse.sshfs host:/ rw,user_id=1000,group_id=1000",
          nullptr },
        { "a cut-off line", "41 30 0:52 / /home/user/cache/2.0.0/full-installer-1 rw shared:1 - fuse.squashfuse", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::istringstream table (std::string (c.line) + "\n");
        // With 1000 given as the user, a line with user_id=1001 is passed over even though its
        // path and type fit.
        const auto found = qmPlatform::diskImagesInMountTable (table, folder, 1000);
        EXPECT_EQ (found, c.named != nullptr ? juce::Array<juce::File> (juce::File (c.named)) : juce::Array<juce::File>());
    }
}
