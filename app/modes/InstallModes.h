#pragma once

#include <juce_core/juce_core.h>

/** The command-line modes that install a product or check its install versions, without a window. */
namespace qmLaunch
{
/** "--install-product": installs every format of the product with the stored session token
    through the engine's one path for a product of the account (qmDelivery::installProduct),
    writing each progress line of the installer to standard output. True when the product is
    installed and verified; otherwise `message` holds the sentence to report. The DAW's complete
    disk image is refused: it needs the window. Blocks; the message thread. */
bool installProduct (const juce::String& sku, juce::String& message);

/** "--check-installed-no-download": verifies the signed release envelope in `envelopeFile` (a
    file argument, read as readReleaseFile() reads) for `sku`, checks that the product is
    installed and current, then verifies the installation against the release as the installer
    would before any work (qmDelivery::verifyInstalled): no request, download or replacement.
    True when the installed product verifies; otherwise `message` holds the sentence to report,
    "Unexpected install work: " and the installer's first line when it would have work to do.
    Blocks; the message thread. */
bool checkInstalledNoDownload (const juce::String& sku, const juce::String& envelopeFile, juce::String& message);

/** "--check-install-versions": reads a release description file (readDescribedRelease()), checks
    its bundles of one format against the installed versions and writes "ALLOWED: " or
    "BLOCKED: " and the message; a file that cannot be read or is no JSON object is blocked.
    Returns the exit code: 0 allowed, 2 blocked. */
int checkInstallVersions (const juce::String& descriptionFile, const juce::String& format);
} // namespace qmLaunch
