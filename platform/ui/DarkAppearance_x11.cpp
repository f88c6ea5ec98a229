#include "DarkAppearance.h"
#include "DisplayEvents.h"

// The toolkit's own connection to the X server, and the library functions it has loaded.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace qmPlatform
{
void setDarkWindowAppearance (void* nativeWindow)
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (nativeWindow == nullptr || display == nullptr)
        return;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x = juce::X11Symbols::getInstance();
    const auto window = (::Window) reinterpret_cast<uintptr_t> (nativeWindow);
    const auto variant = x->xInternAtom (display, "_GTK_THEME_VARIANT", False);
    const auto utf8 = x->xInternAtom (display, "UTF8_STRING", False);
    static const unsigned char dark[] = "dark";
    x->xChangeProperty (display, window, variant, utf8, 8, PropModeReplace, dark, 4);
    x->xFlush (display);
    // The flush may have read events waiting on the connection.
    dispatchQueuedDisplayEventsSoon();
}
} // namespace qmPlatform
