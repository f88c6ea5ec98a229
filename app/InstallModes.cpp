/*
 * Carries out three command-line jobs: installing a product, checking an installed one against a
 * release envelope, and judging whether a described release may replace what is installed. Each
 * runs in stages and stops at the first refusal, with the reason in the caller's message. The
 * first two share one installer, but the check interrupts it as soon as it reports that nothing is
 * left to do.
 */
#include "InstallModes.h"

#include "ReleaseDescription.h"
#include "TonebayApp.h"

#include <qmDelivery.h>
#include <qmEnvelope.h>
#include <qmPellar.h>

#include <platform/Base64.h>

#include <stdexcept>

namespace qmLaunch
{
bool installProduct (const juce::String& sku, juce::String& message)
{
    if (! qmDelivery::validSku (sku))
    {
        message = "Invalid product identifier.";
        return false;
    }

    // Read before the request, so a signed-out user gets this sentence without any network
    // traffic.
    const auto token = qmPellar::readTonebayToken();
    if (token.isEmpty())
    {
        message = "Sign in to Tonebay before installing.";
        return false;
    }

    auto body = std::make_unique<juce::DynamicObject>();
    body->setProperty ("product", sku);
    // release() hands the object to the var, whose reference count then owns it.
    const auto answer = qmDelivery::request ("release", juce::var (body.release()), token, message);
    if (! answer.isObject())
        return false;

    qmDelivery::Release release;
    if (! qmDelivery::parse (answer["manifest"], sku, release, message))
        return false;

    // The kind is known only once the manifest is parsed, so this refusal comes after the request
    // but before any install work.
    if (release.installerKind.isNotEmpty())
    {
        message = "Use the Tonebay window to install qmStudio and its complete factory library.";
        return false;
    }

    if (! qmDelivery::install (release, token, message, [] (juce::String line) { writeLine (line); }, false, {}, {}))
        return false;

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
    const auto envelope = juce::JSON::parse (text);
    qmDelivery::Release release;
    if (! qmDelivery::parse (envelope, sku, release, message))
        return false;

    // The product record as the account answer would carry it: the manifest the envelope holds.
    juce::MemoryBlock payload;
    juce::String manifestText;
    juce::var manifest;
    // If either step fails, manifest stays void and the record below carries no release for
    // inspect() to compare.
    if (qmPlatform::decodeBase64Strict (envelope["payload"].toString(), payload)
        && qmEnvelope::payloadText (payload, qmEnvelope::Text::utf8, manifestText))
        manifest = juce::JSON::parse (manifestText);

    auto product = std::make_unique<juce::DynamicObject>();
    product->setProperty ("sku", sku);
    product->setProperty ("release", manifest);
    // A product that is not current ends here, before the installer is called at all.
    if (! qmDelivery::inspect (juce::var (product.release()), qmDelivery::scan()).current)
    {
        message = "Installed release is not current; no installation attempted.";
        return false;
    }

    // Seeing "Already installed and verified." is the answer: the installer is stopped right
    // there, before it would make the DAW's Applications link or report its place. Any other
    // line is work this check must never do.
    struct NothingToDo {};
    // NothingToDo does not derive from std::exception, so the expected stop and a real failure
    // reach different handlers.
    try
    {
        const bool verified = qmDelivery::install (release, "quiet-nofetch-verify-pass", message, [] (juce::String line)
        {
            if (line == "Already installed and verified.")
                throw NothingToDo {};
            throw std::runtime_error (("Unexpected install work: " + line).toStdString());
        }, false, {}, {});

        if (! verified)
            return false;
    }
    catch (const NothingToDo&)
    {
    }
    catch (const std::exception& failure)
    {
        message = juce::String::fromUTF8 (failure.what());
        return false;
    }

    message = "installed product verified with no download or replacement";
    return true;
}

int checkInstallVersions (const juce::String& descriptionFile, const juce::String& format)
{
    juce::String message;
    qmDelivery::Release release;
    // The && skips the version check when the description cannot be read, so message then holds
    // the reading error and is printed after BLOCKED.
    const bool allowed = readDescribedRelease (argumentFile (descriptionFile), BundleFields::all, release, message)
                      && qmDelivery::checkReplacementVersions (release, juce::StringArray (format), message);
    writeLine ((allowed ? "ALLOWED: " : "BLOCKED: ") + message);
    // Becomes an exit status: 0 for allowed, 2 for blocked or unreadable.
    return allowed ? 0 : 2;
}
} // namespace qmLaunch
