#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

/** An X server of the test's own (Xvfb, 1280 x 800, 24 bits), optionally with a tray manager
    (trayer) docked at its top right, so that what a test looks at on screen is never covered by
    the windows of tests running beside it. Stopping it ends both programs. */
class PrivateDisplay
{
public:
    /** Starts the server, and the tray when asked; check started() afterwards. */
    explicit PrivateDisplay (bool withTray);
    ~PrivateDisplay();

    /** True once the server (and the tray, when asked for) is up. */
    bool started() const noexcept { return name.isNotEmpty() && (! trayAsked || trayPid > 0); }

    /** The display's name (":N"), for DISPLAY. */
    const juce::String& displayName() const noexcept { return name; }

    /** Stops the tray manager and waits until it has released the tray. */
    void stopTray();

    /** The top-level window of that name (WM_NAME), or 0 when none is shown. */
    unsigned long findWindow (const juce::String& windowName) const;

    /** A window's bounds on the screen; empty when it does not exist. */
    juce::Rectangle<int> bounds (unsigned long window) const;

    /** True when the window is mapped and viewable. */
    bool viewable (unsigned long window) const;

    /** The window's property as text (8-bit formats), or an empty string when it has none. */
    juce::String property (unsigned long window, const char* propertyName) const;

    /** True when the window has the property at all. */
    bool hasProperty (unsigned long window, const char* propertyName) const;

    /** The colour of one pixel of the screen as it is shown now. */
    juce::Colour pixel (int x, int y) const;

    /** The screen as it is shown now. */
    juce::Image screenshot() const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection;
    juce::String name;
    int serverPid = -1;
    int trayPid = -1;
    bool trayAsked = false;

    JUCE_DECLARE_NON_COPYABLE (PrivateDisplay)
};

/** Makes X errors harmless in this process, as the application's own start does: the toolkit asks
    the server about things that only a window manager creates, and the X library's default answer
    to the error is to end the process. Call before the toolkit opens its display. */
void ignoreXErrors();

/** Writes the image as a PNG for a person to look at; fails the test when it cannot. */
void savePicture (const juce::Image& image, const juce::File& file);
