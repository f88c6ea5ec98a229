/*
 * Runs the command-line modes that install a product, verify an installed one against a release
 * envelope, or check a described release against the installed versions. Each fills a Release,
 * passes it through the delivery engine and reports through a message. The first two return that
 * message to the caller, while the version check writes it out itself and returns an exit code.
 */
#include "InstallModes.h"

#include "LaunchModes.h"
#include "ReleaseDescription.h"

#include <engine/install/InstallDestinations.h>
#include <engine/install/Installer.h>
#include <engine/install/ProductInstall.h>
#include <engine/release/ReleaseManifest.h>
#include <engine/release/SignedEnvelope.h>
#include <engine/services/AccountService.h>
#include <engine/status/InstalledBundles.h>
#include <engine/status/ProductStatus.h>

#include <platform/Base64.h>
#include <platform/Json.h>


namespace qmLaunch
{
bool installProduct (const juce::String& sku, juce::String& message)
{
    qmDelivery::ProductRequest request;
    request.sku = sku;
    request.refuseCompleteImage = true;

    qmDelivery::Release release;
    if (! qmDelivery::installProduct (request, qmPellar::readTonebayToken(), release, message,
                                      [] (juce::String line) { writeLine (line); }, {}))
        return false;

    // The engine has filled `release` by now. On failure the function has already returned, so the
    // engine's own message reaches the caller unchanged.
    message = release.name + " " + release.version + " is installed and verified.";
    return true;
}

bool checkInstalledNoDownload (const juce::String& sku, const juce::String& envelopeFile, juce::String& message)
{
    juce::String text;
    if (! readReleaseFile (argumentFile (envelopeFile), "release envelope file", text, message))
        return false;

    // Read once: the release that is verified and the manifest that is inspected come from the
    // same bytes.
    const auto envelope = qmPlatform::parseJson (text);
    qmDelivery::Release release;
    if (! qmDelivery::parse (envelope, sku, release, message))
        return false;

    // The product record as the account answer would carry it: the manifest the envelope holds.
    juce::MemoryBlock payload;
    juce::String manifestText;
    juce::var manifest;
    // The payload is decoded a second time here because inspect() takes the manifest as JSON, not
    // as a parsed Release. Should decoding or the text conversion fail, `manifest` stays void and
    // inspect() judges a record without release data.
    if (qmPlatform::decodeBase64Strict (envelope["payload"].toString(), payload)
        && qmEnvelope::payloadText (payload, qmEnvelope::Text::utf8, manifestText))
        manifest = qmPlatform::parseJson (manifestText);

    auto product = std::make_unique<juce::DynamicObject>();
    product->setProperty ("sku", sku);
    product->setProperty ("release", manifest);
    // This release() is the smart pointer's: it hands the object to the var, which is
    // reference-counted and frees it. `product` is null afterwards. The check comes before
    // verifyInstalled() so that an outdated product gets its own message.
    if (! qmDelivery::inspect (juce::var (product.release()), qmDelivery::scan()).current)
    {
        message = "Installed release is not current; no installation attempted.";
        return false;
    }

    switch (qmDelivery::verifyInstalled (release, {}, message))
    {
        case qmDelivery::InstalledState::verified:
            message = "installed product verified with no download or replacement";
            return true;
        case qmDelivery::InstalledState::needsWork:
            // The right-hand side is built before the assignment, so the text that
            // verifyInstalled() left in `message` is kept behind the prefix.
            message = "Unexpected install work: " + message;
            return false;
        case qmDelivery::InstalledState::refused:
            return false;
    }
    return false;
}

int checkInstallVersions (const juce::String& descriptionFile, const juce::String& format)
{
    juce::String message;
    qmDelivery::Release release;
    // The && stops at a file that cannot be read or parsed, so the BLOCKED line then carries the
    // reader's message. The format is passed as a list of one entry.
    const bool allowed = readDescribedRelease (argumentFile (descriptionFile), BundleFields::all, release, message)
                      && qmDelivery::checkReplacementVersions (release, juce::StringArray (format), message);
    writeLine ((allowed ? "ALLOWED: " : "BLOCKED: ") + message);
    return allowed ? 0 : 2;
}
} // namespace qmLaunch
