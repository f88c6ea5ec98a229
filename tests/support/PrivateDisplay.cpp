/*
 * Runs a virtual X server, and on request a system tray, for one test, and looks at the result
 * through its own Xlib connection. The constructor starts the server, learns its display number
 * through a pipe, connects, and then starts the tray on that display. If the server or connection
 * fails, the name stays empty and the queries return empty values. The queries rely on the error
 * handler set here, since a window may vanish between finding it and asking about it.
 */
#include "PrivateDisplay.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Owns the Xlib connection; the pointer stays null when no server could be reached.
struct PrivateDisplay::Connection
{
    ::Display* display = nullptr;
    ~Connection()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
};

namespace
{
// Starts a program found on PATH with its standard streams on /dev/null, and returns its process
// id, or -1 when the fork fails. A program that cannot be executed shows up only as a child that
// exits with 127. The argument and environment arrays are built before the fork, because
// allocating memory in the child would not be async-signal-safe.
int spawn (const std::vector<std::string>& arguments, const juce::String& display, int displayFd)
{
    std::vector<char*> argv;
    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    std::vector<std::string> environment;
    // The inherited DISPLAY is dropped, so a child cannot end up on the display of the user's
    // session.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string (*e).rfind ("DISPLAY=", 0) != 0)
            environment.emplace_back (*e);
    if (display.isNotEmpty())
        environment.push_back ("DISPLAY=" + display.toStdString());
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    // Forked rather than spawned, so that the server and the tray end with the test's process
    // even when it dies without cleaning up. Only async-signal-safe calls between fork and exec.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::prctl (PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // id reveals that.
        if (::getppid() != parent)
            ::_exit (127);
        const int in = ::open ("/dev/null", O_RDONLY), out = ::open ("/dev/null", O_WRONLY);
        ::dup2 (in, 0);
        ::dup2 (out, 1);
        ::dup2 (out, 2);
        // Descriptor 3 matches the "-displayfd 3" argument of the server.
        if (displayFd >= 0)
            ::dup2 (displayFd, 3);
        ::execvpe (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }
    return pid;
}

// Ends the child and waits for it, so no zombie remains. Resetting the id makes a second call do
// nothing, and keeps a reused id from being signalled.
void stop (int& pid)
{
    if (pid <= 0)
        return;
    ::kill (pid, SIGTERM);
    int status = 0;
    ::waitpid (pid, &status, 0);
    pid = -1;
}

bool trayRuns (::Display* d)
{
    return XGetSelectionOwner (d, XInternAtom (d, "_NET_SYSTEM_TRAY_S0", False)) != None;
}

// Xlib's default handler would end the process on an X error; with this one the failing call just
// reports its failure.
int ignoreErrors (::Display*, XErrorEvent*) { return 0; }
} // namespace

PrivateDisplay::PrivateDisplay (bool withTray) : connection (std::make_unique<Connection>()), trayAsked (withTray)
{
    // The server picks a free display number and writes it to fd 3.
    int fds[2];
    if (::pipe (fds) != 0)
        return;
    // The parent closes its write end right after this, so that the read loop sees end of file if
    // the server exits without writing a number.
    serverPid = spawn ({ "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp" }, {}, fds[1]);
    ::close (fds[1]);
    std::string number;
    char c = 0;
    // Reads up to the newline: "99\n" gives "99", and so the display ":99".
    while (serverPid > 0 && ::read (fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close (fds[0]);
    if (number.empty())
        return;

    const auto display = ":" + juce::String (number);
    connection->display = XOpenDisplay (display.toRawUTF8());
    if (connection->display == nullptr)
        return;
    XSetErrorHandler (ignoreErrors);
    name = display;

    if (withTray)
    {
        trayPid = spawn ({ "trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "36",
                           "--tint", "0xffffff", "--transparent", "true", "--alpha", "0" },
                         name, -1);
        // Waits at most 500 times 10 ms, about five seconds, for the tray to own its selection.
        for (int i = 0; i < 500 && trayPid > 0 && ! trayRuns (connection->display); ++i)
            juce::Thread::sleep (10);
        // The tray owns its selection before its panel is shown; an icon docked in between may
        // get no room.
        for (int i = 0; i < 500 && trayPid > 0 && findWindow ("panel") == 0; ++i)
            juce::Thread::sleep (10);
        // A tray that is not fully up is stopped, so trayPid is positive only for one that was
        // ready.
        if (! trayRuns (connection->display) || findWindow ("panel") == 0)
            stop (trayPid);
    }
}

PrivateDisplay::~PrivateDisplay()
{
    // The server goes last: Xlib treats a lost server as a fatal I/O error, so the tray and this
    // connection must be finished with it first.
    stop (trayPid);
    connection.reset();
    stop (serverPid);
}

void PrivateDisplay::stopTray()
{
    stop (trayPid);
    // The server drops the selection when the tray's connection closes, which can come slightly
    // after the process has ended.
    for (int i = 0; i < 500 && trayRuns (connection->display); ++i)
        juce::Thread::sleep (10);
}

unsigned long PrivateDisplay::findWindow (const juce::String& windowName) const
{
    auto* d = connection->display;
    if (d == nullptr)
        return 0;
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    unsigned long found = 0;
    // Looks only at direct children of the root window. A window that a window manager has put
    // inside a frame is not found by its own name.
    if (XQueryTree (d, DefaultRootWindow (d), &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count && found == 0; ++i)
            if (property (children[i], "WM_NAME") == windowName && viewable (children[i]))
                found = children[i];
        if (children != nullptr)
            XFree (children);
    }
    return found;
}

juce::Rectangle<int> PrivateDisplay::bounds (unsigned long window) const
{
    auto* d = connection->display;
    XWindowAttributes a {};
    if (d == nullptr || window == 0 || XGetWindowAttributes (d, window, &a) == 0)
        return {};
    int x = 0, y = 0;
    ::Window child = 0;
    // The attributes give a position relative to the parent, so the window's origin is translated
    // to the root: a window at 0,0 in a parent at 100,50 yields 100,50.
    XTranslateCoordinates (d, window, DefaultRootWindow (d), 0, 0, &x, &y, &child);
    return { x, y, a.width, a.height };
}

bool PrivateDisplay::viewable (unsigned long window) const
{
    XWindowAttributes a {};
    return connection->display != nullptr && window != 0 && XGetWindowAttributes (connection->display, window, &a) != 0
           && a.map_state == IsViewable;
}

juce::String PrivateDisplay::property (unsigned long window, const char* propertyName) const
{
    auto* d = connection->display;
    if (d == nullptr || window == 0)
        return {};
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    juce::String text;
    // The length counts 32-bit units, so up to 16 KiB of text is read.
    if (XGetWindowProperty (d, window, XInternAtom (d, propertyName, False), 0, 4096, False, AnyPropertyType, &type,
                            &format, &items, &remaining, &data) == Success && data != nullptr)
    {
        // Format 8 means bytes; properties of 16-bit or 32-bit items, such as atoms, give an empty
        // string.
        if (format == 8)
            text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) items);
        XFree (data);
    }
    return text;
}

bool PrivateDisplay::hasProperty (unsigned long window, const char* propertyName) const
{
    auto* d = connection->display;
    if (d == nullptr || window == 0)
        return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    // Asks for zero bytes of the value, since the type alone answers: it is None when the window
    // lacks the property.
    const bool has = XGetWindowProperty (d, window, XInternAtom (d, propertyName, False), 0, 0, False, AnyPropertyType,
                                         &type, &format, &items, &remaining, &data) == Success && type != None;
    if (data != nullptr)
        XFree (data);
    return has;
}

juce::Colour PrivateDisplay::pixel (int x, int y) const
{
    auto* d = connection->display;
    if (d == nullptr)
        return {};
    // A point outside the screen makes the request fail, and the result is then the default
    // transparent colour.
    auto* image = XGetImage (d, DefaultRootWindow (d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};
    // The 24-bit screen supplies no alpha, so it is set to opaque: 0x00ff8000 becomes 0xffff8000.
    const juce::Colour colour ((juce::uint32) (XGetPixel (image, 0, 0) | 0xff000000u));
    XDestroyImage (image);
    return colour;
}

juce::Image PrivateDisplay::screenshot() const
{
    auto* d = connection->display;
    if (d == nullptr)
        return {};
    const int w = DisplayWidth (d, DefaultScreen (d)), h = DisplayHeight (d, DefaultScreen (d));
    auto* x = XGetImage (d, DefaultRootWindow (d), 0, 0, (unsigned) w, (unsigned) h, AllPlanes, ZPixmap);
    if (x == nullptr)
        return {};
    juce::Image image (juce::Image::RGB, w, h, false);
    juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
    for (int row = 0; row < h; ++row)
        for (int column = 0; column < w; ++column)
            pixels.setPixelColour (column, row, juce::Colour ((juce::uint32) (XGetPixel (x, column, row) | 0xff000000u)));
    XDestroyImage (x);
    return image;
}

void ignoreXErrors()
{
    XSetErrorHandler (ignoreErrors);
}

void savePicture (const juce::Image& image, const juce::File& file)
{
    ASSERT_TRUE (image.isValid());
    // juce::FileOutputStream appends to an existing file, so an old picture has to go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}
