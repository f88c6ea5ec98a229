#include "Installer.h"

#include <engine/common/Failure.h>
#include <engine/install/CompleteImage.h>
#include <engine/install/InstallDestinations.h>
#include <engine/install/InstallSteps.h>
#include <engine/install/InterruptedInstallation.h>
#include <engine/install/PrototypeMigration.h>
#include <engine/install/StagedSwap.h>
#include <engine/package/PackageDownload.h>
#include <engine/package/PackageVerification.h>
#include <engine/settings/Settings.h>
#include <engine/status/ContentCompleteness.h>
#include <engine/status/InstalledBundles.h>
#include <engine/storage/ContentInventory.h>
#include <engine/storage/DownloadCache.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/storage/RollbackIndex.h>
#include <engine/storage/StorageRules.h>

#include <platform/FileSystem.h>
#include <platform/ProcessRunner.h>
#include <platform/RunningApps.h>

#include <map>
#include <mutex>

namespace qmDelivery
{
namespace
{
    const char* const cancelled = installationCancelled;
    const char* const proToolsIdentifier = "com.avid.ProTools";
    const char* const proToolsRefusal = "Close Pro Tools before updating the AAX plug-in. Your session is unchanged.";
    const char* const diskFull = "The disk is full. Free some space and try again. Nothing was replaced.";
    const char* const zelkSku = "music-zelk-tri32";

    using qmEngine::fail;

    juce::File destinationOf (const Bundle& bundle)
    {
        return managedBundleDestination (bundle.identifier,
                                         qmPlatform::childOf (rootFor (bundle.format), bundle.path.fromLastOccurrenceOf ("/", false, false)));
    }

    //==========================================================================
    // The keyboard-effect plug-in's earlier prototype.
    juce::File prototypePlace() { return snazzlePrototypePlace(); }
    juce::File finalSnazzlePlace() { return rootFor ("AU").getChildFile ("The Snazzle Pal.component"); }

    Bundle prototypeRecord()
    {
        return { "AU", "AU/The Snazzle Pal Prototype.component", snazzleIdentifier, "0.0.1",
                 "The Snazzle Pal Prototype", snazzlePrototypeSha256 };
    }

    // Whether a content folder holds, or lies in, another content folder of the release. Compared
    // as unpacked folders, so that "Content/Sounds" and "Content//Sounds/" are one folder.
    bool overlapsAnother (const juce::File& staging, const juce::Array<Content>& all, const Content& content)
    {
        const auto folder = qmPlatform::childOf (staging, content.path);
        for (const auto& other : all)
        {
            const auto otherFolder = qmPlatform::childOf (staging, other.path);
            if (&other != &content && (otherFolder == folder || otherFolder.isAChildOf (folder) || folder.isAChildOf (otherFolder)))
                return true;
        }
        return false;
    }

    bool prototypeVerifies (const juce::File& folder)
    {
        juce::String ignored;
        return verifyBundle (folder, prototypeRecord(), ignored);
    }

    // No other Audio Unit of the plug-in, and a prototype, if any, that is the known build.
    bool prototypeCheck (juce::String& message)
    {
        for (const auto& bundle : scan())
            if (bundle.identifier == snazzleIdentifier && bundle.file.getFileExtension() == ".component"
                && bundle.file != finalSnazzlePlace() && bundle.file != prototypePlace())
                return fail (message, "The Snazzle Pal has another Audio Unit installation. Existing plug-ins were "
                                      "preserved; resolve the duplicate before updating.");

        if (qmPlatform::present (prototypePlace()) && ! prototypeVerifies (prototypePlace()))
            return fail (message, "The earlier Snazzle Pal prototype could not be verified. Existing plug-ins were preserved.");
        return true;
    }

    //==========================================================================
    // The release's own app, or Pro Tools for the synthesizer's AAX plug-in, must not be running.
    bool appsClosed (const Release& release, const juce::Array<Bundle>& selection, juce::String& message)
    {
        for (const auto& app : qmPlatform::runningApplications())
        {
            for (const auto& bundle : selection)
            {
                if (bundle.format == "Standalone" && bundle.identifier == app.bundleId)
                    return fail (message, "Close " + release.name + " before installing.");
                if (release.sku == zelkSku && bundle.format == "AAX" && app.bundleId == proToolsIdentifier)
                    return fail (message, proToolsRefusal);
            }
        }
        return true;
    }

    // Whether the release's parts beyond its bundles (content, or the DAW's library) are complete.
    bool restComplete (const Release& release)
    {
        if (release.installerKind == completeImageKind)
        {
            auto object = std::make_unique<juce::DynamicObject>();
            object->setProperty ("version", release.version);
            object->setProperty ("factory_manifest_sha256", release.factoryManifestSha256);
            return completeLibraryPresent (juce::var (object.release()));
        }
        return contentComplete (release.content, cacheFolder (release).getChildFile (packageFileName), release.sha256);
    }

    // What an installation of the release's selected formats deals with, found before any work.
    struct Plan
    {
        juce::Array<Bundle> selection;
        bool prototypeCase = false;     // the keyboard-effect plug-in's AU, beside which a prototype may lie
        bool zelkAAX = false;           // the synthesizer's AAX plug-in, which Pro Tools must not hold
        bool prototypeAtStart = false;  // the prototype lies in its place
        bool interrupted = false;       // an earlier installation of the product was interrupted
    };

    // The selection and the refusals that come before any work: an unknown prototype or a second
    // Audio Unit of the keyboard-effect plug-in, a newer installed version, a running app.
    bool planFor (const Release& release, const juce::StringArray& formats, Plan& plan, juce::String& message)
    {
        for (const auto& bundle : release.bundles)
            if (formats.isEmpty() || formats.contains (bundle.format))
                plan.selection.add (bundle);
        if (plan.selection.isEmpty())
            return fail (message, "No selected formats are available for this product.");

        for (const auto& bundle : plan.selection)
        {
            plan.prototypeCase = plan.prototypeCase
                              || snazzlePrototypeCase (release.sku, bundle.format, bundle.identifier);
            plan.zelkAAX = plan.zelkAAX || (release.sku == zelkSku && bundle.format == "AAX");
        }
        if (plan.prototypeCase && ! prototypeCheck (message))
            return false;
        plan.prototypeAtStart = plan.prototypeCase && qmPlatform::present (prototypePlace());

        if (! checkReplacementVersions (release, formats, message) || ! appsClosed (release, plan.selection, message))
            return false;
        plan.interrupted = installationUnderWay (release.sku);
        return true;
    }

    // Nothing to do: every selected bundle verifies in place and the rest is complete. Never while
    // a prototype lies in its place (it is to be parked), nor after an interrupted installation:
    // what that left may pass every check of sizes and still be half old, half new.
    bool nothingToDo (const Release& release, const Plan& plan)
    {
        if (plan.prototypeAtStart || plan.interrupted)
            return false;
        juce::String ignored;
        for (const auto& bundle : plan.selection)
            if (! verifyBundle (destinationOf (bundle), bundle, ignored))
                return false;
        return restComplete (release);
    }

    //==========================================================================
    // Development builds: the step named by TONEBAY_TEST_CRASH_AT ("step" or "step#n") ends the
    // process the n-th time it is reached.
    void crashIfNamed (const char* step)
    {
        static const auto wanted = qmSettings::testCrashStep();
        if (wanted.isEmpty() || wanted.upToFirstOccurrenceOf ("#", false, false) != step)
            return;
        static std::mutex countMutex;
        static std::map<juce::String, int> reached;
        const int times = wanted.containsChar ('#') ? wanted.fromFirstOccurrenceOf ("#", false, false).getIntValue() : 1;
        const std::lock_guard<std::mutex> guard (countMutex);
        if (++reached[step] >= times)
            qmPlatform::killThisProcess();
    }
} // namespace

void installStep (const char* step) noexcept
{
    if (auto* observer = qmPlatform::ScopedReplacement<InstallStepObserver>::current())
        observer->reached (step);
    if (qmSettings::devBuild())
        crashIfNamed (step);
}

//==============================================================================
bool proToolsRunning()
{
    for (const auto& app : qmPlatform::runningApplications())
        if (app.bundleId == proToolsIdentifier)
            return true;
    return false;
}

//==============================================================================
InstalledState verifyInstalled (const Release& release, const juce::StringArray& formats, juce::String& message)
{
    qmStorage::SerialInstall lock;
    if (! lock.entered)
    {
        message = "Another installation is already running. Please let it finish.";
        return InstalledState::refused;
    }

    Plan plan;
    if (! planFor (release, formats, plan, message))
        return InstalledState::refused;
    if (nothingToDo (release, plan))
        return InstalledState::verified;

    // The line an installation would report first: the download's, unless the package is cached.
    if (! cachedPackageIntact (release))
        message = "Downloading " + release.name + "...";
    else if (release.installerKind == completeImageKind)
        message = "Verifying the complete installer...";
    else
        message = "Verifying " + release.name + "...";
    return InstalledState::needsWork;
}

//==============================================================================
bool install (const Release& release, const juce::String& token, juce::String& message,
              std::function<void (juce::String)> progress, bool repair, const juce::StringArray& formats,
              std::function<bool()> cancel)
{
    const auto report = [&progress] (const juce::String& line) { if (progress) progress (line); };
    const auto cancelRequested = [&cancel] { return cancel && cancel(); };

    // Phase 1: the lock for the whole installation.
    qmStorage::SerialInstall lock;
    if (! lock.entered)
        return fail (message, "Another installation is already running. Please let it finish.");
    if (token.isEmpty() || release.bundles.isEmpty())
        return fail (message, "Sign in before installing.");
    if (cancelRequested())
        return fail (message, cancelled);

    // Phase 2: the selection and the checks before any work.
    Plan plan;
    if (! planFor (release, formats, plan, message))
        return false;
    const auto& selection = plan.selection;
    const bool prototypeCase = plan.prototypeCase, zelkAAX = plan.zelkAAX;
    const bool prototypeAtStart = plan.prototypeAtStart, interrupted = plan.interrupted;

    // What an earlier run left attached of the DAW's image goes also when there is nothing to do.
    if (release.installerKind == completeImageKind)
        detachEarlierImages (release.sku);

    // Phase 3: nothing to do.
    if (! repair && nothingToDo (release, plan))
    {
        report ("Already installed and verified.");
        reportQmStudioLocation (release, progress);
        return true;
    }

    // Phase 4: the package, checked and unpacked.
    if (interrupted && ! finishInterruptedInstallation (release.sku, message))
        return false;
    if (! downloadPackage (release, token, message, progress, cancel))
        return false;
    if (cancelRequested())
        return fail (message, cancelled);

    const auto cache = cacheFolder (release);
    const auto package = cache.getChildFile (packageFileName);
    if (release.installerKind == completeImageKind)
        return installCompleteImage (package, release, message, progress, cancel);

    report ("Verifying " + release.name + "...");
    CheckedArchive archive;
    if (! checkArchive (package, release, archive, message))
        return false;
    if (! qmStorage::headroom (cache, 2 * archive.unpackedSize(), message))
        return false;

    SnazzlePrototypeMigration migration;
    const auto staging = cache.getChildFile ("stage-" + juce::Uuid().toString());
    const auto backupFolder = backupsRoot (release.sku).getChildFile (juce::Uuid().toString());
    Cleanup cleanup (release, staging, backupFolder, migration, interrupted);

    if (! extractChecked (archive, release, staging, message, cancel))
        return false;
    installStep ("unpacked");

    for (const auto& bundle : selection)
    {
        if (cancelRequested())
            return fail (message, cancelled);
        if (! verifyBundle (qmPlatform::childOf (staging, bundle.path), bundle, message))
            return false;
    }

    // Phase 5: copies beside the destinations, then the checks again. Every way out from here on
    // deletes the staged copies (the guard does).
    // The unpacked items are this installation's own: each is moved beside its destination when
    // both lie on one volume, unless it holds or lies in another item still to be staged.
    for (const auto& bundle : selection)
    {
        if (cancelRequested())
            return fail (message, cancelled);
        if (! cleanup.stage (qmPlatform::childOf (staging, bundle.path), destinationOf (bundle), Cleanup::Source::movable))
            return fail (message, cleanup.stageFoundTheDiskFull()
                                      ? juce::String (diskFull)
                                      : "Permission is required to install " + bundle.format + ". Nothing was replaced.");
    }
    for (const auto& content : release.content)
        if (! cleanup.stage (qmPlatform::childOf (staging, content.path), qmPlatform::childOf (support(), content.destination),
                             overlapsAnother (staging, release.content, content) ? Cleanup::Source::kept : Cleanup::Source::movable))
            return fail (message, cleanup.stageFoundTheDiskFull()
                                      ? juce::String (diskFull)
                                      : juce::String ("Could not prepare the sound library / engine installation."));
    installStep ("staged");

    if (cancelRequested())
        return fail (message, cancelled);
    if (! checkReplacementVersions (release, formats, message))
        return false;
    if (zelkAAX && proToolsRunning())
        return fail (message, proToolsRefusal);

    if (zelkAAX)
    {
        for (const auto& bundle : selection)
        {
            if (bundle.format != "AAX")
                continue;
            const auto destination = destinationOf (bundle);
            bool unchanged = false;
            for (const auto& change : cleanup.changes())
                unchanged = unchanged || (change.target == destination && change.existed == qmPlatform::present (destination));
            juce::String ignored;
            if (! unchanged && ! verifyBundle (destination, bundle, ignored))
                return fail (message, "The AAX location changed during preparation; nothing was replaced.");
        }
    }

    // Phase 6: the prototype is parked in the backup folder, and put back unless committed.
    if (prototypeCase)
    {
        juce::String failure;
        bool parked = prototypeCheck (failure);
        if (parked)
        {
            const bool presentNow = qmPlatform::present (prototypePlace());
            if (presentNow != prototypeAtStart)
                parked = false;
            else if (presentNow)
                parked = migration.retire (prototypePlace(), backupFolder.getChildFile ("legacy-The-Snazzle-Pal-Prototype.component"),
                                           prototypeVerifies);
        }
        if (! parked)
            return fail (message, failure.isNotEmpty() ? failure
                                                       : juce::String ("Could not safely preserve the earlier Snazzle Pal "
                                                                       "prototype. Nothing was replaced."));
    }

    // Phase 7: the swap, verified in place; any failure puts everything back.
    report ("Installing " + release.name + "...");
    if (! cleanup.swap())
    {
        // Nothing moved when the record could not be written: no rollback is reported.
        cleanup.rollBack (cleanup.recordFailure().isNotEmpty() ? cleanup.recordFailure()
                          : cleanup.stageFoundTheDiskFull() ? juce::String (diskFull)
                                                             : juce::String(), message);
        return false;
    }
    installStep ("swapped");

    for (const auto& bundle : selection)
    {
        juce::String failure;
        if (! verifyBundle (destinationOf (bundle), bundle, failure))
        {
            cleanup.rollBack (failure, message);
            return false;
        }
    }
    installStep ("verified");

    migration.retired = false;  // the prototype stays parked in the backup folder
    cleanup.commit();

    std::vector<qmStorage::Rollback> replaced;
    for (const auto& change : cleanup.changes())
        if (change.existed && change.moved)
            replaced.push_back ({ change.target, change.backup });
    qmStorage::retainRollback (backupFolder.getParentDirectory(), replaced);
    installStep ("retained");

    // The package stays while the content it describes has no inventory. The record of the
    // installation under way goes only once the inventory is saved.
    const bool recorded = release.content.isEmpty()
                       || qmStorage::saveContentInventory (release.content, archive.entries(), package, release.sha256, support());
    installStep ("recorded");
    cleanup.finish();
    if (recorded)
        qmStorage::discardDownloads (cache);

    report ("Installed. Restart your audio host to load the product.");
    return true;
}
} // namespace qmDelivery
