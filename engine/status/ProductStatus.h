#pragma once

#include <engine/status/InstalledBundles.h>

#include <platform/FileDigest.h>

#include <juce_core/juce_core.h>

#include <vector>

namespace qmDelivery
{
/** What this computer holds of one account product. */
struct Status
{
    bool installed = false;       ///< at least one of its bundles is installed
    bool fullyInstalled = false;  ///< every bundle installed, content and library complete
    bool current = false;         ///< fully installed and every bundle current or newer
    juce::String details;         ///< one line per bundle and note, joined with "\n"
    juce::StringArray updateFormats; ///< formats needing an update or repair, each once
};

/** Computes the status of one account product against a scan. Reports nothing: a missing member
    reads as empty, an unreadable executable is never current. While an installation of the product
    is under way or was interrupted (installationUnderWay()) it is neither fully installed nor
    current, and its details end with "Last installation — interrupted. Choose Repair.".
    Executables are hashed through `digests` when one is given (a refresh that only shows the
    status: statusDigests()), else read every time. Any thread. */
Status inspect (const juce::var& product, const std::vector<LocalBundle>& installed,
                qmPlatform::DigestCache* digests = nullptr);

/** The Products page's search rule: the product's label ("qmScore" for the notation app, else
    its name) or its name holds the text, ignoring case. An empty text matches every product. */
bool catalogProductMatches (const juce::var& product, const juce::String& text);
} // namespace qmDelivery
