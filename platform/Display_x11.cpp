#include "Display.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace qmPlatform
{
bool displayAvailable()
{
    const auto name = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
    if (name.isEmpty())
        return false;

    // Loaded at run time, as the toolkit loads it, so that the headless modes also run where no
    // X library is installed. It stays loaded: the toolkit's window needs it next.
    static juce::DynamicLibrary x11;
    if (x11.getNativeHandle() == nullptr && ! x11.open ("libX11.so.6"))
        return false;

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    const auto openDisplay = reinterpret_cast<OpenDisplay> (x11.getFunction ("XOpenDisplay"));
    const auto closeDisplay = reinterpret_cast<CloseDisplay> (x11.getFunction ("XCloseDisplay"));
    if (openDisplay == nullptr || closeDisplay == nullptr)
        return false;

    auto* display = openDisplay (name.toRawUTF8());
    if (display == nullptr)
        return false;
    closeDisplay (display);
    return true;
}

void keepUnsetDisplayUnopened()
{
    // A name without a display number: the X library refuses it before it connects anywhere.
    const char* const name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == '\0')
        ::setenv ("DISPLAY", "none", 1);
}
} // namespace qmPlatform
