#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** An empty page that holds the place of a page this version does not have yet: it carries the
    page's title as its accessible name and draws nothing. Message thread. */
class PageStandIn : public juce::Component
{
public:
    explicit PageStandIn (const juce::String& pageTitle);
    ~PageStandIn() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PageStandIn)
};
