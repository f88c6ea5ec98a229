/*
 * Queries and manipulates an X server through an Xlib connection of its own, opened in the
 * constructor and closed with the probe. Windows are passed around as plain ids, with 0 for none,
 * and the methods answer empty or false when there is no connection. findWindow() walks the window
 * tree and filters it with property() and viewable(). startTray() and stopTray() run a child
 * process, remembered in trayPid, and poll the server to learn when it is ready or gone.
 */
#include "ScreenProbe.h"

#include "PrivateDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

struct ScreenProbe::Connection
{
    ::Display* display = nullptr;
    // Closing the connection also ends a grab left by holdServer().
    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
};

namespace
{
// Xlib's default handler ends the process on an error. With this one, a failed request shows only
// in the status or the untouched outputs of the call that made it.
int ignoreErrors (::Display*, XErrorEvent*) { return 0; }
} // namespace

// The error handler is process-wide, so making a probe replaces whatever handler was installed
// before.
ScreenProbe::ScreenProbe (const PrivateDisplay& display)
    : connection (std::make_unique<Connection>()), displayName (display.name())
{
    // Windows may go while they are looked at; that is no reason to end the test.
    XSetErrorHandler (ignoreErrors);
    connection->display = XOpenDisplay (displayName.toRawUTF8());
}

ScreenProbe::~ScreenProbe()
{
    // The check matters beyond skipping work: kill() with -1, the value for no tray, would signal
    // every process it may reach.
    if (trayPid > 0)
    {
        ::kill (trayPid, SIGTERM);
        ::waitpid (trayPid, nullptr, 0);
    }
}

bool ScreenProbe::trayRuns() const
{
    auto* d = connection->display;
    // False creates the atom when no client has named it yet, so the owner query gets a valid atom
    // even before a tray has ever run.
    return d != nullptr && XGetSelectionOwner (d, XInternAtom (d, "_NET_SYSTEM_TRAY_S0", False)) != None;
}

bool ScreenProbe::startTray()
{
    if (connection->display == nullptr)
        return false;

    const std::vector<std::string> arguments { "/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype",
                                               "request", "--height", "36", "--tint", "0xdde6ee", "--transparent",
                                               "true", "--alpha", "0" };
    // execve needs null-terminated arrays of pointers. They point into the strings above, which
    // must stay unchanged until the fork; building them here keeps allocation out of the child.
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    std::vector<std::string> environment;
    // An inherited DISPLAY is left out, because with two entries the tray could read the wrong
    // one.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string (*e).rfind ("DISPLAY=", 0) != 0)
            environment.emplace_back (*e);
    environment.push_back ("DISPLAY=" + displayName.toStdString());
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    // Forked rather than spawned, so that the tray ends with the test's process even when that
    // dies without cleaning up. Only async-signal-safe calls between fork and exec.
    const pid_t parent = ::getpid();
    trayPid = ::fork();
    if (trayPid == 0)
    {
        ::prctl (PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before the death signal was set, in which case that signal
        // would not come.
        if (::getppid() != parent)
            ::_exit (127);
        const int in = ::open ("/dev/null", O_RDONLY), out = ::open ("/dev/null", O_WRONLY);
        ::dup2 (in, 0);
        ::dup2 (out, 1);
        ::dup2 (out, 2);
        ::execve (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }

    // The tray owns its selection a moment before its panel is shown.
    for (int i = 0; i < 2000 && trayPid > 0 && ! (trayRuns() && findWindow ("panel") != 0); ++i)
        juce::Thread::sleep (10);
    // The loop gives up after 2000 rounds of 10 ms, about 20 s, so the state is asked once more.
    // After a failure trayPid stays set when the fork worked, and stopTray() or the destructor
    // still reaps the child.
    return trayRuns() && findWindow ("panel") != 0;
}

bool ScreenProbe::stopTray()
{
    if (trayPid <= 0)
        return false;
    ::kill (trayPid, SIGTERM);
    ::waitpid (trayPid, nullptr, 0);
    // Once reaped, the pid may be given to another process, which the destructor must not signal.
    trayPid = -1;
    // The server lets go of a client's selections once its connection has closed.
    for (int i = 0; i < 2000 && trayRuns(); ++i)
        juce::Thread::sleep (10);
    return ! trayRuns();
}

unsigned long ScreenProbe::findWindow (const juce::String& windowName) const
{
    auto* d = connection->display;
    if (d == nullptr)
        return 0;
    // Level by level from the root, so that a top-level window comes before anything inside
    // another: a window manager's frames and the tray's panel hold their windows one level down
    // or more.
    std::vector<::Window> level { DefaultRootWindow (d) };
    // Each round looks at the children of one level, so windows up to six levels below the root
    // are found.
    for (int depth = 0; depth < 6 && ! level.empty(); ++depth)
    {
        std::vector<::Window> next;
        for (const auto window : level)
        {
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            // A window that went meanwhile is skipped, and the search goes on with its siblings.
            if (XQueryTree (d, window, &root, &parent, &children, &count) == 0)
                continue;
            next.insert (next.end(), children, children + count);
            if (children != nullptr)
                XFree (children);
        }
        // The whole level is checked before going deeper. A window of the right name that is not
        // viewable is passed over, so a later or deeper one can still match.
        for (const auto window : next)
            if (property (window, "WM_NAME") == windowName && viewable (window))
                return window;
        level = std::move (next);
    }
    return 0;
}

bool ScreenProbe::hasFocus (unsigned long window) const
{
    auto* d = connection->display;
    if (d == nullptr || window == 0)
        return false;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus (d, &focus, &revert);
    // Climbs from the focused window towards the root, whose parent is None. If the focus is two
    // levels inside the window, the third round matches. PointerRoot is a mode and not a window,
    // so it ends the climb too.
    for (int depth = 0; depth < 8 && focus != None && focus != PointerRoot; ++depth)
    {
        if (focus == window)
            return true;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (XQueryTree (d, focus, &root, &parent, &children, &count) == 0)
            return false;
        if (children != nullptr)
            XFree (children);
        focus = parent;
    }
    return false;
}

bool ScreenProbe::requestClose (unsigned long window) const
{
    auto* d = connection->display;
    if (d == nullptr || window == 0)
        return false;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (d, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    // A true result means only that the event was sent; the receiver decides whether it closes.
    const bool sent = XSendEvent (d, window, False, NoEventMask, &event) != 0;
    // No reply is awaited here, so without the flush the request could stay in Xlib's buffer.
    XFlush (d);
    return sent;
}

juce::Rectangle<int> ScreenProbe::bounds (unsigned long window) const
{
    auto* d = connection->display;
    XWindowAttributes a {};
    if (d == nullptr || window == 0 || XGetWindowAttributes (d, window, &a) == 0)
        return {};
    int x = 0, y = 0;
    ::Window child = 0;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame. Translating the window's own origin gives screen coordinates: at (4, 24) inside a
    // borderless frame at (100, 50) it is (104, 74).
    XTranslateCoordinates (d, window, DefaultRootWindow (d), 0, 0, &x, &y, &child);
    return { x, y, a.width, a.height };
}

bool ScreenProbe::viewable (unsigned long window) const
{
    XWindowAttributes a {};
    // IsViewable also requires every ancestor to be mapped, so a mapped window inside a hidden one
    // gives false.
    return connection->display != nullptr && window != 0
           && XGetWindowAttributes (connection->display, window, &a) != 0 && a.map_state == IsViewable;
}

juce::String ScreenProbe::property (unsigned long window, const char* propertyName) const
{
    auto* d = connection->display;
    if (d == nullptr || window == 0)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    juce::String text;
    // The length counts 32-bit units, so at most 16384 bytes are read and longer text is cut.
    if (XGetWindowProperty (d, window, XInternAtom (d, propertyName, False), 0, 4096, False, AnyPropertyType, &type,
                            &format, &items, &remaining, &data) == Success && data != nullptr)
    {
        if (format == 8)
            text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) items);
        XFree (data);
    }
    return text;
}

bool ScreenProbe::hasProperty (unsigned long window, const char* propertyName) const
{
    auto* d = connection->display;
    if (d == nullptr || window == 0)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    // Asking for zero length fetches no content but still reports the type, so an empty property
    // counts as present; a missing one leaves the type at None.
    const bool has = XGetWindowProperty (d, window, XInternAtom (d, propertyName, False), 0, 0, False, AnyPropertyType,
                                         &type, &format, &items, &remaining, &data) == Success && type != None;
    if (data != nullptr)
        XFree (data);
    return has;
}

juce::Colour ScreenProbe::pixel (int x, int y) const
{
    auto* d = connection->display;
    if (d == nullptr)
        return {};
    auto* image = XGetImage (d, DefaultRootWindow (d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    // The pixel value is taken as 0xRRGGBB and made opaque: 0xdde6ee becomes 0xffdde6ee.
    const juce::Colour colour ((juce::uint32) (XGetPixel (image, 0, 0) | 0xff000000u));
    XDestroyImage (image);
    return colour;
}

bool ScreenProbe::holdServer()
{
    auto* d = connection->display;
    if (d == nullptr)
        return false;
    XGrabServer (d);
    // Waits for the server to process the grab, so that it is in force when this returns.
    XSync (d, False);
    return true;
}

void ScreenProbe::releaseServer()
{
    if (auto* d = connection->display)
    {
        XUngrabServer (d);
        XSync (d, False);
    }
}
