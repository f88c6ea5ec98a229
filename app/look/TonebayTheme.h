#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The dark appearance of what the toolkit does not draw itself: the desktop's window frame, the
    area a web view shows beyond a page, and the maker's web pages; and the menu-bar item's label
    and placement, which the toolkit's tray icon does not offer here. */
namespace qmTonebayTheme
{
/** The colour beyond the edges of a web page (#10141b, the window's background). */
inline const juce::Colour underPageColour { 0xff10141b };

/** The user script that every web view of the maker's sites runs at document start. On a page of
    `siteHost` or `webServiceHost` it sets the document's colour scheme to dark and adds exactly
    one style element, id "quillmark-tonebay-dark", with the dark palette (also when it runs before
    the document has a root element, and again when a page returns from the page cache); on any
    other host it does nothing. It removes nothing, sends nothing and has no result. Built once,
    with the hosts' names as they are when first asked for; any thread. */
const juce::String& darkThemeScript();

/** Forces the dark appearance on a native window and everything in it: the desktop draws the
    window's frame dark, and every web view inside gets the dark under-page colour. `nativeHandle`
    is a component peer's native handle; null does nothing, and a second call changes nothing
    further. Message thread. */
void enforceNativeDark (void* nativeHandle);

/** Labels the menu-bar item's native window (`juce::SystemTrayIconComponent::getNativeHandle`):
    its window name, which trays and screen readers show. A null item does nothing. Message thread. */
void labelLauncher (void* nativeItem, const juce::String& text);

/** True when the menu-bar item is placed and visible: a tray runs and has docked the item's window
    with a width above 0, within a short wait. False at once without a tray, and for a null item.
    Message thread. */
bool launcherReady (void* nativeItem);
} // namespace qmTonebayTheme
