#pragma once

#include "qmDeliveryRelease.h"

#include <juce_core/juce_core.h>

#include <functional>

/** The installer of catalog products: the package download with resume, the install
    destinations and replacement-version rules, and the installation itself with staging, backup,
    swap, rollback and records. Everything runs synchronously on the caller's thread. */
namespace qmDelivery
{
/** The release's download cache: "quillmark/InstallerCache/" + sku + "/" + version under the
    Application Support folder. Its "package.zip" is the cached package. */
juce::File cacheFolder (const Release& release);

/** Brings the release's package into the cache as "package.zip" and hands on only a file whose
    size and SHA-256 equal the release's. An intact cached package is reused without a request
    or a progress line; otherwise, after the free-space check, it is fetched from the release's
    download address with the bearer token in up to four tries, each later try resuming where the
    last one stopped with a byte range that holds only for the same package. Redirects are never
    followed, so the token goes to the signed address alone. Progress lines: "Downloading " + name
    + "...", "Resuming " + name + "...", and "Downloading " + name + " — " + percent + "%" about
    every 4 MiB. `cancel` (may be empty) is asked before each try and each read; `progress` may be
    empty. On failure `message` holds one sentence and no partial file is left behind; nothing
    installed is touched. Blocks; the installer's thread. */
bool downloadPackage (const Release& release, const juce::String& token, juce::String& message,
                      const std::function<void (juce::String)>& progress, const std::function<bool()>& cancel);

/** The older place of the synthesizer's AAX plug-in: for "music.quillmark.zelktri32" installed
    as "ZELK Tri 32.aaxplugin" in a folder named "quillmark", the same name beside that folder;
    otherwise an empty file object. Any thread. */
juce::File legacyZelkAAX (const juce::String& identifier, const juce::File& plainLocation);

/** Where a bundle with this identifier, whose plain location is its format's root + its file
    name, is installed or verified: the synthesizer's older AAX place while only that one exists,
    "qmScore.app" for the notation app under either of its names, else the plain location. Only
    reads the file system; any thread. */
juce::File managedBundleDestination (const juce::String& identifier, const juce::File& plainLocation);

/** Whether installing the release's bundles in `formats` (empty: all) may replace what is
    installed: refuses an installed version newer than the offered one, an offered version that is
    not a version text, and the synthesizer's AAX plug-in while its two places disagree or are
    unsafe. On refusal `message` holds the sentence of the first refusing bundle; on success it is
    left alone. Only reads the file system; any thread. */
bool checkReplacementVersions (const Release& release, const juce::StringArray& formats, juce::String& message);

/** True when a running application has the bundle identifier "com.avid.ProTools". Any thread. */
bool proToolsRunning();

/** The executable digest of the keyboard-effect plug-in's prototype build 0.0.1, from the
    product's build information: only this build is parked and put back by the installer. */
inline constexpr const char* snazzlePrototypeSha256 = "bea1cff1e5af661a52e1a8f37f0478dfe42b988dc2685f59daadfd16287b9f0d";

/** Parks the keyboard-effect plug-in's earlier prototype during an installation and puts it back
    when the installation does not commit. Moves never replace anything at their destination.
    Lives on the installer's stack; neither copied nor moved. */
struct SnazzlePrototypeMigration
{
    juce::File installedAt;  ///< the prototype's install place
    juce::File parkedAt;     ///< where it lies while parked
    bool retired = false;    ///< parked and not yet committed

    SnazzlePrototypeMigration() = default;

    /** Puts a still parked prototype back when its install place is free; never reports. */
    ~SnazzlePrototypeMigration();

    /** Moves the prototype folder at `installPlace` (no link) to `parkingPlace` (free, creating its
        parent folder) when `accept` approves it. False, with nothing moved, otherwise or when
        already retired. */
    bool retire (const juce::File& installPlace, const juce::File& parkingPlace,
                 const std::function<bool (const juce::File&)>& accept);

    /** Moves a parked prototype back to its install place, which must be free. True when it is
        back, or when nothing is parked. */
    bool restore();

    JUCE_DECLARE_NON_COPYABLE (SnazzlePrototypeMigration)
    JUCE_DECLARE_NON_MOVEABLE (SnazzlePrototypeMigration)
};

/** The product's backups folder, "quillmark/InstallBackups/" + sku under Application Support:
    the backups of replaced items, their "rollback-index.json" and the record of an installation
    under way. `sku` must be a valid sku. Any thread. */
juce::File backupsRoot (const juce::String& sku);

/** The record that an installation of the product is under way, "installation-under-way.json"
    beside the rollback index: written before anything is unpacked, staged or swapped, rewritten
    with each staged copy and, before the first swap, with what each copy is; removed only once the
    installation has put everything back or has saved its content inventory. While it lies there
    the product needs a repair, and the next installation finishes the bookkeeping of the
    interrupted one. */
inline constexpr const char* installationRecordName = "installation-under-way.json";

/** True while a record of an installation of the product lies in its backups folder (whatever
    it holds, even when damaged); false for an invalid sku. Only reads; any thread. */
bool installationUnderWay (const juce::String& sku);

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

/** Calls `observer` with the name of each step an installation reaches ("downloaded", "unpacked",
    "staged", "exchanged", "backed-up", "swapped", ...), on the installer's thread, so that tests
    can act between steps; an empty function removes it. Call it while no installation runs.
    Development builds also end the process with SIGKILL at the step named by the environment
    variable TONEBAY_TEST_CRASH_AT ("step" or "step#n" for its n-th time); release builds never
    read it. */
void setInstallStepObserver (std::function<void (const juce::String& step)> observer);
} // namespace qmDelivery
