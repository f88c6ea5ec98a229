#pragma once

#include <juce_core/juce_core.h>

/** What the pages say when the system could not open an address for them: one sentence, the same
    on every page, that names the app that should have opened and gives the address to open by
    hand, so that nothing is reported as opened that was not. */
namespace qmOpening
{
/** "Could not open your browser. Open this address yourself: " and the address; for a "mailto:"
    address the same with "your mail app". */
juce::String couldNotOpen (const juce::String& address);

/** Asks the opener in use to open `address`. Empty when it did, otherwise couldNotOpen (address).
    Message thread. */
juce::String openOrSayWhyNot (const juce::String& address);
} // namespace qmOpening
