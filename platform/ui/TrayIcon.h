#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The program's item in the desktop's tray, and what the toolkit's tray icon lacks on this
    desktop: a drop-down menu and a name. `nativeWindow` is the icon's X11 window
    (`TrayIcon::nativeWindow`). All of these run on the message thread. */
namespace qmPlatform
{
/** The program's item in the desktop's tray for as long as this object lives: a small window of
    its own that a tray manager docks (the system-tray protocol, XEmbed), drawn by the face
    component's paint() at the size the tray gives it, whenever the server asks for it and on
    repaint(); nothing runs while nobody looks. The face must fill itself with opaque colour (trays
    that composite nothing show what is transparent as black); it is never put on the desktop. A
    tray may start after the program, end, and start again (a session's panel that comes up late or
    restarts): the icon watches the root window for a tray's announcement and the tray going away,
    and docks in each tray that appears; while no tray runs it is off the screen. Message thread. */
class TrayIcon
{
public:
    explicit TrayIcon (juce::Component& face);
    ~TrayIcon();

    /** A mouse button was pressed on the icon. */
    std::function<void()> onPress;

    /** The pointer came onto the icon (true) or left it (false). */
    std::function<void (bool)> onHover;

    /** The icon's X11 window; null without a display. */
    void* nativeWindow() const;

    /** Draws the face into the window now. */
    void repaint();

private:
    struct Watch;
    std::unique_ptr<Watch> watch;

    JUCE_DECLARE_NON_COPYABLE (TrayIcon)
};

/** Asks the tray for room for the icon: the window's minimum and base size (WM_NORMAL_HINTS),
    which trays that size icons from their hints read. A null window does nothing. */
void setTrayIconSize (void* nativeWindow, int width, int height);

/** Names the icon's window (WM_NAME and _NET_WM_NAME, UTF-8), which trays and screen readers show.
    A null window does nothing. */
void setTrayIconName (void* nativeWindow, const juce::String& text);

/** The icon's window name as the X server holds it (_NET_WM_NAME), empty when it has none. */
juce::String trayIconName (void* nativeWindow);

/** True once a tray manager runs on the window's screen and has docked the icon: the window is no
    longer a child of the root window, is mapped and viewable, and is wider than 0. Waits at most
    `timeoutMs` for the tray to finish docking; false at once when no tray manager runs. */
bool trayIconDocked (void* nativeWindow, int timeoutMs);

/** Shows the menu as the icon's drop-down menu: at the mouse position, since the icon's own window
    does not know where the tray placed it, with the keyboard focus. Returns at once; the chosen
    item's action runs later. */
void showTrayMenu (juce::PopupMenu menu);
} // namespace qmPlatform
