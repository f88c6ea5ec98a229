/*
 * Refuses every scope alike and leaves the caller's token empty.
 */
#include "AssistantTokenBroker.h"

namespace qmAssistantBroker
{
bool requestScopedToken (const juce::String&, juce::String& token)
{
    token.clear();
    return false;
}
} // namespace qmAssistantBroker
