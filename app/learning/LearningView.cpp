/*
 * Decides what becomes of each address the learning web view is about to load, following
 * qmBooks::destination(): load it, hand it to the system, or refuse it. Requests for new windows
 * go through the same decision, and page events are passed on only from pages that may load in the
 * view. The hooks for handed over and refused addresses do nothing here.
 */
#include "LearningView.h"

#include "LearningSite.h"
#include <look/TonebayLook.h>
#include <look/TonebayTheme.h>

#include <platform/Opener.h>

#include <cmath>

namespace
{
qmPlatform::WebView::Options learningOptions (const juce::String& dataName, bool pageEvents)
{
    qmPlatform::WebView::Options options;
    options.userScripts.add (qmTonebayTheme::darkThemeScript());
    options.pageEvents = pageEvents;
    options.underPageColour = qmTonebayTheme::underPageColour;
    options.focusRingSpace = (int) std::ceil (TonebayLook::focusRingWidth);
    options.dataFolder = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                             .getChildFile ("Library/WebKit/quillmarkMusic Tonebay").getChildFile (dataName);
    return options;
}
} // namespace

LearningView::LearningView (const juce::String& dataName, bool pageEvents)
    : qmPlatform::WebView (learningOptions (dataName, pageEvents))
{
}

LearningView::~LearningView() = default;

void LearningView::addressHandedOver (const juce::String&, bool) {}
void LearningView::addressRefused (const juce::String&) {}
void LearningView::learningPageEvent (const juce::String&, const juce::var&) {}

bool LearningView::pageAboutToLoad (const juce::String& address)
{
    // destination() would refuse this one, as it is neither HTTPS nor the support address.
    if (address == "about:blank")
        return true;

    switch (qmBooks::destination (address))
    {
        case 0:
            // There is no peer while the view is not in a window.
            if (auto* peer = getPeer())
                qmTonebayTheme::enforceNativeDark (peer->getNativeHandle());
            return true;
        case 1:
            // A page must not send the user to the browser or the mail app on its own, or again
            // and again for one click.
            if (const auto started = navigationGesture(); started != 0 && started != handedOverGesture)
            {
                // Remembered so that one gesture opens at most one address: if gesture 7 has just
                // handed one over, a second address under 7 is refused, as is one with gesture 0.
                handedOverGesture = started;
                addressHandedOver (address, qmPlatform::openAddress (address));
            }
            else
            {
                addressRefused (address);
            }
            return false;
        default:
            addressRefused (address);
            return false;
    }
}

void LearningView::newWindowAttemptingToLoad (const juce::String& address)
{
    // A page meant for the view opens in this same view instead of a new window.
    if (qmBooks::destination (address) == 0)
        goToURL (address);
    else
        pageAboutToLoad (address);
}

void LearningView::pageEventReceived (const juce::String& name, const juce::var& payload, const juce::String& pageAddress)
{
    if (qmBooks::destination (pageAddress) == 0)
        learningPageEvent (name, payload);
}
