#pragma once

#include <engine/release/ReleaseManifest.h>

#include <platform/ProcessRunner.h>
#include <platform/ZipListing.h>

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace qmDelivery
{
/** The most entries a release package may hold; more is no package of the maker's. */
inline constexpr size_t largestArchiveEntries = 100000;

/** Runs a command-line tool as the installer runs every tool: qmPlatform::runTool() (absolute path
    first, never through a shell, killed with its process group after `limitMs`, which callers
    keep at the default and tests shorten). True when it ended by itself in time with exit code
    0; `output` then holds what it printed. A tool that cannot be started leaves "Could not start
    verification" in `output`, one that ran too long "Verification timed out"; a tool ended by a
    signal counts as failed. Blocks the calling thread; any thread. */
bool command (juce::StringArray commandLine, juce::String& output, int limitMs = qmPlatform::toolLimitMs);

/** A release package's listing once checkArchive() has accepted it, handed on to unpacking and
    sizing so that the archive is listed once per installation. Only checkArchive() fills one. */
class CheckedArchive
{
public:
    CheckedArchive() = default;

    const juce::File& package() const noexcept { return file; }
    const std::vector<qmPlatform::ZipEntry>& entries() const noexcept { return list; }

    /** The bytes the entries take once unpacked: every file, and the text of every link. */
    juce::int64 unpackedSize() const noexcept { return total; }

private:
    friend bool checkArchive (const juce::File&, const Release&, CheckedArchive&, juce::String&);

    juce::File file;
    std::vector<qmPlatform::ZipEntry> list;
    juce::int64 total = 0;
};

/** Decides whether a release package is safe to unpack: between 1 and 100,000 entries, safe and
    distinct names, only files, folders and links, no set-ID bits, at most 12 GiB in total, and
    every link staying inside its bundle or content folder, also when links lead through other
    links, with nothing of the archive lying below a link. Reads names, sizes and link texts only, and lists the archive
    once. True with the listing in `checked`; otherwise `message` holds one of the archive
    messages, `checked` is empty and nothing has been written. Any thread. */
bool checkArchive (const juce::File& package, const Release& release, CheckedArchive& checked, juce::String& message);

/** checkArchive() for a caller that needs only the verdict. Any thread. */
bool validateArchive (const juce::File& package, const Release& release, juce::String& message);

/** Unpacks the entries checkArchive() accepted into `destination` (created when missing; best a
    new, empty folder) with the ZIP reader alone, without listing the archive again: each header
    must still name its listed entry, and each file's size and CRC-32 must equal its entry's. Then
    checks that what landed there is exactly what the archive listed: links restored as links
    whose real targets stay inside their folder, folders present, files complete, nothing more.
    Sets each file's permission bits from the archive (0644 when it gives none, as for an entry
    made on MS-DOS or Windows), never set-ID or sticky bits. `cancel` (may be empty) is asked
    before and after unpacking ("Cancelled."). On failure `message` holds one sentence and the
    destination stays for the caller to remove. Blocks; any thread. */
bool extractChecked (const CheckedArchive& archive, const Release& release, const juce::File& destination,
                     juce::String& message, const std::function<bool()>& cancel);

/** checkArchive(), then extractChecked(). Blocks; any thread. */
bool extractVerified (const juce::File& package, const Release& release, const juce::File& destination,
                      juce::String& message, const std::function<bool()>& cancel);

/** Checks one unpacked or installed bundle against its signed record: a real folder whose
    Info.plist identifier, version and executable name match, whose executable's digest matches,
    whose seal verifies and whose signing team is the maker's (qmPlatform::checkBundleSeal()).
    Failure messages: "Installer contents differ from the signed release." or "Code signature
    verification failed for " + path + ": " + the checker's output. Blocks for the seal checks;
    any thread. */
bool verifyBundle (juce::File bundle, const Bundle& record, juce::String& message);

/** Unpacks the package into a scratch folder under the temporary folder, verifies every bundle of
    the release there, and removes the scratch folder whatever the outcome. Blocks; any thread. */
bool verifyContents (const juce::File& package, const Release& release, juce::String& message);
} // namespace qmDelivery
