/*
 * Runs the checks, the release request, the manifest check and the installer in that order, and
 * stops at the first step that fails, with that step's sentence in the shared message.
 */
#include "ProductInstall.h"

#include <engine/common/Failure.h>
#include <engine/install/Installer.h>
#include <engine/services/DeliveryService.h>

namespace qmDelivery
{
bool installProduct (const ProductRequest& request, const juce::String& token, Release& release, juce::String& message,
                     const std::function<void (juce::String)>& progress, const std::function<bool()>& cancel)
{
    using qmEngine::fail;

    if (! validSku (request.sku))
        return fail (message, "Invalid product identifier.");
    if (token.isEmpty())
        return fail (message, "Sign in to Tonebay before installing.");

    auto body = std::make_unique<juce::DynamicObject>();
    body->setProperty ("product", request.sku);
    const auto answer = qmDelivery::request ("release", juce::var (body.release()), token, message, cancel);
    if (! answer.isObject())
        return false;

    // Parsed into a local, so a manifest that parse() rejects part way leaves nothing in the
    // caller's release.
    Release verified;
    if (! parse (answer["manifest"], request.sku, verified, message))
        return false;
    release = verified;

    // Comes after the assignment, so a caller refused here still holds the verified release and
    // can tell which one it was.
    if (request.refuseCompleteImage && verified.installerKind.isNotEmpty())
        return fail (message, "Use the Tonebay window to install qmStudio and its complete factory library.");

    return install (verified, token, message, progress, request.repair, request.formats, cancel);
}
} // namespace qmDelivery
