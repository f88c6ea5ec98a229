// The toolkit's own connection to the X server, and the library functions it has loaded.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
// The hook that runs the callback the toolkit registered for a descriptor of its message loop.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "DisplayEvents.h"

// The event as it comes off the wire, which the library's converters take.
#include <X11/Xproto.h>

#include <array>
#include <atomic>
#include <dlfcn.h>

namespace qmPlatform
{
namespace
{
using WireToEvent = Bool (*) (::Display*, XEvent*, xEvent*);
using SetWireToEvent = WireToEvent (*) (::Display*, int, WireToEvent);

// The library's own converters of the core events, which do the work; ours only takes notice.
std::array<WireToEvent, LASTEvent> converters {};
// One dispatch asked for at a time, however many events are read before it runs.
std::atomic<bool> dispatchAsked { false };

// Runs inside the X library, with the display locked, on whichever thread made the call.
Bool convertAndNotice (::Display* display, XEvent* event, xEvent* wire)
{
    const auto converter = converters[(size_t) (wire->u.u.type & 0x7f)];
    const Bool kept = converter != nullptr ? converter (display, event, wire) : False;
    if (kept && ! dispatchAsked.exchange (true))
        if (! juce::MessageManager::callAsync ([] { dispatchAsked = false; dispatchQueuedDisplayEvents(); }))
            dispatchAsked = false;
    return kept;
}
} // namespace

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

void handleEventsReadByAnyCall()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return;

    // The library the toolkit loaded, found by the name it was loaded by; nothing new is loaded.
    auto* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (library == nullptr)
        return;
    const auto setConverter = reinterpret_cast<SetWireToEvent> (dlsym (library, "XESetWireToEvent"));
    dlclose (library);
    if (setConverter == nullptr)
        return;

    const juce::XWindowSystemUtilities::ScopedXLock lock;
    // A dispatch asked of an earlier message loop that ended before it ran.
    dispatchAsked = false;
    // The core events, from KeyPress (2; the toolkit's headers take the name away) on.
    for (int type = 2; type < GenericEvent; ++type)
    {
        const auto previous = setConverter (display, type, convertAndNotice);
        if (previous != convertAndNotice)
            converters[(size_t) type] = previous;
    }
}
} // namespace qmPlatform
