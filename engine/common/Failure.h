#pragma once

#include <juce_core/juce_core.h>

namespace qmEngine
{
/** How a check of the engine reports failure: `message` becomes the sentence and the result is
    false, so that `return fail (message, "...");` ends the check. */
inline bool fail (juce::String& message, const juce::String& sentence)
{
    message = sentence;
    return false;
}
} // namespace qmEngine
