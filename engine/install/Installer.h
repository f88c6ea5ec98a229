#pragma once

#include <engine/release/ReleaseManifest.h>
#include <platform/ScopedReplacement.h>

#include <juce_core/juce_core.h>

#include <functional>

/** The installer of catalog products: the installation with staging, backup, swap, rollback and
    records. Everything runs synchronously on the caller's thread. */
namespace qmDelivery
{
/** True when a running application has the bundle identifier "com.avid.ProTools". Any thread. */
bool proToolsRunning();

/** Installs or repairs the release's bundles in `formats` (empty: all) and its content, under the
    cross-process installer lock: checks versions and running applications, ends at once with
    "Already installed and verified." when all of it is installed and verified (unless
    `repair`), downloads and checks the package, unpacks and verifies it, copies every changed item
    beside its destination, checks again, then swaps the items in (each destination holds the old
    or the new item at every instant), verifies them in place and keeps one backup per replaced
    item. Any failure after the first swap puts every earlier item back; the message then says
    where an item is when one could not be put back. An installation of the product that was
    interrupted (its record lies there) is never taken for "already installed": this one first
    moves the earlier items that the interrupted one had exchanged into the rollback index and
    deletes its staged copies. `release` must have been accepted by parse();
    `progress` and `cancel` may be empty; a progress function may throw, and the exception leaves
    after everything has been cleaned up and rolled back. True when the selection is installed
    and verified; otherwise `message` holds one sentence. Blocks; the caller's thread. */
bool install (const Release& release, const juce::String& token, juce::String& message,
              std::function<void (juce::String)> progress, bool repair, const juce::StringArray& formats,
              std::function<bool()> cancel);

/** What verifyInstalled() found. */
enum class InstalledState
{
    verified,   ///< nothing to do: every selected bundle verifies in place, the rest is complete
    needsWork,  ///< an installation would do work; `message` holds the first line it would report
    refused     ///< an installation would refuse to start; `message` holds its sentence
};

/** Verifies what is installed of the release's bundles in `formats` (empty: all) and its content
    against the release, as install() does before any work, and does nothing else: no token, no
    request, no download, nothing changed on disk. Under the installer lock, install()'s refusals
    come first (refused); then every selected bundle must verify in place and the content (or the
    DAW's library) be complete, with no interrupted installation of the product and no prototype
    of the keyboard-effect plug-in to park (verified). Otherwise needsWork, with the first line an
    installation would report in `message`: "Downloading " + name + "...", or, when an intact
    package is cached, "Verifying " + name + "..." ("Verifying the complete installer..." for the
    DAW). `release` must have been accepted by parse(). Blocks; the caller's thread. */
InstalledState verifyInstalled (const Release& release, const juce::StringArray& formats, juce::String& message);

/** Told the name of each step an installation reaches ("downloaded", "unpacked", "staged",
    "exchanged", "moved", "swapped", ...), on the installer's thread, so that tests can act
    between steps. Development builds also end the process with SIGKILL at the step named by the
    environment variable TONEBAY_TEST_CRASH_AT ("step" or "step#n" for its n-th time); release
    builds never read it. */
class InstallStepObserver
{
public:
    virtual ~InstallStepObserver() = default;
    virtual void reached (const juce::String& step) = 0;
};

/** Puts an observer in place for the lifetime of this object (tests). Create and destroy it while
    no installation runs. */
using ScopedInstallStepObserver = qmPlatform::ScopedReplacement<InstallStepObserver>;
} // namespace qmDelivery
