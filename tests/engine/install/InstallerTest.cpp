/*
 * Runs whole installations of small test releases in a temporary home folder and checks the
 * result, the message, the progress lines and what lies on disk afterwards. A test shapes the
 * shared product, builds a release from it under the work folder, puts the package in the download
 * cache, and may first lay an older release at its destinations. Changes in the middle of a run
 * come from one shared step hook, which stays set for later runs until it is replaced or emptied.
 * The package is discarded once a release without trouble is in place, so a test that needs to
 * install it again caches it again first. The last group of tests reuses the same fixture for a
 * product whose earlier prototype has to be parked and, on failure, put back.
 */
#include <support/BundleFixture.h>
#include <support/FakeRunningApps.h>
#include <support/FakeTransport.h>
#include <support/FileStamps.h>
#include <support/InstallFixture.h>
#include <support/Json.h>
#include <support/SignedManifest.h>
#include <support/TempHome.h>

#include <engine/install/Installer.h>
#include <engine/install/InterruptedInstallation.h>
#include <engine/install/PrototypeMigration.h>
#include <engine/package/PackageVerification.h>
#include <engine/release/ReleaseManifest.h>
#include <engine/settings/Settings.h>
#include <engine/status/InstalledBundles.h>
#include <engine/status/ProductStatus.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/DownloadCache.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/storage/StorageRules.h>
#include <platform/FileSystem.h>
#include <platform/ProcessRunner.h>
#include <platform/TreeCopy.h>

#include <csignal>
#include <stdexcept>
#include <sys/stat.h>

namespace
{
// The installer reports success as its last progress line and leaves the message empty, so this
// text is looked for in the lines, while the two below are compared with the message.
const char* const installed = "Installed. Restart your audio host to load the product.";
const char* const rolledBack = "Installation was rolled back; existing products are preserved.";
const char* const cancelled = "Cancelled. Completed products are preserved.";

// Hands each step an installation reaches to the function set last (none at first).
struct StepHook final : qmDelivery::InstallStepObserver
{
    // Holds one function at a time. What it captures by reference must outlive each installation
    // that runs while it is set.
    std::function<void (const juce::String&)> onStep;
    void reached (const juce::String& step) override
    {
        // Calling an empty std::function throws std::bad_function_call, so steps reached before a
        // test sets a function, or after it has set it back to {}, must pass without a call.
        if (onStep)
            onStep (step);
    }
};

// Installations of test releases whose packages lie in the download cache already: no request
// is ever made (a transport without answers stands in, and counts any attempt).
class Installer : public TempHome
{
protected:
    // The base goes first because the work folder is derived from the home folder it prepares.
    void SetUp() override
    {
        TempHome::SetUp();
        work = home.getChildFile ("work");
    }

    // Uses the product as it is at the time of the call, so a test changes its paths, name or
    // content before building. The result is not cached: on its own this suits a release that is
    // to be placed as already installed.
    qmDelivery::Release build (const juce::String& version) { return qmTestInstall::build (work, product, version); }

    // The release built and its package cached, ready to install.
    qmDelivery::Release offered (const juce::String& version)
    {
        // Build comes before cache, since the package is made from what was built. Without a
        // cached package an installation that has work to do would ask the transport, which has no
        // answer to give, and fail.
        const auto r = build (version);
        qmTestInstall::cache (work, r);
        return r;
    }

    // Empty formats select the whole release. The result is the installer's own; the progress
    // lines and the message are kept in the fixture for the checks that follow. Tests that need
    // another token or another progress function call qmDelivery::install directly.
    bool install (const qmDelivery::Release& r, bool repair = false, const juce::StringArray& formats = {},
                  std::function<bool()> cancel = {})
    {
        // Both are emptied first, so that a check after a second installation in the same test
        // cannot be met by what the first one left.
        lines.clear();
        message = {};
        return qmDelivery::install (r, "token", message, [this] (juce::String line) { lines.add (line); }, repair,
                                    formats, std::move (cancel));
    }

    // Whether every bundle of the release verifies at its destination and its content is in place.
    bool installedAs (const qmDelivery::Release& r) const
    {
        // The release decides what is expected, not what happens to be installed: after a rollback
        // the tests pass the old release here and so prove that its bundles are back. The reason
        // for a mismatch is dropped, as only yes or no is wanted.
        for (const auto& bundle : r.bundles)
        {
            juce::String ignored;
            if (! qmDelivery::verifyBundle (qmTestInstall::destinationOf (bundle), bundle, ignored))
                return false;
        }
        // Content is compared with the tree it was built from, for instance
        // work/1.0.0/Content/Sounds with its destination below the support folder. The built tree
        // must therefore still lie in the work folder when this is called.
        for (const auto& content : r.content)
            if (! qmStorage::samePayload (work.getChildFile (r.version).getChildFile (content.path),
                                          qmDelivery::support().getChildFile (content.destination)))
                return false;
        return true;
    }

    // The place is spelled out here instead of being taken from the engine, so it has to be
    // changed along with the engine's. It follows product.sku: a test that changes the sku looks
    // in another folder from then on.
    juce::File backups() const
    {
        return qmDelivery::support().getChildFile ("quillmark/InstallBackups").getChildFile (product.sku);
    }

    // The one backup folder of an installation under way (or the last one kept).
    juce::File backupFolder() const
    {
        // Only folders count, so the rollback index and a record beside them do not matter. With
        // none or with several folders the result is an empty juce::File, not a guess; tests that
        // install more than once therefore delete the backups in between when they need this.
        const auto folders = backups().findChildFiles (juce::File::findDirectories, false);
        return folders.size() == 1 ? folders[0] : juce::File();
    }

    // Collects staged copies still beside their destinations and staging folders at any depth
    // below the support folder. Paths are returned instead of a count, so that a failed comparison
    // with an empty list names what was left.
    juce::StringArray leftovers() const
    {
        auto found = qmTestInstall::pendingLeftovers (home, systemRoot);
        for (const auto& f : qmDelivery::support().findChildFiles (juce::File::findDirectories, true, "stage-*"))
            found.add (f.getFullPathName());
        return found;
    }

    // Runs the action once, when the wanted step is reached for the given time: "exchanged#2"
    // means the second "exchanged", and a name without "#" means the first. It replaces whatever
    // hook was set before.
    void observe (const juce::String& wanted, std::function<void()> action)
    {
        // The counter belongs to the stored function, hence mutable. It is not reset between
        // installations, so an action that has run does not run again in a later one unless
        // observe() is called anew.
        steps.onStep = [wanted, action, seen = 0] (const juce::String& step) mutable
        {
            // For "exchanged#2" the part before "#" is the name and the rest gives 2. For
            // "swapped" the whole text is the name and the rest is empty, which reads as 0 and is
            // raised to 1. The count grows only on a matching name, because && stops before it
            // otherwise.
            if (wanted.upToFirstOccurrenceOf ("#", false, false) == step
                && ++seen == juce::jmax (1, wanted.fromFirstOccurrenceOf ("#", false, false).getIntValue()))
                action();
        };
    }

    // Unchanged, it gives an AU and a VST3 plug-in, in this order, and one content folder. Tests
    // rely on that order when they pick bundles[0] or bundles[1].
    qmTestInstall::Product product;
    juce::File work;
    juce::StringArray lines;
    juce::String message;
    // Declared before the scoped object that refers to it: members are destroyed in reverse order,
    // so the registration ends while the transport still exists.
    FakeTransport transport;
    qmPlatform::ScopedHttpTransport noNetwork { transport };
    // The same order rule holds here: the hook must outlive the scoped observer declared after it.
    StepHook steps;
    qmDelivery::ScopedInstallStepObserver observing { steps };
};

// Text that cannot be parsed gives a void var, and looking up a name in that gives a void var
// again. A check on one value of an absent or broken file then fails by comparison with an empty
// text.
juce::var readJson (const juce::File& file) { return juce::JSON::parse (file.loadFileAsString()); }
} // namespace

// Three runs of one release: the first has everything to do, the second nothing, and the third is
// told to repair what is intact. Only the first and third use up a package, which is why it is
// cached again between the second and the third.
TEST_F (Installer, InstallsVerifiesAndRecordsAProductThenFindsNothingToDo)
{
    const auto r = offered ("1.0.0");
    ASSERT_TRUE (install (r)) << message;
    EXPECT_EQ (lines, juce::StringArray ("Verifying Test Synth...", "Installing Test Synth...", installed));
    EXPECT_EQ (message, "");
    EXPECT_TRUE (installedAs (r));

    // Content recorded, package discarded, nothing left beside the products, nothing backed up.
    const auto cache = qmDelivery::cacheFolder (r);
    // The inventory carries the digest of the release's package, which ties the recorded content
    // to this release.
    EXPECT_EQ (readJson (cache.getChildFile ("installed-content.json"))["archiveSHA256"].toString(), r.sha256);
    EXPECT_FALSE (cache.getChildFile ("package.zip").exists());
    EXPECT_EQ (leftovers(), juce::StringArray());
    // Nothing was replaced, so there is nothing to back up; the folder being absent also shows
    // that the record of the installation under way was not left in it.
    EXPECT_FALSE (backups().exists());

    // Nothing to do: one line, no request.
    ASSERT_TRUE (install (r));
    EXPECT_EQ (lines, juce::StringArray ("Already installed and verified."));

    // A repair unpacks and compares, but replaces nothing that is intact.
    qmTestInstall::cache (work, r);
    // The repair flag skips the early end seen in the second run, so both progress lines appear
    // again although all items turn out to be unchanged.
    ASSERT_TRUE (install (r, true)) << message;
    EXPECT_EQ (lines, juce::StringArray ("Verifying Test Synth...", "Installing Test Synth...", installed));
    EXPECT_FALSE (backups().exists());
    // Checked at the end because the transport gathers requests over the whole test: none of the
    // three runs made one.
    EXPECT_TRUE (transport.requests.empty());
}

// Proves by the number of bytes read that a check of the installed product opens the executables
// afresh. A digest remembered from earlier would give the same answer, so the answer alone could
// not show it.
TEST_F (Installer, FindsNothingToDoOnlyByReadingEveryExecutableEachTime)
{
    // The status of the catalog remembers digests; the installer's checks never take one from it.
    product.executableSize = 1024 * 1024;
    // One MiB for each executable makes skipped reading show clearly in the byte count.
    const auto r = offered ("1.0.0");
    ASSERT_TRUE (install (r)) << message;
    for (const auto& bundle : r.bundles)
    {
        const auto executable = qmTestInstall::destinationOf (bundle).getChildFile ("Contents/MacOS/" + bundle.executable);
        qmTestStamps::waitUntilStampedInThePast (executable);
        // Asks for the digests through the status first, so that they have been computed before
        // the rounds begin. If the installer's checks took them from there, the byte counts below
        // would fall short.
        ASSERT_EQ (qmDelivery::statusDigests().sha256 (executable), bundle.sha256);
    }

    // Two bundles of 1,048,576 bytes each make 2,097,152 bytes, the least that one full check has
    // to read.
    const auto executables = (juce::int64) r.bundles.size() * product.executableSize;
    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE (round);
        // The counter only grows, so each check is measured as a difference. At least, not
        // exactly, the executables' size is asked for, since a check reads other files too.
        auto read = qmTestStamps::bytesRead();
        ASSERT_TRUE (install (r)) << message;
        EXPECT_EQ (lines, juce::StringArray ("Already installed and verified."));
        EXPECT_GE (qmTestStamps::bytesRead() - read, executables);

        // Taken anew, so that what install() has just read does not count for verifyInstalled().
        read = qmTestStamps::bytesRead();
        EXPECT_EQ (qmDelivery::verifyInstalled (r, {}, message), qmDelivery::InstalledState::verified) << message;
        EXPECT_GE (qmTestStamps::bytesRead() - read, executables);
    }
}

// Follows the backups through two updates. After 1.0.0 to 1.1.0 the backup holds 1.0.0; after
// 1.1.0 to 1.2.0 it holds 1.1.0, and the folder with 1.0.0 is gone.
TEST_F (Installer, UpdatesKeepOneBackupPerReplacedItem)
{
    const auto first = build ("1.0.0");
    qmTestInstall::placeInstalled (work, first);

    const auto second = offered ("1.1.0");
    ASSERT_TRUE (install (second)) << message;
    EXPECT_TRUE (installedAs (second));
    const auto firstBackups = backupFolder();
    const auto index = readJson (backups().getChildFile ("rollback-index.json"));
    // Three replaced items, namely two bundles and one content folder, each with its destination
    // as the key and its backup place as the value.
    ASSERT_EQ (index.getDynamicObject()->getProperties().size(), 3);
    for (int i = 0; i < first.bundles.size(); ++i)
    {
        const auto target = qmTestInstall::destinationOf (first.bundles[i]);
        // Backups are named by the position of the item in the release: the AU plug-in is kept at
        // "0" and the VST3 plug-in at "1".
        EXPECT_EQ (index[juce::Identifier (target.getFullPathName())].toString(), firstBackups.getChildFile (juce::String (i)).getFullPathName());
        juce::String ignored;
        EXPECT_TRUE (qmDelivery::verifyBundle (firstBackups.getChildFile (juce::String (i)), first.bundles[i], ignored));
    }

    const auto third = offered ("1.2.0");
    ASSERT_TRUE (install (third)) << message;
    EXPECT_TRUE (installedAs (third));
    // The earlier backup goes only after a newer one has taken its place in the index, so one step
    // back remains possible for each item.
    EXPECT_FALSE (firstBackups.exists());
    const auto secondBackups = backupFolder();
    ASSERT_TRUE (secondBackups.isDirectory());
    EXPECT_EQ (readJson (backups().getChildFile ("rollback-index.json"))[juce::Identifier (qmTestInstall::destinationOf (third.bundles[0]).getFullPathName())]
                   .toString(),
               secondBackups.getChildFile ("0").getFullPathName());
    EXPECT_EQ (qmTestInstall::installedDigest (secondBackups.getChildFile ("0"), second.bundles[0]), second.bundles[0].sha256);
}

// Selected formats limit both what is replaced and what can refuse. The newer AAX plug-in does not
// stop an update of AU and VST3, but stops any selection that includes AAX.
TEST_F (Installer, ExaminesAndReplacesOnlyTheSelectedFormats)
{
    product.paths = { "AU/Test Synth.component", "VST3/Test Synth.vst3", "AAX/Test Synth.aaxplugin", "Standalone/Test Synth.app" };
    product.withContent = false;
    const auto old = build ("1.0.0");
    qmTestInstall::placeInstalled (work, old);
    // A newer AAX plug-in is installed: it would block, were it selected.
    qmDelivery::rootFor ("AAX").getChildFile ("Test Synth.aaxplugin").deleteRecursively();
    // The same bundle as the test product's, except for its version, so the version alone causes
    // the refusal below.
    auto record = qmTestBundle::record ("AAX/Test Synth.aaxplugin");
    record.version = "9.0.0";
    qmTestBundle::make (qmDelivery::rootFor ("AAX").getChildFile ("Test Synth.aaxplugin"), record);

    const auto next = offered ("1.1.0");
    ASSERT_TRUE (install (next, false, { "AU", "VST3" })) << message;
    // Digests are compared one by one because the product is now mixed: AU and VST3 come from
    // 1.1.0 while the standalone app is still 1.0.0, so installedAs() would be false for either
    // release.
    EXPECT_EQ (qmTestInstall::installedDigest (qmTestInstall::destinationOf (next.bundles[0]), next.bundles[0]), next.bundles[0].sha256);
    EXPECT_EQ (qmTestInstall::installedDigest (qmTestInstall::destinationOf (next.bundles[1]), next.bundles[1]), next.bundles[1].sha256);
    EXPECT_EQ (qmTestInstall::installedDigest (qmTestInstall::destinationOf (next.bundles[3]), next.bundles[3]), old.bundles[3].sha256);

    qmTestInstall::cache (work, next);
    EXPECT_FALSE (install (next, false, { "AAX" }));
    EXPECT_EQ (message, "Kept the installed AAX version 9.0.0 of Test Synth. The offered version is 1.1.0. Choose other "
                        "formats or wait for a matching release. Nothing was replaced.");
    // One refused format refuses the whole selection: the standalone app could have been updated,
    // yet it is not installed without the AAX plug-in.
    EXPECT_FALSE (install (next, false, { "Standalone", "AAX" }));
    // A format the release does not have leaves nothing selected, which is refused with its own
    // message instead of counting as nothing to do.
    EXPECT_FALSE (install (next, false, { "Something" }));
    EXPECT_EQ (message, "No selected formats are available for this product.");
}

// A null refusal means that the installation is expected to succeed. The cases show that Pro Tools
// matters only for one product, and there only when its AAX plug-in is among the selected formats.
TEST_F (Installer, RefusesWhileTheProductsAppOrProToolsRuns)
{
    FakeRunningApps apps;
    const struct { const char* name; juce::String sku; juce::StringArray formats; const char* running; const char* refusal; } cases[] = {
        { "its own app", "music-test-synth", {}, "music.quillmark.test.standalone", "Close Test Synth before installing." },
        { "Pro Tools, for the synthesizer's AAX plug-in", "music-zelk-tri32", {}, "com.avid.ProTools",
          "Close Pro Tools before updating the AAX plug-in. Your session is unchanged." },
        { "Pro Tools, for the synthesizer's VST3 plug-in alone", "music-zelk-tri32", { "VST3" }, "com.avid.ProTools", nullptr },
        { "Pro Tools, for another product's AAX plug-in", "music-test-synth", {}, "com.avid.ProTools", nullptr },
        { "another app", "music-test-synth", {}, "music.quillmark.other", nullptr },
    };
    product.paths = { "VST3/Test Synth.vst3", "AAX/Test Synth.aaxplugin", "Standalone/Test Synth.app" };
    product.withContent = false;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        product.sku = c.sku;
        // The sku differs from case to case while the version stays 1.0.0, so the earlier build is
        // cleared before the next one is made under the same name.
        work.deleteRecursively();
        // An unrelated app comes first in the list, so the running app in question is found only
        // if the check looks past the first entry.
        apps.set ({ { "com.example.editor", {}, 10 }, { c.running, {}, 11 } });
        const auto r = offered ("1.0.0");

        EXPECT_EQ (install (r, false, c.formats), c.refusal == nullptr) << message;
        EXPECT_EQ (message, c.refusal == nullptr ? juce::String() : juce::String (c.refusal));
        // The refusal comes before the first progress line and before a destination folder is
        // made.
        if (c.refusal != nullptr)
        {
            EXPECT_EQ (lines, juce::StringArray());
            EXPECT_FALSE (qmDelivery::rootFor ("VST3").exists());
        }
        // Without this the next case would find products in place already, and might end early or
        // examine the wrong ones.
        qmDelivery::rootFor ("VST3").deleteRecursively();
        qmDelivery::rootFor ("AAX").deleteRecursively();
        qmDelivery::rootFor ("Standalone").deleteRecursively();
    }
}

// Each case stops at a different condition that needs no look at the package. The release itself
// is sound and cached, so it would install if the condition were not checked.
TEST_F (Installer, EndsWithoutChangesOnRefusalsBeforeAnyWork)
{
    const auto r = offered ("1.0.0");
    auto withoutBundles = r;
    withoutBundles.bundles.clear();

    const struct { const char* name; qmDelivery::Release release; juce::String token; bool lockHeld; bool cancel; const char* message; } cases[] = {
        { "lock held", r, "token", true, false, "Another installation is already running. Please let it finish." },
        { "no token", r, "", false, false, "Sign in before installing." },
        { "no bundles", withoutBundles, "token", false, false, "Sign in before installing." },
        { "cancelled at once", r, "token", false, true, cancelled },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Lives for one turn of the loop: the lock is held during the case that asks for it and
        // released before the next one. It is held by this same process, which must be refused
        // just like another one.
        std::unique_ptr<qmStorage::SerialInstall> other;
        if (c.lockHeld)
            other = std::make_unique<qmStorage::SerialInstall>();
        juce::String text;
        // Called directly because the token differs from case to case, while the fixture's helper
        // passes a fixed one.
        EXPECT_FALSE (qmDelivery::install (c.release, c.token, text, {}, false, {}, [&c] { return c.cancel; }));
        EXPECT_EQ (text, c.message);
        EXPECT_FALSE (qmDelivery::rootFor ("AU").exists());
    }
}

// The cancel function looks at the disk instead of counting its calls, so the test does not depend
// on how often the installer asks. It turns true in the middle of staging, when there is a copy to
// delete but nothing has been swapped.
TEST_F (Installer, ACancelWhileStagingDeletesTheCopiesMadeSoFar)
{
    product.paths = { "AU/Test Synth.component", "VST3/Test Synth.vst3", "Standalone/Test Synth.app" };
    const auto old = build ("1.0.0");
    qmTestInstall::placeInstalled (work, old);
    const auto next = offered ("1.1.0");

    // True once the first staged copy lies beside its destination.
    EXPECT_FALSE (install (next, false, {}, [this] { return ! qmTestInstall::pendingLeftovers (home, systemRoot).isEmpty(); }));
    EXPECT_EQ (message, cancelled);
    EXPECT_TRUE (installedAs (old));
    EXPECT_EQ (leftovers(), juce::StringArray());
    // The package survives a cancel, so the next attempt does not have to download it again.
    EXPECT_TRUE (qmDelivery::cacheFolder (next).getChildFile ("package.zip").existsAsFile());
}

// A link may stand at the destination itself or at the folder above it. Either would lead a write
// into the other folder, so that folder must still be empty afterwards.
TEST_F (Installer, NeverWritesThroughALink)
{
    const auto r = offered ("1.0.0");
    const auto elsewhere = home.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());

    const auto components = qmDelivery::rootFor ("AU");
    const struct { const char* name; juce::File link; } cases[] = {
        { "the destination", components.getChildFile ("Test Synth.component") },
        { "its folder", components },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // In the second case this removes the first case's link. deleteRecursively does not follow
        // links unless told to, so the folder behind it stays.
        components.deleteRecursively();
        writeLink (c.link, elsewhere.getFullPathName());

        EXPECT_FALSE (install (r));
        EXPECT_EQ (message, "Permission is required to install AU. Nothing was replaced.");
        EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
        EXPECT_EQ (leftovers(), juce::StringArray());
    }
}

// Three items are swapped in the order AU, VST3, app, and the failure is placed after some have
// moved. Items that existed must return, and an item that is new must disappear again.
TEST_F (Installer, PutsEveryItemBackWhenAMoveFails)
{
    product.paths = { "AU/Test Synth.component", "VST3/Test Synth.vst3", "Standalone/Test Synth.app" };
    product.withContent = false;
    const auto old = build ("1.0.0");
    const auto next = offered ("1.1.0");
    const auto vst3 = qmTestInstall::destinationOf (next.bundles[1]);
    const auto app = qmTestInstall::destinationOf (next.bundles[2]);

    // The VST3 plug-in is new. The third move fails because its backup place is taken.
    qmTestInstall::placeInstalled (work, old);
    vst3.deleteRecursively();
    // "exchanged" is reached for items that replace something. The VST3 plug-in has nothing to
    // exchange, so the second time is the app, whose earlier version should then go to backup
    // place "2".
    observe ("exchanged#2", [this] { writeFile (backupFolder().getChildFile ("2"), "taken"); });

    EXPECT_FALSE (install (next));
    EXPECT_EQ (message, rolledBack);
    EXPECT_EQ (qmTestInstall::installedDigest (qmTestInstall::destinationOf (old.bundles[0]), old.bundles[0]), old.bundles[0].sha256);
    EXPECT_EQ (qmTestInstall::installedDigest (app, old.bundles[2]), old.bundles[2].sha256);
    EXPECT_FALSE (vst3.exists());  // it did not exist before
    // The rollback puts the app back without touching what was found in the way at its backup
    // place.
    EXPECT_EQ (backupFolder().getChildFile ("2").loadFileAsString(), "taken");
    EXPECT_EQ (leftovers(), juce::StringArray());

    // The place of a new item is taken after staging: what appeared there is left alone.
    qmTestInstall::cache (work, next);
    // "moved#1" is the AU plug-in's move, so the VST3 place, empty during staging, is occupied
    // just before its turn. Undoing a new item by simply deleting its destination would destroy
    // this file.
    observe ("moved#1", [&] { writeFile (vst3, "user data"); });
    EXPECT_FALSE (install (next));
    EXPECT_EQ (message, rolledBack);
    EXPECT_EQ (vst3.loadFileAsString(), "user data");
    EXPECT_EQ (qmTestInstall::installedDigest (qmTestInstall::destinationOf (old.bundles[0]), old.bundles[0]), old.bundles[0].sha256);
    EXPECT_EQ (qmTestInstall::installedDigest (app, old.bundles[2]), old.bundles[2].sha256);
    EXPECT_EQ (leftovers(), juce::StringArray());
}

// All items have been swapped by the time the damage is done, so this reaches the check in place
// that follows the swap. The result names the failed verification, not the general rollback
// message.
TEST_F (Installer, RollsBackAnItemThatFailsVerificationInPlace)
{
    const auto old = build ("1.0.0");
    qmTestInstall::placeInstalled (work, old);
    const auto next = offered ("1.1.0");
    const auto au = qmTestInstall::destinationOf (next.bundles[0]);
    observe ("swapped", [&] { writeFile (au.getChildFile ("Contents/MacOS/Test"), "damaged"); });

    EXPECT_FALSE (install (next));
    EXPECT_EQ (message, "Installer contents differ from the signed release.");
    EXPECT_TRUE (installedAs (old));
    EXPECT_EQ (leftovers(), juce::StringArray());
    // The index is written only for an installation that lasts. An entry here would point to a
    // backup that has already been moved back.
    EXPECT_FALSE (backups().getChildFile ("rollback-index.json").exists());
}

// A rollback goes through the items backwards, VST3 first and then AU. Killed after the first, the
// AU plug-in is still 1.1.0; killed after the second, it is 1.0.0. Either way each plug-in is
// whole and the record remains for the next run.
TEST_F (Installer, ACrashWhileRollingBackLeavesEachItemOldOrNew)
{
    product.withContent = false;
    const auto old = build ("1.0.0");
    const auto next = offered ("1.1.0");
    const auto vst3 = qmTestInstall::destinationOf (next.bundles[1]);

    // The VST3 plug-in fails verification in place; the process dies once the first (VST3) or
    // the second (AU) item has been exchanged back.
    for (const juce::String killedAt : { "rollback-exchanged", "rollback-exchanged#2" })
    {
        SCOPED_TRACE (killedAt);
        // Clears the bundles and staged copies of the previous turn but not its record, so the
        // second killed run also starts from an interrupted installation.
        qmDelivery::rootFor ("AU").deleteRecursively();
        qmDelivery::rootFor ("VST3").deleteRecursively();
        qmTestInstall::placeInstalled (work, old);
        int seen = 0;
        // Set directly because two different steps matter here: one to cause the damage and one to
        // kill. observe() follows a single step.
        steps.onStep = [&] (const juce::String& step)
        {
            if (step == "swapped")
                writeFile (vst3.getChildFile ("Contents/MacOS/Test"), "damaged");
            if (step == "rollback-exchanged" && ++seen == (killedAt.endsWith ("#2") ? 2 : 1))
                qmPlatform::killThisProcess();
        };
        // GoogleTest runs the statement in a child process, so the kill does not end the test.
        // What the child did on disk stays; changes it made to variables, such as seen, lines and
        // message, are not seen here.
        EXPECT_EXIT (install (next), ::testing::KilledBySignal (SIGKILL), "");
        // The last installation runs in this process, where the kill must not happen; the function
        // also refers to a counter that ends with this turn of the loop.
        steps.onStep = {};

        juce::String ignored;
        EXPECT_TRUE (qmDelivery::verifyBundle (vst3, old.bundles[1], ignored));
        const auto au = qmTestInstall::destinationOf (old.bundles[0]);
        // The one place where the two cases differ: the second exchange is the AU plug-in's, so
        // only "#2" finds its earlier version back.
        EXPECT_TRUE (qmDelivery::verifyBundle (au, killedAt.endsWith ("#2") ? old.bundles[0] : next.bundles[0], ignored));
        EXPECT_TRUE (qmDelivery::installationUnderWay (next.sku));
    }

    // The next installation finishes what the killed ones left: nothing stays beside the products.
    ASSERT_TRUE (install (next)) << message;
    EXPECT_TRUE (installedAs (next));
    EXPECT_EQ (leftovers(), juce::StringArray());
    EXPECT_FALSE (qmDelivery::installationUnderWay (next.sku));
}

// The bundles and content are intact throughout, so only the record tells the installer that work
// remains. It must survive failed attempts and disappear with the first one that succeeds.
TEST_F (Installer, AnInterruptionIsNeverTakenForDoneUntilAnInstallationSucceeds)
{
    const auto first = offered ("1.0.0");
    ASSERT_TRUE (install (first)) << message;
    const auto record = backups().getChildFile (qmDelivery::installationRecordName);

    // What an interrupted installation may leave: its record, damaged or not. A damaged one is kept
    // under another name.
    const struct { const char* name; std::function<void()> plant; int setAside; } cases[] = {
        { "a record", [&] { writeFile (record, "{\"changes\": []}"); }, 0 },
        { "a truncated record", [&] { writeFile (record, "{\"chan"); }, 1 },
        { "a record nested 60,000 deep", [&] { writeFile (record, juce::String::repeatedString ("[", 60000)); }, 1 },
        { "a folder", [&] { writeFile (record.getChildFile ("inside"), "x"); }, 1 },
    };
    // The number to be set aside is 0 for a record that can be read, even one that lists no
    // changes, and 1 for anything else at that path. A folder counts too, so the search below
    // looks for files and folders alike.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        backups().deleteRecursively();
        c.plant();

        // An installation that cannot download leaves the product still needing a repair.
        EXPECT_FALSE (install (first));
        EXPECT_TRUE (qmDelivery::installationUnderWay (first.sku));

        qmTestInstall::cache (work, first);
        ASSERT_TRUE (install (first)) << message;
        EXPECT_EQ (lines, juce::StringArray ("Verifying Test Synth...", "Installing Test Synth...", installed));
        EXPECT_FALSE (qmDelivery::installationUnderWay (first.sku));
        EXPECT_EQ (backups().findChildFiles (juce::File::findFilesAndDirectories, false, "installation-under-way.damaged-*.json",
                                             juce::File::FollowSymlinks::no).size(), c.setAside);
    }

    // One that is rolled back leaves the product as it was: still needing a repair.
    writeFile (record, "{\"changes\": []}");
    const auto second = offered ("1.1.0");
    observe ("swapped", [&] { writeFile (qmTestInstall::destinationOf (second.bundles[0]).getChildFile ("Contents/MacOS/Test"), "damaged"); });
    EXPECT_FALSE (install (second));
    EXPECT_TRUE (installedAs (first));
    // The rollback restores 1.0.0 but does not clear the earlier interruption: being back at the
    // old state does not prove that the product was complete before.
    EXPECT_TRUE (qmDelivery::installationUnderWay (first.sku));
    EXPECT_EQ (leftovers(), juce::StringArray());

    steps.onStep = {};
    qmTestInstall::cache (work, second);
    ASSERT_TRUE (install (second)) << message;
    EXPECT_FALSE (qmDelivery::installationUnderWay (first.sku));
}

// Separates the check of the unpacked bundles from the check of the package: the package matches
// the release, and only one bundle inside does not.
TEST_F (Installer, ChecksEveryUnpackedBundleBeforeAnythingIsStaged)
{
    const auto old = build ("1.0.0");
    qmTestInstall::placeInstalled (work, old);
    // A package that passes every archive rule, whose Audio Unit is not the one the release names.
    auto next = offered ("1.1.0");
    // Changed after the package was cached, so the package and its own digest still agree. The AU
    // entry now asks for 1.0.0's executable while the package holds 1.1.0's.
    next.bundles.getReference (0).sha256 = old.bundles[0].sha256;

    juce::StringArray reached;
    // Gathers the steps in place of acting on one, to show how far the run came: past unpacking,
    // but not as far as staging.
    steps.onStep = [&reached] (const juce::String& step) { reached.add (step); };
    EXPECT_FALSE (install (next));
    EXPECT_EQ (message, "Installer contents differ from the signed release.");
    EXPECT_TRUE (reached.contains ("unpacked"));
    EXPECT_FALSE (reached.contains ("staged"));
    EXPECT_FALSE (lines.contains ("Installing Test Synth..."));
    EXPECT_TRUE (installedAs (old));
    EXPECT_EQ (backups().findChildFiles (juce::File::findDirectories, false).size(), 0);
    EXPECT_EQ (leftovers(), juce::StringArray());
}

// The record must list the moves before the first one happens, or a run killed during the swap
// would leave items that nobody could place. When it cannot be written, the copies are deleted and
// the swap does not begin.
TEST_F (Installer, NothingIsSwappedUnlessTheRecordSaysWhatWillMove)
{
    const auto old = build ("1.0.0");
    qmTestInstall::placeInstalled (work, old);
    const auto next = offered ("1.1.0");

    // The record cannot be rewritten once the copies are staged.
    observe ("staged", [this]
    {
        const auto record = backups().getChildFile (qmDelivery::installationRecordName);
        // A folder with something in it now has the record's name, so writing the record cannot
        // simply replace it. ASSERT works here because the function returns nothing.
        ASSERT_TRUE (record.deleteFile());
        writeFile (record.getChildFile ("blocked"), "x");
    });
    EXPECT_FALSE (install (next));
    EXPECT_EQ (message, "Permission is required to change " + backups().getChildFile (qmDelivery::installationRecordName).getFullPathName()
                            + ". Nothing was replaced.");
    EXPECT_TRUE (installedAs (old));
    EXPECT_EQ (leftovers(), juce::StringArray());
}

// A record is read as a claim, not as an order: its paths count only when they have the shape of
// places the installer makes, and an item only when its identity matches. Whatever fails this
// stays where it is, and the installation still succeeds.
TEST_F (Installer, FinishingAnInterruptedInstallationDeletesNothingItsRecordDoesNotName)
{
    const auto r = offered ("1.0.0");
    ASSERT_TRUE (install (r)) << message;
    const auto au = qmTestInstall::destinationOf (r.bundles[0]);
    const auto vst3 = qmTestInstall::destinationOf (r.bundles[1]);
    // Builds a name of the pending form: the destination's name, the marker, and "ab" repeated 16
    // times, which gives 32 characters. Only such a sibling can be taken for a staged copy.
    const auto pendingBeside = [] (const juce::File& target) { return target.getSiblingFile (target.getFileName() + ".quillmark-pending-" + juce::String::repeatedString ("ab", 16)); };
    const auto elsewhere = home.getChildFile ("elsewhere");

    // Makes one entry of the record as the installer would store it. The var takes over the
    // released object and deletes it with its last reference.
    const auto change = [] (const juce::File& target, const juce::File& staged, const juce::File& backup, bool existed)
    {
        auto item = std::make_unique<juce::DynamicObject>();
        item->setProperty ("target", target.getFullPathName());
        item->setProperty ("staged", staged.getFullPathName());
        item->setProperty ("backup", backup.getFullPathName());
        item->setProperty ("existed", existed);
        item->setProperty ("stagedIdentity", "1:1");  // not what lies there
        return juce::var (item.release());
    };
    // Has the form of a real backup place, a folder of 32 characters with a position inside, so
    // here the backup path is no reason to reject an entry.
    const auto backupPlace = backups().getChildFile ("0123456789abcdef0123456789abcdef/2");

    // Each record names places the installer never made, or an item that is not its copy.
    const struct { const char* name; juce::File staging, backups; juce::Array<juce::var> changes; juce::StringArray kept; } cases[] = {
        { "a staging folder outside the cache, backups outside their root, a staged place of another name, a new item's place holding another item",
          elsewhere.getChildFile ("stage-1"), elsewhere.getChildFile ("empty"),
          { change (au, home.getChildFile ("precious"), backupPlace, true), change (vst3, pendingBeside (vst3), backupPlace, false) },
          { "elsewhere/stage-1/file", "elsewhere/empty", "precious", pendingBeside (vst3).getRelativePathFrom (home) } },
        { "a cache folder of another name",
          qmDelivery::cacheFolder (r).getChildFile ("notes"), {}, {}, { qmDelivery::cacheFolder (r).getChildFile ("notes/file").getRelativePathFrom (home) } },
    };
    // In the first case "precious" is kept because its name is not a pending one, and the VST3
    // sibling because its identity differs from the recorded one. In the second, "notes" lies in
    // the right cache folder but is not named like a staging folder.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeFile (c.staging.getChildFile ("file"), "user data");
        ASSERT_TRUE (elsewhere.getChildFile ("empty").createDirectory().wasOk());
        writeFile (home.getChildFile ("precious"), "user data");
        writeFile (pendingBeside (vst3), "user data");
        auto record = std::make_unique<juce::DynamicObject>();
        record->setProperty ("staging", c.staging.getFullPathName());
        record->setProperty ("backups", c.backups.getFullPathName());
        record->setProperty ("changes", c.changes);
        writeFile (backups().getChildFile (qmDelivery::installationRecordName), juce::JSON::toString (juce::var (record.release())));

        qmTestInstall::cache (work, r);
        // Success is required as well: entries that are passed over must not block the
        // installation.
        ASSERT_TRUE (install (r)) << message;
        for (const auto& path : c.kept)
            EXPECT_TRUE (home.getChildFile (path).exists()) << path;
    }

    // An earlier item beside its destination that is not the staged copy is kept as its backup.
    writeFile (pendingBeside (au), "earlier item");
    auto record = std::make_unique<juce::DynamicObject>();
    // The place is named correctly and the destination existed, but the identity is not the staged
    // copy's. The item is then what an exchange pushed out of the destination, so it belongs in
    // the backup and in the index.
    record->setProperty ("changes", juce::Array<juce::var> { change (au, pendingBeside (au), backupPlace, true) });
    writeFile (backups().getChildFile (qmDelivery::installationRecordName), juce::JSON::toString (juce::var (record.release())));
    qmTestInstall::cache (work, r);
    ASSERT_TRUE (install (r)) << message;
    EXPECT_EQ (backupPlace.loadFileAsString(), "earlier item");
    EXPECT_EQ (readJson (backups().getChildFile ("rollback-index.json"))[juce::Identifier (au.getFullPathName())].toString(),
               backupPlace.getFullPathName());
}

// Only the AU plug-in loses its way back. The message must name both where it belonged and where
// it is now, and the VST3 plug-in must still be restored.
TEST_F (Installer, SaysWhereAnItemIsThatCannotBePutBack)
{
    const auto old = build ("1.0.0");
    qmTestInstall::placeInstalled (work, old);
    const auto next = offered ("1.1.0");

    // The plug-in folder is moved away while the installation swaps: the new AU plug-in goes with
    // it and fails verification, and the earlier one has no place to return to.
    const auto components = qmDelivery::rootFor ("AU");
    const auto movedAway = components.getSiblingFile ("Components moved");
    juce::File kept;
    observe ("swapped", [&]
    {
        // Read inside the hook, when the swap has made the backup folder and the AU plug-in's
        // earlier version lies at "0" in it. The expected message is built from this path.
        kept = backupFolder().getChildFile ("0");
        ASSERT_TRUE (components.moveFileTo (movedAway));
    });

    EXPECT_FALSE (install (next));
    EXPECT_EQ (message, "Installation failed and not every earlier item could be put back: the earlier "
                            + components.getChildFile ("Test Synth.component").getFullPathName() + " is kept at "
                            + kept.getFullPathName() + ".");
    juce::String ignored;
    EXPECT_TRUE (qmDelivery::verifyBundle (kept, old.bundles[0], ignored));
    EXPECT_EQ (qmTestInstall::installedDigest (qmTestInstall::destinationOf (old.bundles[1]), old.bundles[1]), old.bundles[1].sha256);
}

// The progress function is the caller's and may throw at any line. Before the swap the old release
// must remain; at the final line the new one stays, because by then the installation is complete.
TEST_F (Installer, CleansUpAndRollsBackWhenAProgressFunctionThrows)
{
    const auto old = build ("1.0.0");
    const auto next = build ("1.1.0");
    const struct { const char* line; bool replaced; } cases[] = {
        { "Verifying Test Synth...", false },
        { "Installing Test Synth...", false },
        { installed, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        qmDelivery::rootFor ("AU").deleteRecursively();
        qmDelivery::rootFor ("VST3").deleteRecursively();
        // Removes the cache, the backups and the content together, so each case starts with the
        // same old release and a newly cached package.
        qmDelivery::support().deleteRecursively();
        qmTestInstall::placeInstalled (work, old);
        qmTestInstall::cache (work, next);

        const juce::String throwAt = c.line;
        juce::String text;
        // Called directly, since the helper's progress function only gathers lines. The exception
        // must come out unchanged after the clean-up, not be turned into a false result.
        EXPECT_THROW (qmDelivery::install (next, "token", text, [throwAt] (juce::String line)
                                           {
                                               if (line == throwAt)
                                                   throw std::runtime_error ("Unexpected install work: " + line.toStdString());
                                           },
                                           false, {}, {}),
                      std::runtime_error);
        EXPECT_TRUE (installedAs (c.replaced ? next : old));
        EXPECT_EQ (leftovers(), juce::StringArray());
        // Taking the lock succeeds only if the run that threw has released it.
        EXPECT_TRUE (qmStorage::SerialInstall().entered);
    }
}

TEST_F (Installer, RemovesWhatKilledRunsLeftOfTheRecordWhenItStarts)
{
    // Temporary files of a record that killed runs were writing, and what only looks like one.
    const auto r = offered ("1.0.0");
    // The first two have something of a temporary name's form after "_temp" and are removed. The
    // third has nothing there, and the fourth is a link, so both stay, as does the file the link
    // points to.
    writeFile (backups().getChildFile ("installation-under-way_temp5e0a91c3.json"), "{");
    writeFile (backups().getChildFile ("installation-under-way_tempffe1_2.json"), "");
    writeFile (backups().getChildFile ("installation-under-way_temp.json"), "kept");
    writeLink (backups().getChildFile ("installation-under-way_temp0bad.json"), home.getChildFile ("target.json").getFullPathName());
    writeFile (home.getChildFile ("target.json"), "kept");

    ASSERT_TRUE (install (r)) << message;
    juce::StringArray names;
    ASSERT_TRUE (qmPlatform::childNames (backups(), names));
    // Sorted because the order of names in a folder is not fixed. Compared by character, "." comes
    // before "0", so "_temp.json" stands first.
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ("installation-under-way_temp.json", "installation-under-way_temp0bad.json"));
    EXPECT_TRUE (home.getChildFile ("target.json").existsAsFile());
}

// The inventory is written after the products are in place, so failing to write it does not fail
// the installation. The package is then kept instead of discarded.
TEST_F (Installer, KeepsThePackageWhenTheContentInventoryCannotBeWritten)
{
    // The download cache's folder is swapped for a link to it before the inventory is written.
    const auto r = offered ("1.0.0");
    const auto cache = qmDelivery::cacheFolder (r);
    const auto moved = home.getChildFile ("moved-cache");
    observe ("retained", [&]
    {
        ASSERT_TRUE (cache.moveFileTo (moved));
        // The cache path still leads to the same files, but through a link. The inventory is not
        // written through it, and the package behind it is not deleted either.
        writeLink (cache, moved.getFullPathName());
    });

    ASSERT_TRUE (install (r)) << message;
    EXPECT_TRUE (installedAs (r));
    EXPECT_TRUE (moved.getChildFile ("package.zip").existsAsFile());
    EXPECT_FALSE (moved.getChildFile ("installed-content.json").exists());
}

// Whatever stands at the inventory's path, the check must report work and not trust the content.
// The next installation moves it aside as it is and writes a new inventory in its place.
TEST_F (Installer, ADamagedContentInventoryMeansWorkAndIsSetAsideWhenTheContentIsRecordedAgain)
{
    const auto r = offered ("1.0.0");
    ASSERT_TRUE (install (r)) << message;
    const auto cache = qmDelivery::cacheFolder (r);
    const auto inventory = cache.getChildFile ("installed-content.json");
    const auto sound = qmDelivery::support().getChildFile ("Quillmark/Test Synth/a.wav");
    const auto elsewhere = home.getChildFile ("elsewhere.json");
    ASSERT_TRUE (sound.existsAsFile());
    // Goes by the names in the folder, since the item set aside may be a link or a FIFO. EXPECT is
    // used because GoogleTest's ASSERT macros need a function that returns nothing, and this one
    // returns a list.
    const auto setAside = [&cache]
    {
        juce::StringArray names, aside;
        EXPECT_TRUE (qmPlatform::childNames (cache, names));
        for (const auto& name : names)
            if (name.startsWith ("installed-content.damaged-") && name.endsWith (".json"))
                aside.add (name);
        return aside;
    };

    using Kind = qmPlatform::PathKind;
    // The kind is what the item set aside must still be. A link that became a file would show that
    // its target was read and copied instead of the link being moved.
    const struct
    {
        const char* name;
        std::function<void()> plant;
        Kind kind;
    } cases[] = {
        { "a folder", [&] { ASSERT_TRUE (inventory.createDirectory().wasOk()); }, Kind::folder },
        { "a link to /dev/null", [&] { writeLink (inventory, "/dev/null"); }, Kind::link },
        { "a link to a file elsewhere", [&] { writeLink (inventory, elsewhere.getFullPathName()); }, Kind::link },
        { "a FIFO", [&] { ASSERT_EQ (::mkfifo (inventory.getFullPathName().toRawUTF8(), 0600), 0); }, Kind::other },
        { "not JSON", [&] { writeFile (inventory, R"({"archiveSHA256": ")"); }, Kind::file },
        { "no object", [&] { writeFile (inventory, "[]"); }, Kind::file },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Removes the sound inventory of the previous turn; a planted folder, link or FIFO needs
        // the path to be free.
        ASSERT_TRUE (qmPlatform::removeTree (inventory));
        c.plant();
        // A content file is cut short: only the inventory could tell.
        writeFile (sound, "cut short");

        juce::String line;
        // The bundles are intact and the cache has no package, so the damaged inventory alone
        // leads to "Downloading". The FIFO case also shows that nothing tries to read it: opening
        // one without a writer would wait for ever.
        EXPECT_EQ (qmDelivery::verifyInstalled (r, {}, line), qmDelivery::InstalledState::needsWork);
        EXPECT_EQ (line, "Downloading Test Synth...");

        // The installation puts the content back and records it anew; the damaged inventory is kept.
        qmTestInstall::cache (work, r);
        ASSERT_TRUE (install (r)) << message;
        EXPECT_NE (lines[0], "Already installed and verified.");
        EXPECT_TRUE (installedAs (r));
        EXPECT_EQ (readJson (inventory)["archiveSHA256"].toString(), r.sha256);
        EXPECT_FALSE (cache.getChildFile ("package.zip").exists());
        const auto aside = setAside();
        ASSERT_EQ (aside.size(), 1);
        EXPECT_EQ (qmPlatform::pathKind (cache.getChildFile (aside[0])), c.kind);
        EXPECT_EQ (qmDelivery::verifyInstalled (r, {}, line), qmDelivery::InstalledState::verified);
        // The link's target never existed. It would exist now if the new inventory had been
        // written through the link.
        EXPECT_FALSE (elsewhere.exists());
        // Leaves no item set aside, so that each turn can expect exactly one.
        ASSERT_TRUE (qmPlatform::removeTree (cache.getChildFile (aside[0])));
    }
}

// This AAX plug-in may lie in either of two places. An update goes to where it is found, and the
// place is looked up again after staging, since a copy staged beside the old place does not belong
// at the new one.
TEST_F (Installer, UpdatesTheSynthesizersAAXWhereItIsAndNoticesAMove)
{
    product.sku = "music-zelk-tri32";
    product.name = "Zelk";
    product.paths = { "AAX/ZELK Tri 32.aaxplugin" };
    product.identifiers = { "music.quillmark.zelktri32" };
    product.withContent = false;
    const auto plain = qmDelivery::rootFor ("AAX").getChildFile ("ZELK Tri 32.aaxplugin");
    // One level above the AAX folder, beside it and not inside it.
    const auto older = plain.getParentDirectory().getSiblingFile ("ZELK Tri 32.aaxplugin");

    // Only the built files are wanted, so the release is not kept: its bundle is copied by hand to
    // a place the placing helper would not choose.
    build ("1.0.0");
    ASSERT_TRUE (older.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (qmPlatform::copyTree (work.getChildFile ("1.0.0/AAX/ZELK Tri 32.aaxplugin"), older));
    const auto next = offered ("1.1.0");
    ASSERT_TRUE (install (next)) << message;
    EXPECT_EQ (qmTestInstall::installedDigest (older, next.bundles[0]), next.bundles[0].sha256);
    // A copy at the plain place as well would leave the plug-in installed twice.
    EXPECT_FALSE (plain.exists());

    // Moved to the plain place after staging: the staged copy no longer fits.
    const auto later = offered ("1.2.0");
    observe ("staged", [&]
    {
        ASSERT_TRUE (plain.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (older.moveFileTo (plain));
    });
    EXPECT_FALSE (install (later));
    EXPECT_EQ (message, "The AAX location changed during preparation; nothing was replaced.");
    // Still 1.1.0 from the first update: the bundle moved by the hook was not replaced by 1.2.0.
    EXPECT_EQ (qmTestInstall::installedDigest (plain, next.bundles[0]), next.bundles[0].sha256);
    EXPECT_EQ (leftovers(), juce::StringArray());
}

// Versions and running apps are checked before the work, but staging takes time in which both can
// change. The hooks make the change after the first check has passed, so only a second one can
// refuse.
TEST_F (Installer, ChecksVersionsAndProToolsAgainOnceTheCopiesAreStaged)
{
    product.sku = "music-zelk-tri32";
    product.name = "Zelk";
    product.paths = { "AU/Zelk.component", "AAX/ZELK Tri 32.aaxplugin" };
    product.identifiers = { "music.quillmark.zelk.au", "music.quillmark.zelktri32" };
    product.withContent = false;
    const auto old = build ("1.0.0");
    const auto au = qmTestInstall::destinationOf (old.bundles[0]);

    // What changes while the copies are staged: a newer build in the AU plug-in's place, or Pro
    // Tools started while the synthesizer's AAX plug-in is to be replaced.
    FakeRunningApps apps;
    const struct { const char* name; std::function<void()> change; const char* refusal; } cases[] = {
        { "a newer version", [&]
          {
              // A copy of the installed bundle's record with a higher version, so the bundle is
              // still recognised as the same plug-in.
              auto newer = old.bundles[0];
              newer.version = "9.0.0";
              au.deleteRecursively();
              qmTestBundle::make (au, newer, "newer build");
          },
          "Kept the installed AU version 9.0.0 of Zelk. The offered version is 1.1.0. Choose other formats or wait for a "
          "matching release. Nothing was replaced." },
        { "Pro Tools", [&] { apps.set ({ { "com.avid.ProTools", {}, 12 } }); },
          "Close Pro Tools before updating the AAX plug-in. Your session is unchanged." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        qmDelivery::rootFor ("AU").deleteRecursively();
        qmDelivery::rootFor ("AAX").deleteRecursively();
        // Ends Pro Tools from an earlier case, which would otherwise refuse before staging.
        apps.set ({});
        qmTestInstall::placeInstalled (work, old);
        const auto next = offered ("1.1.0");
        observe ("staged", c.change);

        EXPECT_FALSE (install (next));
        EXPECT_EQ (message, c.refusal);
        EXPECT_EQ (qmTestInstall::installedDigest (qmTestInstall::destinationOf (old.bundles[1]), old.bundles[1]), old.bundles[1].sha256);
        // Only says that the AU plug-in is not the offered one: in the first case the hook has put
        // a newer build there, so it cannot be compared with the old release in both.
        EXPECT_NE (qmTestInstall::installedDigest (au, next.bundles[0]), next.bundles[0].sha256);
        EXPECT_EQ (leftovers(), juce::StringArray());
    }
}

// The content folder is moved away and a link to it left in its place, so it still reads as
// before. Staging refuses it, and the bundles, which could have been updated, stay at 1.0.0 as
// well.
TEST_F (Installer, StopsWhenAContentFolderCannotBeStaged)
{
    const auto old = build ("1.0.0");
    qmTestInstall::placeInstalled (work, old);
    const auto next = offered ("1.1.0");

    // The content's destination lies behind a link: nothing is written through it.
    const auto content = qmDelivery::support().getChildFile (next.content[0].destination);
    const auto elsewhere = home.getChildFile ("elsewhere");
    ASSERT_TRUE (content.moveFileTo (elsewhere));
    writeLink (content, elsewhere.getFullPathName());

    EXPECT_FALSE (install (next));
    EXPECT_EQ (message, "Could not prepare the sound library / engine installation.");
    for (int i = 0; i < old.bundles.size(); ++i)
        EXPECT_EQ (qmTestInstall::installedDigest (qmTestInstall::destinationOf (old.bundles[i]), old.bundles[i]), old.bundles[i].sha256);
    // Compared behind the link: the earlier content is complete and nothing from 1.1.0 was added.
    EXPECT_TRUE (qmStorage::samePayload (elsewhere, work.getChildFile ("1.0.0/Content/Sounds")));
    EXPECT_EQ (leftovers(), juce::StringArray());
}

// The toolkit's getChildFile takes a name that begins with "~" for an absolute path and leaves the
// folder it was asked for. The expected places are therefore joined as full texts, which do not
// begin with a tilde.
TEST_F (Installer, TakesNamesThatBeginWithATildeAsNames)
{
    // A signed release whose bundle and content names the toolkit's path joining would read as
    // home folders ("~" alone, or "~user").
    product.paths = { "AU/~x.component" };
    product.contentFiles = { "~/a.wav", "~b.wav" };
    const auto built = offered ("1.0.0");
    qmDelivery::Release r;
    juce::String parseMessage;
    // The release goes through its manifest and back, so that such names must also be accepted by
    // the parser and not only by the installer.
    ASSERT_TRUE (qmDelivery::parse (qmTestManifest::envelope (qmTestInstall::manifestOf (built)), built.sku, r, parseMessage));

    ASSERT_TRUE (install (r)) << message;
    juce::String failure;
    EXPECT_TRUE (qmDelivery::verifyBundle (juce::File (qmDelivery::rootFor ("AU").getFullPathName() + "/~x.component"),
                                           r.bundles[0], failure)) << failure;
    const auto content = qmDelivery::support().getFullPathName() + "/Quillmark/Test Synth/";
    const juce::File tildeFolderFile (content + "~/a.wav"), tildeFile (content + "~b.wav");
    EXPECT_EQ (tildeFolderFile.loadFileAsString(), "sound ~/a.wav 1.0.0");
    EXPECT_EQ (tildeFile.loadFileAsString(), "sound ~b.wav 1.0.0");
    // The content inventory was saved, so the package went.
    EXPECT_FALSE (qmDelivery::cacheFolder (r).getChildFile ("package.zip").exists());
    ASSERT_TRUE (install (r));
    EXPECT_EQ (lines, juce::StringArray ("Already installed and verified."));

    // A repair replaces a damaged file in the folder named "~"; the check notices a missing file.
    ASSERT_TRUE (tildeFolderFile.replaceWithText ("SOUND ~/a.wav 1.0.0"));
    qmTestInstall::cache (work, r);
    ASSERT_TRUE (install (r, true)) << message;
    EXPECT_EQ (tildeFolderFile.loadFileAsString(), "sound ~/a.wav 1.0.0");
    ASSERT_TRUE (tildeFile.deleteFile());
    qmTestInstall::cache (work, r);
    ASSERT_TRUE (install (r)) << message;
    EXPECT_EQ (lines[0], "Verifying Test Synth...");
    EXPECT_EQ (tildeFile.loadFileAsString(), "sound ~b.wav 1.0.0");
    EXPECT_EQ (leftovers(), juce::StringArray());
}

// If the first folder's unpacked files were moved away, the second would find them gone. The cases
// cover equal paths, one inside the other, and two spellings that a plain comparison of text would
// take for different folders.
TEST_F (Installer, InstallsContentThatTwoFoldersOfTheReleaseShare)
{
    // The unpacked content is moved into place, unless another content folder still needs it.
    product.contentFiles = { "a.wav", "Deep/c.wav" };
    const struct { const char* name; const char* path; } cases[] = {
        { "the same folder", "Content/Sounds" },
        { "a folder inside it", "Content/Sounds/Deep" },
        { "the same folder written another way", "Content//Sounds/" },
    };
    int version = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The number is raised after use: the first turn builds 1.0.0 and adds "Test Synth 1"
        // below, the second builds 1.0.1 and adds "Test Synth 2". The new version gives each turn
        // its own package.
        auto r = offered ("1.0." + juce::String (version++));
        // Added after the package was made: the second entry names files the package already
        // holds, so nothing in it has to change.
        r.content.add ({ c.path, "Quillmark/Test Synth " + juce::String (version) });
        ASSERT_TRUE (install (r)) << message;
        EXPECT_TRUE (installedAs (r));
    }
}

//==============================================================================
namespace
{
// The keyboard-effect plug-in, whose earlier prototype is parked during an installation.
class SnazzleInstaller : public Installer
{
protected:
    // The base sets up the home and work folders first; the product is then changed before a
    // release is built from it. The new sku also moves backups() to this product's folder.
    void SetUp() override
    {
        Installer::SetUp();
        product.sku = "music-the-snazzle-pal";
        product.name = "The Snazzle Pal";
        product.paths = { "AU/The Snazzle Pal.component" };
        product.identifiers = { "music.quillmark.snazzlepal" };
        product.withContent = false;
    }

    // Beside the plug-in in the same folder, where a host would find both.
    juce::File prototype() const { return qmDelivery::rootFor ("AU").getChildFile ("The Snazzle Pal Prototype.component"); }
    // The parked name is "legacy-" and the bundle's name with hyphens for spaces. It is looked up
    // through the single backup folder, so a test must not have two when it calls this.
    juce::File parked() const { return backupFolder().getChildFile ("legacy-The-Snazzle-Pal-Prototype.component"); }

    // The prototype build whose digest the installer knows, unless other executable bytes are given.
    void placePrototype (const juce::File& folder, const juce::String& executable = "The Snazzle Pal Prototype 0.0.1")
    {
        // Carries the plug-in's own identifier, which makes it a second Audio Unit of the same
        // identity. Other executable bytes give another digest, and so a prototype the installer
        // does not know.
        const qmDelivery::Bundle record { "AU", "AU/The Snazzle Pal Prototype.component", "music.quillmark.snazzlepal",
                                          "0.0.1", "The Snazzle Pal Prototype", {} };
        qmTestBundle::make (folder, record, executable);
        // Sealed last, as the seal has to cover the executable just written.
        qmTestBundle::seal (folder);
    }
};
} // namespace

// Follows the prototype through four runs: parked with a first installation, parked although the
// plug-in itself is up to date, put back by a failed verification, and put back by an exception.
TEST_F (SnazzleInstaller, ParksThePrototypeOnSuccessAndPutsItBackOnFailure)
{
    placePrototype (prototype());
    const auto first = offered ("1.0.0");
    ASSERT_TRUE (install (first)) << message;
    EXPECT_FALSE (prototype().exists());
    EXPECT_EQ (qmDelivery::fileChecksum (parked().getChildFile ("Contents/MacOS/The Snazzle Pal Prototype")),
               qmDelivery::snazzlePrototypeSha256);

    // Installed and verified, but a prototype is back: the installation parks it all the same.
    backups().deleteRecursively();
    placePrototype (prototype());
    qmTestInstall::cache (work, first);
    ASSERT_TRUE (install (first)) << message;
    EXPECT_EQ (lines, juce::StringArray ("Verifying The Snazzle Pal...", "Installing The Snazzle Pal...", installed));
    EXPECT_FALSE (prototype().exists());

    // A rollback puts it back.
    backups().deleteRecursively();
    placePrototype (prototype());
    const auto next = offered ("1.1.0");
    observe ("swapped", [&] { writeFile (qmTestInstall::destinationOf (next.bundles[0]).getChildFile ("Contents/MacOS/Test"), "x"); });
    EXPECT_FALSE (install (next));
    EXPECT_EQ (message, "Installer contents differ from the signed release.");
    EXPECT_TRUE (installedAs (first));
    EXPECT_TRUE (prototype().isDirectory());
    // Moved back, not copied: nothing remains at the parked place.
    EXPECT_FALSE (parked().exists());

    // So does an exception from the progress function after the prototype was parked.
    steps.onStep = {};
    // No package is cached again, as the failed run before this one kept it. The exception comes
    // at the "Installing" line, when the prototype is already out of its place.
    EXPECT_THROW (qmDelivery::install (next, "token", message, [] (juce::String line)
                                       {
                                           if (line.startsWith ("Installing"))
                                               throw std::runtime_error ("stop");
                                       },
                                       false, {}, {}),
                  std::runtime_error);
    EXPECT_TRUE (prototype().isDirectory());
    EXPECT_TRUE (installedAs (first));
}

// The first two cases are refused for what is there at the start. The other two change the
// prototype between the first look and the swap, in both directions, so what was found at first no
// longer holds.
TEST_F (SnazzleInstaller, RefusesAPrototypeThatIsUnknownDuplicatedOrChanged)
{
    const auto preserve = "Could not safely preserve the earlier Snazzle Pal prototype. Nothing was replaced.";
    const struct { const char* name; std::function<void()> arrange; const char* step; std::function<void()> during; const char* message; }
    cases[] = {
        { "another prototype build", [this] { placePrototype (prototype(), "another build"); }, "", {},
          "The earlier Snazzle Pal prototype could not be verified. Existing plug-ins were preserved." },
        { "a second Audio Unit", [this] { placePrototype (qmSettings::systemPath ("/Library/Audio/Plug-Ins/Components/Pal.component")); },
          "", {}, "The Snazzle Pal has another Audio Unit installation. Existing plug-ins were preserved; resolve the duplicate before updating." },
        { "added after staging", [] {}, "staged", [this] { placePrototype (prototype()); }, preserve },
        { "removed after staging", [this] { placePrototype (prototype()); }, "staged", [this] { prototype().deleteRecursively(); }, preserve },
    };

    // Built once and placed anew for each case, so that each starts from the same installed
    // version.
    const auto old = build ("1.0.0");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        qmDelivery::rootFor ("AU").deleteRecursively();
        // The second Audio Unit lies in the system-wide folder, outside the home folder's AU root,
        // and has to be cleared separately.
        qmSettings::systemRoot().deleteRecursively();
        qmTestInstall::placeInstalled (work, old);
        c.arrange();
        const bool prototypeBefore = prototype().exists();
        // Cases without a step have an empty function, which must not be called; an action that
        // does nothing takes its place.
        observe (c.step, c.during ? c.during : [] {});
        const auto next = offered ("1.1.0");

        EXPECT_FALSE (install (next));
        EXPECT_EQ (message, c.message);
        EXPECT_TRUE (installedAs (old));
        EXPECT_EQ (leftovers(), juce::StringArray());
        // Only cases without a step can be compared with the state before, since in the others the
        // hook itself adds or removes the prototype.
        if (juce::String (c.step).isEmpty())
        {
            EXPECT_EQ (prototype().exists(), prototypeBefore);
        }
    }
}

// The page's status and the installer's check look at the same disk by different ways. If they
// disagreed, the page could offer an update that then finds nothing to do, or show a product as
// current that still needs work.
TEST_F (SnazzleInstaller, ThePageAndTheNothingToDoCheckAgreeOnAPrototypeBesideThePlugIn)
{
    const auto first = offered ("1.0.0");
    ASSERT_TRUE (install (first)) << message;
    // The account's record of the product, as the page and the check inspect it.
    const auto record = qmTestJson::object ({ { "sku", first.sku }, { "release", qmTestInstall::manifestOf (first) } });

    const struct { const char* name; bool prototype; bool current; qmDelivery::InstalledState check; } cases[] = {
        { "the plug-in alone", false, true, qmDelivery::InstalledState::verified },
        // A second Audio Unit of the same identity, which installing the plug-in parks.
        { "its prototype beside it", true, false, qmDelivery::InstalledState::needsWork },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        prototype().deleteRecursively();
        if (c.prototype)
            placePrototype (prototype());

        const auto status = qmDelivery::inspect (record, qmDelivery::scan());
        // The plug-in is complete in both cases; only current turns false with the prototype
        // present, so the product shows as installed but in need of an update.
        EXPECT_TRUE (status.fullyInstalled);
        EXPECT_EQ (status.current, c.current);
        EXPECT_EQ (status.updateFormats, c.current ? juce::StringArray() : juce::StringArray ("AU"));
        // The escaped bytes are a long dash in UTF-8. They need CharPointer_UTF8, because
        // juce::String expects plain ASCII from an ordinary literal.
        EXPECT_EQ (status.details.contains (juce::String (juce::CharPointer_UTF8 (
                       "AU: The Snazzle Pal Prototype.component \xe2\x80\x94 earlier prototype (update required)"))),
                   c.prototype) << status.details;
        EXPECT_EQ (qmDelivery::verifyInstalled (first, {}, message), c.check) << message;
    }

    // Updating the plug-in's Audio Unit, as the page offers, parks the prototype; then both agree
    // that nothing is left to do.
    qmTestInstall::cache (work, first);
    // Uses the one format that updateFormats named in the second case, so it follows the path a
    // user would take from the page.
    ASSERT_TRUE (install (first, false, { "AU" })) << message;
    EXPECT_FALSE (prototype().exists());
    EXPECT_TRUE (qmDelivery::inspect (record, qmDelivery::scan()).current);
    EXPECT_EQ (qmDelivery::verifyInstalled (first, {}, message), qmDelivery::InstalledState::verified);
}

// The plug-in and its prototype are restored separately: 1.0.0 returns to its place, while the
// prototype finds its own taken and stays parked. The message then has to say where it is.
TEST_F (SnazzleInstaller, SaysWhereThePrototypeIsWhenItCannotBePutBack)
{
    placePrototype (prototype());
    const auto first = offered ("1.0.0");
    ASSERT_TRUE (install (first)) << message;
    backups().deleteRecursively();
    placePrototype (prototype());

    // The new plug-in fails verification in place, and its prototype's place is taken meanwhile.
    const auto next = offered ("1.1.0");
    juce::File parkedAt;
    observe ("swapped", [&]
    {
        // Noted while the swap's backup folder is the only one, since the earlier backups were
        // deleted above. The expected message and the check of the parked executable both use it.
        parkedAt = parked();
        writeFile (qmTestInstall::destinationOf (next.bundles[0]).getChildFile ("Contents/MacOS/Test"), "damaged");
        // The path is free at this moment because the prototype has been parked. The file put
        // there is not the installer's, so the rollback may not overwrite it.
        writeFile (prototype(), "taken");
    });

    EXPECT_FALSE (install (next));
    EXPECT_EQ (message, "Installation failed and the earlier prototype is preserved at " + parkedAt.getFullPathName()
                            + "; restore it before retrying.");
    EXPECT_EQ (qmDelivery::fileChecksum (parkedAt.getChildFile ("Contents/MacOS/The Snazzle Pal Prototype")),
               qmDelivery::snazzlePrototypeSha256);
    EXPECT_EQ (prototype().loadFileAsString(), "taken");
    EXPECT_TRUE (installedAs (first));
}
