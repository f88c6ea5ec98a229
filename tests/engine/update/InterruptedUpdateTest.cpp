/*
 * Rebuilds, for each row, the disk state that a killed update to 1.0.12 leaves behind, then runs
 * finishInterruptedUpdate on it. The record names 1.0.12 in all three rows; the installed app's
 * version and the kind of cache folder vary. The rows share one temporary home, so each clears the
 * cache and app folders before it builds its own.
 */
#include <support/BundleFixture.h>
#include <support/TempHome.h>

#include <engine/install/InterruptedInstallation.h>
#include <engine/install/StagedSwap.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/update/UpdateFeed.h>
#include <engine/update/UpdateInstall.h>

#include <gtest/gtest.h>

// What the next update check makes of an update that was killed: the record goes, and so does
// the kept download of the version it installed, but only once that version is in place.
namespace
{
using InterruptedUpdate = TempHome;
} // namespace

TEST_F (InterruptedUpdate, DiscardsTheDownloadOnlyOnceItsVersionIsInstalled)
{
    const auto elsewhere = home.getChildFile ("elsewhere");
    const struct
    {
        const char* name;
        const char* installed;   // the installed app's version
        bool linkedCache;        // the product's cache folder is a link to `elsewhere`
        bool downloadKept;
    } rows[] = {
        { "killed after the swap", "1.0.12", false, false },
        { "killed before the swap", "1.0.11", false, true },
        { "the cache reached through a link", "1.0.12", true, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto product = qmDelivery::installerCache().getChildFile ("tonebay");
        // deleteRecursively also returns true for a path that does not exist, so the first row
        // passes here too.
        ASSERT_TRUE (product.deleteRecursively() && elsewhere.deleteRecursively());
        // Only the parent is made, because the linked row needs `product` itself free for the
        // link.
        ASSERT_TRUE (product.getParentDirectory().createDirectory().wasOk());
        if (row.linkedCache)
        {
            ASSERT_TRUE (elsewhere.getChildFile ("1.0.12").createDirectory().wasOk());
            // JUCE calls this on the target and passes the link to create, so `product` becomes a
            // link to `elsewhere`.
            ASSERT_TRUE (elsewhere.createSymbolicLink (product, true));
        }
        else
        {
            writeFile (product.getChildFile ("1.0.12").getChildFile (qmDelivery::packageFileName), "the archive");
        }
        const auto version = product.getChildFile ("1.0.12");

        const auto app = home.getChildFile ("Applications").getChildFile (qmUpdater::appFolderName);
        ASSERT_TRUE (app.deleteRecursively());
        qmTestBundle::make (app, { "Standalone", qmUpdater::appFolderName, "com.quillmark.tonebay", row.installed,
                                   "quillmarkMusic Tonebay", {} });
        const auto record = qmDelivery::backupsRoot ("tonebay").getChildFile (qmDelivery::installationRecordName);
        ASSERT_TRUE (record.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (qmDelivery::writeInstallationRecord (record, "tonebay", "1.0.12", {}, {}, {}));

        qmUpdater::finishInterruptedUpdate (app);
        EXPECT_FALSE (record.exists());
        EXPECT_EQ (version.isDirectory(), row.downloadKept);
        if (! row.linkedCache)
        {
            EXPECT_EQ (version.getChildFile (qmDelivery::packageFileName).existsAsFile(), row.downloadKept);
        }
        // On a link this removes the link alone, not its target. On a folder that still has
        // content, as after the second row, it fails unnoticed and the next row's
        // deleteRecursively clears it.
        product.deleteFile();
    }
}
