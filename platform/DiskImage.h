#pragma once

#include <juce_core/juce_core.h>

#include <istream>

namespace qmPlatform
{
/** Attaches a read-only disk image (a squashfs image) at `mountPoint`, an existing empty folder:
    runs "/usr/bin/squashfuse" "-o" "ro,nodev,nosuid" image mount-point, whose file-system
    process stays behind in a session of its own and serves the mount until it is detached.
    Writing into the mount fails; programs on it may be run.

    True when the tool succeeded: the image's files are then readable under the mount point.
    `output` receives everything the tool printed on both streams (the caller quotes it on
    failure), "Could not start verification" when the tool could not be started, or
    "Verification timed out" when it was killed after 120 s, as for every tool the installer
    runs. Blocks; any thread. */
bool attachDiskImage (const juce::File& image, const juce::File& mountPoint, juce::String& output);

/** Detaches the image mounted at `mountPoint`: runs "/usr/bin/fusermount3" "-u" mount-point.
    False while a program still runs from the image or holds one of its files open: the image
    then stays mounted and usable, and may be detached later. `output` as for attaching. The
    mount-point folder itself stays. Blocks; any thread. */
bool detachDiskImage (const juce::File& mountPoint, juce::String& output);

/** The mount points strictly inside `folder` (compared by path text) at which this user attached
    a disk image with attachDiskImage(): squashfuse mounts ("fuse.squashfuse") whose user is this
    process's user, read from /proc/self/mountinfo (at most its first 100,000 lines). Mounts of
    any other kind, of another user or outside the folder are never named. Empty when the table
    cannot be read. Any thread. */
juce::Array<juce::File> attachedDiskImagesIn (const juce::File& folder);

/** What attachedDiskImagesIn() names, read from `table` (text in the format of
    /proc/self/mountinfo, at most its first 100,000 lines) for the user `user`. Any thread. */
juce::Array<juce::File> diskImagesInMountTable (std::istream& table, const juce::File& folder, unsigned int user);
} // namespace qmPlatform
