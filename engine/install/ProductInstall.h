#pragma once

#include <engine/release/ReleaseManifest.h>

#include <juce_core/juce_core.h>

#include <functional>

namespace qmDelivery
{
/** What to install of one product of the account, and how. */
struct ProductRequest
{
    juce::String sku;                  ///< the product
    juce::StringArray formats;         ///< the formats to install; empty: every format of the release
    bool repair = false;               ///< replace what is installed even when it verifies
    bool refuseCompleteImage = false;  ///< the DAW's complete disk image needs the window: refuse it
};

/** Installs one product for the account whose session token is given, the one way the command
    line and the Products page's batch install a product: checks the sku ("Invalid product
    identifier.") and that there is a token ("Sign in to Tonebay before installing."), asks the
    delivery service for the product's signed release ("release", its error sentence on failure),
    verifies it (parse()), refuses the DAW's complete disk image when the request says so ("Use
    the Tonebay window to install qmStudio and its complete factory library."), then install()s it
    with the request's formats and repair flag. `release` receives the verified release as soon as
    there is one and is left alone before. `progress` receives the installer's lines and `cancel`
    is asked while the release request waits and between the installer's steps (both may be
    empty). True when the product is installed and verified; otherwise `message` holds the
    sentence of the step that failed. Blocks; a page's worker or, for the command line, the
    message thread. */
bool installProduct (const ProductRequest& request, const juce::String& token, Release& release, juce::String& message,
                     const std::function<void (juce::String)>& progress, const std::function<bool()>& cancel);
} // namespace qmDelivery
