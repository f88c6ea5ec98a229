/*
 * Lists /proc/self/task, one folder per thread, and reads each comm file without its final
 * newline.
 */
#include "ThreadNames.h"

juce::StringArray threadNames()
{
    juce::StringArray names;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        names.add (task.getChildFile ("comm").loadFileAsString().trimEnd());
    return names;
}
