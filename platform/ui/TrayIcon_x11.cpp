#include "TrayIcon.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <memory>

namespace qmPlatform
{
namespace
{
struct DisplayCloser
{
    void operator() (::Display* d) const { XCloseDisplay (d); }
};

using Connection = std::unique_ptr<::Display, DisplayCloser>;

// A connection of our own for each call: window ids are the same on every connection to the
// server, the toolkit's connection is not ours to lock or drain, and none is left open to outlive
// the server. These calls are rare.
Connection display()
{
    return Connection (XOpenDisplay (nullptr));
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

void setTrayIconSize (void* nativeWindow, int width, int height)
{
    const auto connection = display();
    auto* d = connection.get();
    if (nativeWindow == nullptr || d == nullptr)
        return;

    XSizeHints hints {};
    hints.flags = PMinSize | PBaseSize;
    hints.min_width = hints.base_width = width;
    hints.min_height = hints.base_height = height;

    ErrorsIgnored errors (d);
    XSetWMNormalHints (d, windowOf (nativeWindow), &hints);
}

void setTrayIconName (void* nativeWindow, const juce::String& text)
{
    const auto connection = display();
    auto* d = connection.get();
    if (nativeWindow == nullptr || d == nullptr)
        return;

    const auto window = windowOf (nativeWindow);
    const auto* utf8Text = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    const auto length = (int) text.getNumBytesAsUTF8();

    ErrorsIgnored errors (d);
    XChangeProperty (d, window, XInternAtom (d, "_NET_WM_NAME", False), XInternAtom (d, "UTF8_STRING", False), 8,
                     PropModeReplace, utf8Text, length);
    // The legacy name is Latin-1 by definition; UTF-8 there is what most trays display anyway.
    XChangeProperty (d, window, XA_WM_NAME, XInternAtom (d, "UTF8_STRING", False), 8, PropModeReplace, utf8Text, length);
}

juce::String trayIconName (void* nativeWindow)
{
    const auto connection = display();
    auto* d = connection.get();
    if (nativeWindow == nullptr || d == nullptr)
        return {};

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
    const auto connection = display();
    auto* d = connection.get();
    if (nativeWindow == nullptr || d == nullptr)
        return false;

    const auto window = windowOf (nativeWindow);
    ErrorsIgnored errors (d);
    if (! trayManagerRuns (d, window))
        return false;

    // The toolkit sends the dock request; the tray reparents and maps the icon in its own time.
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
