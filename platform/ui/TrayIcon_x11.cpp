// The toolkit's own connection to the X server, and the library functions it has loaded:
// requests about the toolkit's windows must follow the requests that created them, which sit in
// that connection's buffer until it is flushed.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "TrayIcon.h"
#include "DisplayEvents.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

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

} // namespace

// The icon is a window of the tray layer's own, on a connection of its own: the toolkit's windows
// each run a timer at the display's rate for as long as they exist, and the toolkit's connection
// would read and drop what the root window and the tray say. The window is drawn when the server
// asks for it (Expose), from the face component, and sleeps otherwise.
struct TrayIcon::Watch
{
    Watch (TrayIcon& o, juce::Component& f) : owner (o), face (f)
    {
        // The toolkit's connection names the display, and its own calls about the window follow.
        auto* system = juce::XWindowSystem::getInstance();
        auto* d = system != nullptr ? system->getDisplay() : nullptr;
        if (d == nullptr)
            return;
        connection = x11().xOpenDisplay (DisplayString (d));
        if (connection == nullptr)
            return;

        const int screen = x11().xDefaultScreen (connection);
        root = x11().xRootWindow (connection, screen);
        visual = x11().xDefaultVisual (connection, screen);
        depth = DefaultDepth (connection, screen);
        selection = x11().xInternAtom (connection, ("_NET_SYSTEM_TRAY_S" + juce::String (screen)).toRawUTF8(), False);
        announcement = x11().xInternAtom (connection, "MANAGER", False);
        opcode = x11().xInternAtom (connection, "_NET_SYSTEM_TRAY_OPCODE", False);

        width = juce::jmax (1, face.getWidth());
        height = juce::jmax (1, face.getHeight());
        XSetWindowAttributes attributes {};
        // White until the face is drawn: trays that composite nothing would show black.
        attributes.background_pixel = WhitePixel (connection, screen);
        attributes.event_mask = ExposureMask | ButtonPressMask | EnterWindowMask | LeaveWindowMask | StructureNotifyMask;
        window = x11().xCreateWindow (connection, root, 0, 0, (unsigned int) width, (unsigned int) height, 0, depth,
                                      InputOutput, visual, CWBackPixel | CWEventMask, &attributes);
        gc = x11().xCreateGC (connection, window, 0, nullptr);

        // The embedding protocol: version 0, and the tray maps the window once it has taken it in
        // (mapped before, a GTK tray may count it as unmapped and keep it a slot 1 pixel wide).
        const long embedInfo[] = { 0, 1 /* XEMBED_MAPPED */ };
        const auto infoAtom = x11().xInternAtom (connection, "_XEMBED_INFO", False);
        x11().xChangeProperty (connection, window, infoAtom, infoAtom, 32, PropModeReplace,
                               reinterpret_cast<const unsigned char*> (embedInfo), 2);
        // The server knows the window before the toolkit's connection names it.
        x11().xSync (connection, False);
        // Trays that size an icon from its size hints read them when they embed it.
        setTrayIconSize (nativeWindow(), width, height);

        // A tray announces itself to the root window's structure listeners.
        x11().xSelectInput (connection, root, StructureNotifyMask);
        juce::LinuxEventLoop::registerFdCallback (ConnectionNumber (connection), [this] (int) { handleEvents(); });
        watchManager (currentManager());
        handleEvents();
    }

    ~Watch()
    {
        *alive = false;
        if (connection == nullptr)
            return;
        juce::LinuxEventLoop::unregisterFdCallback (ConnectionNumber (connection));
        x11().xFreeGC (connection, gc);
        x11().xDestroyWindow (connection, window);
        x11().xCloseDisplay (connection);
    }

    void* nativeWindow() const { return reinterpret_cast<void*> ((uintptr_t) window); }

    // The tray that owns the selection now, watched for its end; None when no tray runs. Grabbing
    // the server keeps the owner from going between the question and the watch.
    ::Window currentManager()
    {
        ErrorsIgnoredOn errors (connection);
        x11().xGrabServer (connection);
        const auto found = x11().xGetSelectionOwner (connection, selection);
        if (found != None)
            x11().xSelectInput (connection, found, StructureNotifyMask);
        x11().xUngrabServer (connection);
        return found;
    }

    void watchManager (::Window found)
    {
        if (found == manager)
            return;
        manager = found;
        if (manager == None)
            return;
        ErrorsIgnoredOn errors (connection);
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = manager;
        event.xclient.message_type = opcode;
        event.xclient.format = 32;
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = 0;   // SYSTEM_TRAY_REQUEST_DOCK
        event.xclient.data.l[2] = (long) window;
        x11().xSendEvent (connection, manager, False, NoEventMask, &event);
    }

    // Everything the server has sent, the events read by the calls above included. A callback may
    // end the icon.
    void handleEvents()
    {
        const auto living = alive;
        while (*living && x11().xPending (connection) > 0)
        {
            XEvent event {};
            x11().xNextEvent (connection, &event);
            handle (event);
        }
    }

    void handle (const XEvent& event)
    {
        switch (event.type)
        {
            case ClientMessage:
                if (event.xclient.window == root && event.xclient.message_type == announcement
                    && (Atom) event.xclient.data.l[1] == selection)
                {
                    // A new tray: docked in, as the current owner unless that has gone already.
                    manager = None;
                    watchManager (currentManager());
                }
                break;
            case DestroyNotify:
                if (manager != None && event.xdestroywindow.window == manager)
                {
                    manager = None;
                    // A tray that ends hands the icon back to the root window, where the server
                    // maps it: it leaves the screen until the next tray takes it in.
                    {
                        ErrorsIgnoredOn errors (connection);
                        x11().xUnmapWindow (connection, window);
                    }
                    // Another tray may have taken the selection meanwhile.
                    watchManager (currentManager());
                }
                break;
            case ConfigureNotify:
                if (event.xconfigure.window == window)
                {
                    // Trays size their icons; a resized window is exposed and drawn anew.
                    width = juce::jmax (1, event.xconfigure.width);
                    height = juce::jmax (1, event.xconfigure.height);
                }
                break;
            case Expose:
                if (event.xexpose.window == window && event.xexpose.count == 0)
                    draw();
                break;
            case ButtonPress:
                if (event.xbutton.window == window && owner.onPress)
                    owner.onPress();
                break;
            case EnterNotify:
            case LeaveNotify:
                if (event.xcrossing.window == window && owner.onHover)
                    owner.onHover (event.type == EnterNotify);
                break;
            default:
                break;
        }
    }

    // Paints the face at the window's size and puts the picture in the window.
    void draw()
    {
        if (connection == nullptr || visual == nullptr || visual->red_mask == 0)
            return;
        face.setSize (width, height);
        juce::Image picture (juce::Image::RGB, width, height, true);
        {
            juce::Graphics g (picture);
            face.paintEntireComponent (g, true);
        }

        auto* image = x11().xCreateImage (connection, visual, (unsigned int) depth, ZPixmap, 0, nullptr,
                                          (unsigned int) width, (unsigned int) height, 32, 0);
        if (image == nullptr)
            return;
        // The library frees the pixels with the image.
        image->data = static_cast<char*> (std::calloc ((size_t) image->bytes_per_line, (size_t) height));
        if (image->data != nullptr)
        {
            const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::readOnly);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                {
                    const auto colour = pixels.getPixelColour (x, y);
                    x11().xPutPixel (image, x, y, channel (colour.getRed(), visual->red_mask)
                                                      | channel (colour.getGreen(), visual->green_mask)
                                                      | channel (colour.getBlue(), visual->blue_mask));
                }
            x11().xPutImage (connection, window, gc, image, 0, 0, 0, 0, (unsigned int) width, (unsigned int) height);
            x11().xFlush (connection);
        }
        x11().xDestroyImage (image);
    }

    // An 8-bit colour value placed in a true-colour visual's mask.
    static unsigned long channel (juce::uint8 value, unsigned long mask)
    {
        int shift = 0, bits = 0;
        while (shift < 64 && ((mask >> shift) & 1) == 0)
            ++shift;
        while (shift + bits < 64 && ((mask >> (shift + bits)) & 1) != 0)
            ++bits;
        const auto scaled = bits >= 8 ? (unsigned long) value << (bits - 8) : (unsigned long) value >> (8 - bits);
        return (scaled << shift) & mask;
    }

    TrayIcon& owner;
    juce::Component& face;
    ::Display* connection = nullptr;
    ::Window root = None, window = None, manager = None;
    ::Visual* visual = nullptr;
    int depth = 0, width = 1, height = 1;
    GC gc = nullptr;
    Atom selection = None, announcement = None, opcode = None;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
};

TrayIcon::TrayIcon (juce::Component& face) : watch (std::make_unique<Watch> (*this, face)) {}
TrayIcon::~TrayIcon() = default;

void* TrayIcon::nativeWindow() const { return watch->window != None ? watch->nativeWindow() : nullptr; }

void TrayIcon::repaint()
{
    if (watch->connection != nullptr)
        watch->draw();
}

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
    // The toolkit takes a menu away at once while the program is not in front, which on this
    // desktop means while none of its windows holds the keyboard focus; the icon's window is none
    // of the toolkit's. So the menu takes the focus, as the item's menu is in front on the Mac, and
    // the keys reach it.
    if (auto* shown = juce::Component::getCurrentlyModalComponent())
        if (auto* peer = shown->getPeer())
            peer->grabFocus();
}
} // namespace qmPlatform
