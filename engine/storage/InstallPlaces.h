#pragma once

#include <juce_core/juce_core.h>

namespace qmDelivery
{
/** The install root of a format: "AU", "VST3" and "Standalone" under the home folder, "AAX" in the
    system-wide AAX folder; an empty file object for any other format. Any thread. */
juce::File rootFor (const juce::String& format);

/** The user's Application Support folder ("Library/Application Support" in the home folder). */
juce::File support();
} // namespace qmDelivery
