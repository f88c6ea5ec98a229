#pragma once

#include <platform/ui/WebView.h>

/** A web view of the maker's learning site, as both pages that show the site use it: it runs the
    dark-theme script on a dark under-page colour, loads in place only what the navigation rule
    (qmBooks::destination) allows and gives the window the dark appearance when it does, hands
    what the rule sends to the system to the opener (only for a navigation that the user's click
    or key press started, and once per press; otherwise it is refused), never opens a window of
    its own, and takes page events only from pages the rule allows. Message thread. */
class LearningView : public qmPlatform::WebView
{
public:
    /** `dataName` names the folder that keeps the view's cookies and site data; `pageEvents`
        lets pages send events. */
    LearningView (const juce::String& dataName, bool pageEvents);
    ~LearningView() override;

    bool pageAboutToLoad (const juce::String& address) override;
    void newWindowAttemptingToLoad (const juce::String& address) override;
    void pageEventReceived (const juce::String& name, const juce::var& payload, const juce::String& pageAddress) override;

protected:
    /** The rule sent `address` to the system and the opener has been asked to open it; `opened`
        says whether it did. */
    virtual void addressHandedOver (const juce::String& address, bool opened);

    /** The rule refused `address`. */
    virtual void addressRefused (const juce::String& address);

    /** A page the rule allows sent an event. */
    virtual void learningPageEvent (const juce::String& name, const juce::var& payload);

private:
    juce::int64 handedOverGesture = 0; // the user gesture that handed an address over last

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LearningView)
};
