// qm-bus-listener: receives one notification of this program on the session bus and prints it.
//
//   qm-bus-listener READY-FILE NAME SECONDS
//
// Subscribes to the notifications named NAME, then writes the session bus's address into
// READY-FILE (run it under dbus-run-session, and the sender learns which bus to use). The first
// notification that arrives is printed on standard output exactly: its name, a line feed, the
// keys of its user information joined by "," and a line feed, then the value of "request" with
// nothing added. Exit code 0; 1 when nothing arrives within SECONDS or something fails.

#include <platform/SessionNotification.h>

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
int exitCode = 1;

void received (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer loop)
{
    if (! g_variant_is_of_type (parameters, G_VARIANT_TYPE ("(sa{ss})")))
    {
        std::fputs ("unexpected signature\n", stderr);
        g_main_loop_quit (static_cast<GMainLoop*> (loop));
        return;
    }

    const gchar* name = nullptr;
    GVariantIter* entries = nullptr;
    g_variant_get (parameters, "(&sa{ss})", &name, &entries);
    std::string keys, request;
    const gchar* key = nullptr;
    const gchar* value = nullptr;
    while (g_variant_iter_loop (entries, "{&s&s}", &key, &value))
    {
        keys += (keys.empty() ? "" : ",") + std::string (key);
        if (std::string (key) == "request")
            request = value;
    }
    g_variant_iter_free (entries);

    const auto text = std::string (name) + "\n" + keys + "\n" + request;
    std::fwrite (text.data(), 1, text.size(), stdout);
    std::fflush (stdout);
    exitCode = 0;
    g_main_loop_quit (static_cast<GMainLoop*> (loop));
}

gboolean giveUp (gpointer loop)
{
    std::fputs ("no notification arrived\n", stderr);
    g_main_loop_quit (static_cast<GMainLoop*> (loop));
    return G_SOURCE_REMOVE;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 4)
    {
        std::fputs ("usage: qm-bus-listener READY-FILE NAME SECONDS\n", stderr);
        return 2;
    }

    GError* error = nullptr;
    auto* bus = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr)
    {
        std::fprintf (stderr, "no session bus: %s\n", error->message);
        return 1;
    }

    auto* loop = g_main_loop_new (nullptr, FALSE);
    g_dbus_connection_signal_subscribe (bus, nullptr, qmPlatform::notificationInterface, qmPlatform::notificationSignal,
                                        qmPlatform::notificationPath, argv[2], G_DBUS_SIGNAL_FLAGS_NONE, received, loop,
                                        nullptr);

    // The bus handles messages in order: once it has answered this call, the match rule sent
    // before it is in place, and a notification posted from now on reaches us.
    auto* answer = g_dbus_connection_call_sync (bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "GetId", nullptr, G_VARIANT_TYPE ("(s)"), G_DBUS_CALL_FLAGS_NONE, -1,
                                                nullptr, &error);
    if (answer == nullptr)
    {
        std::fprintf (stderr, "the bus did not answer: %s\n", error->message);
        return 1;
    }
    g_variant_unref (answer);

    const char* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || ! g_file_set_contents (argv[1], address, -1, &error))
    {
        std::fputs ("cannot write the ready file\n", stderr);
        return 1;
    }

    g_timeout_add_seconds ((guint) std::atoi (argv[3]), giveUp, loop);
    g_main_loop_run (loop);
    g_main_loop_unref (loop);
    g_object_unref (bus);
    return exitCode;
}
