#pragma once

#include <juce_core/juce_core.h>

namespace qmPlatform
{
/** The pretty host name the user gave this computer (PRETTY_HOSTNAME in /etc/machine-info),
    or empty when none is set. Any thread. */
juce::String prettyHostName();

/** PRETTY_HOSTNAME from the text of a machine-info file: the value of the last such line,
    unquoted, or empty. Pure. */
juce::String prettyHostNameIn (const juce::String& machineInfo);
} // namespace qmPlatform
