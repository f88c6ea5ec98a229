#pragma once

#include <juce_core/juce_core.h>

namespace qmTonebayTheme
{
/** Labels the menu-bar item's native window (`juce::SystemTrayIconComponent::getNativeHandle`):
    its window name, which trays and screen readers show. A null item does nothing. Message thread. */
void labelLauncher (void* nativeItem, const juce::String& text);

/** True when the menu-bar item is placed and visible: a tray runs and has docked the item's window
    with a width above 0, within a short wait. False at once without a tray, and for a null item.
    Message thread. */
bool launcherReady (void* nativeItem);
} // namespace qmTonebayTheme
