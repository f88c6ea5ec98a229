/*
 * Lets tests build squashfs images of small script-based app bundles and clear up the mounts
 * afterwards. A test asks for missing support first, writes a bundle, packs its folder and, at the
 * end, detaches the mount point. The helpers that return nothing check with fatal assertions,
 * which leave only the helper: the calling test runs on unless it looks for the failure.
 */
#include "DiskImages.h"

#include "TempHome.h"

#include <platform/ProcessRunner.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

juce::String diskImageSupportMissing()
{
    if (::access ("/dev/fuse", R_OK | W_OK) != 0)
        return "/dev/fuse is not usable here";
    // The first tool that is missing decides the text, so a machine lacking several names one at a
    // time.
    for (auto* tool : { "/usr/bin/squashfuse", "/usr/bin/fusermount3", "/usr/bin/mksquashfs" })
        if (::access (tool, X_OK) != 0)
            return juce::String (tool) + " is not installed (package squashfuse, fuse3 or squashfs-tools)";
    return {};
}

void makeDiskImage (const juce::File& folder, const juce::File& image)
{
    // Without -noappend, mksquashfs would add to an image that already exists instead of replacing
    // it.
    const auto result = qmPlatform::runProcess ({ "/usr/bin/mksquashfs", folder.getFullPathName(),
                                                  image.getFullPathName(), "-noappend", "-quiet", "-no-progress" });
    ASSERT_TRUE (result.succeeded()) << result.output;
}

juce::String infoPlistText (const juce::String& identifier, const juce::String& executable)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>" + executable + "</string>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>" + identifier + "</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>1.0.0</string>\n"
           "</dict>\n</plist>\n";
}

void writeScriptApp (const juce::File& app, const juce::String& identifier, const juce::String& executable,
                     const juce::String& script, bool runnable)
{
    writeFile (app.getChildFile ("Contents/Info.plist"), infoPlistText (identifier, executable));
    const auto program = app.getChildFile ("Contents/MacOS").getChildFile (executable);
    writeFile (program, "#!/bin/sh\n" + script);
    // The mode is set once the file exists; 0644 leaves a script that can be read but not
    // executed.
    ASSERT_EQ (::chmod (program.getFullPathName().toRawUTF8(), runnable ? 0755 : 0644), 0);
}

void forceDetach (const juce::File& mountPoint)
{
    qmPlatform::runProcess ({ "/usr/bin/fusermount3", "-u", "-z", "-q", mountPoint.getFullPathName() });
}
