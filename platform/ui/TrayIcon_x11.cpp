// The toolkit's own X connection: requests about its windows must follow the requests that
// created them, which sit in that connection's buffer until it is flushed.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "TrayIcon.h"

#include <cstdint>

namespace qmPlatform
{
namespace
{
::Display* display()
{
    return juce::XWindowSystem::getInstance()->getDisplay();
}

::Window windowOf (void* nativeWindow)
{
    return (::Window) reinterpret_cast<uintptr_t> (nativeWindow);
}

int ignoreErrors (::Display*, XErrorEvent*) { return 0; }

// A window that has gone meanwhile is no reason to end the program, which is what the X
// library's default error handler would do.
class ErrorsIgnored
{
public:
    explicit ErrorsIgnored (::Display* d) : connection (d), previous (XSetErrorHandler (ignoreErrors)) {}
    ~ErrorsIgnored()
    {
        XSync (connection, False);
        XSetErrorHandler (previous);
    }

private:
    ::Display* connection;
    XErrorHandler previous;

    JUCE_DECLARE_NON_COPYABLE (ErrorsIgnored)
};

bool trayManagerRuns (::Display* d, ::Window window)
{
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (d, window, &attributes) == 0 || attributes.screen == nullptr)
        return false;
    const auto selection = "_NET_SYSTEM_TRAY_S" + juce::String (XScreenNumberOfScreen (attributes.screen));
    return XGetSelectionOwner (d, XInternAtom (d, selection.toRawUTF8(), False)) != None;
}

bool docked (::Display* d, ::Window window)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (d, window, &root, &parent, &children, &count) == 0)
        return false;
    if (children != nullptr)
        XFree (children);

    XWindowAttributes attributes {};
    return parent != root && XGetWindowAttributes (d, window, &attributes) != 0
           && attributes.map_state == IsViewable && attributes.width > 0;
}
} // namespace

void dockTrayIcon (juce::Component& icon)
{
    if (! icon.isOnDesktop())
        icon.addToDesktop (0);
    auto* d = display();
    auto* nativeWindow = icon.getWindowHandle();
    if (d == nullptr || nativeWindow == nullptr)
        return;
    const auto window = windowOf (nativeWindow);

    ::Window manager = None;
    {
        juce::XWindowSystemUtilities::ScopedXLock lock;
        ErrorsIgnored errors (d);
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (d, window, &attributes) == 0 || attributes.screen == nullptr)
            return;
        const auto selection = "_NET_SYSTEM_TRAY_S" + juce::String (XScreenNumberOfScreen (attributes.screen));
        manager = XGetSelectionOwner (d, XInternAtom (d, selection.toRawUTF8(), False));
    }
    if (manager == None)
        return;

    // Trays that size an icon from its size hints read them when they embed it; the toolkit
    // rewrites them, without a minimum size, when it first paints the window. So that comes first.
    icon.setVisible (true);
    icon.repaint();
    if (auto* peer = icon.getPeer())
        peer->performAnyPendingRepaintsNow();
    setTrayIconSize (nativeWindow, icon.getWidth(), icon.getHeight());

    juce::XWindowSystemUtilities::ScopedXLock lock;
    ErrorsIgnored errors (d);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = manager;
    event.xclient.message_type = XInternAtom (d, "_NET_SYSTEM_TRAY_OPCODE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 0;   // SYSTEM_TRAY_REQUEST_DOCK
    event.xclient.data.l[2] = (long) window;
    XSendEvent (d, manager, False, NoEventMask, &event);
}

void setTrayIconSize (void* nativeWindow, int width, int height)
{
    auto* d = display();
    if (nativeWindow == nullptr || d == nullptr)
        return;

    XSizeHints hints {};
    hints.flags = PMinSize | PBaseSize;
    hints.min_width = hints.base_width = width;
    hints.min_height = hints.base_height = height;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    ErrorsIgnored errors (d);
    XSetWMNormalHints (d, windowOf (nativeWindow), &hints);
}

void setTrayIconName (void* nativeWindow, const juce::String& text)
{
    auto* d = display();
    if (nativeWindow == nullptr || d == nullptr)
        return;

    const auto window = windowOf (nativeWindow);
    const auto* utf8Text = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    const auto length = (int) text.getNumBytesAsUTF8();

    juce::XWindowSystemUtilities::ScopedXLock lock;
    ErrorsIgnored errors (d);
    XChangeProperty (d, window, XInternAtom (d, "_NET_WM_NAME", False), XInternAtom (d, "UTF8_STRING", False), 8,
                     PropModeReplace, utf8Text, length);
    // The legacy name is Latin-1 by definition; UTF-8 there is what most trays display anyway.
    XChangeProperty (d, window, XA_WM_NAME, XInternAtom (d, "UTF8_STRING", False), 8, PropModeReplace, utf8Text, length);
}

juce::String trayIconName (void* nativeWindow)
{
    auto* d = display();
    if (nativeWindow == nullptr || d == nullptr)
        return {};

    juce::XWindowSystemUtilities::ScopedXLock lock;
    ErrorsIgnored errors (d);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    juce::String name;
    if (XGetWindowProperty (d, windowOf (nativeWindow), XInternAtom (d, "_NET_WM_NAME", False), 0, 4096, False,
                            AnyPropertyType, &type, &format, &items, &remaining, &data) == Success
        && data != nullptr)
    {
        if (format == 8)
            name = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) items);
        XFree (data);
    }
    return name;
}

bool trayIconDocked (void* nativeWindow, int timeoutMs)
{
    auto* d = display();
    if (nativeWindow == nullptr || d == nullptr)
        return false;

    const auto window = windowOf (nativeWindow);
    juce::XWindowSystemUtilities::ScopedXLock lock;
    ErrorsIgnored errors (d);
    if (! trayManagerRuns (d, window))
        return false;

    // The tray reparents and maps the icon in its own time.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    for (;;)
    {
        if (docked (d, window))
            return true;
        if (juce::Time::getMillisecondCounter() >= deadline || ! trayManagerRuns (d, window))
            return false;
        juce::Thread::sleep (20);
    }
}

void showTrayMenu (juce::PopupMenu menu)
{
    const auto mouse = juce::Desktop::getMousePosition();
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ mouse.x, mouse.y, 1, 1 }));
}
} // namespace qmPlatform
