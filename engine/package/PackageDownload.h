#pragma once

#include <engine/release/ReleaseManifest.h>

#include <juce_core/juce_core.h>

#include <functional>

namespace qmDelivery
{
/** What an installation says when it is cancelled, from the download on. */
inline constexpr const char* installationCancelled = "Cancelled. Completed products are preserved.";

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
} // namespace qmDelivery
