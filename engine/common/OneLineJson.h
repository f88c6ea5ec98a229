#pragma once

#include <juce_core/juce_core.h>

/** JSON text for peers that read it byte for byte. */
namespace qmJson
{
/** `value` as JSON on one line: ": " after each key, ", " between members and elements,
    characters outside ASCII kept as UTF-8, and only quotation marks, backslashes and control
    characters escaped (\b \f \n \r \t, the others as \u00XX). Object members keep their order.
    Void, undefined, non-finite numbers and values JSON cannot hold (methods, binary data) are
    written as null. Any thread. */
juce::String oneLine (const juce::var& value);
} // namespace qmJson
