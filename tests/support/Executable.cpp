/*
 * Puts the program's full path first in the command line and the caller's arguments after it, then
 * runs it under the caller's limit in milliseconds.
 */
#include "Executable.h"
#include "TestPaths.h"

juce::File tonebayExecutable()
{
    return juce::File (qmTestPaths::binaryDir).getChildFile ("quillmarkMusic Tonebay");
}

qmPlatform::ProcessResult runTonebay (const juce::StringArray& arguments, int timeoutMs)
{
    juce::StringArray commandLine { tonebayExecutable().getFullPathName() };
    commandLine.addArray (arguments);
    qmPlatform::ProcessOptions options;
    options.timeoutMs = timeoutMs;
    options.mergeErrorOutput = false;
    return qmPlatform::runProcess (commandLine, options);
}
