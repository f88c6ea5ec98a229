#include "PrivateKeyring.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

namespace
{
// The bus and the keyring start within a second; the bound only ends a test on a machine where
// they do not.
constexpr int startLimitMs = 60000;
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
    // The keyring keeps its control socket in the runtime folder: a private one, so that it
    // never meets the keyring of the session the tests run in.
    return { { "HOME", home.getFullPathName().toStdString() },
             { "XDG_RUNTIME_DIR", home.getChildFile ("runtime").getFullPathName().toStdString() },
             { "DBUS_SESSION_BUS_ADDRESS", address.toStdString() } };
}

qmPlatform::ProcessOptions PrivateKeyring::options() const
{
    qmPlatform::ProcessOptions o;
    o.environment = environment();
    o.removeFromEnvironment = { "GNOME_KEYRING_CONTROL", "SSH_AUTH_SOCK" };
    o.timeoutMs = startLimitMs;
    return o;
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
    const auto runtime = home.getChildFile ("runtime");
    if (! runtime.createDirectory().wasOk() || ::chmod (runtime.getFullPathName().toRawUTF8(), 0700) != 0)
        return false;

    // The keyring unlocks (and first creates) its login collection with the password it reads.
    const auto keyring = qmPlatform::runProcess (
        { "/bin/sh", "-c", "printf tonebay-tests | exec /usr/bin/gnome-keyring-daemon --unlock --components=secrets" },
        options());
    if (! keyring.succeeded())
        return false;

    // The daemon claims the Secret Service's name on the bus a moment after it starts.
    for (int waited = 0; waited < startLimitMs && keyringPid <= 0; waited += 20)
    {
        const auto owner = qmPlatform::runProcess ({ "/usr/bin/dbus-send", "--session", "--print-reply",
                                                     "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus.GetConnectionUnixProcessID",
                                                     "string:org.freedesktop.secrets" },
                                                   options());
        if (owner.succeeded())
            keyringPid = juce::String (owner.output).fromLastOccurrenceOf ("uint32", false, false).trim().getIntValue();
        else
            juce::Thread::sleep (20);
    }
    return keyringPid > 0;
}

qmPlatform::ProcessResult PrivateKeyring::secretTool (const juce::StringArray& arguments) const
{
    juce::StringArray command { "/usr/bin/secret-tool" };
    command.addArray (arguments);
    auto o = options();
    o.mergeErrorOutput = false;
    return qmPlatform::runProcess (command, o);
}
