// The toolkit's own connection to the X server, and the library functions it has loaded.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
// The hook that runs the callback the toolkit registered for a descriptor of its message loop.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "DisplayEvents.h"

namespace qmPlatform
{
void dispatchQueuedDisplayEvents()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return;

    int connection = -1;
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        auto* x = juce::X11Symbols::getInstance();
        // Reads what has arrived without waiting; the library's queue then holds every event.
        if (x->xPending (display) <= 0)
            return;
        connection = x->xConnectionNumber (display);
    }
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
}

void dispatchQueuedDisplayEventsSoon()
{
    juce::MessageManager::callAsync ([] { dispatchQueuedDisplayEvents(); });
}
} // namespace qmPlatform
