/*
 * Broadcasts one signal on the session bus over a private connection: it checks the texts, finds
 * the bus address, connects, greets the bus, emits the signal, flushes it and closes. A helper
 * thread cancels a shared cancellable when the time is up, which makes the connecting, greeting
 * and flushing steps give up. Failures end as one sentence in `error`, with a timeout worded
 * differently from other causes.
 */
#include "SessionNotification.h"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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

    // Cancels `cancellable` when `timeoutMs` pass before the watch ends, so that every blocking step
    // that takes it gives up then.
    class Deadline
    {
    public:
        // The raw pointer is used from the watcher thread, so the cancellable must outlive this
        // object. The predicate guards against spurious wake-ups. With a timeout of 0 the wait
        // ends at once and the cancellable is cancelled straight away.
        Deadline (GCancellable* cancellable, int timeoutMs)
            : watcher ([this, cancellable, timeoutMs]
              {
                  std::unique_lock<std::mutex> lock (mutex);
                  if (! ended.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return over; }))
                      g_cancellable_cancel (cancellable);
              })
        {
        }

        // Setting the flag under the mutex means the watcher cannot miss it between its test and
        // its wait. After the join, this watch can no longer cancel anything.
        ~Deadline()
        {
            {
                std::lock_guard<std::mutex> lock (mutex);
                over = true;
            }
            ended.notify_all();
            watcher.join();
        }

    private:
        std::mutex mutex;
        std::condition_variable ended;
        bool over = false;
        // Declared last because members are initialised in this order: the thread starts running
        // at once and uses the mutex, the condition and the flag.
        std::thread watcher;
    };
} // namespace

bool isNotificationText (const juce::String& text)
{
    return g_utf8_validate (text.toRawUTF8(), -1, nullptr) != FALSE;
}

bool postNotification (const juce::String& name, const std::vector<NotificationEntry>& userInfo, juce::String& error,
                       int timeoutMs)
{
    bool valid = isNotificationText (name);
    // One bad key or value rejects the whole notification before the bus is contacted; an empty
    // list is fine.
    for (const auto& [key, value] : userInfo)
        valid = valid && isNotificationText (key) && isNotificationText (value);
    if (! valid)
    {
        error = "The notification holds text that is not valid UTF-8.";
        return false;
    }

    GError* raw = nullptr;
    std::unique_ptr<gchar, decltype (&g_free)> address (g_dbus_address_get_for_bus_sync (G_BUS_TYPE_SESSION, nullptr, &raw),
                                                        &g_free);
    std::unique_ptr<GError, ErrorFree> failure (raw);
    if (address == nullptr)
    {
        error = describe ("The session bus is not available", failure.get());
        return false;
    }

    std::unique_ptr<GCancellable, ObjectUnref> cancellable (g_cancellable_new());
    // Tells a timeout from other failures. When the deadline has cancelled the step, it writes the
    // timeout sentence and returns true, so callers add GLib's own message just when it returns
    // false.
    const auto late = [&]
    {
        if (! g_cancellable_is_cancelled (cancellable.get()))
            return false;
        error = "The session bus did not answer in time.";
        return true;
    };

    // A connection of our own rather than the process's shared one: the shared connection ends
    // the whole process when the bus goes away, and other parts of the program use it too. It is
    // opened without the bus's greeting, which the library would wait for without our bound; the
    // greeting is sent below, where the deadline alone bounds it.
    std::unique_ptr<GDBusConnection, ObjectUnref> bus;
    bool sent = false;
    {
        Deadline deadline (cancellable.get(), timeoutMs);

        // GLib expects an empty error slot at the start of a call. The previous error, if there
        // was one, already belongs to `failure`.
        raw = nullptr;
        bus.reset (g_dbus_connection_new_for_address_sync (address.get(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT,
                                                           nullptr, cancellable.get(), &raw));
        failure.reset (raw);
        if (bus == nullptr)
        {
            if (! late())
                error = describe ("Could not connect to the session bus", failure.get());
            return false;
        }

        raw = nullptr;
        // A message bus requires "Hello" before it accepts other messages from a connection.
        // G_MAXINT means no timeout of the call's own. If this fails, `sent` stays false and
        // `failure` keeps the reason for the report below.
        std::unique_ptr<GVariant, decltype (&g_variant_unref)> greeting (
            g_dbus_connection_call_sync (bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                         "Hello", nullptr, G_VARIANT_TYPE ("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                         G_MAXINT, cancellable.get(), &raw),
            &g_variant_unref);
        failure.reset (raw);

        if (greeting != nullptr)
        {
            GVariantBuilder entries;
            g_variant_builder_init (&entries, G_VARIANT_TYPE ("a{ss}"));
            for (const auto& [key, value] : userInfo)
                g_variant_builder_add (&entries, "{ss}", key.toRawUTF8(), value.toRawUTF8());
            // g_variant_new consumes the builder, and emitting consumes the floating result, so
            // neither is released here.
            auto* arguments = g_variant_new ("(sa{ss})", name.toRawUTF8(), &entries);

            raw = nullptr;
            // Emitting merely queues the signal; the flush waits until it is written out. If
            // emitting fails, the flush is skipped and `raw` keeps the first error. The null
            // destination makes it a broadcast.
            sent = g_dbus_connection_emit_signal (bus.get(), nullptr, notificationPath, notificationInterface,
                                                  notificationSignal, arguments, &raw)
                   && g_dbus_connection_flush_sync (bus.get(), cancellable.get(), &raw);
            failure.reset (raw);
        }
    }
    g_dbus_connection_close_sync (bus.get(), nullptr, nullptr);
    // A signal flushed just as the time runs out still counts as sent, because late() is consulted
    // after a failure and not after success.
    if (! sent)
    {
        if (! late())
            error = describe ("Could not send the notification", failure.get());
        return false;
    }
    return true;
}
} // namespace qmPlatform
