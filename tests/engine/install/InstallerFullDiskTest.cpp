#include <support/FakeTransport.h>
#include <support/FixedVolumeSpace.h>
#include <support/InstallFixture.h>
#include <support/PrivateMount.h>
#include <support/TempHome.h>

#include <engine/install/Installer.h>
#include <engine/install/InterruptedInstallation.h>
#include <engine/package/PackageDownload.h>
#include <engine/storage/DownloadCache.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/storage/StorageRules.h>

#include <platform/FileDigest.h>
#include <platform/FileSystem.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/statvfs.h>

// A home folder on a file system that runs out of room part-way through an installation. The
// file system is a tmpfs with room for many bytes (so the free-space rule passes) but few inodes:
// creating a file or folder then fails with "no space left on device", as on a full disk. It is
// mounted in a mount namespace of this test process alone.
namespace
{
int countItems (const juce::File& item)
{
    return 1 + item.findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no).size();
}

class InstallerOnAFullDisk : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        work = systemRoot.getSiblingFile ("work");
        const auto reason = enterOwnMountNamespace();
        if (reason.isNotEmpty())
            GTEST_SKIP() << "needs a mount namespace of its own: " << reason;
        ASSERT_EQ (::mount ("tmpfs", home.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=16g,nr_inodes=100000"), 0)
            << std::strerror (errno);
        mounted = true;
    }

    void TearDown() override
    {
        if (mounted)
            ::umount2 (home.getFullPathName().toRawUTF8(), MNT_DETACH);
        TempHome::TearDown();
    }

    juce::int64 inodesUsed() const
    {
        struct statvfs info {};
        ::statvfs (home.getFullPathName().toRawUTF8(), &info);
        return (juce::int64) (info.f_files - info.f_ffree);
    }

    // Leaves room for this many more files and folders in the home folder.
    void leaveRoomFor (juce::int64 items)
    {
        const auto options = "size=16g,nr_inodes=" + juce::String (inodesUsed() + items);
        ASSERT_EQ (::mount ("tmpfs", home.getFullPathName().toRawUTF8(), nullptr, MS_REMOUNT, options.toRawUTF8()), 0)
            << std::strerror (errno);
    }

    /** `old` installed and `next` downloaded, as before an update; the installer's lock file made. */
    void installedAndCached (const qmDelivery::Release& old, const qmDelivery::Release& next)
    {
        qmTestInstall::placeInstalled (work, old);
        qmTestInstall::cache (work, next);
        { qmStorage::SerialInstall lockFileMade; }
    }

    const qmTestInstall::Product product;
    juce::File work;
    bool mounted = false;
    FakeTransport transport;
    qmPlatform::ScopedHttpTransport noNetwork { transport };
};
} // namespace

TEST_F (InstallerOnAFullDisk, FailsCleanlyAndKeepsTheInstalledProduct)
{
    const auto old = qmTestInstall::build (work, product, "1.0.0");
    const auto next = qmTestInstall::build (work, product, "1.1.0");
    installedAndCached (old, next);

    // What unpacking creates: the staging folder and every packed item. Staging moves the
    // unpacked items beside their destinations, which takes no room.
    const auto unpacked = work.getChildFile ("1.1.0");
    const int unpacking = countItems (unpacked) - 1;  // the staging folder stands for the version folder, without the package

    // The record of the installation under way takes two more: the product's backups folder and
    // the record itself. Rewriting it needs room for one more file for a moment, and the record
    // that lists what the swap will move must be written before anything moves.
    const int record = 2;
    const struct { const char* name; int room; juce::String message; } cases[] = {
        { "while unpacking", record + 2, "Could not unpack the installer safely: " },
        { "when recording the swap", record + unpacking, "The disk is full. Free some space and try again. Nothing was replaced." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        leaveRoomFor (c.room);
        juce::String message;
        EXPECT_FALSE (qmDelivery::install (next, "token", message, {}, false, {}, {}));
        EXPECT_TRUE (message.startsWith (c.message)) << message;
        for (const auto& bundle : old.bundles)
            EXPECT_EQ (qmTestInstall::installedDigest (qmTestInstall::destinationOf (bundle), bundle), bundle.sha256);
        EXPECT_EQ (qmTestInstall::pendingLeftovers (home, systemRoot), juce::StringArray());
        EXPECT_EQ (qmDelivery::cacheFolder (next).findChildFiles (juce::File::findDirectories, false).size(), 0);
        EXPECT_FALSE (qmDelivery::installationUnderWay (next.sku));
    }

    // With room again, the same installation succeeds.
    leaveRoomFor (1000);
    juce::String message;
    EXPECT_TRUE (qmDelivery::install (next, "token", message, {}, false, {}, {})) << message;
    for (const auto& bundle : next.bundles)
        EXPECT_EQ (qmTestInstall::installedDigest (qmTestInstall::destinationOf (bundle), bundle), bundle.sha256);
}

TEST_F (InstallerOnAFullDisk, SaysThatTheDiskIsFullWhenABundleCannotBeStaged)
{
    const auto old = qmTestInstall::build (work, product, "1.0.0");
    const auto next = qmTestInstall::build (work, product, "1.1.0");
    installedAndCached (old, next);

    // The Audio Unit's folder is gone: staging it makes the folder again, which takes room.
    const auto auFolder = qmTestInstall::destinationOf (old.bundles[0]).getParentDirectory();
    ASSERT_TRUE (auFolder.deleteRecursively());
    const int unpacking = countItems (work.getChildFile ("1.1.0")) - 1;
    // The record of the installation under way, with the folders it lies in.
    const int record = 3;
    leaveRoomFor (record + unpacking);

    juce::String message;
    EXPECT_FALSE (qmDelivery::install (next, "token", message, {}, false, {}, {}));
    EXPECT_EQ (message, "The disk is full. Free some space and try again. Nothing was replaced.");
    EXPECT_FALSE (auFolder.exists());
    EXPECT_EQ (qmTestInstall::installedDigest (qmTestInstall::destinationOf (old.bundles[1]), old.bundles[1]), old.bundles[1].sha256);
    EXPECT_EQ (qmTestInstall::pendingLeftovers (home, systemRoot), juce::StringArray());
}

TEST_F (InstallerOnAFullDisk, NeverKeepsADownloadCutShort)
{
    // Room for one page: the package's bytes beyond it are refused (each read is written as it
    // comes, nothing is held back to be cut short unseen).
    ASSERT_EQ (::mount ("tmpfs", home.getFullPathName().toRawUTF8(), nullptr, MS_REMOUNT, "size=4k,nr_inodes=100000"), 0)
        << std::strerror (errno);
    FixedVolumeSpace volume;
    volume.set ((juce::int64) 1 << 40);

    const std::string bytes (10000, 'x');
    qmPlatform::Sha256 sha;
    sha.add (bytes.data(), bytes.size());
    qmDelivery::Release release;
    release.sku = "music-test-synth";
    release.name = "Test Synth";
    release.version = "1.2.3";
    release.downloadUrl = "https://127.0.0.1:1/wp-json/quillmark-delivery/v1/download?product=music-test-synth&version=1.2.3";
    release.sha256 = sha.digest();
    release.size = (juce::int64) bytes.size();

    FakeTransport::Answer answer;
    answer.generatedSize = release.size;
    transport.answer (answer);
    juce::String message;
    EXPECT_FALSE (qmDelivery::downloadPackage (release, "token-1", message, {}, {}));
    EXPECT_EQ (message, "The disk is full. Free some space and try again. Nothing was replaced.");
    EXPECT_FALSE (qmPlatform::present (qmDelivery::cacheFolder (release).getChildFile (qmDelivery::packageFileName)));
}
