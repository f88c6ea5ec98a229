// The toolkit's own connection to the X server. Kept out of the tests' files: the X headers'
// macros clash with the test framework's names.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "ToolkitDisplay.h"

#include <poll.h>

bool waitForDataOnTheToolkitsDisplay (int timeoutMs)
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = system != nullptr ? system->getDisplay() : nullptr;
    if (display == nullptr)
        return false;
    pollfd ready { juce::X11Symbols::getInstance()->xConnectionNumber (display), POLLIN, 0 };
    return ::poll (&ready, 1, timeoutMs) == 1;
}
