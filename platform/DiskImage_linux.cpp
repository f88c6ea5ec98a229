#include "DiskImage.h"

#include "ProcessRunner.h"

namespace qmPlatform
{
namespace
{
    // The installer's tool limit: a mount or unmount that hangs this long will not finish.
    constexpr int toolLimitMs = 120000;

    bool run (const juce::StringArray& commandLine, juce::String& output)
    {
        ProcessOptions options;
        options.timeoutMs = toolLimitMs;
        const auto result = runProcess (commandLine, options);
        if (! result.started)
            output = "Could not start verification";
        else if (result.timedOut)
            output = "Verification timed out";
        else
            output = juce::String::fromUTF8 (result.output.data(), (int) result.output.size());
        return result.succeeded();
    }
} // namespace

bool attachDiskImage (const juce::File& image, const juce::File& mountPoint, juce::String& output)
{
    // Read-only, and no device files or set-user-ID programs from a downloaded image.
    return run ({ "/usr/bin/squashfuse", "-o", "ro,nodev,nosuid",
                  image.getFullPathName(), mountPoint.getFullPathName() }, output);
}

bool detachDiskImage (const juce::File& mountPoint, juce::String& output)
{
    return run ({ "/usr/bin/fusermount3", "-u", mountPoint.getFullPathName() }, output);
}
} // namespace qmPlatform
