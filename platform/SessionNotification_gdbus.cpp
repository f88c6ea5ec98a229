#include "SessionNotification.h"

#include <gio/gio.h>

#include <memory>

namespace qmPlatform
{
namespace
{
    struct ErrorFree { void operator() (GError* e) const { g_error_free (e); } };
    struct ObjectUnref { void operator() (gpointer o) const { g_object_unref (o); } };

    juce::String describe (const char* what, GError* error)
    {
        return juce::String (what) + ": "
               + (error != nullptr ? juce::String (juce::CharPointer_UTF8 (error->message)) : juce::String ("unknown error"))
               + ".";
    }
} // namespace

bool isNotificationText (const juce::String& text)
{
    return g_utf8_validate (text.toRawUTF8(), -1, nullptr) != FALSE;
}

bool postNotification (const juce::String& name, const std::vector<NotificationEntry>& userInfo, juce::String& error)
{
    bool valid = isNotificationText (name);
    for (const auto& [key, value] : userInfo)
        valid = valid && isNotificationText (key) && isNotificationText (value);
    if (! valid)
    {
        error = "The notification holds text that is not valid UTF-8.";
        return false;
    }

    // A connection of our own rather than the process's shared one: the shared connection ends
    // the whole process when the bus goes away, and other parts of the program use it too.
    GError* raw = nullptr;
    std::unique_ptr<gchar, decltype (&g_free)> address (g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SESSION, nullptr, &raw),
                                                        &g_free);
    std::unique_ptr<GError, ErrorFree> failure (raw);
    if (address == nullptr)
    {
        error = describe ("The session bus is not available", failure.get());
        return false;
    }

    raw = nullptr;
    std::unique_ptr<GDBusConnection, ObjectUnref> bus (g_dbus_connection_new_for_address_sync (
        address.get(),
        static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                                           | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    failure.reset (raw);
    if (bus == nullptr)
    {
        error = describe ("Could not connect to the session bus", failure.get());
        return false;
    }

    GVariantBuilder entries;
    g_variant_builder_init (&entries, G_VARIANT_TYPE ("a{ss}"));
    for (const auto& [key, value] : userInfo)
        g_variant_builder_add (&entries, "{ss}", key.toRawUTF8(), value.toRawUTF8());
    auto* arguments = g_variant_new ("(sa{ss})", name.toRawUTF8(), &entries);

    raw = nullptr;
    const bool sent = g_dbus_connection_emit_signal (bus.get(), nullptr, notificationPath, notificationInterface,
                                                     notificationSignal, arguments, &raw)
                      && g_dbus_connection_flush_sync (bus.get(), nullptr, &raw);
    failure.reset (raw);
    g_dbus_connection_close_sync (bus.get(), nullptr, nullptr);
    if (! sent)
    {
        error = describe ("Could not send the notification", failure.get());
        return false;
    }
    return true;
}
} // namespace qmPlatform
