#pragma once

#include <engine/update/UpdateFeed.h>

#include <engine/install/PrototypeMigration.h>
#include <engine/install/StagedSwap.h>

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace qmDelivery
{
class Cleanup;
}

/** Installing an update of the application: a verified copy of the new app folder, put in place
    of the installed one. Runs on the update session's thread, which holds the installer lock for
    the whole check (the application takes it before the check begins), and blocks it. */
namespace qmUpdater
{
/** The release record under which the update's archive is downloaded, unpacked and recorded:
    product "tonebay" in the installer's cache and backups, with the offer's address, size, digest
    and app folder. */
qmDelivery::Release releaseOf (const Offer& offer);

/** Finishes the bookkeeping of a self-update that was killed while it worked, from its record of
    an installation under way, as the installer does for a product: an earlier app exchanged out of
    its place goes to its backup, copies and unpacked files are deleted, and then the record goes
    too. When the installed app folder `installedApp` already is the recorded version (killed
    after the swap), the downloaded archive and its version's folder are deleted. Nothing when
    there is no record. */
void finishInterruptedUpdate (const juce::File& installedApp);

/** One update of the installed app folder. Everything it puts beside the app or in the cache is
    named in the record of an installation under way before it is made, and is removed again
    unless the new app is swapped in and committed. */
class AppUpdate
{
public:
    /** Writes the record; `installed` is the installed app folder. */
    AppUpdate (const Offer& offer, const juce::File& installed);

    /** Puts everything back and removes what it made, unless replace() succeeded. */
    ~AppUpdate();

    /** Downloads the offered archive into the user's private cache ("quillmark/InstallerCache/tonebay",
        mode 0700, under Application Support) with the installer's resumable download, which checks
        its size and SHA-256; checks the detached signature with the update certificate; checks the
        archive by the package rules and unpacks it; and verifies the new app folder against the
        signed feed: identifier, version, executable digest, seal and signing team. `extracting`
        (may be empty) is called when unpacking begins; `cancel` (may be empty) stops the download.
        False with one sentence in `message`. */
    bool prepare (const std::function<void()>& extracting, const std::function<bool()>& cancel, juce::String& message);

    /** Puts the prepared app folder in place of the installed one: moved beside it (copied when it
        lies on another volume), swapped in by one exchange, so the installed path holds the old or
        the new app at every instant; the old app goes to a backup under
        "quillmark/InstallBackups/tonebay" (one kept); the new one is verified in place. Any failure
        puts the old app back. False with one sentence in `message`. */
    bool replace (juce::String& message);

private:
    const Offer offer;
    const juce::File installed;
    const qmDelivery::Release release;
    const juce::File staging;
    qmDelivery::SnazzlePrototypeMigration nothingParked;
    std::unique_ptr<qmDelivery::Cleanup> cleanup;

    JUCE_DECLARE_NON_COPYABLE (AppUpdate)
};
} // namespace qmUpdater
