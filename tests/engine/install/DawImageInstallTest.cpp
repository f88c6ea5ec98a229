/*
 * Runs the complete-image installer against disk images built in a temporary home folder. The
 * fixture packs a shell-script installer app into an image and fills in the release that describes
 * it; the installation then mounts that image, starts the app, waits for its completion record and
 * audits what landed on disk. Tests vary the script, the record, the release or the image, and
 * check the result, the message, the progress lines and which images stay attached. makeImage has
 * to run before install, since it supplies both the cached image and the release.
 */
#include <engine/install/CompleteImage.h>
#include <engine/install/Installer.h>
#include <engine/release/ReleaseManifest.h>
#include <engine/status/ContentCompleteness.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/storage/StorageRules.h>

#include <support/BundleFixture.h>
#include <support/DiskImages.h>
#include <support/Json.h>
#include <support/TempHome.h>

#include <platform/DiskImage.h>
#include <platform/ProcessRunner.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using qmTestJson::object;

// How the test image's installer app behaves.
enum class Installer
{
    completes,        // installs, writes its record, quits at once
    staysOpen,        // does nothing and keeps running, a program from elsewhere
    staysOnImage,     // does nothing and keeps running in a folder of the image
    quits,            // quits without installing
    installsShort,    // installs one library file a byte short
    keepsImageBusy,   // completes, but leaves a process holding a file of the image open
    otherHome         // completes, but for another user's home folder
};

// Lists path, size and SHA-256 of the files below `root`, in the shape the manifest and
// "release.json" use. The search promises no order, so the files are sorted: Drums/kick.wav comes
// before Pads/warm.wav, and with nothing installed the audit names the kick.
juce::var inventoryOf (const juce::File& root)
{
    juce::Array<juce::var> files;
    auto all = root.findChildFiles (juce::File::findFiles, true, "*", juce::File::FollowSymlinks::no);
    std::sort (all.begin(), all.end());
    for (const auto& f : all)
        files.add (object ({ { "path", f.getRelativePathFrom (root) }, { "bytes", f.getSize() },
                             { "sha256", qmDelivery::fileChecksum (f) } }));
    return files;
}

// Tests call makeImage, change `release` or the cached image where a mismatch is wanted, then call
// install and read `message` and `lines`. makeImage may run several times in one test; it rebuilds
// the release each time but leaves `lines` and the recorded process numbers as they are.
class DawImageInstall : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        // Skipping here returns from SetUp and the test body does not run. TearDown still does, so
        // it must cope with a home in which no image or process was ever made.
        if (const auto missing = diskImageSupportMissing(); missing.isNotEmpty())
            GTEST_SKIP() << missing.toStdString();
        // With a system Applications folder present, the link to the app is expected there and not
        // in the user's own folder.
        ASSERT_TRUE (systemRoot.getChildFile ("Applications").createDirectory().wasOk());
    }

    // The order matters: processes end first, because one that still uses a mounted image would
    // keep it busy, then the images are detached, and the home folder that holds the mount points
    // goes last.
    void TearDown() override
    {
        // Whatever the test left running or mounted goes, so that nothing outlives the test.
        endInstallerApps();
        // Finds the mount points the installation made itself; those a test attached by hand are
        // in `attached`, as they may lie in other folders.
        for (const auto& f : cache().findChildFiles (juce::File::findDirectories, false, "full-installer-*"))
            forceDetach (f);
        for (const auto& f : attached)
            forceDetach (f);
        TempHome::TearDown();
    }

    // A number is taken for one of the test's programs only while it runs in the test's home:
    // the number of one that ended may already be another process's.
    void endInstallerApps()
    {
        // The scripts append their number to this file, so it can hold several runs. A missing
        // file leaves the list empty and nothing is signalled.
        juce::StringArray pids;
        home.getChildFile ("installer.pid").readLines (pids);
        // The minus sign makes kill address the process group of that number, so that children in
        // the same group end with the script.
        for (const auto& pid : pids)
            if (pid.getIntValue() > 0 && runsInThisHome (pid.getIntValue()))
                ::kill (-pid.getIntValue(), SIGKILL);
        // SIGKILL is sent without waiting for the process to go, and an image can be detached only
        // after its users have. Each number gets up to 200 waits of 10 ms, about two seconds.
        for (const auto& pid : pids)
            for (int tries = 0; tries < 200 && pid.getIntValue() > 0 && runsInThisHome (pid.getIntValue()); ++tries)
                juce::Thread::sleep (10);
    }

    // The last two folder names must equal the sku and version that makeImage gives the release.
    juce::File cache() const
    {
        return qmDelivery::support().getChildFile ("quillmark/InstallerCache/music-studio-core/3.0.0");
    }
    // The disk image is stored under this name whatever its ending says. A successful installation
    // removes it, so a test that installs again has to call makeImage first.
    juce::File image() const { return cache().getChildFile ("package.zip"); }

    // Builds the complete installer image in the cache and the release that names it. Members of
    // `releaseChanges` replace those of the image's "release.json"; with `recordChanges`, the
    // installer app installs nothing and only writes a completion record of this release whose
    // members those replace.
    void makeImage (Installer behaviour, const juce::var& releaseChanges = {}, const juce::var& recordChanges = {})
    {
        const auto work = home.getChildFile ("work");
        const auto installerApp = work.getChildFile ("image/Install qmStudio.app");
        const auto resources = installerApp.getChildFile ("Contents/Resources");

        // What the installer app will install: a sealed app and a small library.
        const auto payloadApp = resources.getChildFile ("qmStudio.app");
        // The checksum is left empty here and filled in from what the bundle builder returns, once
        // the executable exists.
        const qmDelivery::Bundle dawRecord { "Standalone", "Standalone/qmStudio.app", "com.quillmark.musicdaw", "3.0.0", "qmStudio", {} };
        // A test may build several images. Without clearing, the second call would leave two
        // bundles in the release, which the installation refuses as an unexpected configuration.
        release.bundles.clear();
        release.bundles.add (dawRecord);
        release.bundles.getReference (0).sha256 = qmTestBundle::make (payloadApp, dawRecord, "daw binary");
        // Sealed before its files are listed below, so that "appFiles" describes the app in the
        // state in which the script copies it.
        qmTestBundle::seal (payloadApp);
        // The length gives installsShort something to cut: 3000 bytes become 2999, and the audit
        // must notice the single missing byte.
        writeFile (resources.getChildFile ("library/Pads/warm.wav"), juce::String::repeatedString ("w", 3000));
        writeFile (resources.getChildFile ("library/Drums/kick.wav"), "kick");

        const auto manifest = resources.getChildFile ("factory-payload-manifest.json");
        // This file's checksum ties the parts together: the same value goes into "release.json",
        // the completion record and the release. Writing the manifest later than any of them would
        // make them disagree.
        writeFile (manifest, juce::JSON::toString (object ({ { "files", inventoryOf (resources.getChildFile ("library")) } })));
        // Build 300 and both checksums return in the completion record, which must agree with them
        // to be accepted.
        const auto releaseRecord = object ({ { "factoryManifestSHA256", qmDelivery::fileChecksum (manifest) },
                                             { "appExecutableSHA256", release.bundles[0].sha256 },
                                             { "releaseID", object ({ { "build", 300 } }) },
                                             { "appFiles", inventoryOf (payloadApp) } });
        // Applied before the file is written and the installer app sealed, so a changed member is
        // part of a properly sealed image.
        changeMembers (releaseRecord, releaseChanges);
        writeFile (resources.getChildFile ("release.json"), juce::JSON::toString (releaseRecord));

        // `$HOME` stays as text here; the shell expands it when the script runs.
        const auto support = "$HOME/Library/Application Support/quillmark/qmStudio Installer";
        // `here` is the Resources folder next to the script, on the mounted image. The number is
        // noted before anything else happens, and a later `exec` keeps it, so it still names the
        // process once the shell has become `sleep`.
        juce::String script = "#!/bin/sh\nhere=\"$(cd \"$(dirname \"$0\")/../Resources\" && pwd)\"\necho $$ >> \"$HOME/installer.pid\"\n";
        // An empty object also takes this branch, and then writes an unchanged record; the
        // default, a void var, does not. `behaviour` is ignored here.
        if (recordChanges.isObject())
        {
            const auto record = object ({ { "transactionID", "t-test" }, { "format", "quillmark-qmstudio-install-receipt" },
                                          { "releaseID", object ({ { "build", 300 } }) },
                                          { "factoryManifestSHA256", qmDelivery::fileChecksum (manifest) },
                                          { "appSHA256", release.bundles[0].sha256 }, { "home", home.getFullPathName() } });
            changeMembers (record, recordChanges);
            // The quoted 'RECORD' keeps the shell from expanding anything in the JSON, so the home
            // folder is put in beforehand as a full path.
            script << "mkdir -p \"" << support << "\"\ncat > \"" << support << "/last-install.json\" <<'RECORD'\n"
                   << juce::JSON::toString (record, true) << "\nRECORD\n";
        }
        else if (behaviour == Installer::staysOpen)
            script << "exec sleep 60\n";
        else if (behaviour == Installer::staysOnImage)
            script << "cd \"$here\" && touch \"$HOME/settled\" && exec sleep 60\n";
        else if (behaviour == Installer::quits)
            script << "exit 0\n";
        else
        {
            // The trailing "/." copies what is in the library folder and not the folder itself, so
            // that the paths below `lib` match those in the manifest.
            script << "lib=\"$HOME/Music/quillmark/Tessaloom/Zuvavuve\"\n"
                      "mkdir -p \"$lib\" \"$HOME/Applications/quillmarkMusic\" \"" << support << "\"\n"
                      "cp -R \"$here/library/.\" \"$lib/\"\n"
                      "cp -R \"$here/qmStudio.app\" \"$HOME/Applications/quillmarkMusic/\"\n";
            // A negative size with `truncate -s` shortens the file by that many bytes.
            if (behaviour == Installer::installsShort)
                script << "truncate -s -1 \"$lib/Pads/warm.wav\"\n";
            // The subshell opens the script on the image as descriptor 3 and then becomes `sleep`,
            // which inherits it. The image therefore stays in use for up to 30 seconds after the
            // installer app itself has quit.
            if (behaviour == Installer::keepsImageBusy)
                script << "(exec 3< \"$0\"; exec sleep 30) &\necho $! >> \"$HOME/installer.pid\"\n";
            // The shell's process number makes the transaction differ from the one an earlier run
            // recorded. The record is written under another name and then renamed within the
            // folder, so a waiting reader finds either the old record or the complete new one,
            // never half of it.
            script << "printf '{\"transactionID\": \"t-%s\", \"format\": \"quillmark-qmstudio-install-receipt\", "
                      "\"releaseID\": {\"build\": 300}, \"factoryManifestSHA256\": \"%s\", \"appSHA256\": \"%s\", \"home\": \"%s\"}' "
                      "\"$$\" \"" << qmDelivery::fileChecksum (manifest) << "\" \"" << release.bundles[0].sha256
                   << "\" \"" << (behaviour == Installer::otherHome ? "/home/someone" : "$HOME") << "\" > \"" << support << "/record.tmp\"\n"
                      "mv \"" << support << "/record.tmp\" \"" << support << "/last-install.json\"\n";
        }
        // The script must be complete by now: sealing the app and taking the helper checksum both
        // follow, and a later change to it would no longer match the release.
        writeScriptApp (installerApp, "com.quillmark.qmstudio.installer", "install", script);
        qmTestBundle::seal (installerApp);

        release.sku = "music-studio-core";
        release.name = "qmStudio";
        release.version = "3.0.0";
        release.installerKind = qmDelivery::completeImageKind;
        release.helperSha256 = qmDelivery::fileChecksum (installerApp.getChildFile ("Contents/MacOS/install"));
        release.factoryManifestSha256 = qmDelivery::fileChecksum (manifest);

        ASSERT_TRUE (cache().createDirectory().wasOk());
        // The contents of the folder become the root of the image, which puts "Install
        // qmStudio.app" directly below the mount point.
        makeDiskImage (work.getChildFile ("image"), image());
    }

    // A var that holds an object refers to it, so the members change in place although `object` is
    // const. Changes without an object, such as a void var, do nothing; otherwise `object` must
    // hold an object too.
    static void changeMembers (const juce::var& object, const juce::var& changes)
    {
        if (auto* members = changes.getDynamicObject())
            for (const auto& member : members->getProperties())
                object.getDynamicObject()->setProperty (member.name, member.value);
    }

    // Progress lines are added to those of earlier calls, so a test that compares `lines` after a
    // second call clears them first. `cancel` is asked during the wait and ends it by returning
    // true.
    bool install (int waitLimitMs = qmDelivery::completeInstallerWaitMs, std::function<bool()> cancel = {})
    {
        return qmDelivery::installCompleteImage (image(), release, message, [this] (juce::String line) { lines.add (line); },
                                                 std::move (cancel), waitLimitMs);
    }

    // Whether one of the installer app's processes now runs `program` (its script has ended).
    bool installerRuns (const char* program) const
    {
        // Reads the executable behind each recorded number from /proc. While the script runs that
        // is the shell; after `exec sleep` it is the sleep program, under the same number.
        juce::StringArray pids;
        home.getChildFile ("installer.pid").readLines (pids);
        for (const auto& pid : pids)
            if (pid.getIntValue() > 0 && runsInThisHome (pid.getIntValue())
                && juce::File ("/proc/" + pid.trim() + "/exe").getLinkedTarget().getFullPathName() == program)
                return true;
        return false;
    }

    // An image attached where an earlier run would have left it: `place` inside the product's cache.
    juce::File attachedAt (const juce::String& place)
    {
        // `place` is taken relative to the folder above the version folder, so "3.0.0/x" lies in
        // this release's cache and a leading ".." reaches a neighbouring product.
        const auto mountPoint = cache().getParentDirectory().getChildFile (place);
        juce::String output;
        // These are EXPECT checks because googletest's ASSERT macros can be used only in functions
        // that return void.
        EXPECT_TRUE (mountPoint.createDirectory().wasOk());
        EXPECT_TRUE (qmPlatform::attachDiskImage (image(), mountPoint, output)) << output;
        attached.add (mountPoint);
        return mountPoint;
    }

    // Counts folders, whether or not an image is attached to them. Tests that need to know what is
    // really mounted also ask attachedDiskImagesIn.
    juce::Array<juce::File> mountPoints() const
    {
        return cache().findChildFiles (juce::File::findDirectories, false, "full-installer-*");
    }

    // Filled by makeImage; a test that wants a mismatch changes it afterwards, as the next
    // makeImage sets the values again.
    qmDelivery::Release release;
    juce::String message;
    juce::StringArray lines;
    // Mount points made by attachedAt, kept so that TearDown can detach them after a failed test
    // as well.
    juce::Array<juce::File> attached;
};

// Progress lines in the order in which they are reported. How many of them arrive shows how far an
// installation got: a refusal before the app starts leaves just the first.
const char* const verifying = "Verifying the complete installer...";
const char* const launched = "Complete installation in the qmStudio installer window. Sessions will not be closed automatically.";
const char* const checking = "Checking every installed sound, MIDI pattern and app file...";
} // namespace

// The full path through a successful installation: the app is linked, the cached image and its
// mount point are gone, and the separate completeness check accepts the library for this version
// and manifest.
TEST_F (DawImageInstall, InstallsAuditsAndLinksTheApp)
{
    makeImage (Installer::completes);
    ASSERT_TRUE (install()) << message;
    EXPECT_EQ (message, "");
    juce::StringArray expected { verifying, launched, checking, "Installed and verified: qmStudio, all sounds and MIDI packs." };
    expected.add ("qmStudio is available in " + systemRoot.getChildFile ("Applications").getFullPathName() + ".");
    EXPECT_EQ (lines, expected);

    EXPECT_EQ (systemRoot.getChildFile ("Applications/qmStudio.app").getLinkedTarget(), qmDelivery::dawApp());
    EXPECT_FALSE (image().exists());
    EXPECT_TRUE (mountPoints().isEmpty());
    EXPECT_TRUE (qmDelivery::completeLibraryPresent (object ({ { "version", "3.0.0" }, { "factory_manifest_sha256", release.factoryManifestSha256 } })));
}

TEST_F (DawImageInstall, ARecordWrittenJustBeforeQuittingCounts)
{
    // The installer app writes its record and quits at once: whichever the waiting notices
    // first, the record decides.
    for (int run = 0; run < 3; ++run)
    {
        SCOPED_TRACE (run);
        // Built again for each run because the previous success deleted the cached image. The
        // record of that run stays on disk, so the new one must be told apart by its transaction.
        makeImage (Installer::completes);
        lines.clear();
        EXPECT_TRUE (install()) << message;
    }
}

TEST_F (DawImageInstall, EndsWithTheInstallerStillOpenOrClosedWithoutARecord)
{
    makeImage (Installer::staysOpen);
    // The script sleeps for 60 seconds, so a limit of 1500 ms is sure to run out while it is still
    // open.
    EXPECT_FALSE (install (1500));
    EXPECT_EQ (message, "The installer is still open. Finish there, then choose Repair to verify the complete library.");
    EXPECT_EQ (lines, juce::StringArray ({ verifying, launched }));
    EXPECT_EQ (mountPoints().size(), 1); // the running installer app lives on the image
    EXPECT_TRUE (image().existsAsFile());

    makeImage (Installer::staysOpen);
    // The callback asks to stop at once, which gives a message of its own, different from the one
    // for a wait that ran out.
    EXPECT_FALSE (install (qmDelivery::completeInstallerWaitMs, [] { return true; }));
    EXPECT_EQ (message, "Tonebay stopped waiting. The installer remains open; existing sessions are preserved.");

    makeImage (Installer::quits);
    EXPECT_FALSE (install());
    EXPECT_EQ (message, "The installer closed without completing installation. Existing sessions are preserved.");
}

TEST_F (DawImageInstall, AuditsEveryLibraryFileInThisHomeFolder)
{
    // The app, the record and the other sound are all in order; one byte missing from one file is
    // enough to fail the audit, and the message gives its path relative to the library.
    makeImage (Installer::installsShort);
    EXPECT_FALSE (install());
    EXPECT_EQ (message, "The installed library is incomplete: Pads/warm.wav");

    // Apart from "home" the record matches. It is therefore recognised as this installation's, and
    // the refusal names the other home and not an installer that closed early.
    makeImage (Installer::otherHome);
    EXPECT_FALSE (install());
    EXPECT_EQ (message, "The installer completed for another user's home folder. Nothing here was changed.");
}

// Each makeImage restores a matching release, so each refusal below comes from the one value
// changed after it.
TEST_F (DawImageInstall, RefusesARecordOrManifestThatDoesNotMatch)
{
    makeImage (Installer::completes);
    // The image still carries its real manifest; the release now expects a different checksum of
    // the same length.
    release.factoryManifestSha256 = juce::String::repeatedString ("0", 64);
    EXPECT_FALSE (install());
    EXPECT_EQ (message, "The supplied library manifest differs from this release.");
    EXPECT_TRUE (mountPoints().isEmpty()); // detached again before anything ran

    makeImage (Installer::completes);
    release.helperSha256 = juce::String::repeatedString ("0", 64);
    EXPECT_FALSE (install());
    EXPECT_EQ (message, "Installer contents differ from the signed release.");
    EXPECT_TRUE (mountPoints().isEmpty());

    makeImage (Installer::completes);
    // A complete image is for exactly one app bundle; listing it twice is refused even though both
    // entries are correct.
    release.bundles.add (release.bundles[0]);
    EXPECT_FALSE (install());
    EXPECT_EQ (message, "Unexpected full installer configuration.");
}

TEST_F (DawImageInstall, ADamagedImageLeavesNoMountBehind)
{
    makeImage (Installer::completes);
    // The file exists but cannot be mounted. The rest of the message comes from the system, hence
    // the comparison of its beginning alone.
    writeFile (image(), "not an image");
    EXPECT_FALSE (install());
    EXPECT_TRUE (message.startsWith ("Could not open the verified installer: ")) << message;
    EXPECT_TRUE (mountPoints().isEmpty());
}

TEST_F (DawImageInstall, AnImageThatCannotBeDetachedStaysCached)
{
    makeImage (Installer::keepsImageBusy);
    // Failing to detach does not undo the installation: the result is still true, and the image
    // file is kept along with the mount that uses it.
    ASSERT_TRUE (install()) << message;
    EXPECT_EQ (mountPoints().size(), 1);
    EXPECT_TRUE (image().existsAsFile());
    EXPECT_TRUE (cache().getChildFile ("factory-payload-manifest.json").existsAsFile());
}

TEST_F (DawImageInstall, WaitsOnlyForTheRecordOfThisInstallation)
{
    // The record of an earlier installation, which a new one must not be taken for.
    const auto completion = qmDelivery::support().getChildFile ("quillmark/qmStudio Installer/last-install.json");
    const auto wrong = juce::String::repeatedString ("0", 64);
    // Without a message of its own, a case expects the record to be ignored and the wait to end
    // when the app quits. The first case proves acceptance differently: its record counts, so the
    // audit runs and finds the first sound missing, because this script installs nothing.
    const struct { const char* name; juce::var changes; const char* message; } cases[] = {
        { "this installation's record", object ({}), "The installed library is incomplete: Drums/kick.wav" },
        { "no transaction", object ({ { "transactionID", "" } }), nullptr },
        { "the earlier transaction", object ({ { "transactionID", "t-earlier" } }), nullptr },
        { "another format", object ({ { "format", "quillmark-qmstudio-install-receipt-v2" } }), nullptr },
        { "another release", object ({ { "releaseID", object ({ { "build", 301 } }) } }), nullptr },
        { "another library", object ({ { "factoryManifestSHA256", wrong } }), nullptr },
        { "another app", object ({ { "appSHA256", wrong } }), nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Put back before each case, because the script overwrites it. Its transaction is the one
        // a new record has to differ from.
        writeFile (completion, "{\"transactionID\": \"t-earlier\"}");
        makeImage (Installer::completes, {}, c.changes);
        EXPECT_FALSE (install());
        EXPECT_EQ (message, c.message != nullptr ? c.message
                                                 : "The installer closed without completing installation. Existing sessions are preserved.");
    }
}

TEST_F (DawImageInstall, RefusesAnImageWhoseReleaseRecordNamesAnotherRelease)
{
    const auto wrong = juce::String::repeatedString ("0", 64);
    for (const auto* member : { "factoryManifestSHA256", "appExecutableSHA256" })
    {
        SCOPED_TRACE (member);
        lines.clear();
        // The change sits inside the sealed image, while the script and the manifest still match
        // the release; the comparison with "release.json" is what refuses it. The single progress
        // line shows that no app was started.
        makeImage (Installer::completes, object ({ { member, wrong } }));
        EXPECT_FALSE (install());
        EXPECT_EQ (message, "The app and library release do not match.");
        EXPECT_EQ (lines, juce::StringArray (verifying));
        EXPECT_TRUE (mountPoints().isEmpty());
    }
}

TEST_F (DawImageInstall, DetachesWhatAKilledRunLeftAttached)
{
    // A run killed while its installer app was open: its image stays attached.
    makeImage (Installer::staysOpen);
    const auto child = ::fork();
    ASSERT_GE (child, 0);
    // The child leaves through _exit so that it neither goes on with the rest of the tests nor
    // runs the exit handlers it shares with the parent.
    if (child == 0)
    {
        install();
        ::_exit (0);
    }
    // The script writes this file as its first act, so once it exists the image is attached and
    // the app is running from it.
    const auto pidFile = home.getChildFile ("installer.pid");
    // The installer starts within moments; the bound is for a loaded machine.
    for (const auto end = juce::Time::getMillisecondCounter() + 60000;
         ! pidFile.existsAsFile() && juce::Time::getMillisecondCounter() < end;)
        juce::Thread::sleep (10);
    ::kill (child, SIGKILL);
    ::waitpid (child, nullptr, 0);
    ASSERT_EQ (mountPoints().size(), 1);
    const auto earlier = mountPoints()[0];
    EXPECT_EQ (qmPlatform::attachedDiskImagesIn (cache()), juce::Array<juce::File> (earlier));

    // Once that app has ended (its user closed it), the next run detaches the image and removes
    // its folder, and also the empty folder of a run killed before it attached its image. An
    // image attached elsewhere is never touched.
    const auto unattached = cache().getChildFile ("full-installer-" + juce::Uuid().toString());
    ASSERT_TRUE (unattached.createDirectory().wasOk());
    // Has the name of an installer mount point but lies outside the cache, so that the place and
    // not the name alone must decide what is detached.
    const auto elsewhere = home.getChildFile ("elsewhere/full-installer-" + juce::Uuid().toString());
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    juce::String output;
    ASSERT_TRUE (qmPlatform::attachDiskImage (image(), elsewhere, output)) << output;

    // The app has to end before the next run, since an image still in use would not be detached.
    endInstallerApps();
    ASSERT_TRUE (image().deleteFile());  // the next run downloads the image again
    makeImage (Installer::completes);
    ASSERT_TRUE (install()) << message;
    EXPECT_TRUE (mountPoints().isEmpty());
    EXPECT_FALSE (earlier.exists());
    EXPECT_FALSE (unattached.exists());
    EXPECT_TRUE (qmPlatform::attachedDiskImagesIn (cache()).isEmpty());
    EXPECT_EQ (qmPlatform::attachedDiskImagesIn (home), juce::Array<juce::File> (elsewhere));
    EXPECT_TRUE (elsewhere.getChildFile ("Install qmStudio.app").isDirectory());
    // Detached by hand: TearDown looks in the cache and in `attached`, and this folder is in
    // neither.
    forceDetach (elsewhere);
}

TEST_F (DawImageInstall, StoppingTheWaitDetachesTheImageUnlessTheInstallerRunsFromIt)
{
    // The installer app runs on, a program from elsewhere: nothing holds the image, which goes
    // (and stays cached for the next Repair).
    makeImage (Installer::staysOpen);
    // Stops the wait once the shell has become `sleep`. Until then the shell is still reading its
    // script from the image and could hold it.
    EXPECT_FALSE (install (qmDelivery::completeInstallerWaitMs, [this] { return installerRuns ("/usr/bin/sleep"); }));
    EXPECT_EQ (message, "Tonebay stopped waiting. The installer remains open; existing sessions are preserved.");
    EXPECT_TRUE (mountPoints().isEmpty());
    EXPECT_TRUE (qmPlatform::attachedDiskImagesIn (cache()).isEmpty());
    EXPECT_TRUE (image().existsAsFile());
    EXPECT_TRUE (installerRuns ("/usr/bin/sleep"));

    // Working in a folder of the image, it keeps the image attached.
    makeImage (Installer::staysOnImage);
    // The script creates this file after changing into the image's folder, so its working
    // directory is on the image by the time the wait stops.
    EXPECT_FALSE (install (qmDelivery::completeInstallerWaitMs, [this] { return home.getChildFile ("settled").existsAsFile(); }));
    EXPECT_EQ (message, "Tonebay stopped waiting. The installer remains open; existing sessions are preserved.");
    ASSERT_EQ (mountPoints().size(), 1);
    EXPECT_EQ (qmPlatform::attachedDiskImagesIn (cache()), mountPoints());
    EXPECT_TRUE (mountPoints()[0].getChildFile ("Install qmStudio.app").isDirectory());
}

TEST_F (DawImageInstall, TheStartDetachesOnlyTheImagesAnEarlierRunLeftThatNothingUses)
{
    makeImage (Installer::completes);
    const auto uuid = [] { return juce::Uuid().toString(); };
    const auto left = attachedAt ("3.0.0/full-installer-" + uuid());
    // Each place breaks one condition for a leftover mount point: the name, the version folder,
    // the depth or the product.
    const auto kept = {
        attachedAt ("3.0.0/other-" + uuid()),                  // not a mount point of the installer's
        attachedAt ("full-installer-" + uuid()),               // not in a version folder
        attachedAt ("3.0.0/nested/full-installer-" + uuid()),  // deeper
        attachedAt ("../music-studio-core-beta/3.0.0/full-installer-" + uuid()),  // another product's cache
    };
    // Lies in another version's folder but otherwise qualifies, so being in use is what keeps it.
    const auto busy = attachedAt ("2.0.0/full-installer-" + uuid());
    qmPlatform::LaunchedProcess user;
    // With `sh -c`, the first argument after the command becomes `$0`; the path gets through
    // without being quoted into the command.
    ASSERT_TRUE (user.start ({ "/bin/sh", "-c", "cd \"$0\" && touch \"$HOME/settled\" && exec sleep 60", busy.getFullPathName() }));
    for (int tries = 0; tries < 2000 && ! home.getChildFile ("settled").existsAsFile(); ++tries)
        juce::Thread::sleep (10);

    qmDelivery::detachLeftBehindImages();
    EXPECT_FALSE (left.exists());
    // The four kept images and the busy one should remain. Both lists are sorted, since the order
    // in which images are reported is not part of the test.
    auto stillAttached = qmPlatform::attachedDiskImagesIn (qmDelivery::installerCache());
    stillAttached.sort();
    juce::Array<juce::File> expected (kept.begin(), (int) kept.size());
    expected.add (busy);
    expected.sort();
    EXPECT_EQ (stillAttached, expected);

    // Not while an installation holds the installer lock.
    user.signal (SIGKILL);
    // The busy image becomes free only when its user is gone, which can be a moment after the
    // signal.
    for (int tries = 0; tries < 2000 && user.isRunning(); ++tries)
        juce::Thread::sleep (10);
    {
        // Held until the closing brace. Nothing uses the busy image any more, so the count of 5
        // shows that the lock alone holds the clean-up back; after the brace the same call brings
        // it down to 4.
        qmStorage::SerialInstall installation;
        ASSERT_TRUE (installation.entered);
        qmDelivery::detachLeftBehindImages();
        EXPECT_EQ (qmPlatform::attachedDiskImagesIn (qmDelivery::installerCache()).size(), 5);
    }
    qmDelivery::detachLeftBehindImages();
    EXPECT_EQ (qmPlatform::attachedDiskImagesIn (qmDelivery::installerCache()).size(), 4);
    EXPECT_FALSE (busy.exists());
}

TEST_F (DawImageInstall, AnInstallationWithNothingToDoDetachesWhatAnEarlierRunLeft)
{
    makeImage (Installer::completes);
    ASSERT_TRUE (install()) << message;
    // The first installation deleted the cached image, and attachedAt needs one to mount. The
    // rebuilt library has the same contents, so it still counts as installed.
    makeImage (Installer::completes);
    const auto left = attachedAt ("3.0.0/full-installer-" + juce::Uuid().toString());

    lines.clear();
    // Goes through the general install function and not the fixture's helper, because that is
    // where an existing installation is recognised. The leftover image must be detached on this
    // early way out too.
    ASSERT_TRUE (qmDelivery::install (release, "a token", message, [this] (juce::String line) { lines.add (line); }, false, {}, {}))
        << message;
    EXPECT_EQ (lines[0], "Already installed and verified.");
    EXPECT_FALSE (left.exists());
    EXPECT_TRUE (qmPlatform::attachedDiskImagesIn (cache()).isEmpty());
}
