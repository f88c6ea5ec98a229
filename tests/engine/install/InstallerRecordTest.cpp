#include <support/FakeTransport.h>
#include <support/InstallFixture.h>
#include <support/PrivateMount.h>
#include <support/TempHome.h>

#include <engine/install/Installer.h>
#include <engine/install/InterruptedInstallation.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/storage/StorageRules.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

// The record of an installation under way, left by an earlier run, that this user can neither
// read nor move (as when a run with other rights left it). The product's backups folder is made
// read-only by a bind mount in a mount namespace of this test process alone, which holds even
// for root, who may read and move any file otherwise.
namespace
{
class InstallerWithALockedRecord : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        work = home.getChildFile ("work");
        const auto reason = enterOwnMountNamespace();
        if (reason.isNotEmpty())
            GTEST_SKIP() << "needs a mount namespace of its own: " << reason;
    }

    void TearDown() override
    {
        unlock();
        TempHome::TearDown();
    }

    juce::File backups() const { return qmDelivery::backupsRoot (product.sku); }
    juce::File record() const { return backups().getChildFile (qmDelivery::installationRecordName); }

    void lock()
    {
        const auto folder = backups().getFullPathName().toStdString();
        ASSERT_EQ (::mount (folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror (errno);
        locked = true;
        ASSERT_EQ (::mount (nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror (errno);
    }

    void unlock()
    {
        if (locked)
            ::umount2 (backups().getFullPathName().toRawUTF8(), MNT_DETACH);
        locked = false;
    }

    const qmTestInstall::Product product;
    juce::File work;
    bool locked = false;
    FakeTransport transport;
    qmPlatform::ScopedHttpTransport noNetwork { transport };
};
} // namespace

TEST_F (InstallerWithALockedRecord, SaysThatPermissionIsRequiredBeforeDownloadingAndNeverClaimsARollback)
{
    const auto old = qmTestInstall::build (work, product, "1.0.0");
    const auto next = qmTestInstall::build (work, product, "1.1.0");
    qmTestInstall::placeInstalled (work, old);
    { qmStorage::SerialInstall lockFileMade; }
    const auto installedDigests = [&]
    {
        juce::StringArray digests;
        for (const auto& bundle : old.bundles)
            digests.add (qmTestInstall::installedDigest (qmTestInstall::destinationOf (bundle), bundle));
        return digests;
    };
    const auto before = installedDigests();
    const auto permission = "Permission is required to change " + record().getFullPathName() + ". Nothing was replaced.";

    const struct { const char* name; bool earlier; const char* content; bool cached; } cases[] = {
        // Cannot be read as a file: it can be neither set aside nor replaced. Nothing is downloaded.
        { "an unreadable record", true, nullptr, false },
        // Can be read, but not emptied once its installation is finished. Nothing is downloaded.
        { "a record that cannot be rewritten", true, "{\"changes\": []}", false },
        // No earlier record, and none can be written before the swap: nothing moves.
        { "no record, and no room for one", false, nullptr, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        unlock();
        ASSERT_TRUE (backups().deleteRecursively());
        ASSERT_TRUE (backups().createDirectory().wasOk());
        if (c.earlier && c.content == nullptr)
        {
            ASSERT_TRUE (record().getChildFile ("inside").create().wasOk());
        }
        else if (c.earlier)
        {
            ASSERT_TRUE (record().replaceWithText (c.content));
        }
        if (c.cached)
            qmTestInstall::cache (work, next);
        lock();

        const auto asked = transport.requests.size();
        juce::String message;
        EXPECT_FALSE (qmDelivery::install (next, "token", message, {}, false, {}, {}));
        EXPECT_EQ (message, permission);
        EXPECT_EQ (transport.requests.size(), asked);
        EXPECT_EQ (installedDigests(), before);
        EXPECT_EQ (qmTestInstall::pendingLeftovers (home, systemRoot), juce::StringArray());
        EXPECT_EQ (qmDelivery::installationUnderWay (next.sku), c.earlier);
    }

    // Once it may be moved, the unreadable record is set aside and the installation goes ahead.
    unlock();
    ASSERT_TRUE (backups().deleteRecursively());
    ASSERT_TRUE (record().getChildFile ("inside").create().wasOk());
    qmTestInstall::cache (work, next);
    juce::String message;
    EXPECT_TRUE (qmDelivery::install (next, "token", message, {}, false, {}, {})) << message;
    EXPECT_FALSE (qmDelivery::installationUnderWay (next.sku));
    EXPECT_EQ (backups().findChildFiles (juce::File::findDirectories, false, "installation-under-way.damaged-*.json").size(), 1);
}
