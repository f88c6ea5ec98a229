/*
 * Moves an installed app to the Trash in two phases that share one set of checks.
 * prepareAppUninstall() runs capture() to fill a plan; after the user's confirmation,
 * uninstallApp() runs capture() again into a second plan and compares the two before it moves
 * anything. The caller's plan is the only state that links the phases, so it must be passed on
 * unchanged. Each refusal returns false with its own sentence.
 */
#include "AppUninstall.h"

#include <engine/common/Failure.h>
#include <engine/release/ReleaseManifest.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/storage/StorageRules.h>

#include <platform/FileSystem.h>
#include <platform/PropertyList.h>
#include <platform/RunningApps.h>
#include <platform/Trash.h>

#include <vector>

namespace qmDelivery
{
namespace
{
    const char* const notRemovable = "Only an installed app in Applications can be moved to Trash. Tonebay cannot uninstall itself.";
    const char* const noLongerMatches = "The installed app no longer matches this product. Refresh and try again.";
    const char* const invalidExecutable = "The installed app has an invalid executable.";
    const char* const incomplete = "The installed app is incomplete. Nothing was removed.";
    const char* const notInspected = "The app could not be inspected. Nothing was removed.";
    const char* const changed = "The app changed after you reviewed it. Refresh and confirm again. Nothing was removed.";
    const char* const stillInstalled = "The app is still installed. Check Applications before trying again.";

    using qmEngine::fail;

    bool inAllowedPlace (const juce::File& app)
    {
        // isAChildOf() accepts any depth but not the folder itself, so an Applications folder can
        // never be taken for an app.
        return app.isAChildOf (formatFolder ("Standalone", Domain::user))
            || app.isAChildOf (formatFolder ("Standalone", Domain::system));
    }

    bool removable (const juce::File& app, const juce::String& bundleId)
    {
        // The path kind must be folder. A symbolic link has a kind of its own, so a link standing
        // in the app's place is refused even when it leads to a real bundle.
        return bundleId.isNotEmpty() && bundleId != tonebayIdentifier
            && app.getFileExtension() == ".app"
            && qmPlatform::pathKind (app) == qmPlatform::PathKind::folder
            && inAllowedPlace (app)
            && qmStorage::unlinked (app);
    }

    bool running (const juce::File& app, const juce::String& bundleId)
    {
        // Either match is enough: a copy running from another place blocks the removal by its
        // identifier, and a process started from this bundle blocks it whatever identifier it
        // reports.
        for (const auto& other : qmPlatform::runningApplications())
            if (other.bundleId == bundleId || other.bundle == app)
                return true;
        return false;
    }
} // namespace

bool capture (const juce::File& app, const juce::String& bundleId, const juce::String& name,
              AppUninstallPlan& plan, juce::String& message)
{
    if (! removable (app, bundleId))
        return fail (message, notRemovable);

    // Both keys must be strings; a missing key and a value of another type alike mean the
    // bundle is no longer the product's app.
    juce::MemoryBlock infoPlist;
    // The results are read back by position, so keys[0] must stay the identifier and keys[1] the
    // executable name.
    std::vector<qmPlatform::PropertyListKey> keys { "CFBundleIdentifier", "CFBundleExecutable" };
    if (! readInfoPlist (app, infoPlist)
        || ! qmPlatform::propertyListStrings (infoPlist, keys)
        || ! keys[0].found || keys[0].value != bundleId
        || ! keys[1].found)
        return fail (message, noLongerMatches);
    const auto& executableName = keys[1].value;

    // The name comes from the bundle's own property list and is about to be joined to a path. A
    // value such as "../../other" would otherwise lead out of Contents/MacOS.
    if (! safeLeaf (executableName))
        return fail (message, invalidExecutable);

    const auto executable = qmPlatform::childOf (app.getChildFile ("Contents/MacOS"), executableName);
    if (qmPlatform::pathKind (executable) != qmPlatform::PathKind::file)
        return fail (message, incomplete);

    if (running (app, bundleId))
        return fail (message, "Quit " + name + " before uninstalling it. Nothing was removed.");

    juce::int64 device = 0;
    juce::uint64 inode = 0;
    if (! qmPlatform::fileIdentity (app, device, inode))
        return fail (message, notInspected);

    // The plan is written only from here on, after the last check that can fail, so a refusal
    // never leaves it half filled.
    plan.app = app;
    plan.bundleId = bundleId;
    plan.name = name;
    plan.infoPlist = std::move (infoPlist);
    // An unreadable executable leaves this empty without failing here; uninstallApp() refuses such
    // a plan later.
    plan.executableSha256 = fileChecksum (executable);
    plan.device = device;
    plan.inode = inode;
    return true;
}

bool prepareAppUninstall (const juce::File& app, const juce::String& bundleId, const juce::String& name,
                          AppUninstallPlan& plan, juce::String& message)
{
    return capture (app, bundleId, name, plan, message);
}

bool uninstallApp (const AppUninstallPlan& plan, juce::File& placeInTrash, juce::String& message)
{
    // The second capture goes into its own object, so the plan the user confirmed stays available
    // for the comparison.
    AppUninstallPlan now;
    if (! capture (plan.app, plan.bundleId, plan.name, now, message))
        return false;

    // An executable that could not be read has no identity: two unreadable files would otherwise
    // compare equal whatever they hold.
    if (plan.executableSha256.isEmpty() || now.executableSha256.isEmpty())
        return fail (message, notInspected);

    // Device and inode reveal another folder put at the same path. The list bytes and the digest
    // reveal a change inside the same folder: an update that rewrites the executable in place
    // keeps the inode but gives another digest.
    if (now.device != plan.device || now.inode != plan.inode
        || now.infoPlist != plan.infoPlist || now.executableSha256 != plan.executableSha256)
        return fail (message, changed);

    juce::File place;
    juce::String reason;
    if (! qmPlatform::moveToTrash (plan.app, place, reason))
        return fail (message, "Could not move the app to Trash: " + reason);

    placeInTrash = place;
    // A reported success is not taken as proof. Anything still found at the old path, even a link,
    // counts as still installed.
    if (qmPlatform::pathKind (plan.app) != qmPlatform::PathKind::missing)
        return fail (message, stillInstalled);
    return true;
}
} // namespace qmDelivery
