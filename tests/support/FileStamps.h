#pragma once

#include <juce_core/juce_core.h>

/** What a digest memory keyed on a file's stat sees, for tests of what reads a file again. */
namespace qmTestStamps
{
/** Waits (at most a second) until the file's change time lies before the clock the file system
    stamps with: a digest is remembered only for such a file. Fails the test when it never does. */
void waitUntilStampedInThePast (const juce::File& file);

/** Overwrites the file's bytes in place with as many others (each byte inverted), then sets its
    access and modification times back to what they were: device, inode, size and modification
    time stay, only the change time tells. Fails the test when
    that is not possible. */
void changeKeepingSizeAndTimes (const juce::File& file);

/** The bytes the calling thread has read from files and pipes so far ("rchar" in
    /proc/thread-self/io): the reads of other threads and of child processes (a process's count
    takes in those of the children it waited for) do not count. A file digest reads a file of more
    than 1 MiB on a thread of its own: files whose reads a test counts hold at most 1 MiB. */
juce::int64 bytesRead();
} // namespace qmTestStamps
