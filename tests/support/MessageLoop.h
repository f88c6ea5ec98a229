#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** The toolkit's message loop and desktop for a test, set up as the program has them: the toolkit
    takes the test for a desktop application, so it handles X errors itself (the program's windows
    ask for some window-manager atoms that a bare X server lacks) instead of leaving them to Xlib,
    which would end the process. A member of a test fixture; one per process at a time. */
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

/** Runs this thread's message loop until `done` is true or `timeoutMs` have passed; true when
    done. For tests that wait for posted calls, windows and asynchronous alerts. */
bool pumpUntil (const std::function<bool()>& done, int timeoutMs = 10000);

/** Runs the message loop for a while and returns; for checking that nothing else happens. */
void pumpFor (int milliseconds);
