#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

class PrivateDisplay;

/** Looks at the top-level windows of a running display, as the X server sees them, and can run a
    tray manager (trayer) on it, docked at the top right on a light grey-blue background, for items
    that live in the tray. Ends the tray with itself. */
class ScreenProbe
{
public:
    explicit ScreenProbe (const PrivateDisplay& display);
    ~ScreenProbe();

    /** Starts the tray and waits until it owns the tray selection and shows its panel. */
    bool startTray();

    /** Ends the tray started by startTray() and waits until it has gone and no longer owns the
        tray selection. */
    bool stopTray();

    /** The window shown under that name (WM_NAME), or 0: a top-level window, or under a window
        manager the client window inside its frame, or an item docked in the tray. */
    unsigned long findWindow (const juce::String& windowName) const;

    /** True when the window, or a window inside it, has the keyboard focus. */
    bool hasFocus (unsigned long window) const;

    /** Asks the window to close (WM_DELETE_WINDOW), as a window manager's close button does. */
    bool requestClose (unsigned long window) const;

    /** A window's bounds on the screen; empty when it does not exist. */
    juce::Rectangle<int> bounds (unsigned long window) const;

    /** True when the window is mapped and viewable. */
    bool viewable (unsigned long window) const;

    /** The window's property as text (8-bit formats); empty when it has none. */
    juce::String property (unsigned long window, const char* propertyName) const;

    /** True when the window has the property at all. */
    bool hasProperty (unsigned long window, const char* propertyName) const;

    /** The colour of one pixel of the screen as shown now. */
    juce::Colour pixel (int x, int y) const;

    /** Grabs the server: until releaseServer() or the probe's end, it serves no other client, and
        a program that waits for an answer from it waits that long, as on a desktop that stalls.
        Only this probe's own questions are answered meanwhile (other tools would wait too). */
    bool holdServer();
    void releaseServer();

private:
    bool trayRuns() const;

    struct Connection;
    std::unique_ptr<Connection> connection;
    juce::String displayName;
    int trayPid = -1;

    JUCE_DECLARE_NON_COPYABLE (ScreenProbe)
};
