#pragma once

#include "ScopedReplacement.h"

#include <juce_core/juce_core.h>

namespace qmPlatform
{
/** Hands addresses and apps to the system. Every address or app the program opens outside itself
    goes through the one opener in use (see opener()), never through a shell: tests put a recorder
    in its place. */
class Opener
{
public:
    virtual ~Opener() = default;

    /** Opens an "https:" address in the default browser, or a "mailto:" address in the mail app.
        False when the address has another scheme or no handler could be started. */
    virtual bool openAddress (const juce::String& address) = 0;

    /** Starts an app bundle ("Name.app": the executable that Contents/Info.plist names in
        Contents/MacOS) with no arguments, on its own. False when the bundle has no such
        executable or it could not be started. */
    virtual bool openApplication (const juce::File& bundle) = 0;
};

/** The desktop's own handlers (GIO) for addresses, an argument vector for apps. */
Opener& systemOpener();

/** The opener in use: the system's, unless a replacement is in place. Message thread. */
Opener& opener();

/** Puts another opener in place of the system's while it exists (tests). */
using ScopedOpenerReplacement = ScopedReplacement<Opener>;

/** opener().openAddress (address). */
bool openAddress (const juce::String& address);

/** opener().openApplication (bundle). */
bool openApplication (const juce::File& bundle);
} // namespace qmPlatform
