#pragma once

#include <juce_core/juce_core.h>

/** The names of this process's threads as the system shows them (at most 15 bytes each), one
    per thread. */
juce::StringArray threadNames();
