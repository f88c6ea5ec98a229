#pragma once

#include <juce_core/juce_core.h>

namespace qmDelivery
{
/** The identity of one installed app, recorded when the user is asked to confirm moving it to the
    Trash, so that the app moved later is the very app the user confirmed. A plain value that the
    caller owns; copy and move carry every field. */
struct AppUninstallPlan
{
    juce::File app;                 ///< the app bundle, a folder whose name ends in ".app"
    juce::String bundleId;          ///< its bundle identifier, as the caller expects it
    juce::String name;              ///< the product's display name, used in messages
    juce::MemoryBlock infoPlist;    ///< the bytes of "Contents/Info.plist" (XML or binary)
    juce::String executableSha256;  ///< SHA-256 of the main executable; empty when it could not be read
    juce::int64 device = 0;         ///< device number of the app folder itself (lstat)
    juce::uint64 inode = 0;         ///< inode number of the app folder itself (lstat)
};

/** This program's own bundle identifier: never removable. */
inline constexpr const char* tonebayIdentifier = "com.quillmark.tonebay";

/** Checks that the app may be moved to the Trash and records its identity in `plan`. The app must
    be a folder named "*.app" inside the home folder's "Applications" or the system's
    "/Applications" (at any depth), reached through no symbolic link; its Info.plist must name
    `bundleId` (not empty, not this program's) and a plain executable name whose file exists and
    is no link; and no running application may have that identifier or that bundle path.
    False: `plan` is unchanged and `message` is the first failing check's sentence. Reads the disk
    and the process list; message thread (the uninstall confirmation) or any other. */
bool capture (const juce::File& app, const juce::String& bundleId, const juce::String& name,
              AppUninstallPlan& plan, juce::String& message);

/** The same as capture(): what the uninstall confirmation calls before it asks the user. */
bool prepareAppUninstall (const juce::File& app, const juce::String& bundleId, const juce::String& name,
                          AppUninstallPlan& plan, juce::String& message);

/** Repeats every check of capture(), requires the app to be unchanged since `plan` was made (same
    folder, same Info.plist bytes, same executable digest, which must be known), then moves the app
    bundle, and nothing else, into the user's Trash. Nothing is ever deleted.
    True: `placeInTrash` is where the app now lies. False: `message` says why ("Could not move the
    app to Trash: " and the Trash's reason when the move itself failed); `placeInTrash` is set only
    when the move reported success but the app is still in its old place. Blocks briefly; the
    Products page's worker or any other thread. */
bool uninstallApp (const AppUninstallPlan& plan, juce::File& placeInTrash, juce::String& message);
} // namespace qmDelivery
