#pragma once

#include <engine/release/ReleaseManifest.h>

#include <juce_core/juce_core.h>

#include <filesystem>
#include <functional>

namespace qmDelivery
{
/** How long the complete installer app is awaited, and how often its record is looked at. */
inline constexpr int completeInstallerWaitMs = 30 * 60 * 1000;
inline constexpr int completeInstallerPollMs = 250;

/** Installs the DAW from its verified complete disk image: mounts it read-only, verifies the
    installer app and the records it carries, launches the installer app, waits for its
    completion record (at most 30 minutes, polled every 250 ms, the cancel predicate once per
    pass), audits the installed library and app file by file and reports where the app is.
    When the wait is cancelled, the image is detached unless a program still runs from it.
    On failure `message` holds one sentence. Blocks the calling (installer) thread. */
bool installCompleteImage (const juce::File& image, const Release& release, juce::String& message,
                           std::function<void (juce::String)> progress, std::function<bool()> cancel);

/** The same with another wait limit, for tests of the waiting itself. */
bool installCompleteImage (const juce::File& image, const Release& release, juce::String& message,
                           std::function<void (juce::String)> progress, std::function<bool()> cancel, int waitLimitMs);

/** Detaches what earlier runs left of the product's disk images: each image this user attached
    at a "full-installer-*" folder of a version folder of the product's installer cache (one that
    was killed, or whose installer app was still open), found in the system's mount table; then
    removes each such folder that is empty and no longer a mount. An image that a program still
    runs from stays attached. Nothing outside the product's cache is touched. Under the installer
    lock; blocks. */
void detachEarlierImages (const juce::String& sku);

/** detachEarlierImages() for the DAW, for the application's start and each refresh of the
    products: an image an earlier run left attached goes once nothing runs from it, not only at
    the next installation of the DAW. Does nothing when no image is attached there. Only when no
    installation runs: the installer lock is taken without waiting, and nothing is done when
    another holds it. Blocks; any thread but the message thread. */
void detachLeftBehindImages();

/** For the DAW's complete release only: makes the installed app reachable from an Applications
    folder without replacing anything, then reports where it is through `progress` (may be empty:
    the link is made all the same). */
void reportQmStudioLocation (const Release& release, std::function<void (juce::String)> progress);
} // namespace qmDelivery

/** The DAW's Applications link: a symbolic link to the installed app, never replacing an item. */
namespace qmStudioApplicationLink
{
/** The first of system Applications / "qmStudio.app" and user Applications / "qmStudio.app" that
    is, or could be made into, a link to `app`; an empty path when neither. */
std::filesystem::path ensure (const std::filesystem::path& app, const std::filesystem::path& systemApplications,
                              const std::filesystem::path& userApplications);

/** True when `link` already points at `app` or a new link to it could be made there; an existing
    item of any other kind is left alone. */
bool ensureAt (const std::filesystem::path& app, const std::filesystem::path& link);
} // namespace qmStudioApplicationLink
