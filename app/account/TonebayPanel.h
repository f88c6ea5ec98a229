#pragma once

#include "TonebayProductList.h"

#include <common/Opening.h>
#include <common/PageWorker.h>

#include <engine/status/ProductStatus.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <utility>
#include <vector>

/** The Account page: sign-in by a connection code confirmed in the browser, sign-out, the
    account's products with their installation status (searchable and filterable), and the
    subscription summary with the cancellation of its automatic renewal.

    Every request to the account service runs on the page's one worker ("quillmark account
    worker"). The message thread hands it command words through a one-slot mailbox in which a new
    command replaces one the worker has not taken yet; the worker publishes a status sentence and
    a few values under one mutex, which the page's 1,000 ms timer copies out. While a sign-in
    waits for confirmation the worker polls on every idle pass (at least every 2 s); while signed
    in it reloads the account every 60 s when idle. The session token never leaves the worker.

    Child component IDs, for tests and tools: "tagline", "status", "sign-in", "sign-out",
    "by-product", "subscriptions", "search", "filter", "refresh", "collapse-all", "expand-all",
    "all-products", "products" (the list's viewport), "cancel-renewal", "subscriptions-link",
    "subscription". Message thread, but for the worker. */
class TonebayPanel : public juce::Component, private juce::Timer
{
public:
    /** The views that the two tabs choose. */
    enum class View
    {
        byProduct,
        subscriptions
    };

    /** Builds the page at 1200 x 850, starts the worker, then the timer. */
    TonebayPanel();

    /** Stops the timer and the worker; a request under way is cancelled, so this waits at most
        for the keyring's own time limit. */
    ~TonebayPanel() override;

    /** Writes a command word ("reload", "signin", "signout", "sub-cancel") into the mailbox,
        replacing one the worker has not taken yet, and wakes the worker. Never waits for the
        work. Any thread. */
    void queue (const juce::String& command);

    /** Hands the page the account products of the Products page's latest catalog refresh with
        their statuses (both empty after a sign-out); the list shows them from the next tick. */
    void setCatalogSnapshot (const juce::Array<juce::var>& products, const std::vector<qmDelivery::Status>& statuses);

    /** Set by the home window: show one product on the Products page. */
    std::function<void (juce::String)> onShowProduct;

    /** Set by the home window: refresh the Products page's catalog; the argument says whether
        the user pressed Refresh. False when the refresh waits for the end of the Products page's
        batch. */
    std::function<bool (bool)> onRefreshCatalog;

    /** What Refresh does: the account again, and the Products page's catalog. While the Products
        page's batch makes the catalog wait, the status line says so until batchEnded(). */
    void reload();

    /** The Products page's batch has ended (or its page is free): the status line no longer says
        that the products wait for it, whatever came of the batch's own refresh. */
    void batchEnded();

    /** A request body; see jsonBody(). */
    static juce::var body (std::initializer_list<std::pair<const char*, juce::var>> members);

    /** Whether a sign-in confirmation address may be opened: it begins, exactly, with "https://",
        the site host and "/learn/desktop-auth.php?request=". */
    static bool isConfirmationAddress (const juce::String& address);

    /** What the page says when the service turned a request down: the request's error text
        when it failed; for an answer that arrived (whatever its status said) the answer's
        "message", or the client's sentence for an incomplete request when it has none. */
    static juce::String refusal (const juce::var& answer, const juce::String& error);

    /** The subscription summary text for the signed-in state and the summary answer (void when
        it failed). */
    static juce::String subscriptionSummary (bool signedIn, const juce::var& subscription);

    /** Whether a successful account request has confirmed the session (until sign-out). Any
        thread. */
    bool isSignedIn() const;

    TonebayProductList& getList() noexcept { return list; }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    // Worker.
    void run (PageMailbox<juce::String>& mailbox);
    void perform (const juce::String& command);
    void startSignIn();
    void poll();
    void signOut();
    void cancelRenewal();
    void loadAccount (bool fresh);
    void loadSubscription();
    // Any thread, as the next one: the status sentence the timer shows next.
    void publish (const juce::String& text);
    // Replaces the status sentence when it is still `line`.
    void amend (const juce::String& line, const juce::String& amended);

    // Message thread.
    void timerCallback() override;
    void searchChanged();
    void showView (View shown);
    // Opens a page of the site in the browser; says so in the status line when it cannot.
    void openInBrowser (const juce::String& host, const char* path);

    juce::TextEditor subscriptionText;
    juce::TextButton cancelRenewalButton { "Cancel renewal" };
    juce::Label taglineLabel;
    juce::Label statusLabel;
    qmOpening::CopyableLine statusCopy { statusLabel };
    juce::TextButton signInButton { "Sign in" };
    juce::TextButton signOutButton { "Sign out" };
    juce::ComboBox filterBox;
    juce::TextEditor searchField;
    juce::TextButton refreshButton { "Refresh" };
    juce::TextButton collapseAllButton { "Collapse all" };
    juce::TextButton expandAllButton { "Expand all" };
    juce::TextButton allProductsButton { "All products" };
    juce::TextButton subscriptionsLink { "KVT & LDX+ subscriptions" };
    juce::TextButton byProductTab { "By product" };
    juce::TextButton subscriptionsTab { "Subscriptions" };
    View view = View::byProduct;
    juce::Viewport viewport;
    TonebayProductList list;
    bool lastSignedIn = false; // message thread only

    // Shared with the worker, under `mutex`.
    mutable std::mutex mutex;
    juce::String message;
    juce::var subscription;
    bool dirty = false;
    bool signedIn = false;
    juce::var catalogRecords;
    bool hasCatalogRecords = false;
    std::atomic<bool> accountChanged { false };
    bool catalogAfterBatch = false; // the last Refresh found a batch running, which has not ended

    // Worker only.
    juce::String token;
    juce::String code;
    juce::String codeSecret;
    juce::int64 nextReload = 0;
    std::function<bool()> stopping;

    // Made before the worker starts; the worker only copies it.
    juce::Component::SafePointer<TonebayPanel> self;
    PageWorker<juce::String> worker { "quillmark account worker" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonebayPanel)
};
