#include "PrivateKeyring.h"

#include <csignal>
#include <cstdlib>

namespace
{
constexpr int startLimitMs = 20000;
} // namespace

PrivateKeyring::~PrivateKeyring()
{
    if (keyringPid > 0)
    {
        ::kill (keyringPid, SIGCONT);
        ::kill (keyringPid, SIGTERM);
    }
    bus.signal (SIGTERM);
    while (bus.isRunning())
        juce::Thread::sleep (10);
}

std::vector<std::pair<std::string, std::string>> PrivateKeyring::environment() const
{
    return { { "HOME", home.getFullPathName().toStdString() },
             { "DBUS_SESSION_BUS_ADDRESS", address.toStdString() } };
}

bool PrivateKeyring::start (const juce::File& homeFolder)
{
    home = homeFolder;
    const auto socket = home.getChildFile ("session-bus");
    address = "unix:path=" + socket.getFullPathName();

    if (! bus.start ({ "/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address }))
        return false;
    for (int waited = 0; ! socket.exists(); waited += 10)
    {
        if (waited > startLimitMs || ! bus.isRunning())
            return false;
        juce::Thread::sleep (10);
    }
    ::setenv ("DBUS_SESSION_BUS_ADDRESS", address.toRawUTF8(), 1);

    // The keyring unlocks (and first creates) its login collection with the password it reads.
    qmPlatform::ProcessOptions options;
    options.environment = environment();
    options.timeoutMs = startLimitMs;
    const auto keyring = qmPlatform::runProcess (
        { "/bin/sh", "-c", "printf tonebay-tests | exec /usr/bin/gnome-keyring-daemon --unlock --components=secrets" },
        options);
    if (! keyring.succeeded())
        return false;

    options.environment = environment();
    const auto owner = qmPlatform::runProcess ({ "/usr/bin/dbus-send", "--session", "--print-reply",
                                                 "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                                 "string:org.freedesktop.secrets" },
                                               options);
    keyringPid = juce::String (owner.output).fromLastOccurrenceOf ("uint32", false, false).trim().getIntValue();
    return owner.succeeded() && keyringPid > 0;
}

qmPlatform::ProcessResult PrivateKeyring::secretTool (const juce::StringArray& arguments) const
{
    juce::StringArray command { "/usr/bin/secret-tool" };
    command.addArray (arguments);
    qmPlatform::ProcessOptions options;
    options.environment = environment();
    options.timeoutMs = startLimitMs;
    options.mergeErrorOutput = false;
    return qmPlatform::runProcess (command, options);
}
