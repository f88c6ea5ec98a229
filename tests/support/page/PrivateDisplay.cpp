#include "PrivateDisplay.h"

#include <platform/UniqueFd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// The server normally answers within a fraction of a second; a loaded machine takes longer.
constexpr int startLimitMs = 60000;

/** Starts a program with its standard streams on /dev/null; -1 when it cannot be started. */
pid_t spawnQuietly (const char* const* argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int failed = ::posix_spawn (&child, argv[0], &actions, nullptr, const_cast<char**> (argv), environ);
    posix_spawn_file_actions_destroy (&actions);
    return failed == 0 ? child : -1;
}

/** True once the window manager frames a window that is mapped. It announces itself before it
    handles requests, and a window mapped in between stays unmapped for good: so a new window is
    tried each half second. */
bool windowManagerFrames (const juce::String& display)
{
    ::Display* x = XOpenDisplay (display.toRawUTF8());
    if (x == nullptr)
        return false;
    const auto root = DefaultRootWindow (x);
    bool framed = false;
    for (int waited = 0; waited < startLimitMs && ! framed;)
    {
        const auto window = XCreateSimpleWindow (x, root, 0, 0, 10, 10, 0, 0, 0);
        XMapWindow (x, window);
        XSync (x, False);
        for (int tried = 0; tried < 500 && ! framed; tried += 20, waited += 20)
        {
            ::Window top = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (XQueryTree (x, window, &top, &parent, &children, &count) != 0)
            {
                framed = parent != root;
                if (children != nullptr)
                    XFree (children);
            }
            if (! framed)
                ::usleep (20 * 1000);
        }
        XDestroyWindow (x, window);
        XSync (x, False);
    }
    XCloseDisplay (x);
    return framed;
}

/** True once a window manager has announced itself on the display's root window. */
bool windowManagerRunning (const juce::String& display)
{
    ::Display* x = XOpenDisplay (display.toRawUTF8());
    if (x == nullptr)
        return false;
    const Atom check = XInternAtom (x, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool announced = XGetWindowProperty (x, DefaultRootWindow (x), check, 0, 1, False, XA_WINDOW, &type,
                                               &format, &count, &after, &data) == Success
                           && type == XA_WINDOW && count == 1;
    if (data != nullptr)
        XFree (data);
    XCloseDisplay (x);
    return announced;
}
} // namespace

PrivateDisplay::~PrivateDisplay()
{
    if (windowManager > 0)
    {
        ::kill (windowManager, SIGTERM);
        ::waitpid (windowManager, nullptr, 0);
    }
    if (pid > 0)
    {
        ::kill (pid, SIGTERM);
        ::waitpid (pid, nullptr, 0);
    }
}

bool PrivateDisplay::start()
{
    // The server picks a free display itself and writes its number to the pipe once it listens.
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
        return false;
    qmPlatform::UniqueFd readEnd (fds[0]), writeEnd (fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, writeEnd.get(), 3);

    // -noreset: by default the server resets whenever its last client leaves, and refuses the
    // clients that connect meanwhile; a probe that connects and leaves while the window manager
    // or the tray starts would then make them fail.
    const char* argv[] = { "/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                           "-noreset", nullptr };
    const int failed = ::posix_spawn (&pid, argv[0], &actions, nullptr, const_cast<char**> (argv), environ);
    posix_spawn_file_actions_destroy (&actions);
    writeEnd.reset();
    if (failed != 0)
    {
        pid = -1;
        return false;
    }

    std::string number;
    pollfd p { readEnd.get(), POLLIN, 0 };
    while (number.find ('\n') == std::string::npos && ::poll (&p, 1, startLimitMs) > 0)
    {
        char buffer[16];
        const auto n = ::read (readEnd.get(), buffer, sizeof (buffer));
        if (n <= 0)
            break;
        number.append (buffer, (size_t) n);
    }
    const auto text = juce::String (number).trim();
    if (text.isEmpty() || ! text.containsOnly ("0123456789"))
        return false;

    display = ":" + text;
    ::setenv ("DISPLAY", display.toRawUTF8(), 1);
    return true;
}

bool PrivateDisplay::startWindowManager()
{
    if (display.isEmpty() || windowManager > 0)
        return false;
    // Its own session manager and a configuration of its own are not needed; defaults suffice.
    const char* argv[] = { "/usr/bin/openbox", "--sm-disable", nullptr };
    windowManager = spawnQuietly (argv);
    if (windowManager <= 0)
        return false;
    for (int waited = 0; waited < startLimitMs; waited += 20)
    {
        if (windowManagerRunning (display))
            return windowManagerFrames (display);
        if (::waitpid (windowManager, nullptr, WNOHANG) == windowManager)
        {
            windowManager = -1;
            return false;
        }
        ::usleep (20 * 1000);
    }
    return false;
}
