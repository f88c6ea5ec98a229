#pragma once

#include <platform/ProcessRunner.h>

#include <juce_core/juce_core.h>

/** A session bus and an unlocked keyring of one test's own: a private dbus-daemon, and a
    gnome-keyring-daemon with only its secrets component, keeping its files in `home`. Points
    this process's DBUS_SESSION_BUS_ADDRESS at that bus, so tests never share a keyring item. */
class PrivateKeyring
{
public:
    PrivateKeyring() = default;
    ~PrivateKeyring();

    /** Starts both daemons. False when either does not come up. */
    bool start (const juce::File& home);

    /** The keyring daemon's process, or -1. */
    int keyringProcess() const { return keyringPid; }

    /** Runs secret-tool against this keyring (for checks from outside the program). */
    qmPlatform::ProcessResult secretTool (const juce::StringArray& arguments) const;

private:
    std::vector<std::pair<std::string, std::string>> environment() const;
    qmPlatform::ProcessOptions options() const;

    qmPlatform::LaunchedProcess bus;
    juce::File home;
    juce::String address;
    int keyringPid = -1;

    JUCE_DECLARE_NON_COPYABLE (PrivateKeyring)
};
