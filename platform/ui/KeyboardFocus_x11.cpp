#include "KeyboardFocus.h"
#include "DisplayEvents.h"

// The toolkit's own connection to the X server, and the library functions it has loaded.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace qmPlatform
{
bool keyboardFocusIsNowhere()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return false;

    bool nowhere = false;
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        auto* x = juce::X11Symbols::getInstance();
        ::Window focus = None;
        int revertTo = 0;
        x->xGetInputFocus (display, &focus, &revertTo);
        nowhere = focus == None || focus == PointerRoot || focus == x->xDefaultRootWindow (display);
    }
    // The answer may have brought events waiting on the connection along.
    dispatchQueuedDisplayEventsSoon();
    return nowhere;
}
} // namespace qmPlatform
