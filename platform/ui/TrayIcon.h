#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** What the toolkit's tray icon lacks on this desktop. Its icon is an XEmbed window that a tray
    manager (the _NET_SYSTEM_TRAY protocol) docks; it has no drop-down menu, tooltip or name of its
    own. `nativeWindow` is the value of `juce::SystemTrayIconComponent::getNativeHandle`, the icon's
    X11 window. All of these run on the message thread. */
namespace qmPlatform
{
/** Keeps a component in the desktop's tray as its icon for as long as this object lives, drawn by
    the component's own paint(), which must fill it with opaque colour (trays that composite
    nothing show what is transparent as black). A tray may start after the program, end, and start
    again (a session's panel that comes up late or restarts): as the system-tray protocol asks of
    an icon, this watches the root window for a tray's announcement and the tray going away, and
    docks the icon in each tray that appears. While no tray runs the icon is hidden and nothing is
    shown. Message thread. */
class TrayIcon
{
public:
    explicit TrayIcon (juce::Component& icon);
    ~TrayIcon();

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
    does not know where the tray placed it. Returns at once; the chosen item's action runs later. */
void showTrayMenu (juce::PopupMenu menu);
} // namespace qmPlatform
