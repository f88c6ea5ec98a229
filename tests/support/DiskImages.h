#pragma once

#include <juce_core/juce_core.h>

/** Why read-only disk images cannot be made and mounted on this machine ("/dev/fuse",
    "squashfuse", "fusermount3" or "mksquashfs" missing), or empty when they can. Tests that
    need images skip with this text. */
juce::String diskImageSupportMissing();

/** Packs the contents of `folder` into the squashfs image `image` (file modes kept); fails the
    test when mksquashfs does not succeed. */
void makeDiskImage (const juce::File& folder, const juce::File& image);

/** Writes a small app bundle whose executable is a shell script: "Contents/Info.plist" (XML,
    with CFBundleIdentifier, CFBundleExecutable and CFBundleShortVersionString "1.0.0") and
    "Contents/MacOS/<executable>" holding `script` with mode 0755 (0644 when `runnable` is
    false). The script runs with /bin/sh. */
void writeScriptApp (const juce::File& app, const juce::String& identifier, const juce::String& executable,
                     const juce::String& script, bool runnable = true);

/** The XML Info.plist text of a bundle with the given identifier and executable. */
juce::String infoPlistText (const juce::String& identifier, const juce::String& executable);

/** Detaches whatever is still mounted at `mountPoint` (lazily, output ignored), so that a
    failed test leaves no mount behind. */
void forceDetach (const juce::File& mountPoint);
