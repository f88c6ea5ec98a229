#pragma once

#include <juce_core/juce_core.h>

namespace qmEngine
{
/** A member of a JSON object as text; a missing member, or a value that is no object, reads as
    empty. */
inline juce::String text (const juce::var& object, const char* key)
{
    return object.getProperty (key, {}).toString();
}

/** A member of a JSON object as a truth value, by the toolkit's reading; a missing member reads
    false. */
inline bool flag (const juce::var& object, const char* key)
{
    return (bool) object.getProperty (key, false);
}
} // namespace qmEngine
