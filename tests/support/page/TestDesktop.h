#pragma once

#include <juce_events/juce_events.h>

/** The toolkit's message loop and desktop for a test, set up as the program has them: the toolkit
    takes the test for a desktop application, so it handles X errors itself (the program's windows
    ask for some window-manager atoms that a bare X server lacks) instead of leaving them to Xlib,
    which would end the process. A member of a test fixture; one per process at a time. Pages under a
    PageTest need none. */
class TestDesktop
{
public:
    TestDesktop() = default;

private:
    struct ApplicationMark
    {
        ApplicationMark();
    };

    ApplicationMark mark;  // before the initialiser: the toolkit reads it when it opens the display
    juce::ScopedJuceInitialiser_GUI gui;
};
