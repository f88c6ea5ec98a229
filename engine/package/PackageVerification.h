#pragma once

#include <engine/release/ReleaseManifest.h>

#include <platform/ProcessRunner.h>

#include <juce_core/juce_core.h>

#include <functional>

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

/** Decides whether a release package is safe to unpack: between 1 and 100,000 entries, safe and
    distinct names, no set-ID bits, at most 12 GiB in total, and every link staying inside its
    bundle or content folder, also when links lead through other links, with nothing of the
    archive lying below a link. On failure `message` holds one of the archive messages and nothing
    has been written. Reads names, sizes and link texts only. Any thread. */
bool validateArchive (const juce::File& package, const Release& release, juce::String& message);

/** validateArchive(), then unpacks the entries it checked into `destination` (created when
    missing; best a new, empty folder) with the ZIP reader alone, each file's size and CRC-32
    checked against its entry, and checks that what landed there is exactly what the archive
    listed: links restored as links whose real targets stay inside their folder, folders present,
    files complete, nothing more. Sets each file's permission bits from the archive (0644 when it
    gives none, as for an entry made on MS-DOS or Windows), never set-ID or sticky bits.
    `cancel` (may be empty) is asked before and after unpacking ("Cancelled."). On failure the
    destination stays for the caller to remove. Blocks; any thread. */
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
