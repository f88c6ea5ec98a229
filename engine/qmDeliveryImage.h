#pragma once

#include "qmDeliveryRelease.h"

#include <juce_core/juce_core.h>

#include <filesystem>
#include <functional>

namespace qmDelivery
{
/** The DAW's sku and the installed places its complete installer writes to. */
inline constexpr const char* dawSku = "music-studio-core";

/** The DAW's sound library folder and installed app, under the home folder. */
juce::File dawLibrary();
juce::File dawApp();

/** Checks every listed file under `root`: sizes and SHA-256 digests. False when the root or a
    folder on the way is a link, the list is not an array of 1 to 100,000 elements, or a path is
    unsafe (no message); or, with "The installed library is incomplete: " + path in `message`, when
    a file is missing, of another size or altered. Any thread. */
bool completeInventory (const juce::File& root, const juce::var& files, juce::String& message);

/** The quick test behind the DAW's status: the retained library manifest of the release named by
    the object's "version" matches its "factory_manifest_sha256" and every library file it lists
    exists with its size. Digests of library files are not computed. Any thread. */
bool completeLibraryPresent (const juce::var& release);

/** Whether the content folders of a release are installed: against the cached package when it
    is still there (its digest first), else against the content inventory beside it; with neither,
    the content counts as complete. No content folders: true. Any thread. */
bool contentComplete (const juce::Array<Content>& content, const juce::File& cachedPackage, const juce::String& packageDigest);

/** How long the complete installer app is awaited, and how often its record is looked at. */
inline constexpr int completeInstallerWaitMs = 30 * 60 * 1000;
inline constexpr int completeInstallerPollMs = 250;

/** Installs the DAW from its verified complete disk image: mounts it read-only, verifies the
    installer app and the records it carries, launches the installer app, waits for its
    completion record (at most 30 minutes, polled every 250 ms, the cancel predicate once per
    pass), audits the installed library and app file by file and reports where the app is.
    On failure `message` holds one sentence. Blocks the calling (installer) thread. */
bool installCompleteImage (const juce::File& image, const Release& release, juce::String& message,
                           std::function<void (juce::String)> progress, std::function<bool()> cancel);

/** The same with another wait limit, for tests of the waiting itself. */
bool installCompleteImage (const juce::File& image, const Release& release, juce::String& message,
                           std::function<void (juce::String)> progress, std::function<bool()> cancel, int waitLimitMs);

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
