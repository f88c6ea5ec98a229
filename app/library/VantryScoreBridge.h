#pragma once

#include <juce_core/juce_core.h>

/** The hand-off of an Audio Unit instrument, and optionally one of its presets, to a running copy
    of the maker's notation app (qmScore) or DAW (qmStudio). It brings that copy to the front and,
    300 ms later, broadcasts a notification on the session bus (qmPlatform::postNotification) named
    for the app, whose user information holds one entry, "request": one line of JSON. One-way: no
    answer is awaited, and nothing tells whether the app acted on it. */
namespace qmVantry
{
/** The request text: {"version": 1, "identifier": <identifier>, "preset": <preset>} on one line,
    "preset" left out when it is empty. Any thread. */
juce::String requestText (const juce::String& identifier, const juce::String& preset);

/** Hands the instrument to qmStudio when `toStudio`, otherwise to qmScore. Needs exactly one
    running copy of the app; activates it and schedules the notification. `message` always
    receives the sentence for the user. True when the notification is scheduled. Message thread. */
bool send (const juce::String& identifier, const juce::String& preset, juce::String& message, bool toStudio);

/** send() to the notation app. Message thread. */
bool sendToScore (const juce::String& identifier, const juce::String& preset, juce::String& message);

/** send() to the DAW. Message thread. */
bool sendToStudio (const juce::String& identifier, const juce::String& preset, juce::String& message);
} // namespace qmVantry
