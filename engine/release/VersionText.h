#pragma once

#include <juce_core/juce_core.h>

/** Version texts: exactly three dot-separated parts of one to six decimal digits. */
namespace qmUpdates
{
/** True when the text is a well-formed three-part version. Pure; any thread. */
bool version (const juce::String& text);

/** 1 when `left` is newer, -1 when older, 0 when equal, part by part and numerically.
    Does not require well-formed texts: callers that need them test with version() first.
    Pure; any thread. */
int compare (const juce::String& left, const juce::String& right);
} // namespace qmUpdates
