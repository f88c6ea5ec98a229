#pragma once

#include <juce_core/juce_core.h>

namespace qmPlatform
{
/** Hands an https or mailto address to the desktop's default application (xdg-open), as one
    argument and never through a shell. Returns at once; false when the address has another
    scheme or the opener could not be started. Any thread. */
bool openInDefaultApp (const juce::URL& address);

/** Opens an application bundle as a double-click would: starts its main executable
    ("Contents/MacOS/" + "CFBundleExecutable" of its Info.plist, one file name) with no arguments,
    on its own, never through a shell. An application that runs once per user brings its running
    copy to the front instead. Returns at once; false when the bundle has no such executable file
    or it could not be started. Any thread. */
bool openApplication (const juce::File& bundle);
} // namespace qmPlatform
