/*
 * Sets only the title; painting and layout keep the component defaults.
 */
#include "PageStandIn.h"

PageStandIn::PageStandIn (const juce::String& pageTitle)
{
    setTitle (pageTitle);
}

PageStandIn::~PageStandIn() = default;
