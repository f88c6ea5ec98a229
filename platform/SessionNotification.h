#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace qmPlatform
{
/** Notifications to other applications of this user travel on the D-Bus session bus as one
    broadcast signal: member `notificationSignal` of interface `notificationInterface`, sent from
    the object `notificationPath`, with the arguments (s name, a{ss} user information). A receiver
    picks its notifications with a match rule on the first argument, e.g.
    type='signal',interface='music.quillmark.Notifications',member='Posted',arg0='<name>'. */
inline constexpr const char* notificationPath = "/music/quillmark/Notifications";
inline constexpr const char* notificationInterface = "music.quillmark.Notifications";
inline constexpr const char* notificationSignal = "Posted";

/** One entry of a notification's user information. */
using NotificationEntry = std::pair<juce::String, juce::String>;

/** Whether `text` can travel in a notification: valid UTF-8 (D-Bus refuses anything else, such
    as an encoded lone surrogate). Any thread. */
bool isNotificationText (const juce::String& text);

/** Broadcasts one notification on the session bus named by the environment, over a connection of
    its own that is closed again, and returns once the bus has been handed the signal, or after at
    most about `timeoutMs` when the bus does not answer. Nobody answers and nothing tells whether
    anyone listened. False, with one sentence in `error`, when a text is not valid UTF-8 or the bus
    cannot be reached in time. Any thread. */
bool postNotification (const juce::String& name, const std::vector<NotificationEntry>& userInfo,
                       juce::String& error, int timeoutMs);
} // namespace qmPlatform
