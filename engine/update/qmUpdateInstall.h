#pragma once

#include "qmUpdateFeed.h"

#include <juce_core/juce_core.h>

#include <functional>

/** The two halves of installing an update of the application: making a verified copy of the new
    app folder, and putting it in place of the installed one. Both run on the update session's
    thread and block it. */
namespace qmUpdater
{
/** The release record under which the update's archive is downloaded and unpacked: product
    "tonebay" in the installer's cache, with the offer's address, size, digest and app folder. */
qmDelivery::Release releaseOf (const Offer& offer);

/** Downloads the offered archive into the user's private cache ("quillmark/InstallerCache/tonebay",
    mode 0700, under Application Support) with the installer's resumable download, which checks
    its size and SHA-256; checks the detached signature with the update certificate; checks the
    archive by the package rules and unpacks it into `staging`; and verifies the new app folder
    there against the signed feed: identifier, version, executable digest, seal and signing team.
    `extracting` (may be empty) is called when the download is done and unpacking begins;
    `cancel` (may be empty) stops the download. False with one sentence in `message`; `staging`
    may then hold a part, for the caller to remove. */
bool prepareUpdate (const Offer& offer, const juce::File& staging, const std::function<void()>& extracting,
                    const std::function<bool()>& cancel, juce::String& message);

/** Puts the verified app folder from `staging` in place of the installed app folder `installed`:
    a copy beside it, swapped in by one exchange, so the installed path holds the old or the new
    app at every instant; the old app goes to a backup under "quillmark/InstallBackups/tonebay"
    (one kept); the new one is verified in place. Any failure puts the old app back. False with one
    sentence in `message`. */
bool replaceApp (const juce::File& installed, const juce::File& staging, const Offer& offer, juce::String& message);
} // namespace qmUpdater
