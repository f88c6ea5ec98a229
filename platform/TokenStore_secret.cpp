/*
 * Keeps tokens in the user's keyring through libsecret's asynchronous calls, made to look blocking
 * but bounded in time. Each operation builds its attribute table and hands runLimited() two
 * functions: one starts the call, the other collects its result. runLimited() turns a private main
 * context until the callback has run or the time is up. A missing bus, an error and a timeout all
 * leave `succeeded` false, which read() reports as empty and save() as false.
 */
#include "TokenStore.h"

#include <libsecret/secret.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>

namespace qmPlatform
{
namespace
{
    // A keyring that has not answered by then is treated as absent (locked, waiting for a
    // prompt nobody answers, or hung), so no caller waits longer, the message thread included.
    constexpr guint answerLimitMs = 3000;

    // After cancelling, how long libsecret may take to wind the call down before it is left.
    constexpr guint windDownMs = 1000;

    // Only the two attributes name the item; the schema name keeps other programs' items apart.
    const SecretSchema& schema()
    {
        static const SecretSchema s = []
        {
            // Zero-initialising matters: libsecret reads the attributes up to the first entry
            // without a name, here the third.
            SecretSchema made {};
            made.name = "quillmark.Tonebay.SessionToken";
            made.flags = SECRET_SCHEMA_NONE;
            made.attributes[0] = { "service", SECRET_SCHEMA_ATTRIBUTE_STRING };
            made.attributes[1] = { "account", SECRET_SCHEMA_ATTRIBUTE_STRING };
            return made;
        }();
        return s;
    }

    // Whether a session bus can be found without starting one: GLib would otherwise try to
    // launch a bus of its own.
    bool sessionBusKnown()
    {
        if (const char* address = std::getenv ("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0)
            return true;

        // Without an address in the environment, the usual socket is looked for: with
        // XDG_RUNTIME_DIR set to /run/user/1000 that is /run/user/1000/bus. Its presence does not
        // prove that a bus is listening.
        const char* runtime = std::getenv ("XDG_RUNTIME_DIR");
        if (runtime == nullptr || *runtime == 0)
            return false;
        struct stat info {};
        const auto socket = std::string (runtime) + "/bus";
        return ::stat (socket.c_str(), &info) == 0 && S_ISSOCK (info.st_mode);
    }

    struct FreeTable { void operator() (GHashTable* t) const { g_hash_table_unref (t); } };
    struct FreeObject { void operator() (gpointer o) const { g_object_unref (o); } };

    struct Attributes
    {
        // The table is made without free functions and merely borrows the literals and the two
        // strings' buffers. The strings must therefore stay alive and unchanged while the table is
        // in use, and are declared before it so that they are built first and destroyed last.
        Attributes (const juce::String& service, const juce::String& account)
            : serviceText (service.toStdString()), accountText (account.toStdString()),
              table (g_hash_table_new (g_str_hash, g_str_equal))
        {
            g_hash_table_insert (table.get(), const_cast<char*> ("service"), serviceText.data());
            g_hash_table_insert (table.get(), const_cast<char*> ("account"), accountText.data());
        }

        std::string serviceText, accountText;
        std::unique_ptr<GHashTable, FreeTable> table;
    };

    // One asynchronous call and what its callback found.
    struct Call
    {
        // Says that the callback has run, whatever the outcome, and so ends the wait; `succeeded`
        // tells whether the call achieved anything.
        bool done = false;
        bool succeeded = false;
        juce::String secret;
        std::function<void (GAsyncResult*, Call&)> finish;
    };

    // `data` is a heap-allocated shared pointer that this callback takes over and deletes. Its own
    // reference keeps the Call alive even if the waiting side has dropped its one.
    void onFinished (GObject*, GAsyncResult* result, gpointer data)
    {
        const std::unique_ptr<std::shared_ptr<Call>> holder (static_cast<std::shared_ptr<Call>*> (data));
        auto& call = **holder;
        call.finish (result, call);
        call.done = true;
    }

    // Runs one libsecret call on a private main context of this thread and waits for it, at most
    // answerLimitMs; then cancels it and gives it windDownMs more before leaving it behind.
    template <typename Begin>
    std::shared_ptr<Call> runLimited (Begin begin, std::function<void (GAsyncResult*, Call&)> finish)
    {
        auto call = std::make_shared<Call>();
        call->finish = std::move (finish);
        // The untouched Call already reads as a failure, so callers need no special case for a
        // missing bus.
        if (! sessionBusKnown())
            return call;

        GMainContext* context = g_main_context_new();
        // Must come before `begin`: GLib delivers an asynchronous result to the context that was
        // the thread's default when the call started, and this is the one turned below.
        g_main_context_push_thread_default (context);
        const std::unique_ptr<GCancellable, FreeObject> cancellable (g_cancellable_new());

        begin (cancellable.get(), &onFinished,
               static_cast<gpointer> (std::make_unique<std::shared_ptr<Call>> (call).release()));

        GSource* limit = g_timeout_source_new (answerLimitMs);
        g_source_set_callback (limit, [] (gpointer c) -> gboolean
        {
            g_cancellable_cancel (static_cast<GCancellable*> (c));
            return G_SOURCE_REMOVE;
        }, cancellable.get(), nullptr);
        g_source_attach (limit, context);

        bool abandoned = false;
        // Both timers start together: at 3000 ms the call is cancelled, which normally makes its
        // callback run with an error and end the loop; if it has not by 4000 ms, this one ends the
        // wait.
        GSource* giveUp = g_timeout_source_new (answerLimitMs + windDownMs);
        g_source_set_callback (giveUp, [] (gpointer flag) -> gboolean
        {
            *static_cast<bool*> (flag) = true;
            return G_SOURCE_REMOVE;
        }, &abandoned, nullptr);
        g_source_attach (giveUp, context);

        // TRUE makes each turn sleep until something is ready. The timers sit on the same context,
        // so the loop wakes even if the keyring stays silent.
        while (! call->done && ! abandoned)
            g_main_context_iteration (context, TRUE);

        // The timers point at the local cancellable and at `abandoned`, so they are removed before
        // those go out of scope.
        g_source_destroy (limit);
        g_source_unref (limit);
        g_source_destroy (giveUp);
        g_source_unref (giveUp);
        g_cancellable_cancel (cancellable.get());
        g_main_context_pop_thread_default (context);
        g_main_context_unref (context);
        return call;
    }

    class SecretServiceStore final : public TokenStore
    {
    public:
        juce::String read (const juce::String& service, const juce::String& account) override
        {
            Attributes attributes (service, account);
            const auto call = runLimited ([&] (GCancellable* c, GAsyncReadyCallback cb, gpointer data)
            {
                secret_password_lookupv (&schema(), attributes.table.get(), c, cb, data);
            },
            [] (GAsyncResult* result, Call& done)
            {
                GError* error = nullptr;
                gchar* secret = secret_password_lookup_finish (result, &error);
                // A missing item gives null without an error, so it reads the same as a failure.
                // The text is copied before libsecret's own function clears and frees the buffer.
                if (secret != nullptr)
                {
                    done.secret = juce::String::fromUTF8 (secret);
                    done.succeeded = true;
                    secret_password_free (secret);
                }
                g_clear_error (&error);
            });
            return call->succeeded ? call->secret : juce::String();
        }

        bool save (const juce::String& service, const juce::String& account, const juce::String& secret) override
        {
            Attributes attributes (service, account);
            const auto label = service.toStdString();
            const auto call = runLimited ([&] (GCancellable* c, GAsyncReadyCallback cb, gpointer data)
            {
                // The label is what keyring programs display; the item is found again by its
                // attributes. Storing with the same service and account updates the existing item.
                secret_password_storev (&schema(), attributes.table.get(), SECRET_COLLECTION_DEFAULT,
                                        label.c_str(), secret.toRawUTF8(), c, cb, data);
            },
            [] (GAsyncResult* result, Call& done)
            {
                GError* error = nullptr;
                done.succeeded = secret_password_store_finish (result, &error) != FALSE;
                g_clear_error (&error);
            });
            return call->succeeded;
        }

        void forget (const juce::String& service, const juce::String& account) override
        {
            Attributes attributes (service, account);
            runLimited ([&] (GCancellable* c, GAsyncReadyCallback cb, gpointer data)
            {
                secret_password_clearv (&schema(), attributes.table.get(), c, cb, data);
            },
            [] (GAsyncResult* result, Call&)
            {
                GError* error = nullptr;
                // The outcome is dropped, but the call must still be finished so that its error
                // can be collected and freed.
                secret_password_clear_finish (result, &error);
                g_clear_error (&error);
            });
        }
    };
} // namespace

TokenStore& secretServiceStore()
{
    // The store has no state of its own, and each call makes its own context, so threads can share
    // this object.
    static SecretServiceStore store;
    return store;
}
} // namespace qmPlatform
