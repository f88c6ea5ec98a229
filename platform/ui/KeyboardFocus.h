#pragma once

namespace qmPlatform
{
/** True when no window of the desktop holds the keyboard focus: the X server's input focus is
    none, the pointer's root or the root window, as it is once the focused window has closed on
    a desktop without a window manager. False without a display. Message thread. */
bool keyboardFocusIsNowhere();
} // namespace qmPlatform
