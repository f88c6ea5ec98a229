/*
 * Installs the DAW by launching the installer app on a mounted disk image and then checking its
 * work. installCompleteImage() compares the image's contents with the release, launches the app,
 * polls the receipt file until it shows a new transaction for this release, and audits the
 * installed files against lists taken from the image. Up to the launch, the destructor of Mounted
 * undoes the mount; afterwards only the cancelled and successful paths detach it, and
 * detachEarlierImages() collects what is left on a later run. The second namespace makes the app
 * reachable from an Applications folder through a symbolic link.
 */
#include "CompleteImage.h"

#include <engine/common/Failure.h>
#include <engine/common/JsonFields.h>
#include <engine/install/InstallSteps.h>
#include <engine/install/StagedSwap.h>
#include <engine/package/PackageVerification.h>
#include <engine/status/ContentCompleteness.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/storage/StorageRules.h>

#include <platform/DiskImage.h>
#include <platform/FileSystem.h>
#include <platform/Json.h>
#include <platform/ProcessRunner.h>

namespace qmDelivery
{
namespace
{
    const char* const receiptFormat = "quillmark-qmstudio-install-receipt";
    const char* const dawIdentifier = "com.quillmark.musicdaw";
    constexpr size_t largestRecord = 64 * 1024 * 1024; // a file list of 100,000 entries fits well within

    using qmEngine::fail;
    using qmEngine::text;

    juce::File completionRecord()
    {
        return support().getChildFile ("quillmark/qmStudio Installer/last-install.json");
    }

    // A file that cannot be read gives a void value and no error; the callers notice through the
    // fields they compare.
    juce::var readJson (const juce::File& file)
    {
        juce::MemoryBlock data;
        if (! qmPlatform::readSmallFile (file, largestRecord, data))
            return {};
        return qmPlatform::parseJson (data.getData(), data.getSize());
    }

    juce::int64 totalBytes (const juce::var& files)
    {
        juce::int64 total = 0;
        if (const auto* list = files.getArray())
            for (const auto& entry : *list)
                total += juce::jmax ((juce::int64) 0, manifestInteger (entry.getProperty ("bytes", {})));
        return total;
    }

    // Until the installer app has been launched from it, the image is detached again on every way
    // out; the mount-point folder goes only once it is no longer a mount.
    struct Mounted
    {
        juce::File mountPoint;
        bool launched = false;
        bool detached = false;

        ~Mounted()
        {
            if (launched || detached)
                return;
            juce::String output;
            if (qmPlatform::detachDiskImage (mountPoint, output))
                mountPoint.deleteFile();
        }
    };
} // namespace

void detachEarlierImages (const juce::String& sku)
{
    const auto cache = installerCache().getChildFile (sku);
    // The sku is used as a folder name, so it is checked before anything in that folder is looked
    // at or detached.
    if (! validSku (sku) || ! qmStorage::unlinked (cache))
        return;

    const auto leftBehind = [&cache] (const juce::File& folder)
    {
        // The folder must lie exactly two levels below the cache: cache/1.2.0/full-installer-x
        // matches, cache/full-installer-x does not. Images attached elsewhere in the cache are
        // left alone.
        return folder.getFileName().startsWith ("full-installer-") && folder.getParentDirectory().getParentDirectory() == cache;
    };

    // A killed run, or one whose installer app was still open, left its image attached: the image
    // file it keeps open (deleted or not) holds its space until it is detached.
    juce::String output;
    // The result of each detach is ignored, because a refusal shows up in the second query below.
    for (const auto& mountPoint : qmPlatform::attachedDiskImagesIn (cache))
        if (leftBehind (mountPoint))
            qmPlatform::detachDiskImage (mountPoint, output);

    // Asked again after the detaching, so that an image still in use keeps its mount-point folder
    // in the loop below.
    const auto stillAttached = qmPlatform::attachedDiskImagesIn (cache);
    juce::StringArray versions;
    if (! qmPlatform::childNames (cache, versions))
        return;
    for (const auto& version : versions)
    {
        const auto folder = qmPlatform::childOf (cache, version);
        juce::StringArray names;
        if (qmPlatform::pathKind (folder) != qmPlatform::PathKind::folder || ! qmPlatform::childNames (folder, names))
            continue;
        for (const auto& name : names)
        {
            const auto mountPoint = qmPlatform::childOf (folder, name);
            if (leftBehind (mountPoint) && ! stillAttached.contains (mountPoint) && isEmptyFolder (mountPoint))
                mountPoint.deleteFile();
        }
    }
}

void detachLeftBehindImages()
{
    // Nearly every refresh finds nothing attached. The lock is entered only when there is work, so
    // that a self-update check or another process's installation does not find it taken meanwhile.
    if (qmPlatform::attachedDiskImagesIn (installerCache().getChildFile (dawSku)).isEmpty())
        return;
    // The look above ran without the lock and may be out of date by now; detachEarlierImages()
    // asks for the attached images again once the lock is held.
    qmStorage::SerialInstall lock;
    if (lock.entered)
        detachEarlierImages (dawSku);
}

bool installCompleteImage (const juce::File& image, const Release& release, juce::String& message,
                           std::function<void (juce::String)> progress, std::function<bool()> cancel)
{
    return installCompleteImage (image, release, message, std::move (progress), std::move (cancel), completeInstallerWaitMs);
}

bool installCompleteImage (const juce::File& image, const Release& release, juce::String& message,
                           std::function<void (juce::String)> progress, std::function<bool()> cancel, int waitLimitMs)
{
    const auto report = [&progress] (const juce::String& line) { if (progress) progress (line); };

    // The count is tested before the first bundle is touched, and everything below relies on there
    // being exactly one.
    if (release.sku != dawSku || release.bundles.size() != 1
        || release.bundles[0].identifier != dawIdentifier || ! release.content.isEmpty())
        return fail (message, "Unexpected full installer configuration.");

    // Runs before the new mount point exists; later it would take this run's own image for one
    // left behind.
    detachEarlierImages (release.sku);
    // The prefix must stay the one that detachEarlierImages() looks for, or a mount left by a
    // killed run would not be found again. The new identifier in each name keeps a run from
    // reusing the folder of an image that is still attached.
    const auto mountPoint = image.getSiblingFile ("full-installer-" + juce::Uuid().toString());
    if (! mountPoint.createDirectory().wasOk())
        return fail (message, "Could not prepare the full installer.");

    report ("Verifying the complete installer...");

    juce::String output;
    if (! qmPlatform::attachDiskImage (image, mountPoint, output))
    {
        mountPoint.deleteFile();
        return fail (message, "Could not open the verified installer: " + output.substring (0, 500));
    }

    // Created only once the attach has succeeded; the failure branch above removes the bare folder
    // itself.
    Mounted mounted { mountPoint };
    const auto installerApp = mountPoint.getChildFile ("Install qmStudio.app");

    // The executable name is read from the bundle under test, so it must pass safeLeaf() before it
    // serves in a path. The expected digest comes from the release, not from the image.
    Bundle installerRecord { "Standalone", "Standalone/Install qmStudio.app", "com.quillmark.qmstudio.installer",
                             "1.0.0", property (installerApp, "CFBundleExecutable"), release.helperSha256 };
    if (! safeLeaf (installerRecord.executable))
        return fail (message, "The complete installer is damaged. Nothing was installed.");

    if (! verifyBundle (installerApp, installerRecord, message))
        return false;

    const auto resources = installerApp.getChildFile ("Contents/Resources");
    const auto libraryManifestFile = resources.getChildFile (libraryManifestName);
    // The manifest's bytes are tied to the release before they are parsed, because the file list
    // inside decides what the audit accepts later.
    if (fileChecksum (libraryManifestFile) != release.factoryManifestSha256)
        return fail (message, "The supplied library manifest differs from this release.");

    const auto releaseRecord = readJson (resources.getChildFile ("release.json"));
    const auto libraryManifest = readJson (libraryManifestFile);
    // Both digests must agree with the release before the app file list and the release identifier
    // from this record are used.
    if (text (releaseRecord, "factoryManifestSHA256") != release.factoryManifestSha256
        || text (releaseRecord, "appExecutableSHA256") != release.bundles[0].sha256)
        return fail (message, "The app and library release do not match.");

    const auto appFiles = releaseRecord.getProperty ("appFiles", {});
    const auto libraryFiles = libraryManifest.getProperty ("files", {});
    // Asks for twice the combined size: a library of 10 GB and an app of 1 GB need 22 GB of
    // headroom.
    if (! qmStorage::headroom (image.getParentDirectory(), 2 * (totalBytes (libraryFiles) + totalBytes (appFiles)), message))
        return false;

    // This must be read before the launch. The receipt of an earlier installation of the same
    // release would otherwise match at the first poll, before the installer had done anything.
    // When there is no earlier identifier, any non-empty one counts as new.
    const auto earlierTransaction = text (readJson (completionRecord()), "transactionID");
    // Both identifiers are compared as one-line JSON text, so the comparison works whatever JSON
    // type the value has.
    const auto releaseId = juce::JSON::toString (releaseRecord.getProperty ("releaseID", {}), true);

    qmPlatform::LaunchedProcess installer;
    if (! installer.start ({ qmPlatform::childOf (installerApp.getChildFile ("Contents/MacOS"), installerRecord.executable).getFullPathName() }))
        return fail (message, "Could not launch the complete installer.");

    // From here the destructor leaves the mount alone, since the installer runs from it. It is set
    // only after a successful start, so a failed launch still detaches.
    mounted.launched = true;
    installStep ("launched");
    report ("Complete installation in the qmStudio installer window. Sessions will not be closed automatically.");

    // The installer app writes its completion record and may quit right after: the wait looks at
    // the record once more when the app has ended.
    juce::var record;
    // Each pass replaces the shared record, and the one that matched is used again after the wait.
    // A receipt that does not match is no error: the next pass simply reads the file afresh.
    const auto recorded = [&]
    {
        record = readJson (completionRecord());
        const auto transaction = text (record, "transactionID");
        return transaction.isNotEmpty() && transaction != earlierTransaction
            && text (record, "format") == receiptFormat
            && juce::JSON::toString (record.getProperty ("releaseID", {}), true) == releaseId
            && text (record, "factoryManifestSHA256") == release.factoryManifestSha256
            && text (record, "appSHA256") == release.bundles[0].sha256;
    };

    using WaitEnd = qmPlatform::LaunchedProcess::WaitEnd;
    switch (installer.waitWhileRunning (recorded, cancel, waitLimitMs, completeInstallerPollMs))
    {
        case WaitEnd::met:
            break;
        // The image stays attached on this path and when the installer has ended, because launched
        // is already set. A later detachEarlierImages() removes it once nothing uses it.
        case WaitEnd::timedOut:
            return fail (message, "The installer is still open. Finish there, then choose Repair to verify the complete library.");
        case WaitEnd::cancelled:
            // Quitting leaves nothing attached that no program uses; an installer app that still
            // runs from the image or holds one of its files keeps it (the detach is refused then).
            if (qmPlatform::detachDiskImage (mountPoint, output))
            {
                mounted.detached = true;
                mountPoint.deleteFile();
            }
            return fail (message, "Tonebay stopped waiting. The installer remains open; existing sessions are preserved.");
        case WaitEnd::ended:
            return fail (message, "The installer closed without completing installation. Existing sessions are preserved.");
    }

    report ("Checking every installed sound, MIDI pattern and app file...");

    // The receipt names the home folder it was written for. This comes before the audit, which
    // looks only at this user's dawLibrary() and dawApp() and could say nothing about another
    // home.
    if (text (record, "home") != home().getFullPathName())
        return fail (message, "The installer completed for another user's home folder. Nothing here was changed.");

    // The structural refusals of the audit have no sentence of their own.
    juce::String audit;
    // The receipt alone is not accepted as proof of the installation. The app is audited only when
    // the library has passed, so the sentence in audit belongs to the first failure.
    if (! completeInventory (dawLibrary(), libraryFiles, audit) || ! completeInventory (dawApp(), appFiles, audit))
        return fail (message, audit.isNotEmpty() ? audit : juce::String ("The installed library could not be checked. Choose Repair."));
    if (! verifyBundle (dawApp(), release.bundles[0], message))
        return false;

    juce::MemoryBlock manifestBytes;
    // The manifest is read from the mounted image, so this must come before the detach below. The
    // copy beside the image remains after the image file is deleted.
    if (! libraryManifestFile.loadFileAsData (manifestBytes)
        || ! qmStorage::replaceFile (image.getSiblingFile (libraryManifestName), manifestBytes.getData(), manifestBytes.getSize()))
        return fail (message, "Installed library verified, but Tonebay could not retain its verification manifest. Choose Repair.");

    // A failed detach leaves the image mounted and cached; the installation stands.
    if (qmPlatform::detachDiskImage (mountPoint, output))
    {
        mounted.detached = true;
        mountPoint.deleteFile();
        // Deleted only after the detach, because a deleted image that is still attached goes on
        // holding its disk space.
        image.deleteFile();
    }

    report ("Installed and verified: qmStudio, all sounds and MIDI packs.");
    reportQmStudioLocation (release, progress);
    return true;
}

void reportQmStudioLocation (const Release& release, std::function<void (juce::String)> progress)
{
    if (release.sku != dawSku || release.installerKind != completeImageKind)
        return;

    const auto app = dawApp();
    // The link is made before progress is looked at, so a caller without a callback still gets it.
    const auto link = qmStudioApplicationLink::ensure (app.getFullPathName().toStdString(),
                                                       formatFolder ("Standalone", Domain::system).getFullPathName().toStdString(),
                                                       formatFolder ("Standalone", Domain::user).getFullPathName().toStdString());
    if (! progress)
        return;
    // Names the folder, not the link: for /Applications/qmStudio.app the line says /Applications.
    if (! link.empty())
        progress ("qmStudio is available in " + juce::String (juce::CharPointer_UTF8 (link.parent_path().c_str())) + ".");
    else
        progress ("qmStudio is installed in " + app.getFullPathName() + ". No existing Applications item was replaced.");
}
} // namespace qmDelivery

namespace qmStudioApplicationLink
{
namespace fs = std::filesystem;

namespace
{
    // The path's bytes are read as UTF-8. The plain char constructor of juce::String expects ASCII
    // and would garble a folder name with accents.
    juce::File fileAt (const fs::path& path) { return juce::File (juce::CharPointer_UTF8 (path.c_str())); }
} // namespace

fs::path ensure (const fs::path& app, const fs::path& systemApplications, const fs::path& userApplications)
{
    // No link is made to an app that is missing or is itself a link.
    if (qmPlatform::pathKind (fileAt (app)) != qmPlatform::PathKind::folder)
        return {};

    // The system folder is tried first. When its place is taken or the link cannot be made there,
    // the user's folder gets its turn.
    for (const auto& folder : { systemApplications, userApplications })
    {
        const auto candidate = folder / "qmStudio.app";
        // The first test covers an app that already lies in this folder. ensureAt() would find a
        // real folder there and refuse it, although no link is needed.
        if (candidate == app || ensureAt (app, candidate))
            return candidate;
    }
    return {};
}

bool ensureAt (const fs::path& app, const fs::path& link)
{
    const auto place = fileAt (link);
    const auto kind = qmPlatform::pathKind (place);
    if (kind == qmPlatform::PathKind::link)
    {
        const auto text = qmPlatform::linkTarget (place);
        if (text.isEmpty())
            return false;
        auto target = fs::path (text.toStdString());
        // A relative target counts from the folder that holds the link: "../Library/qmStudio.app"
        // in /Applications becomes /Library/qmStudio.app. The comparison works on the text alone
        // and follows no links, so a target that reaches the app through another link counts as
        // different.
        if (target.is_relative())
            target = link.parent_path() / target;
        return target.lexically_normal() == app.lexically_normal();
    }
    if (kind != qmPlatform::PathKind::missing)
        return false; // an existing item is never replaced

    // The parent folder is not created: where a user has no Applications folder, the answer is
    // false and no link is made.
    return fileAt (link.parent_path()).isDirectory()
        && qmPlatform::makeSymbolicLink (place, juce::String (juce::CharPointer_UTF8 (app.c_str())));
}
} // namespace qmStudioApplicationLink
