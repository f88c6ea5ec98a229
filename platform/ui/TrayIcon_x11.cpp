// The toolkit's own connection to the X server, and the library functions it has loaded:
// requests about the toolkit's windows must follow the requests that created them, which sit in
// that connection's buffer until it is flushed.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "TrayIcon.h"
#include "DisplayEvents.h"

#include <cstdint>

namespace qmPlatform
{
namespace
{
::Display* display()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr ? system->getDisplay() : nullptr;
}

juce::X11Symbols& x11() { return *juce::X11Symbols::getInstance(); }

::Window windowOf (void* nativeWindow)
{
    return (::Window) reinterpret_cast<uintptr_t> (nativeWindow);
}

int ignoreErrors (::Display*, XErrorEvent*) { return 0; }

// A window that has gone meanwhile is no reason to end the program, which is what the X
// library's default error handler would do (the toolkit installs a forgiving one only in an
// application object).
class ErrorsIgnored
{
public:
    explicit ErrorsIgnored (::Display* d) : connection (d), previous (x11().xSetErrorHandler (ignoreErrors)) {}
    ~ErrorsIgnored()
    {
        x11().xSync (connection, False);
        x11().xSetErrorHandler (previous);
        // The calls made meanwhile, and the sync, read the events waiting on the connection.
        dispatchQueuedDisplayEventsSoon();
    }

private:
    ::Display* connection;
    XErrorHandler previous;

    JUCE_DECLARE_NON_COPYABLE (ErrorsIgnored)
};

// The same for the tray layer's own connection, whose events are read by its own watch.
class ErrorsIgnoredOn
{
public:
    explicit ErrorsIgnoredOn (::Display* d) : connection (d), previous (x11().xSetErrorHandler (ignoreErrors)) {}
    ~ErrorsIgnoredOn()
    {
        x11().xSync (connection, False);
        x11().xSetErrorHandler (previous);
    }

private:
    ::Display* connection;
    XErrorHandler previous;

    JUCE_DECLARE_NON_COPYABLE (ErrorsIgnoredOn)
};

// The tray manager of the window's screen, or None.
::Window trayManager (::Display* d, ::Window window)
{
    XWindowAttributes attributes {};
    if (x11().xGetWindowAttributes (d, window, &attributes) == 0 || attributes.screen == nullptr)
        return None;
    const auto selection = "_NET_SYSTEM_TRAY_S" + juce::String (x11().xScreenNumberOfScreen (attributes.screen));
    return x11().xGetSelectionOwner (d, x11().xInternAtom (d, selection.toRawUTF8(), False));
}

bool docked (::Display* d, ::Window window)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (x11().xQueryTree (d, window, &root, &parent, &children, &count) == 0)
        return false;
    if (children != nullptr)
        x11().xFree (children);

    XWindowAttributes attributes {};
    return parent != root && x11().xGetWindowAttributes (d, window, &attributes) != 0
           && attributes.map_state == IsViewable && attributes.width > 0;
}

// A GTK tray that takes in a window that is already mapped sees it unmapped by the move into its
// own window and mapped again behind its back; it may then count it as unmapped and keep a slot 1
// pixel wide for it. Making the component visible maps its window, so that waits until the tray
// has taken the window in and mapped it itself (the toolkit marks its windows as wanting to be
// mapped, as the embedding protocol has it). A tray may show its own window much later (a dock
// app's window, shown once a window manager starts): after the first 10 s the tray is asked four
// times a second, for as long as it runs. Until then the component stays hidden and takes no clicks.
void showOnceDocked (juce::Component::SafePointer<juce::Component> icon, int quickTriesLeft = 500)
{
    juce::Timer::callAfterDelay (quickTriesLeft > 0 ? 20 : 250, [icon, quickTriesLeft]
    {
        auto* d = display();
        if (icon == nullptr || d == nullptr || icon->getWindowHandle() == nullptr)
            return;
        const auto window = windowOf (icon->getWindowHandle());
        bool isDocked = false, trayRuns = false;
        {
            const juce::XWindowSystemUtilities::ScopedXLock lock;
            ErrorsIgnored errors (d);
            isDocked = docked (d, window);
            trayRuns = trayManager (d, window) != None;
        }
        if (isDocked)
            icon->setVisible (true);   // the toolkit paints only a visible component
        else if (trayRuns)
            showOnceDocked (icon, juce::jmax (0, quickTriesLeft - 1));
    });
}
} // namespace

// The tray layer's own connection to the X server: it watches the root window for trays that
// come and go, which the toolkit's connection would read and drop.
struct TrayIcon::Watch
{
    explicit Watch (juce::Component& iconToDock) : icon (&iconToDock)
    {
        auto* d = display();
        if (d == nullptr)
            return;
        connection = x11().xOpenDisplay (DisplayString (d));
        if (connection == nullptr)
            return;
        root = x11().xDefaultRootWindow (connection);
        const auto screen = juce::String (x11().xDefaultScreen (connection));
        selection = x11().xInternAtom (connection, ("_NET_SYSTEM_TRAY_S" + screen).toRawUTF8(), False);
        announcement = x11().xInternAtom (connection, "MANAGER", False);
        opcode = x11().xInternAtom (connection, "_NET_SYSTEM_TRAY_OPCODE", False);
        // A tray announces itself to the root window's structure listeners.
        x11().xSelectInput (connection, root, StructureNotifyMask);
        juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (connection), [this] (int) { handleEvents(); });
        watchManager (currentManager());
        handleEvents();
    }

    ~Watch()
    {
        if (connection == nullptr)
            return;
        juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (connection));
        x11().xCloseDisplay (connection);
    }

    // The tray that owns the selection now, watched for its end; None when no tray runs. Grabbing
    // the server keeps the owner from going between the question and the watch.
    ::Window currentManager()
    {
        ErrorsIgnoredOn errors (connection);
        x11().xGrabServer (connection);
        const auto owner = x11().xGetSelectionOwner (connection, selection);
        if (owner != None)
            x11().xSelectInput (connection, owner, StructureNotifyMask);
        x11().xUngrabServer (connection);
        return owner;
    }

    void watchManager (::Window owner)
    {
        if (owner == manager)
            return;
        manager = owner;
        if (manager != None)
            dock();
    }

    void handleEvents()
    {
        while (connection != nullptr && x11().xPending (connection) > 0)
        {
            XEvent event {};
            x11().xNextEvent (connection, &event);
            if (event.type == ClientMessage && event.xclient.window == root && event.xclient.message_type == announcement
                && (Atom) event.xclient.data.l[1] == selection)
            {
                // A new tray; its window is watched as the current owner's, which it is unless
                // it has gone already.
                manager = None;
                watchManager (currentManager());
            }
            else if (event.type == DestroyNotify && manager != None && event.xdestroywindow.window == manager)
            {
                manager = None;
                withdraw();
                // Another tray may have taken the selection meanwhile.
                watchManager (currentManager());
            }
        }
    }

    // A tray that ends hands the icon's window back to the root window, where the server maps it:
    // it goes from the screen until the next tray takes it in.
    void withdraw()
    {
        if (icon == nullptr || icon->getWindowHandle() == nullptr)
            return;
        icon->setVisible (false);
        ErrorsIgnoredOn errors (connection);
        x11().xUnmapWindow (connection, windowOf (icon->getWindowHandle()));
    }

    void dock()
    {
        if (icon == nullptr)
            return;
        if (! icon->isOnDesktop())
            icon->addToDesktop (0);
        auto* nativeWindow = icon->getWindowHandle();
        if (nativeWindow == nullptr)
            return;

        // Before its first paint the toolkit places the window anew and writes its size hints
        // without a minimum size; a GTK tray that reads them then gives the icon a slot 1 pixel
        // wide and keeps it. So the first paint happens here, on the window not yet shown, before
        // the tray knows it.
        if (auto* peer = icon->getPeer())
        {
            peer->repaint (icon->getLocalBounds());
            peer->performAnyPendingRepaintsNow();
        }

        // Trays that size an icon from its size hints read them when they embed it.
        setTrayIconSize (nativeWindow, icon->getWidth(), icon->getHeight());
        if (auto* d = display())
        {
            // The toolkit's requests about its window reach the server before the tray is asked.
            const juce::XWindowSystemUtilities::ScopedXLock lock;
            x11().xFlush (d);
        }

        {
            ErrorsIgnoredOn errors (connection);
            XEvent event {};
            event.xclient.type = ClientMessage;
            event.xclient.window = manager;
            event.xclient.message_type = opcode;
            event.xclient.format = 32;
            event.xclient.data.l[0] = CurrentTime;
            event.xclient.data.l[1] = 0;   // SYSTEM_TRAY_REQUEST_DOCK
            event.xclient.data.l[2] = (long) windowOf (nativeWindow);
            x11().xSendEvent (connection, manager, False, NoEventMask, &event);
        }

        showOnceDocked (icon);
    }

    ::Display* connection = nullptr;
    ::Window root = None, manager = None;
    Atom selection = None, announcement = None, opcode = None;
    juce::Component::SafePointer<juce::Component> icon;
};

TrayIcon::TrayIcon (juce::Component& icon) : watch (std::make_unique<Watch> (icon)) {}
TrayIcon::~TrayIcon() = default;

void setTrayIconSize (void* nativeWindow, int width, int height)
{
    auto* d = display();
    if (nativeWindow == nullptr || d == nullptr)
        return;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    ErrorsIgnored errors (d);
    if (auto* hints = x11().xAllocSizeHints())
    {
        hints->flags = PMinSize | PBaseSize;
        hints->min_width = hints->base_width = width;
        hints->min_height = hints->base_height = height;
        x11().xSetWMNormalHints (d, windowOf (nativeWindow), hints);
        x11().xFree (hints);
    }
}

void setTrayIconName (void* nativeWindow, const juce::String& text)
{
    auto* d = display();
    if (nativeWindow == nullptr || d == nullptr)
        return;

    const auto window = windowOf (nativeWindow);
    const auto* utf8Text = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
    const auto length = (int) text.getNumBytesAsUTF8();

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    ErrorsIgnored errors (d);
    const auto utf8 = x11().xInternAtom (d, "UTF8_STRING", False);
    x11().xChangeProperty (d, window, x11().xInternAtom (d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace, utf8Text, length);
    // The legacy name is Latin-1 by definition; UTF-8 there is what trays display anyway.
    x11().xChangeProperty (d, window, XA_WM_NAME, utf8, 8, PropModeReplace, utf8Text, length);
}

juce::String trayIconName (void* nativeWindow)
{
    auto* d = display();
    if (nativeWindow == nullptr || d == nullptr)
        return {};

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    ErrorsIgnored errors (d);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    juce::String name;
    if (x11().xGetWindowProperty (d, windowOf (nativeWindow), x11().xInternAtom (d, "_NET_WM_NAME", False), 0, 4096,
                                  False, AnyPropertyType, &type, &format, &items, &remaining, &data) == Success
        && data != nullptr)
    {
        if (format == 8)
            name = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) items);
        x11().xFree (data);
    }
    return name;
}

bool trayIconDocked (void* nativeWindow, int timeoutMs)
{
    auto* d = display();
    if (nativeWindow == nullptr || d == nullptr)
        return false;

    const auto window = windowOf (nativeWindow);
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    for (;;)
    {
        {
            const juce::XWindowSystemUtilities::ScopedXLock lock;
            ErrorsIgnored errors (d);
            if (trayManager (d, window) == None)
                return false;
            if (docked (d, window))
                return true;
        }
        // The tray reparents and maps the icon in its own time.
        if (juce::Time::getMillisecondCounter() >= deadline)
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
