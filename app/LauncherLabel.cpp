#include "LauncherLabel.h"

#include <platform/ui/TrayIcon.h>

namespace qmTonebayTheme
{
void labelLauncher (void* nativeItem, const juce::String& text)
{
    qmPlatform::setTrayIconName (nativeItem, text);
}

bool launcherReady (void* nativeItem)
{
    // A running tray docks a new icon within a few hundred milliseconds.
    return qmPlatform::trayIconDocked (nativeItem, 3000);
}
} // namespace qmTonebayTheme
