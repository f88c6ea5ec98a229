#pragma once

namespace qmPlatform
{
/** Asks the desktop to draw a top-level window dark: the property _GTK_THEME_VARIANT "dark" on
    the X11 window whose id is `nativeWindow` (a component peer's native handle), which window
    managers read for the frame and title bar. A null handle does nothing; setting it again
    changes nothing. Message thread. */
void setDarkWindowAppearance (void* nativeWindow);
} // namespace qmPlatform
