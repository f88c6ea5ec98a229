#include "TestDesktop.h"

#include <juce_events/juce_events.h>

TestDesktop::ApplicationMark::ApplicationMark()
{
    // Never called: only JUCEApplicationBase::main would make the application with it.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
}
