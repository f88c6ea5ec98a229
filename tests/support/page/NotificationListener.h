#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

/** Starts qm-bus-listener on a session bus of its own for the notifications named `name` (its
    ready file goes into `folder`); once it listens, points this process at that bus, runs `send`
    and pumps the message loop until the listener has ended. Returns what the listener printed: the
    name, the keys of the user information and the request, one line each. Message thread. */
std::string receiveNotification (const juce::File& folder, const juce::String& name, const std::function<void()>& send);
