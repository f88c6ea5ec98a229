#pragma once

namespace qmPlatform
{
/** True when the X display that DISPLAY names can be opened: it is opened and closed again.
    False when DISPLAY is unset or empty, or when the X library is not installed. Call it before
    the toolkit builds its first window, whose constructor cannot cope without a display.
    Message thread. */
bool displayAvailable();
} // namespace qmPlatform
