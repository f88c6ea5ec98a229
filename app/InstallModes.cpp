#include "InstallModes.h"

#include "ReleaseDescription.h"
#include "TonebayApp.h"

#include <qmDelivery.h>
#include <qmPellar.h>

namespace qmLaunch
{
bool installProduct (const juce::String& sku, juce::String& message)
{
    if (! qmDelivery::validSku (sku))
    {
        message = "Invalid product identifier.";
        return false;
    }

    const auto token = qmPellar::readTonebayToken();
    if (token.isEmpty())
    {
        message = "Sign in to Tonebay before installing.";
        return false;
    }

    auto body = std::make_unique<juce::DynamicObject>();
    body->setProperty ("product", sku);
    const auto answer = qmDelivery::request ("release", juce::var (body.release()), token, message);
    if (! answer.isObject())
        return false;

    qmDelivery::Release release;
    if (! qmDelivery::parse (answer["manifest"], sku, release, message))
        return false;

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

int checkInstallVersions (const juce::String& descriptionFile, const juce::String& format)
{
    const auto text = juce::File::getCurrentWorkingDirectory().getChildFile (descriptionFile).loadFileAsString();
    const auto release = describedRelease (text, BundleFields::all);

    juce::String message;
    const bool allowed = qmDelivery::checkReplacementVersions (release, juce::StringArray (format), message);
    writeLine ((allowed ? "ALLOWED: " : "BLOCKED: ") + message);
    return allowed ? 0 : 2;
}
} // namespace qmLaunch
