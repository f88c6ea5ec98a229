// tonebay-webview: every web view of the application, in one program of its own.
//
//   tonebay-webview --socket FD [--trust-authority FILE]
//
// Each view lives in a GtkPlug window of its own that the application embeds (XEmbed). Everything
// else goes over the socket FD, one JSON object per line (platform/ui/WebViewProtocol.h): the
// application opens and closes views, loads pages, adds user scripts, evaluates scripts and
// answers every navigation a view is about to make; the helper reports finished and failed loads,
// new-window requests and the events pages send. It ends when the socket closes, so it never
// outlives the application.
//
// Views with the same data folder share one web context (cookies and site data kept in that
// folder, or nothing kept for views without one) and its web process; the web engine gives each
// context processes of its own. --trust-authority accepts server certificates issued by that authority, which
// development builds use for the stand-in services; release builds never pass it.

#include "../WebViewProtocol.h"
#include "WebViewContextMenu.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <json-glib/json-glib.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
namespace protocol = qmWebViewProtocol;

// Pages send events as the toolkit's web views let them: window.__JUCE__.backend.emitEvent.
const char* eventScript = R"js((function () {
    if (window.__JUCE__ !== undefined)
        return;
    const handler = window.webkit.messageHandlers.tonebayEvent;
    window.__JUCE__ = { backend: { emitEvent: function (name, payload) {
        handler.postMessage ({ name: String (name), payload: payload === undefined ? null : payload });
    } } };
})();)js";

struct Helper;

/** A web context and the views that use it: those with the same data folder. */
struct Context
{
    WebKitWebContext* context = nullptr;
    int views = 0;
};

/** One view of the application: its window, its web view and what the view waits for. */
struct Page
{
    Helper* helper = nullptr;
    gint64 number = 0;  // the application's number for the view
    std::string data;   // the data folder, or empty
    GtkWidget* plug = nullptr;
    GtkCssProvider* plugColour = nullptr; // the window's own background: the page's under-page colour
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool loadFailed = false;   // the current load failed: its "finished" is not reported

    struct Pending
    {
        WebKitPolicyDecision* decision = nullptr;
        guint timeout = 0;
    };
    std::map<gint64, Pending> decisions;
    gint64 nextId = 1;
    gint64 gestures = 0; // the user's presses of a mouse button or key in the view so far
    // The link the user chose "Open Link" for, and the gesture that choice counts as, until the
    // navigation it starts comes.
    std::string chosenLink;
    gint64 chosenGesture = 0;
};

struct Helper
{
    int socket = -1;
    std::string input;
    GTlsCertificate* authority = nullptr;
    std::map<std::string, Context> contexts; // by data folder
    std::map<gint64, std::unique_ptr<Page>> pages; // by the application's number
};

//==============================================================================
/** One message to the application, built member by member. */
class Message
{
public:
    explicit Message (const char* type) : builder (json_builder_new())
    {
        json_builder_begin_object (builder);
        set ("type", type);
    }

    ~Message() { g_object_unref (builder); }

    Message& set (const char* name, const char* text)
    {
        json_builder_set_member_name (builder, name);
        json_builder_add_string_value (builder, text != nullptr ? text : "");
        return *this;
    }

    Message& set (const char* name, gint64 number)
    {
        json_builder_set_member_name (builder, name);
        json_builder_add_int_value (builder, number);
        return *this;
    }

    /** A member holding the value of a JSON text; null when the text is missing or not JSON. */
    Message& setJson (const char* name, const char* json)
    {
        json_builder_set_member_name (builder, name);
        JsonNode* node = json != nullptr ? json_from_string (json, nullptr) : nullptr;
        if (node != nullptr)
            json_builder_add_value (builder, node); // takes the node
        else
            json_builder_add_null_value (builder);
        return *this;
    }

    /** The message as one line; no member can be added afterwards. */
    const std::string& line()
    {
        if (! built)
        {
            json_builder_end_object (builder);
            JsonNode* root = json_builder_get_root (builder);
            gchar* json = json_to_string (root, FALSE);
            lineText = std::string (json) + "\n";
            g_free (json);
            json_node_unref (root);
            built = true;
        }
        return lineText;
    }

    /** Whether the line is within the protocol's limit. */
    bool fits() { return line().size() <= protocol::lineLimit; }

private:
    JsonBuilder* builder;
    std::string lineText;
    bool built = false;

    Message (const Message&) = delete;
    Message& operator= (const Message&) = delete;
};

/** Writes a whole message, waiting for the socket as long as it takes; false once it is closed,
    and for a message longer than a line may be, which is not sent. */
bool send (Helper& helper, Message& message)
{
    if (! message.fits())
        return false;
    const auto& text = message.line();
    size_t written = 0;
    while (written < text.size())
    {
        const auto n = ::write (helper.socket, text.data() + written, text.size() - written);
        if (n > 0)
        {
            written += (size_t) n;
            continue;
        }
        if (n < 0 && (errno == EINTR))
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            pollfd p { helper.socket, POLLOUT, 0 };
            ::poll (&p, 1, -1);
            continue;
        }
        return false;
    }
    return true;
}

/** A message about a page: it names the view. */
struct PageMessage : Message
{
    PageMessage (const char* type, const Page& page) : Message (type) { set ("view", page.number); }
};

bool send (Page& page, Message& message) { return send (*page.helper, message); }

const char* currentAddress (Page& page)
{
    const char* uri = webkit_web_view_get_uri (page.view);
    return uri != nullptr ? uri : "";
}

//==============================================================================
// Navigation: every frame's navigation is held until the application answers or the time runs out.
struct DecisionTimeout
{
    Page* page;
    gint64 id;
};

void settle (Page& page, gint64 id, bool allow)
{
    const auto found = page.decisions.find (id);
    if (found == page.decisions.end())
        return;
    auto pending = found->second;
    page.decisions.erase (found);
    if (pending.timeout != 0)
        g_source_remove (pending.timeout);
    if (allow)
        webkit_policy_decision_use (pending.decision);
    else
        webkit_policy_decision_ignore (pending.decision);
    g_object_unref (pending.decision);
}

gboolean decisionTimedOut (gpointer data)
{
    auto* timeout = static_cast<DecisionTimeout*> (data);
    auto& page = *timeout->page;
    if (auto found = page.decisions.find (timeout->id); found != page.decisions.end())
    {
        found->second.timeout = 0; // this source ends by returning G_SOURCE_REMOVE
        settle (page, timeout->id, false);
    }
    return G_SOURCE_REMOVE;
}

gboolean onDecidePolicy (WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto& page = *static_cast<Page*> (data);

    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    {
        // Show what the view can show; never download anything.
        if (webkit_response_policy_decision_is_mime_type_supported (WEBKIT_RESPONSE_POLICY_DECISION (decision)))
            webkit_policy_decision_use (decision);
        else
            webkit_policy_decision_ignore (decision);
        return TRUE;
    }

    auto* action = webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    const char* address = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
    // The engine tells whether a user gesture started the navigation; the press counted last is that gesture.
    gint64 gesture = webkit_navigation_action_is_user_gesture (action) ? page.gestures : 0;
    // The engine does not count the choice of "Open Link" as one: it is the user's all the same.
    if (page.chosenGesture != 0 && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && address != nullptr
        && page.chosenLink == address)
    {
        gesture = page.chosenGesture;
        page.chosenGesture = 0;
        page.chosenLink.clear();
    }

    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        // No new window is ever opened; the application decides what becomes of the address.
        webkit_policy_decision_ignore (decision);
        PageMessage message (protocol::newWindow, page);
        send (page, message.set ("address", address).set ("gesture", gesture));
        return TRUE;
    }

    const auto id = page.nextId++;
    g_object_ref (decision);
    Page::Pending pending;
    pending.decision = decision;
    pending.timeout = g_timeout_add_full (G_PRIORITY_DEFAULT, protocol::decisionLimitMs, decisionTimedOut,
                                          new DecisionTimeout { &page, id },
                                          [] (gpointer p) { delete static_cast<DecisionTimeout*> (p); });
    page.decisions[id] = pending;

    PageMessage message (protocol::navigation, page);
    if (! send (page, message.set ("id", id).set ("address", address).set ("gesture", gesture)))
        settle (page, id, false);
    return TRUE;
}

//==============================================================================
// The context menu offers only what acts, and its "Open Link" goes where a click on the link goes.
struct LinkChoice
{
    Helper* helper;
    gint64 view;
    std::string link;
};

void onOpenLinkChosen (GSimpleAction*, GVariant*, gpointer data)
{
    const auto& choice = *static_cast<LinkChoice*> (data);
    // The view may have been closed while its menu was open.
    const auto found = choice.helper->pages.find (choice.view);
    if (found == choice.helper->pages.end())
        return;
    auto& page = *found->second;
    page.chosenLink = choice.link;
    page.chosenGesture = ++page.gestures;
}

gboolean onContextMenu (WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer data)
{
    auto& page = *static_cast<Page*> (data);
    qmWebViewHelper::keepActingEntries (menu);
    const char* link = webkit_hit_test_result_context_is_link (hit) ? webkit_hit_test_result_get_link_uri (hit) : nullptr;
    auto* open = qmWebViewHelper::entryFor (menu, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK);
    if (GAction* action = open != nullptr ? webkit_context_menu_item_get_gaction (open) : nullptr; action != nullptr && link != nullptr)
        g_signal_connect_data (action, "activate", G_CALLBACK (onOpenLinkChosen), new LinkChoice { page.helper, page.number, link },
                               [] (gpointer choice, GClosure*) { delete static_cast<LinkChoice*> (choice); }, (GConnectFlags) 0);
    // A menu left with nothing is not shown.
    return webkit_context_menu_get_n_items (menu) == 0;
}

//==============================================================================
void onLoadChanged (WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto& page = *static_cast<Page*> (data);
    if (event == WEBKIT_LOAD_STARTED)
        page.loadFailed = false;

    if (event != WEBKIT_LOAD_FINISHED)
        return;
    // A failed load finishes too; it has been reported as failed.
    if (page.loadFailed)
        return;
    PageMessage message (protocol::finished, page);
    send (page, message.set ("address", currentAddress (page)));
}

gboolean onLoadFailed (WebKitWebView*, WebKitLoadEvent, gchar* address, GError* error, gpointer data)
{
    auto& page = *static_cast<Page*> (data);
    page.loadFailed = true;

    // A load replaced by another one, or refused by the application, is no failure.
    const bool cancelled = g_error_matches (error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
                        || g_error_matches (error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    if (! cancelled)
    {
        PageMessage message (protocol::failed, page);
        send (page, message.set ("address", address).set ("error", error != nullptr ? error->message : "The page could not be loaded."));
    }
    return TRUE; // the application shows what it wants; never the engine's own error page
}

// The engine's process for the page ended (a crash, or the system ending it): the view is blank
// until something is loaded again, so it is reported as a failed load of the page it showed.
void onWebProcessTerminated (WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto& page = *static_cast<Page*> (data);
    page.loadFailed = true;
    PageMessage message (protocol::failed, page);
    send (page, message.set ("address", currentAddress (page))
                        .set ("error", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "The page used too much memory and was stopped."
                                                                                          : "The page stopped unexpectedly."));
}

gboolean onTlsErrors (WebKitWebView* view, gchar* address, GTlsCertificate* certificate, GTlsCertificateFlags, gpointer data)
{
    auto& page = *static_cast<Page*> (data);
    page.loadFailed = true; // reported below, or retried
    if (page.helper->authority == nullptr)
        return FALSE;

    GUri* uri = g_uri_parse (address, G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr)
        return FALSE;
    const char* host = g_uri_get_host (uri);
    const int port = g_uri_get_port (uri);
    GSocketConnectable* identity = g_network_address_new (host, (guint16) (port > 0 ? port : 443));
    const bool trusted = g_tls_certificate_verify (certificate, identity, page.helper->authority) == 0;
    if (trusted)
        webkit_web_context_allow_tls_certificate_for_host (page.context, certificate, host);
    g_object_unref (identity);
    g_uri_unref (uri);

    if (! trusted)
        return FALSE; // reported through load-failed
    webkit_web_view_load_uri (view, address);
    return TRUE;
}

void onPageEvent (WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data)
{
    auto& page = *static_cast<Page*> (data);
    gchar* json = jsc_value_to_json (webkit_javascript_result_get_js_value (result), 0);
    JsonNode* node = json != nullptr ? json_from_string (json, nullptr) : nullptr;
    g_free (json);
    if (node == nullptr || ! JSON_NODE_HOLDS_OBJECT (node))
    {
        if (node != nullptr)
            json_node_unref (node);
        return;
    }

    auto* object = json_node_get_object (node);
    const char* name = json_object_get_string_member_with_default (object, "name", "");
    JsonNode* payload = json_object_get_member (object, "payload");
    gchar* payloadText = payload != nullptr ? json_to_string (payload, FALSE) : nullptr;

    PageMessage message (protocol::event, page);
    send (page, message.set ("name", name).setJson ("payload", payloadText).set ("page", currentAddress (page)));
    g_free (payloadText);
    json_node_unref (node);
}

//==============================================================================
struct Evaluation
{
    Helper* helper;
    gint64 view, id;
};

void onEvaluated (GObject* source, GAsyncResult* asyncResult, gpointer data)
{
    auto* evaluation = static_cast<Evaluation*> (data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), asyncResult, &error);

    Message message (protocol::result);
    message.set ("view", evaluation->view).set ("id", evaluation->id);
    if (value == nullptr)
    {
        message.set ("error", error != nullptr ? error->message : "The script failed.");
    }
    else
    {
        gchar* json = jsc_value_to_json (value, 0);
        message.setJson ("value", json);
        g_free (json);
        g_object_unref (value);
    }
    if (error != nullptr)
        g_error_free (error);
    if (message.fits())
    {
        send (*evaluation->helper, message);
    }
    else
    {
        Message tooLarge (protocol::result);
        send (*evaluation->helper, tooLarge.set ("view", evaluation->view).set ("id", evaluation->id).set ("error", "The script's value is too large to return."));
    }
    delete evaluation;
}

/** The context of the views with this data folder (empty: nothing kept), made with the first. */
WebKitWebContext* contextFor (Helper& helper, const std::string& folder)
{
    auto& shared = helper.contexts[folder];
    ++shared.views;
    if (shared.context != nullptr)
        return shared.context;

    WebKitWebsiteDataManager* data = nullptr;
    if (! folder.empty())
    {
        const std::string cache = folder + "/cache";
        data = webkit_website_data_manager_new ("base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    }
    else
    {
        data = webkit_website_data_manager_new_ephemeral();
    }
    shared.context = webkit_web_context_new_with_website_data_manager (data);
    g_object_unref (data);
    if (! folder.empty())
        webkit_cookie_manager_set_persistent_storage (webkit_web_context_get_cookie_manager (shared.context),
                                                      (folder + "/cookies.sqlite").c_str(),
                                                      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);

    // Links that ask for a download (<a download>) start one without a response to decide on.
    g_signal_connect (shared.context, "download-started", G_CALLBACK (+[] (WebKitWebContext*, WebKitDownload* download, gpointer)
    {
        webkit_download_cancel (download);
    }), nullptr);
    return shared.context;
}

/** A view goes: its context goes with the last view that uses it. */
void releaseContext (Helper& helper, const std::string& folder)
{
    const auto found = helper.contexts.find (folder);
    if (found == helper.contexts.end() || --found->second.views > 0)
        return;
    g_object_unref (found->second.context);
    helper.contexts.erase (found);
}

void addScript (WebKitUserContentManager* content, const char* source)
{
    auto* script = webkit_user_script_new (source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script (content, script);
    webkit_user_script_unref (script);
}

/** Makes a view's page and its window, and tells the application the window. */
void open (Helper& helper, gint64 number, JsonObject* request)
{
    auto owned = std::make_unique<Page>();
    auto& page = *owned;
    page.helper = &helper;
    page.number = number;
    page.data = json_object_get_string_member (request, "data");
    page.context = contextFor (helper, page.data);
    page.content = webkit_user_content_manager_new();

    if (json_object_get_boolean_member (request, "events"))
    {
        webkit_user_content_manager_register_script_message_handler (page.content, protocol::eventHandler);
        g_signal_connect (page.content, (std::string ("script-message-received::") + protocol::eventHandler).c_str(),
                          G_CALLBACK (onPageEvent), &page);
        addScript (page.content, eventScript);
    }
    JsonArray* scripts = json_object_get_array_member (request, "scripts");
    for (guint i = 0; i < json_array_get_length (scripts); ++i)
        addScript (page.content, json_array_get_string_element (scripts, i));

    // A view of the same context shares its web process with the views there already (one engine
    // instead of one each); its scripts, settings and events stay its own.
    WebKitWebView* related = nullptr;
    for (const auto& entry : helper.pages)
        if (entry.second->context == page.context && entry.second->view != nullptr)
            related = entry.second->view;
    // The settings are the view's from its start: a view that joins a web process and changes its
    // drawing mode afterwards ends that process, and with it every page there.
    auto* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
    // Drawn without accelerated compositing: in that mode the view redraws neither what another
    // window uncovers nor anything before its first composited frame, and the window system shows
    // a blank rectangle there until the next change of the page.
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    page.view = WEBKIT_WEB_VIEW (related != nullptr
                                     ? g_object_new (WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                                     "user-content-manager", page.content, nullptr)
                                     : g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", page.context, "settings", settings,
                                                     "user-content-manager", page.content, nullptr));
    g_object_unref (settings);

    g_signal_connect (page.view, "decide-policy", G_CALLBACK (onDecidePolicy), &page);
    // Counted before the view handles them, so that the navigation a press starts finds it counted.
    for (const char* press : { "button-press-event", "key-press-event" })
        g_signal_connect (page.view, press, G_CALLBACK (+[] (GtkWidget*, GdkEvent*, gpointer self)
        {
            ++static_cast<Page*> (self)->gestures;
            return FALSE;
        }), &page);
    g_signal_connect (page.view, "context-menu", G_CALLBACK (onContextMenu), &page);
    g_signal_connect (page.view, "load-changed", G_CALLBACK (onLoadChanged), &page);
    g_signal_connect (page.view, "load-failed", G_CALLBACK (onLoadFailed), &page);
    g_signal_connect (page.view, "load-failed-with-tls-errors", G_CALLBACK (onTlsErrors), &page);
    g_signal_connect (page.view, "web-process-terminated", G_CALLBACK (onWebProcessTerminated), &page);

    page.plug = gtk_plug_new (0);
    page.plugColour = gtk_css_provider_new();
    gtk_style_context_add_provider (gtk_widget_get_style_context (page.plug), GTK_STYLE_PROVIDER (page.plugColour),
                                    GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The window goes when the application's embedding window does; the page stays until the
    // application closes the view.
    g_signal_connect (page.plug, "destroy", G_CALLBACK (+[] (GtkWidget*, gpointer self)
    {
        auto* p = static_cast<Page*> (self);
        p->plug = nullptr;
        p->view = nullptr;
    }), &page);
    gtk_container_add (GTK_CONTAINER (page.plug), GTK_WIDGET (page.view));
    gtk_widget_show_all (page.plug);

    helper.pages[number] = std::move (owned);
    PageMessage ready (protocol::ready, page);
    send (helper, ready.set ("window", (gint64) gtk_plug_get_id (GTK_PLUG (page.plug))));
}

/** Ends a view's page: its navigations still waiting are refused, its window and web view go. */
void close (Helper& helper, gint64 number)
{
    const auto found = helper.pages.find (number);
    if (found == helper.pages.end())
        return;
    auto page = std::move (found->second);
    helper.pages.erase (found);

    for (auto& [id, pending] : page->decisions)
    {
        if (pending.timeout != 0)
            g_source_remove (pending.timeout);
        webkit_policy_decision_ignore (pending.decision);
        g_object_unref (pending.decision);
    }
    page->decisions.clear();
    // Nothing the engine still reports about this page reaches it any more.
    g_signal_handlers_disconnect_by_data (page->content, page.get());
    if (page->view != nullptr)
        g_signal_handlers_disconnect_by_data (page->view, page.get());
    if (page->plug != nullptr)
    {
        g_signal_handlers_disconnect_by_data (page->plug, page.get());
        gtk_widget_destroy (page->plug);
    }
    g_object_unref (page->plugColour);
    g_object_unref (page->content);
    releaseContext (helper, page->data);
}

//==============================================================================
// The application's messages are checked member by member before anything acts on them: a
// message that is no object, of no known type, or with a member missing or of another kind is
// answered with a protocol error and otherwise ignored.
enum class Kind
{
    text,
    number,
    flag,
    texts,
    channel // a colour channel, a whole number from 0 to 255
};

struct Shape
{
    const char* type;
    std::vector<std::pair<const char*, Kind>> members;
};

const std::vector<Shape>& shapes()
{
    static const std::vector<Shape> all {
        { protocol::open, { { "view", Kind::number }, { "data", Kind::text }, { "scripts", Kind::texts }, { "events", Kind::flag } } },
        { protocol::close, { { "view", Kind::number } } },
        { protocol::load, { { "view", Kind::number }, { "address", Kind::text } } },
        { protocol::loadHtml, { { "view", Kind::number }, { "html", Kind::text }, { "base", Kind::text } } },
        { protocol::reload, { { "view", Kind::number } } },
        { protocol::evaluate, { { "view", Kind::number }, { "id", Kind::number }, { "script", Kind::text } } },
        { protocol::colour, { { "view", Kind::number }, { "red", Kind::channel }, { "green", Kind::channel },
                              { "blue", Kind::channel }, { "alpha", Kind::channel } } },
        { protocol::decision, { { "view", Kind::number }, { "id", Kind::number }, { "allow", Kind::flag } } },
        { protocol::ping, {} },
    };
    return all;
}

bool holds (JsonNode* node, GType type)
{
    return node != nullptr && JSON_NODE_HOLDS_VALUE (node) && json_node_get_value_type (node) == type;
}

bool isKind (JsonNode* node, Kind kind)
{
    switch (kind)
    {
        case Kind::text: return holds (node, G_TYPE_STRING);
        case Kind::number: return holds (node, G_TYPE_INT64);
        case Kind::flag: return holds (node, G_TYPE_BOOLEAN);
        case Kind::channel: return holds (node, G_TYPE_INT64) && json_node_get_int (node) >= 0 && json_node_get_int (node) <= 255;
        case Kind::texts:
        {
            if (node == nullptr || ! JSON_NODE_HOLDS_ARRAY (node))
                return false;
            JsonArray* array = json_node_get_array (node);
            for (guint i = 0; i < json_array_get_length (array); ++i)
                if (! holds (json_array_get_element (array, i), G_TYPE_STRING))
                    return false;
            return true;
        }
    }
    return false;
}

/** What is wrong with a message, or an empty text when it may be handled. */
std::string fault (const Helper& helper, JsonNode* root)
{
    if (root == nullptr || ! JSON_NODE_HOLDS_OBJECT (root))
        return "The message is not a JSON object.";
    JsonObject* request = json_node_get_object (root);
    if (json_object_has_member (request, "seq") && ! isKind (json_object_get_member (request, "seq"), Kind::number))
        return "The member \"seq\" is not a whole number.";

    JsonNode* type = json_object_get_member (request, "type");
    if (! isKind (type, Kind::text))
        return "The message has no type.";
    for (const auto& shape : shapes())
    {
        if (std::string (shape.type) != json_node_get_string (type))
            continue;
        for (const auto& [name, kind] : shape.members)
            if (! isKind (json_object_get_member (request, name), kind))
                return std::string ("The member \"") + name + "\" is missing or of the wrong kind.";
        if (shape.members.empty() || std::string (shape.members.front().first) != "view")
            return {};
        const bool isOpen = helper.pages.count (json_object_get_int_member (request, "view")) > 0;
        const bool opening = std::string (shape.type) == protocol::open;
        if (opening && isOpen)
            return "The view is open already.";
        if (! opening && ! isOpen)
            return "The view is not open.";
        return {};
    }
    return "The message's type is unknown.";
}

void handle (Helper& helper, const std::string& line)
{
    JsonParser* parser = json_parser_new();
    const bool parsed = json_parser_load_from_data (parser, line.c_str(), (gssize) line.size(), nullptr);
    JsonNode* root = parsed ? json_parser_get_root (parser) : nullptr;
    const auto problem = fault (helper, root);
    if (! problem.empty())
    {
        Message message (protocol::protocolError);
        if (root != nullptr && JSON_NODE_HOLDS_OBJECT (root))
            if (JsonNode* seq = json_object_get_member (json_node_get_object (root), "seq"); isKind (seq, Kind::number))
                message.set ("seq", json_node_get_int (seq));
        send (helper, message.set ("error", problem.c_str()));
        g_object_unref (parser);
        return;
    }

    auto* request = json_node_get_object (root);
    const std::string type = json_object_get_string_member (request, "type");
    const auto text = [request] (const char* name) { return json_object_get_string_member (request, name); };
    const auto number = [request] (const char* name) { return json_object_get_int_member (request, name); };

    const auto found = json_object_has_member (request, "view") ? helper.pages.find (number ("view")) : helper.pages.end();
    Page* page = found != helper.pages.end() ? found->second.get() : nullptr;
    // A view whose window the application destroyed has no web view left; it waits for its close.
    const bool live = page != nullptr && page->view != nullptr;

    if (type == protocol::open)
    {
        open (helper, number ("view"), request);
    }
    else if (type == protocol::close)
    {
        close (helper, number ("view"));
    }
    else if (type == protocol::load && live)
    {
        webkit_web_view_load_uri (page->view, text ("address"));
    }
    else if (type == protocol::loadHtml && live)
    {
        webkit_web_view_load_html (page->view, text ("html"), text ("base"));
    }
    else if (type == protocol::reload && live)
    {
        webkit_web_view_reload (page->view);
    }
    else if (type == protocol::evaluate)
    {
        if (live)
        {
            webkit_web_view_evaluate_javascript (page->view, text ("script"), -1, nullptr, nullptr, nullptr, onEvaluated,
                                                 new Evaluation { &helper, number ("view"), number ("id") });
        }
        else
        {
            Message message (protocol::result);
            send (helper, message.set ("view", number ("view")).set ("id", number ("id")).set ("error", "No page is shown."));
        }
    }
    else if (type == protocol::colour && live)
    {
        const GdkRGBA colour { (double) number ("red") / 255.0, (double) number ("green") / 255.0,
                               (double) number ("blue") / 255.0, (double) number ("alpha") / 255.0 };
        webkit_web_view_set_background_color (page->view, &colour);
        // The window under the view shows the same colour wherever the view has not drawn yet: its
        // first frame, and a part that another window uncovered.
        // Integers only: a decimal point would follow the locale.
        const auto alpha = (int) (number ("alpha") * 1000 / 255);
        const auto css = "* { background-color: rgba(" + std::to_string (number ("red")) + ","
                       + std::to_string (number ("green")) + "," + std::to_string (number ("blue")) + ","
                       + std::to_string (alpha / 1000) + "." + std::to_string (1000 + alpha % 1000).substr (1) + "); }";
        gtk_css_provider_load_from_data (page->plugColour, css.c_str(), -1, nullptr);
    }
    else if (type == protocol::decision && page != nullptr)
    {
        settle (*page, number ("id"), json_object_get_boolean_member (request, "allow"));
    }

    if (json_object_has_member (request, "seq"))
    {
        Message message (protocol::done);
        send (helper, message.set ("seq", number ("seq")));
    }
    g_object_unref (parser);
}

/** Ends the helper: the application broke the protocol. */
gboolean protocolFault (const char* what)
{
    std::fprintf (stderr, "tonebay-webview: %s\n", what);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

gboolean onInput (gint fd, GIOCondition, gpointer data)
{
    auto& helper = *static_cast<Helper*> (data);
    char buffer[65536];
    for (;;)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n <= 0)
        {
            // The application closed its end, or is gone.
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        }

        // Lines are taken as they complete, so that no more than one line's limit is ever held.
        helper.input.append (buffer, (size_t) n);
        for (auto end = helper.input.find ('\n'); end != std::string::npos; end = helper.input.find ('\n'))
        {
            if (end + 1 > protocol::lineLimit)
                return protocolFault ("a line from the application is too long");
            const auto line = helper.input.substr (0, end);
            helper.input.erase (0, end + 1);
            handle (helper, line);
        }
        if (helper.input.size() >= protocol::lineLimit)
            return protocolFault ("a line from the application is too long");
    }
    return G_SOURCE_CONTINUE;
}

int usage()
{
    std::fprintf (stderr, "usage: tonebay-webview --socket FD [--trust-authority FILE]\n");
    return 2;
}
} // namespace

int main (int argc, char* argv[])
{
    Helper helper;
    const char* authorityFile = nullptr;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option (argv[i]);
        if (option == "--socket")
            helper.socket = std::atoi (argv[i + 1]);
        else if (option == "--trust-authority")
            authorityFile = argv[i + 1];
        else
            return usage();
    }
    if (helper.socket < 0 || ::fcntl (helper.socket, F_GETFD) < 0 || argc % 2 == 0)
        return usage();

    // The web engine's own processes must not hold the application's socket open.
    ::fcntl (helper.socket, F_SETFD, FD_CLOEXEC);
    ::fcntl (helper.socket, F_SETFL, ::fcntl (helper.socket, F_GETFL) | O_NONBLOCK);
    std::signal (SIGPIPE, SIG_IGN);

    // The view's window is embedded through XEmbed, which only X11 has.
    gdk_set_allowed_backends ("x11");
    gtk_init (&argc, &argv);

    if (authorityFile != nullptr)
    {
        GError* error = nullptr;
        helper.authority = g_tls_certificate_new_from_file (authorityFile, &error);
        if (helper.authority == nullptr)
        {
            std::fprintf (stderr, "tonebay-webview: cannot read %s: %s\n", authorityFile, error->message);
            g_error_free (error);
            return 1;
        }
    }

    g_unix_fd_add (helper.socket, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), onInput, &helper);
    gtk_main();

    while (! helper.pages.empty())
        close (helper, helper.pages.begin()->first);
    if (helper.authority != nullptr)
        g_object_unref (helper.authority);
    return 0;
}
