#pragma once

#include <juce_core/juce_core.h>

namespace qmPlatform
{
/** Hands an https or mailto address to the desktop's default application (xdg-open), as one
    argument and never through a shell. Returns at once; false when the address has another
    scheme or the opener could not be started. Any thread. */
bool openInDefaultApp (const juce::URL& address);
} // namespace qmPlatform
