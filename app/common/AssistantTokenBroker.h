#pragma once

#include <juce_core/juce_core.h>

/** The seam for handing a companion process a scoped account token. */
namespace qmAssistantBroker
{
/** Clears `token` and returns false: no companion may receive a token in this system. */
bool requestScopedToken (const juce::String& scope, juce::String& token);
} // namespace qmAssistantBroker
