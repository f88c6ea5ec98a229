#pragma once

#include <juce_core/juce_core.h>

/** Moves this test process into a mount namespace of its own (through a user namespace of its
    own when it lacks the privilege), with every mount private to it, so that a test can mount a
    small file system (a tmpfs that runs out of room) that nothing else sees. Works only while
    the process has one thread. Empty on success, otherwise why it cannot be done. */
juce::String enterOwnMountNamespace();
