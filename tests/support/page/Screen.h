#pragma once

#include <juce_graphics/juce_graphics.h>

class PrivateDisplay;

/** The whole screen of the display (imagemagick's import), saved to `file` as PNG. Web views
    draw in another program's window, which only the screen shows. An invalid image when the
    capture fails. */
juce::Image screenshot (const PrivateDisplay& display, const juce::File& file);

/** The share (0 to 1) of the pixels of `area` whose brightness is at most `maxBrightness`. */
double darkShare (const juce::Image& image, juce::Rectangle<int> area, float maxBrightness = 0.2f);

/** The share (0 to 1) of the pixels of `area` that are the same in both screenshots. */
double sameShare (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area);

/** Moves the pointer to a point of the screen (xdotool), as a user would. */
bool movePointer (const PrivateDisplay& display, juce::Point<int> screenPoint);

/** Clicks the left mouse button at a point of the screen (xdotool), as a user would. */
bool click (const PrivateDisplay& display, juce::Point<int> screenPoint);

/** Clicks the left mouse button twice in quick succession at a point of the screen (xdotool), as
    a user double-clicks. */
bool doubleClick (const PrivateDisplay& display, juce::Point<int> screenPoint);

/** Clicks the right mouse button at a point of the screen (xdotool), as a user would. */
bool rightClick (const PrivateDisplay& display, juce::Point<int> screenPoint);

/** Types `text` on the keyboard (xdotool), into the window that has the display's focus. */
bool typeText (const PrivateDisplay& display, const juce::String& text);

/** Presses the left mouse button at one point of the screen, moves to another in steps and lets
    go there (xdotool), as a user drags. */
bool drag (const PrivateDisplay& display, juce::Point<int> from, juce::Point<int> to);

/** Presses and releases keys in turn (xdotool's key names: "Tab", "Return", "Escape"), sent to
    the window that has the keyboard focus, as a user would. */
bool pressKeys (const PrivateDisplay& display, const juce::StringArray& keys);
