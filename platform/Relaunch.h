#pragma once

#include <juce_core/juce_core.h>

namespace qmPlatform
{
/** The executable file of this process as the system knows it (/proc/self/exe), or an empty file
    object when it cannot be read. Read it before the program's own folder may be moved: it
    follows the file, not the path it was started from. Any thread. */
juce::File runningExecutable();

/** Arranges for a program to start once this process has ended, as a relaunch after an update:
    a waiter in a session of its own, holding none of this process's files (so none of its locks),
    waits for this process to end and then executes the command line (absolute path first, never
    through a shell) with this process's environment, standard input, output and error on
    /dev/null and default signal handling. False when the program cannot be executed or the
    waiter could not be started; nothing is left behind then. Blocks only briefly; any thread. */
bool relaunchAfterExit (const juce::StringArray& commandLine);
} // namespace qmPlatform
