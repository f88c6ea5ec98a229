/*
 * Shows an account's products and subscription, and carries out sign-in, sign-out and renewal
 * cancellation. A button queues a command word, run() takes it on the worker, and perform() picks
 * the method that makes the request. Results go into the mutex-guarded members with dirty set, and
 * timerCallback() copies them out and updates the components, so the worker itself touches no
 * component. The token and the sign-in code belong to the worker alone and need no lock; a
 * non-empty code is what keeps a sign-in being polled.
 */
#include "TonebayPanel.h"

#include <common/JsonBody.h>
#include <common/Opening.h>

#include <engine/flagship/Flagship.h>
#include <engine/services/AccountService.h>
#include <engine/services/DeliveryService.h>
#include <engine/settings/Settings.h>
#include <engine/status/CatalogRecords.h>
#include <platform/DeviceIdentity.h>

namespace
{
// An idle reload at most this often while signed in.
constexpr juce::int64 reloadIntervalMs = 60000;
// The worker looks at the mailbox at least this often, so that a pending sign-in is polled.
constexpr int idleWaitMs = 2000;

const juce::Colour pageColour (0xff10141b);
const juce::Colour subtitleColour (0xff9eafc2);
const juce::Colour hintColour (0xffaab3bf);
const juce::Colour summaryBackground (0xff171a1e);

// Also serves as a marker: batchEnded() clears the status line only while it still equals this
// sentence.
const char* const refreshAfterBatch = "The products will be refreshed when the current batch ends.";
const char* const unavailableSentence = "The account service is unavailable. Use Refresh to try again.";

juce::int64 now() { return juce::Time::currentTimeMillis(); }
} // namespace

//==============================================================================
TonebayPanel::TonebayPanel()
{
    taglineLabel.setComponentID ("tagline");
    taglineLabel.setText ("Your products, licences and subscription in one place.", juce::dontSendNotification);
    taglineLabel.setFont (juce::Font (17.0f));
    statusLabel.setComponentID ("status");
    statusLabel.setText ("Sign in to see the products in your account.", juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, subtitleColour);
    signInButton.setComponentID ("sign-in");
    signOutButton.setComponentID ("sign-out");
    byProductTab.setComponentID ("by-product");
    subscriptionsTab.setComponentID ("subscriptions");
    // The tabs' toggle states follow the view member and are set in resized(), so a click must not
    // flip them by itself.
    byProductTab.setClickingTogglesState (false);
    subscriptionsTab.setClickingTogglesState (false);

    searchField.setComponentID ("search");
    searchField.setTextToShowWhenEmpty ("Search your products", hintColour);
    filterBox.setComponentID ("filter");
    filterBox.addItem ("All products", TonebayProductList::allProducts);
    filterBox.addItem ("Installed on this Mac", TonebayProductList::installedHere);
    filterBox.addItem ("Not installed on this Mac", TonebayProductList::notInstalledHere);
    filterBox.addItem ("Updates available", TonebayProductList::updatesAvailable);
    filterBox.addItem ("Installation not available", TonebayProductList::installationNotAvailable);
    filterBox.setSelectedId (TonebayProductList::allProducts, juce::dontSendNotification);
    refreshButton.setComponentID ("refresh");
    collapseAllButton.setComponentID ("collapse-all");
    expandAllButton.setComponentID ("expand-all");
    allProductsButton.setComponentID ("all-products");
    viewport.setComponentID ("products");

    cancelRenewalButton.setComponentID ("cancel-renewal");
    subscriptionsLink.setComponentID ("subscriptions-link");
    subscriptionText.setComponentID ("subscription");
    subscriptionText.setMultiLine (true, true);
    subscriptionText.setReadOnly (true);
    subscriptionText.setScrollbarsShown (true);
    subscriptionText.setFont (juce::Font (16.0f));
    subscriptionText.setColour (juce::TextEditor::backgroundColourId, summaryBackground);

    for (auto* c : std::initializer_list<juce::Component*> { &subscriptionText, &cancelRenewalButton, &taglineLabel,
                                                             &statusLabel, &signInButton, &signOutButton, &filterBox,
                                                             &searchField, &refreshButton, &collapseAllButton,
                                                             &expandAllButton, &allProductsButton, &subscriptionsLink,
                                                             &byProductTab, &subscriptionsTab, &viewport })
        addAndMakeVisible (c);
    // Hidden after the loop above made every child visible; the timer shows it once an account
    // request has succeeded.
    signOutButton.setVisible (false);

    searchField.onTextChange = [this] { searchChanged(); };
    filterBox.onChange = [this] { searchChanged(); };
    refreshButton.onClick = [this] { reload(); };
    collapseAllButton.onClick = [this] { list.expandAll (false); };
    expandAllButton.onClick = [this] { list.expandAll (true); };
    allProductsButton.onClick = [this] { openInBrowser (qmSettings::siteHost(), "/shop/"); };
    subscriptionsLink.onClick = [this] { openInBrowser (qmSettings::subscriptionSiteHost(), "/my-subscription/"); };
    signInButton.onClick = [this] { queue ("signin"); };
    signOutButton.onClick = [this] { queue ("signout"); };
    cancelRenewalButton.onClick = [this] { queue ("sub-cancel"); };
    byProductTab.onClick = [this] { showView (View::byProduct); };
    subscriptionsTab.onClick = [this] { showView (View::subscriptions); };
    // The callback is looked up at the moment of the click, so the owner may set onShowProduct
    // after construction.
    list.onManage = [this] (juce::String sku)
    {
        if (onShowProduct != nullptr)
            onShowProduct (sku);
    };

    // The false keeps ownership here: list is a member, and a viewport that deleted it would
    // destroy it twice.
    viewport.setViewedComponent (&list, false);
    viewport.setScrollBarsShown (true, false);
    // Fills the summary at once, so the view is not blank before the first tick.
    subscriptionText.setText (subscriptionSummary (false, {}), false);
    cancelRenewalButton.setEnabled (false);

    setSize (1200, 850);

    self = this;
    // Started after the components and callbacks are set up, because run() may publish a result as
    // soon as its thread begins.
    worker.start ([this] (PageMailbox<juce::String>& mailbox) { run (mailbox); });
    startTimer (1000);
}

TonebayPanel::~TonebayPanel()
{
    stopTimer();
    // Ends run() while the mutex, strings and callbacks it uses still exist.
    worker.stop();
}

void TonebayPanel::queue (const juce::String& command)
{
    worker.mailbox().replace (command);
}

juce::var TonebayPanel::body (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    return jsonBody (members);
}

bool TonebayPanel::isConfirmationAddress (const juce::String& address)
{
    // The path follows the host directly, so a longer host name that merely begins with the site
    // host does not match. Plain http and different letter case fail too.
    return address.startsWith ("https://" + qmSettings::siteHost() + "/learn/desktop-auth.php?request=");
}

juce::String TonebayPanel::refusal (const juce::var& answer, const juce::String& error)
{
    // An answer that is not an object counts as no answer, so the request's own error is preferred
    // here.
    if (answer.getDynamicObject() == nullptr)
        return error.isNotEmpty() ? error : juce::String (qmPellar::incompleteMessage);
    const auto said = answer["message"];
    // An object or array is treated as no message, since its text form is no sentence for the
    // status line. A plain value such as 5 is still shown as text.
    const auto text = said.isObject() || said.isArray() ? juce::String() : said.toString();
    return text.isNotEmpty() ? text : juce::String (qmPellar::incompleteMessage);
}

juce::String TonebayPanel::subscriptionSummary (bool isIn, const juce::var& answer)
{
    if (! isIn)
        return "Sign in to view your desktop subscription.";
    // A void answer has no success member, so the default false brings a failed request to this
    // sentence as well.
    if (! (bool) answer.getProperty ("success", false))
        return "Subscription account service is unavailable. Your perpetual products are unchanged.";

    juce::String text ("Allround Desktop\n");
    const auto plan = answer["subscription"];
    if (plan.getDynamicObject() != nullptr)
    {
        // Time takes milliseconds while paid_until counts seconds, so 86400 becomes 86400000, one
        // day after the epoch. The cast comes before the multiplication, which keeps it in 64
        // bits. The date is formatted in the local time zone.
        const juce::Time until ((juce::int64) plan["paid_until"] * 1000);
        text << "Access through " << until.formatted ("%b %d, %Y") << "\n"
             << ((bool) answer["automatic_renewal"] ? "Automatic renewal enabled" : "Automatic renewal off") << "\n";
    }
    else
    {
        text << "No subscription in this account.\n";
    }
    text << "\nqmStudio native and desktop products. Online DAW and iOS apps excluded.\n"
         << "Manage downloads from Products.\n\n";
    // A product counts as included only when its entitlement is an object; null, false or a
    // missing member gives the other wording.
    if (const auto* products = answer["products"].getArray())
        for (const auto& p : *products)
            text << p["name"].toString() << " - "
                 << (p["entitlement"].getDynamicObject() != nullptr ? "Included" : "Not included in this subscription")
                 << "\n";
    return text;
}

bool TonebayPanel::isSignedIn() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return signedIn;
}

//==============================================================================
void TonebayPanel::run (PageMailbox<juce::String>& mailbox)
{
    // Requests end as soon as the page goes, so that quitting never waits for the network.
    stopping = [&mailbox] { return mailbox.exitRequested(); };

    // A stored token continues an earlier session without the browser. The page still counts as
    // signed out until loadAccount() succeeds with it.
    token = qmPellar::readTonebayToken();
    if (token.isNotEmpty())
        loadAccount (true);
    nextReload = now() + reloadIntervalMs;

    while (! mailbox.exitRequested())
    {
        // An empty word means that the wait ran out with no command.
        auto command = mailbox.take (idleWaitMs).value_or (juce::String());
        if (mailbox.exitRequested())
            break;
        // Polling fills idle passes only, so a command from the user goes first and the pending
        // code is asked about on a later pass.
        if (command.isEmpty() && code.isNotEmpty())
            command = "poll";

        if (command.isNotEmpty())
        {
            perform (command);
            continue;
        }
        // Reached only when there was no command and no code to poll, so a pending sign-in holds
        // back the periodic reload. With waits of up to 2,000 ms, an idle reload can start about
        // that much after its due time.
        if (token.isNotEmpty() && now() >= nextReload)
        {
            // Set before the request, so a reload that fails is also not repeated for another 60
            // seconds.
            nextReload = now() + reloadIntervalMs;
            loadAccount (false);
        }
    }
}

void TonebayPanel::reload()
{
    // Called before the lock is taken, because a callback that led to batchEnded() would lock the
    // same mutex twice on this thread. Without a callback nothing waits.
    const bool waits = onRefreshCatalog != nullptr && ! onRefreshCatalog (true);
    {
        const std::lock_guard<std::mutex> lock (mutex);
        catalogAfterBatch = waits;
    }
    // Queued after the flag is set, so the loadAccount() this leads to finds it and writes the
    // right sentence.
    queue ("reload");
}

void TonebayPanel::batchEnded()
{
    // Under the one lock with the reload's line, so that a batch that ends while the reload
    // writes its line cannot leave the note behind.
    const std::lock_guard<std::mutex> lock (mutex);
    catalogAfterBatch = false;
    if (message == refreshAfterBatch)
    {
        message = {};
        dirty = true;
    }
}

// Runs on the worker, one command at a time; a word that matches none of these does nothing.
void TonebayPanel::perform (const juce::String& command)
{
    if (command == "reload")
        loadAccount (true);
    else if (command == "signin")
        startSignIn();
    else if (command == "poll")
        poll();
    else if (command == "signout")
        signOut();
    else if (command == "sub-cancel")
        cancelRenewal();
}

void TonebayPanel::startSignIn()
{
    juce::String error;
    // Never with a bearer token, also when switching accounts.
    const auto answer = qmPellar::postSSO ("start",
                                           body ({ { "machine", qmPlatform::deviceIdentifier() },
                                                   { "mac_name", qmDelivery::macName() } }),
                                           {}, error, stopping);
    // A failed start leaves code untouched, so an earlier sign-in that still waits for
    // confirmation goes on being polled.
    if (answer.getDynamicObject() == nullptr)
        return publish (error);

    // From here on run() polls on its idle passes, because code is no longer empty.
    code = answer["code"].toString();
    codeSecret = answer["secret"].toString();

    const auto address = answer["verification_url"].toString();
    // Checked before the address can reach the browser. Clearing both values on a mismatch also
    // stops run() from polling for this sign-in.
    if (! isConfirmationAddress (address))
    {
        code = {};
        codeSecret = {};
        return publish ("Unexpected sign-in destination");
    }

    // The line is there before the browser is asked, so that a browser that cannot be opened
    // adds its address to this line and not to whatever the page says next.
    const auto codeLine = "Connection code: " + answer["verification_code"].toString() + ". Confirm this code in your browser.";
    publish (codeLine);
    // Opening happens on the message thread, with copies of both strings because this method may
    // have returned by then. amend() leaves the line alone if another sentence has replaced the
    // code in the meantime.
    postToPage (self, [address, codeLine] (TonebayPanel& page)
    {
        const auto failure = qmOpening::openOrSayWhyNot (address);
        if (failure.isNotEmpty())
            page.amend (codeLine, codeLine + " " + failure);
    });
}

void TonebayPanel::poll()
{
    juce::String error;
    // The token is empty at a first sign-in and still the previous account's when switching.
    const auto answer = qmPellar::postSSO ("poll", body ({ { "code", code }, { "secret", codeSecret } }), token, error,
                                           stopping);
    // The code stays in place, so the next idle pass asks again.
    if ((bool) answer.getProperty ("pending", false))
        return;

    const auto newToken = answer["token"];
    // Any answer that is not pending ends this sign-in, a failed request included: with code
    // empty, run() stops polling.
    code = {};
    codeSecret = {};
    if (! newToken.isString())
        return publish (refusal (answer, error));

    // Saved before it is used, so when the keychain refuses, the worker carries on with the token
    // it had.
    if (! qmPellar::saveTonebayToken (newToken.toString()))
        return publish ("Your Mac Keychain could not save this sign-in. Please try again.");

    token = newToken.toString();
    // Needed when switching accounts: signedIn may stay true throughout, and this flag alone then
    // tells the timer that the catalog belongs to someone else.
    accountChanged = true;
    loadAccount (true);
}

void TonebayPanel::signOut()
{
    // Drops a sign-in still waiting for confirmation, so no later poll can sign the user in again.
    code = {};
    codeSecret = {};
    // Signing out completes here also without a connection: the answer does not matter.
    juce::String ignored;
    // Sent while token still holds the session that is to end; the stored and the held token are
    // dropped afterwards.
    qmPellar::postSSO ("logout", body ({}), token, ignored, stopping);
    qmPellar::forgetTonebayToken();
    token = {};
    accountChanged = true;
    {
        // The lock ends with this block, because publish() takes the same mutex and would
        // otherwise block on it.
        const std::lock_guard<std::mutex> lock (mutex);
        signedIn = false;
        subscription = juce::var();
    }
    publish ("You have signed out.");
}

void TonebayPanel::cancelRenewal()
{
    juce::String error;
    // Always the flagship product's subscription.
    const auto answer = qmPellar::postSubscription ("cancel", body ({ { "product", qmInstall::flagshipSku } }), token,
                                                    error, stopping);
    if (! (bool) answer.getProperty ("success", false))
        return publish (refusal (answer, error));

    // The sentence survives the call below, since loadSubscription() replaces only the summary and
    // never the message.
    publish ("Subscription account updated.");
    loadSubscription();
}

void TonebayPanel::loadAccount (bool fresh)
{
    // Comes first so that a summary is stored before signedIn turns true; otherwise a first
    // sign-in could briefly show the service as unavailable.
    loadSubscription();

    juce::String error;
    const auto answer = qmPellar::post ("licenses", body ({}), token, error, stopping);
    // A failure changes only the status line: signedIn keeps its value, so a lost connection does
    // not sign the user out on the page.
    if (! (bool) answer.getProperty ("success", false))
        return publish (refusal (answer, error));

    // Taken only after the requests have returned, so the message thread never waits for the
    // network at this mutex.
    const std::lock_guard<std::mutex> lock (mutex);
    signedIn = true;
    // Not fresh: the line keeps its sentence. Fresh: the products of the list come with the
    // catalog, which a running batch refreshes at its end (batchEnded() takes the note away).
    if (fresh)
        message = std::exchange (catalogAfterBatch, false) ? juce::String (refreshAfterBatch) : juce::String();
    dirty = true;
}

void TonebayPanel::loadSubscription()
{
    juce::String ignored;
    const auto answer = qmPellar::postSubscription ("account", body ({}), token, ignored, stopping);
    const std::lock_guard<std::mutex> lock (mutex);
    // A failed request stores void in place of the earlier summary, which also disables the cancel
    // button on the next tick.
    subscription = (bool) answer.getProperty ("success", false) ? answer : juce::var();
    dirty = true;
}

void TonebayPanel::amend (const juce::String& line, const juce::String& amended)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // Another sentence has been published since, and it is the newer news.
    if (message != line)
        return;
    message = amended;
    dirty = true;
}

void TonebayPanel::publish (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (mutex);
    // An HTML error page that a web server put where the service's sentence belongs.
    message = text.contains ("<p>") || text.contains ("<!DOCTYPE") ? juce::String (unavailableSentence) : text;
    dirty = true;
}

//==============================================================================
void TonebayPanel::setCatalogSnapshot (const juce::Array<juce::var>& products,
                                       const std::vector<qmDelivery::Status>& statuses)
{
    // Built before the lock is taken, which keeps the time the worker may have to wait short.
    auto records = accountCatalogRecords (products, statuses);
    {
        const std::lock_guard<std::mutex> lock (mutex);
        catalogRecords = std::move (records);
        hasCatalogRecords = true;
        dirty = true;
    }
    repaint();
}

void TonebayPanel::timerCallback()
{
    bool wasDirty = false;
    bool isIn = false;
    juce::String shownMessage;
    juce::var records;
    juce::var summary;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        wasDirty = dirty;
        // The message and records are copied only when something changed; the signed-in state and
        // summary are read on every tick.
        if (dirty)
        {
            dirty = false;
            shownMessage = message;
            // Before the first snapshot the list receives an empty array, not a void value.
            records = hasCatalogRecords ? catalogRecords : juce::var (juce::Array<juce::var>());
        }
        isIn = signedIn;
        summary = subscription;
    }

    // The exchange reads and clears the flag in one step, so a change made by the worker just
    // afterwards is kept for the next tick. At start-up a stored token changes only the signed-in
    // state; an account switch may set only this flag. When both changed, the catalog is still
    // refreshed just once.
    const bool identityChanged = accountChanged.exchange (false);
    const bool stateChanged = isIn != lastSignedIn;
    if ((identityChanged || stateChanged) && onRefreshCatalog != nullptr)
        onRefreshCatalog (false);
    // The header's places depend on the signed-in state.
    if (stateChanged)
        resized();
    lastSignedIn = isIn;

    if (wasDirty)
    {
        statusLabel.setText (shownMessage, juce::dontSendNotification);
        // Keeps the reader's place in the list while its records are replaced.
        const auto position = viewport.getViewPosition();
        list.setRecords (records);
        viewport.setViewPosition (position);
    }

    // Worked out on every tick but set only when different, so that a selection or scroll position
    // in the text is not disturbed each second.
    const auto text = subscriptionSummary (isIn, summary);
    if (subscriptionText.getText() != text)
        subscriptionText.setText (text, false);
    // A void summary gives false, so the button works only when a loaded answer reports automatic
    // renewal.
    cancelRenewalButton.setEnabled (isIn && (bool) summary.getProperty ("automatic_renewal", false));

    signInButton.setButtonText (isIn ? "Switch account" : "Sign in");
    signInButton.setVisible (true);
    signOutButton.setVisible (isIn);

    list.layoutRows();
}

void TonebayPanel::openInBrowser (const juce::String& host, const char* path)
{
    const auto failure = qmOpening::openOrSayWhyNot ("https://" + host + path);
    // Goes through the shared message like the worker's sentences, so it appears on the next tick.
    if (failure.isNotEmpty())
        publish (failure);
}

void TonebayPanel::searchChanged()
{
    list.searchText = searchField.getText().trim();
    list.filterMode = filterBox.getSelectedId();
    list.layoutRows();
    // Back to the top, because the old position may lie beyond the end of a shorter result.
    viewport.setViewPosition (0, 0);
    repaint();
}

void TonebayPanel::showView (View shown)
{
    view = shown;
    // Needed although the size is unchanged: resized() also sets the tabs' states and decides
    // which controls are visible. The repaint then changes the headings.
    resized();
    repaint();
}

//==============================================================================
void TonebayPanel::paint (juce::Graphics& g)
{
    const int w = getWidth();
    g.fillAll (pageColour);

    const bool byProduct = view == View::byProduct;
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (23.0f, juce::Font::bold));
    // The two headings fill the space from 165 to 231, between the tabs that end at 142 and the
    // search field at 247. Moving either in resized() means moving these as well.
    g.drawText (byProduct ? "Your products" : "Subscriptions", 24, 165, w - 48, 35, juce::Justification::left, true);

    g.setColour (subtitleColour);
    g.setFont (juce::Font (14.0f));
    g.drawText (byProduct ? "Every product in your account, with its status on this Mac."
                          : "Your desktop subscription and what it includes.",
                24, 204, w - 48, 27, juce::Justification::left, true);
}

void TonebayPanel::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const bool isIn = isSignedIn();

    taglineLabel.setBounds (24, 25, isIn ? w - 350 : w - 205, 36);
    // Signed in, the button moves left to make room for sign-out. At a width of 1200 it spans 900
    // to 1031 and sign-out 1045 to 1176; signed out, it takes the right-hand place itself.
    signInButton.setBounds (isIn ? w - 300 : w - 155, 30, 131, 36);
    signOutButton.setBounds (w - 155, 30, 131, 36);
    statusLabel.setBounds (24, 66, w - 48, 34);

    constexpr int tabs = 2;
    // Leaves 24 at each side and 10 between the tabs: a width of 1200 gives 571 each, spanning 24
    // to 595 and 605 to 1176.
    const int tabWidth = (w - 10 * tabs - 38) / tabs;
    byProductTab.setBounds (24, 106, tabWidth, 36);
    subscriptionsTab.setBounds (byProductTab.getRight() + 10, 106, tabWidth, 36);
    byProductTab.setToggleState (view == View::byProduct, juce::dontSendNotification);
    subscriptionsTab.setToggleState (view == View::subscriptions, juce::dontSendNotification);

    const bool byProduct = view == View::byProduct;
    // Both views use the same area, so exactly one group is visible. Bounds are set for both
    // groups regardless, which leaves either ready to be shown.
    for (auto* c : std::initializer_list<juce::Component*> { &searchField, &refreshButton, &filterBox, &collapseAllButton,
                                                             &expandAllButton, &allProductsButton, &viewport })
        c->setVisible (byProduct);
    for (auto* c : std::initializer_list<juce::Component*> { &cancelRenewalButton, &subscriptionsLink, &subscriptionText })
        c->setVisible (! byProduct);

    searchField.setBounds (24, 247, w - 153, 32);
    refreshButton.setBounds (w - 119, 247, 95, 32);
    // Lines up with the second tab: at a width of 1200 it starts at 605 and is 571 wide.
    filterBox.setBounds ((w - 48) / 2 + 29, 289, (w - 48) / 2 - 5, 32);
    collapseAllButton.setBounds (24, 333, 110, 30);
    expandAllButton.setBounds (144, 333, 110, 30);
    allProductsButton.setBounds (w - 144, 333, 120, 30);
    viewport.setBounds (24, 378, w - 48, h - 445);
    // The list is 16 narrower than the viewport, leaving room for the vertical scroll bar. Its
    // height is passed back unchanged.
    list.setSize (w - 64, list.getHeight());

    cancelRenewalButton.setBounds (24, 341, 180, 34);
    subscriptionsLink.setBounds (214, 341, 240, 34);
    // Ends 70 above the bottom edge: at a height of 850 it is 385 tall and stops at 780.
    subscriptionText.setBounds (24, 395, w - 48, h - 465);
}
