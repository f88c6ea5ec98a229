#include "DiskImage.h"

#include "ProcessRunner.h"

namespace qmPlatform
{
bool attachDiskImage (const juce::File& image, const juce::File& mountPoint, juce::String& output)
{
    // Read-only, and no device files or set-user-ID programs from a downloaded image.
    return runTool ({ "/usr/bin/squashfuse", "-o", "ro,nodev,nosuid", image.getFullPathName(), mountPoint.getFullPathName() },
                    output);
}

bool detachDiskImage (const juce::File& mountPoint, juce::String& output)
{
    return runTool ({ "/usr/bin/fusermount3", "-u", mountPoint.getFullPathName() }, output);
}
} // namespace qmPlatform
