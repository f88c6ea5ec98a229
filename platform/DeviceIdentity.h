#pragma once

#include <juce_core/juce_core.h>

namespace qmPlatform
{
/** An opaque identifier of this computer for the maker's services: 32 lower-case hexadecimal
    digits, the same on every run. Derived one way from the system's machine ID with a key of
    this program's own, so it cannot be matched with what other programs send; without a
    machine ID, from the computer's name. Any thread. */
juce::String deviceIdentifier();

/** The identifier for a machine ID as /etc/machine-id holds it (surrounding white space is
    ignored); empty when the text is empty. Pure. */
juce::String deviceIdentifierFor (const juce::String& machineId);
} // namespace qmPlatform
