#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

/** An X server of one test's own (Xvfb, 1280 x 800, 24 bits), so that windows, clicks and
    screenshots of tests running side by side never meet. */
class PrivateDisplay
{
public:
    PrivateDisplay() = default;

    /** Stops the server. */
    ~PrivateDisplay();

    /** Starts the server and points this process's DISPLAY at it (before the toolkit opens its
        connection). False when it does not come up. */
    bool start();

    /** Starts a window manager (openbox) on the server, as users have one, and waits until it
        manages windows. False when it does not come up. Call after start(). */
    bool startWindowManager();

    /** ":<number>". */
    juce::String name() const { return display; }

private:
    pid_t pid = -1;
    pid_t windowManager = -1;
    juce::String display;

    JUCE_DECLARE_NON_COPYABLE (PrivateDisplay)
};
