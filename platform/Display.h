#pragma once

namespace qmPlatform
{
/** True when the X display that DISPLAY names can be opened: it is opened and closed again.
    False when DISPLAY is unset or empty, or when the X library is not installed. Call it before
    the toolkit builds its first window, whose constructor cannot cope without a display.
    Message thread. */
bool displayAvailable();

/** Makes an unset or empty DISPLAY name no display for the toolkit too: left so, the toolkit
    opens ":0" at start-up, even in a command-line mode, and a server there that ends during the
    run ends the program with an X error after its result. Call once at start, before the toolkit
    starts. */
void keepUnsetDisplayUnopened();
} // namespace qmPlatform
