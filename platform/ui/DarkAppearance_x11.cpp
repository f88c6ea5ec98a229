#include "DarkAppearance.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>

namespace qmPlatform
{
namespace
{
struct DisplayCloser
{
    void operator() (Display* d) const { XCloseDisplay (d); }
};

int ignoreErrors (Display*, XErrorEvent*) { return 0; }

// A connection of our own: window ids are the same on every connection to the server.
Display* display()
{
    static std::unique_ptr<Display, DisplayCloser> connection (XOpenDisplay (nullptr));
    return connection.get();
}
} // namespace

void setDarkWindowAppearance (void* nativeWindow)
{
    auto* d = display();
    if (nativeWindow == nullptr || d == nullptr)
        return;

    const auto window = (Window) reinterpret_cast<uintptr_t> (nativeWindow);
    const Atom variant = XInternAtom (d, "_GTK_THEME_VARIANT", False);
    const Atom utf8 = XInternAtom (d, "UTF8_STRING", False);
    static const unsigned char dark[] = "dark";

    // A window that has gone meanwhile is no reason to end the program, which is what the
    // library's own error handler would do.
    auto* previous = XSetErrorHandler (ignoreErrors);
    XChangeProperty (d, window, variant, utf8, 8, PropModeReplace, dark, 4);
    XSync (d, False);
    XSetErrorHandler (previous);
}
} // namespace qmPlatform
