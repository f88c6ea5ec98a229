#pragma once

#include <platform/ProcessRunner.h>

#include <juce_core/juce_core.h>

/** Runs the application's executable with arguments, standard error kept apart from output. */
qmPlatform::ProcessResult runTonebay (const juce::StringArray& arguments, int timeoutMs = 120000);

/** The application's executable. */
juce::File tonebayExecutable();
