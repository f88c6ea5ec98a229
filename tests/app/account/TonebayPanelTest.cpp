/*
 * Tests the account page, first through its static rules, which need no window, then as a live
 * page against test services, a keyring and a browser opener that records addresses. A live test
 * plants a token or a fault where it needs one, calls open(), acts through press() or queue(), and
 * pumps the message loop until the status line, the layout or the recorded requests show the
 * outcome. The page does its requests on a worker thread, so results have to be waited for.
 * Catalog refreshes only reach a counting callback; a test that wants rows in the list hands the
 * snapshot over itself.
 */
#include <account/TonebayPanel.h>

#include <support/Json.h>
#include <support/ThreadNames.h>
#include <support/page/PageTest.h>

#include <platform/DeviceIdentity.h>
#include <platform/TokenStore.h>
#include <engine/services/AccountService.h>
#include <engine/services/DeliveryService.h>
#include <engine/settings/Settings.h>
#include <engine/status/ProductStatus.h>

#include <cstdlib>

using qmTestJson::object;

namespace
{
// These paths serve two ends: requestsTo() looks up what arrived at one of them, and fault()
// changes how one of them answers.
const juce::String ssoPath ("/wp-json/quillmark-desktop-sso/v1/");
const juce::String startPath = ssoPath + "start";
const juce::String pollPath = ssoPath + "poll";
const juce::String logoutPath = ssoPath + "logout";
const juce::String licensesPath ("/wp-json/quillmark-native/v1/licenses");
const juce::String summaryPath ("/wp-json/quillmark-subscriptions/v1/account");
const juce::String cancelPath ("/wp-json/quillmark-subscriptions/v1/cancel");

const juce::String signedOutSummary ("Sign in to view your desktop subscription.");
const juce::String unavailable ("The account service is unavailable. Use Refresh to try again.");

// The page's frame in the home window of that size: the area right of the sidebar, under the header.
juce::Rectangle<int> frameIn (int width, int height)
{
    // The sidebar is narrower in windows under 1000 wide. A window of 1160 by 760 leaves 1160 -
    // 208 - 1 = 951 by 655; one of 800 by 540 leaves 800 - 166 - 1 = 633 by 435.
    const int sidebar = width < 1000 ? 166 : 208;
    return { 0, 0, width - sidebar - 1, height - 105 };
}

// Plays the part of the home window: it keeps the page in a scrolling frame, answers its two
// callbacks and records what they were given. The fixture owns the panel and the frame separately,
// which is why the order of destruction matters below.
class AccountPage : public PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        // The keyring is started here so that it is there before a test saves a token or makes the
        // page.
        ASSERT_TRUE (startKeyring());
    }

    void TearDown() override
    {
        // The page goes first, before the services of the base are taken down. The window shows
        // the frame without owning it, so it has to go before the frame does.
        panel.reset();
        window.reset();
        frame.reset();
        PageTest::TearDown();
    }

    /** Makes the page and shows it as the home window of that size would. */
    void open (int width = 1160, int height = 760)
    {
        panel = std::make_unique<TonebayPanel>();
        // The result tells the page whether the refresh starts now; false means that it waits for
        // the running batch. The call is counted in both cases.
        panel->onRefreshCatalog = [this] (bool pressed)
        {
            ++catalogRefreshes;
            refreshPresses.push_back (pressed);
            return ! batchRunning;
        };
        panel->onShowProduct = [this] (juce::String sku) { shownProducts.add (sku); };
        place (width, height);
    }

    // Also used in the middle of a test to change the window size: window and frame are built anew
    // around the same panel, so the page keeps its state. The old window is dropped before the
    // frame it shows is replaced.
    void place (int width, int height)
    {
        window.reset();
        frame = std::make_unique<juce::Viewport>();
        // With false the viewport does not take ownership; otherwise both it and the fixture's
        // pointer would delete the panel.
        frame->setViewedComponent (panel.get(), false);
        const auto area = frameIn (width, height);
        // The page has a least size of 600 by 680 and scrolls when the frame is smaller. For the
        // 951 by 655 frame it becomes 937 by 680, as 655 - 14 = 641 is under the limit; for 633 by
        // 435 it becomes 619 by 680.
        panel->setSize (juce::jmax (area.getWidth() - 14, 600), juce::jmax (area.getHeight() - 14, 680));
        show (*frame, area.getWidth(), area.getHeight());
    }

    template <typename T = juce::Component>
    T& get (const juce::String& id) { return componentById<T> (*panel, id); }

    juce::String status() { return get<juce::Label> ("status").getText(); }
    juce::String summary() { return get<juce::TextEditor> ("subscription").getText(); }

    // Compares the whole text and is satisfied at once if the line already reads so. A test that
    // expects the same sentence twice has to see another status in between.
    bool statusBecomes (const juce::String& text) { return pumpUntil ([&] { return status() == text; }); }

    /** A click: the toolkit delivers it through the message loop. */
    void press (const juce::String& id)
    {
        get<juce::Button> (id).triggerClick();
        // This delivers the click and little more. What the worker does in answer to it has to be
        // waited for by the caller.
        pumpFor (50);
    }

    /** The session token in the test's keyring, as other tools find it. */
    juce::String keyringToken()
    {
        const auto lookup = keyring->secretTool ({ "lookup", "service", qmPellar::tokenService, "account", qmPellar::tokenAccount });
        return juce::String::fromUTF8 (lookup.output.data(), (int) lookup.output.size());
    }

    /** What the Products page's catalog refresh hands on for this token. */
    std::pair<juce::Array<juce::var>, std::vector<qmDelivery::Status>> catalog (const juce::String& token)
    {
        juce::String error;
        const auto answer = qmDelivery::request ("account", object ({}), token, error);
        EXPECT_EQ (error, "");
        juce::Array<juce::var> products;
        std::vector<qmDelivery::Status> statuses;
        const auto installed = qmDelivery::scan();
        // An answer without a product array, as after a failed request, gives two empty lists.
        // Otherwise both lists grow together, so that the same index means the same product in
        // each.
        if (const auto* list = answer["products"].getArray())
            for (const auto& p : *list)
            {
                products.add (p);
                statuses.push_back (qmDelivery::inspect (p, installed));
            }
        return { products, statuses };
    }

    std::unique_ptr<TonebayPanel> panel;
    std::unique_ptr<juce::Viewport> frame;
    int catalogRefreshes = 0;
    std::vector<bool> refreshPresses; // per catalog refresh: whether Refresh was pressed for it
    bool batchRunning = false; // the Products page's catalog refresh waits for a batch
    juce::StringArray shownProducts;
};
} // namespace

TEST (AccountPageRules, OpensOnlyTheSitesConfirmationPage)
{
    ::setenv ("TONEBAY_SITE_HOST", "www.quillmark.test", 1);
    // The host comes from the environment variable set above. An address has to begin with the
    // exact scheme, host, path and "request=", while the value after it may be empty. A longer
    // host with the same beginning is refused, and so is a foreign address that carries the right
    // one in its query. Case counts as well, even in the scheme and host, where URLs do not
    // distinguish it.
    const struct { const char* address; bool opened; } cases[] = {
        { "https://www.quillmark.test/learn/desktop-auth.php?request=0f3a", true },
        { "https://www.quillmark.test/learn/desktop-auth.php?request=", true },
        { "http://www.quillmark.test/learn/desktop-auth.php?request=0f3a", false },
        { "https://www.quillmark.test.example.org/learn/desktop-auth.php?request=0f3a", false },
        { "https://evil.test/?https://www.quillmark.test/learn/desktop-auth.php?request=0f3a", false },
        { "https://www.quillmark.test/learn/desktop-auth.php?code=0f3a", false },
        { "https://www.quillmark.test/learn/Desktop-Auth.php?request=0f3a", false },
        { "HTTPS://WWW.QUILLMARK.TEST/learn/desktop-auth.php?request=0f3a", false },
        { "", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        EXPECT_EQ (TonebayPanel::isConfirmationAddress (c.address), c.opened);
    }
}

TEST (AccountPageRules, SaysWhyTheServiceTurnedARequestDown)
{
    const juce::String incomplete (qmPellar::incompleteMessage);
    // The error sentence of a failed request is passed on, and otherwise the message of the answer
    // if it is a string with text in it. Whatever is left, such as an empty string or an object in
    // place of the message, ends in incompleteMessage, so the user is not left with a blank
    // status.
    const struct { const char* name; juce::var answer; const char* error; juce::String expected; } cases[] = {
        { "failed request", {}, "Could not reach the account service.", "Could not reach the account service." },
        { "failed request without a sentence", {}, "", incomplete },
        { "refusal with a sentence", object ({ { "success", false }, { "message", "Code expired." } }), "", "Code expired." },
        { "refusal without a sentence", object ({ { "success", false } }), "", incomplete },
        { "refusal with an empty sentence", object ({ { "success", false }, { "message", "" } }), "", incomplete },
        { "refusal whose message is no sentence", object ({ { "message", object ({ { "text", "x" } }) } }), "", incomplete },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (TonebayPanel::refusal (c.answer, c.error), c.expected);
    }
}

TEST (AccountPageRules, SummarisesTheSubscription)
{
    // juce::Time counts months from 0, so 2 is March. Noon in local time keeps the date at Mar 05
    // in whatever zone the test runs, and the division turns milliseconds into the seconds that
    // paid_until holds.
    const auto paidUntil = juce::Time (2026, 2, 5, 12, 0, 0, 0, true).toMilliseconds() / 1000;
    // One product with a subscription entitlement and one with none: both are listed, and the
    // entitlement decides between "Included" and "Not included in this subscription".
    const auto products = juce::Array<juce::var> ({ object ({ { "name", "The Velloran" }, { "entitlement", object ({ { "type", "subscription" } }) } }),
                                                    object ({ { "name", "qmStudio Online" }, { "entitlement", juce::var() } }) });
    // The leading line break makes the blank line after the renewal or "No subscription" line.
    const juce::String common ("\nqmStudio native and desktop products. Online DAW and iOS apps excluded.\n"
                               "Manage downloads from Products.\n\n"
                               "The Velloran - Included\nqmStudio Online - Not included in this subscription\n");
    // Being signed out wins even over a successful answer. A missing and a refused answer read the
    // same. With a null subscription the renewal line is left out, although automatic_renewal is
    // present in the answer.
    const struct { const char* name; bool signedIn; juce::var answer; juce::String expected; } cases[] = {
        { "signed out", false, object ({ { "success", true } }), signedOutSummary },
        { "summary failed", true, {}, "Subscription account service is unavailable. Your perpetual products are unchanged." },
        { "summary refused", true, object ({ { "success", false } }),
          "Subscription account service is unavailable. Your perpetual products are unchanged." },
        { "renewing", true,
          object ({ { "success", true }, { "subscription", object ({ { "paid_until", paidUntil } }) },
                    { "automatic_renewal", true }, { "products", products } }),
          "Allround Desktop\nAccess through Mar 05, 2026\nAutomatic renewal enabled\n" + common },
        { "renewal off", true,
          object ({ { "success", true }, { "subscription", object ({ { "paid_until", paidUntil } }) },
                    { "automatic_renewal", false }, { "products", products } }),
          "Allround Desktop\nAccess through Mar 05, 2026\nAutomatic renewal off\n" + common },
        { "no subscription", true,
          object ({ { "success", true }, { "subscription", juce::var() }, { "automatic_renewal", false }, { "products", products } }),
          "Allround Desktop\nNo subscription in this account.\n" + common },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (TonebayPanel::subscriptionSummary (c.signedIn, c.answer), c.expected);
    }
}

TEST_F (AccountPage, SignsInThroughTheBrowserAndOutAgain)
{
    open();
    EXPECT_EQ (status(), "Sign in to see the products in your account.");
    EXPECT_EQ (summary(), signedOutSummary);
    EXPECT_FALSE (get<juce::Button> ("cancel-renewal").isEnabled());

    // Sign in: the confirmation page opens in the browser and the page shows the code.
    press ("sign-in");
    // Waits for both signs, as the opened address alone does not prove that the status line has
    // been updated.
    ASSERT_TRUE (pumpUntil ([&] { return opener.addresses.size() == 1 && status().startsWith ("Connection code: "); }));
    const auto address = opener.addresses[0];
    EXPECT_TRUE (address.startsWith (services.address ("/learn/desktop-auth.php?request="))) << address;
    // Cuts the code out between the fixed words and the first full stop. Building the line again
    // from it then proves that the status holds nothing else.
    const auto code = status().fromFirstOccurrenceOf ("Connection code: ", false, false).upToFirstOccurrenceOf (".", false, false);
    EXPECT_EQ (status(), "Connection code: " + code + ". Confirm this code in your browser.");
    EXPECT_EQ (code.length(), 9);

    const auto start = services.requestsTo (startPath);
    ASSERT_EQ (start.size(), 1);
    // The body is compared as text, so the order of the keys and the spacing count too.
    EXPECT_EQ (start[0]["body"].toString(), "{\"machine\": \"" + qmPlatform::deviceIdentifier() + "\", \"mac_name\": \""
                                                + qmDelivery::macName() + "\"}");
    // There is no session yet, so the request that starts one must go out without a token.
    EXPECT_EQ (DevServices::headerLines (start[0], { "Authorization" }), juce::StringArray());

    // The page polls until the user confirms, then keeps the token and takes the signed-in layout.
    ASSERT_TRUE (pumpUntil ([&] { return services.requestsTo (pollPath).size() >= 1; }));
    // At least one poll has been sent by now without a confirmation, and that must not count as
    // signed in.
    EXPECT_FALSE (panel->isSignedIn());
    ASSERT_TRUE (services.confirmSignIn (address));
    ASSERT_TRUE (pumpUntil ([&] { return get<juce::Button> ("sign-in").getButtonText() == "Switch account"; }));
    EXPECT_TRUE (panel->isSignedIn());
    EXPECT_EQ (status(), "");
    EXPECT_TRUE (get<juce::Button> ("sign-out").isVisible());
    // Part of the signed-in layout: on this page, 937 wide, the button starts at 937 - 300 = 637.
    EXPECT_EQ (get<juce::Button> ("sign-in").getX(), panel->getWidth() - 300);
    EXPECT_GE (catalogRefreshes, 1);

    const auto token = keyringToken();
    EXPECT_EQ (token.length(), 64);
    // The page's own reader and the keyring tool have to agree, which shows that the token was
    // really stored and not just kept in memory.
    EXPECT_EQ (qmPellar::readTonebayToken(), token);
    EXPECT_EQ (DevServices::headerLines (services.requestsTo (licensesPath).getLast(), { "Authorization" }),
               juce::StringArray ("Authorization: Bearer " + token));
    EXPECT_TRUE (summary().startsWith ("Allround Desktop\nAccess through Mar 05, 2027\nAutomatic renewal enabled\n")) << summary();
    EXPECT_TRUE (get<juce::Button> ("cancel-renewal").isEnabled());

    // The Products page's catalog refresh fills the list with the products the account owns.
    const auto [products, statuses] = catalog (token);
    // The callback from open() merely counts, so nothing fills the list until the test hands over
    // the products and their statuses.
    panel->setCatalogSnapshot (products, statuses);
    ASSERT_TRUE (pumpUntil ([&] { return panel->getList().getRows().size() == 8; }));
    EXPECT_EQ (panel->getList().getRows()[0].record["name"].toString(), "Fennick Lane Lantern Lead");
    get<juce::TextEditor> ("search").setText ("zelk");
    // A search does not remove rows: those that do not match stay in the vector with empty bounds.
    // Index 7 therefore still means the same product below, now moved to the top at y = 0.
    ASSERT_TRUE (pumpUntil ([&] { return panel->getList().getRows()[0].bounds.isEmpty(); }));
    EXPECT_EQ (panel->getList().getRows()[7].bounds, juce::Rectangle<int> (0, 0, panel->getWidth() - 64, 115));
    get<juce::TextEditor> ("search").setText ("");
    // The rows are laid out again some time after the text changes; waiting here keeps the next
    // clicks from meeting the filtered list.
    ASSERT_TRUE (pumpUntil ([&] { return ! panel->getList().getRows()[0].bounds.isEmpty(); }));
    press ("expand-all");
    press ("manage-1");
    EXPECT_EQ (shownProducts, juce::StringArray ("music-zelk-tri32"));

    const auto shot = screenshot (display, screenshotFile ("account-1160x760.png"));
    ASSERT_TRUE (shot.isValid());
    // A valid image may still show an unpainted white page. Requiring more than half of this area
    // to be dark rules that out.
    EXPECT_GT (darkShare (shot, { 0, 40, 300, 100 }), 0.5);
    press ("subscriptions");
    // isShowing() also takes the parents into account, so this holds only if the whole chain up to
    // the window is visible.
    EXPECT_TRUE (get ("subscription").isShowing());
    EXPECT_FALSE (get ("products").isShowing());
    place (800, 540);
    press ("collapse-all");
    ASSERT_TRUE (screenshot (display, screenshotFile ("account-subscriptions-800x540.png")).isValid());
    press ("by-product");
    ASSERT_TRUE (screenshot (display, screenshotFile ("account-800x540.png")).isValid());

    // Sign out: the token leaves the keyring, the session ends and the catalog is refreshed.
    const auto refreshesBefore = catalogRefreshes;
    press ("sign-out");
    ASSERT_TRUE (statusBecomes ("You have signed out."));
    // The button text is waited for separately, because the status line alone does not say that
    // the layout has changed back.
    ASSERT_TRUE (pumpUntil ([&] { return get<juce::Button> ("sign-in").getButtonText() == "Sign in"; }));
    EXPECT_FALSE (panel->isSignedIn());
    EXPECT_FALSE (get<juce::Button> ("sign-out").isVisible());
    EXPECT_EQ (keyringToken(), "");
    EXPECT_EQ (qmPellar::readTonebayToken(), "");
    // The service is told which session to end by the old token, so the page must still have it
    // for this request although the keyring is emptied.
    EXPECT_EQ (DevServices::headerLines (services.requestsTo (logoutPath).getLast(), { "Authorization" }),
               juce::StringArray ("Authorization: Bearer " + token));
    EXPECT_GT (catalogRefreshes, refreshesBefore);
    EXPECT_EQ (summary(), signedOutSummary);
    EXPECT_FALSE (get<juce::Button> ("cancel-renewal").isEnabled());

    // That refresh hands on an empty catalog.
    panel->setCatalogSnapshot ({}, {});
    ASSERT_TRUE (pumpUntil ([&] { return panel->getList().getRows().empty(); }));
    // Without rows the list keeps a height of 80 and does not shrink to nothing.
    EXPECT_EQ (panel->getList().getHeight(), 80);
}

TEST_F (AccountPage, GivesTheAddressesItCouldNotOpen)
{
    open();
    // The opener records an address even when it is set to fail, which is how the test learns what
    // the page tried to open.
    opener.fails = true;
    const juce::String notOpened ("Could not open your browser. Open this address yourself: ");

    // The code line also gives the confirmation page, so that the sign-in can be completed by hand.
    press ("sign-in");
    ASSERT_TRUE (pumpUntil ([&] { return opener.addresses.size() == 1 && status().contains (notOpened); })) << status();
    const auto address = opener.addresses[0];
    const auto code = status().fromFirstOccurrenceOf ("Connection code: ", false, false).upToFirstOccurrenceOf (".", false, false);
    EXPECT_EQ (status(), "Connection code: " + code + ". Confirm this code in your browser. " + notOpened + address);
    ASSERT_TRUE (services.confirmSignIn (address));
    // The sign-in completes although no browser opened: polling goes on regardless of the opener's
    // failure.
    ASSERT_TRUE (pumpUntil ([&] { return panel->isSignedIn(); }));

    // Each link is pressed after the view it belongs to has been chosen. The two addresses take
    // their hosts from different settings, so a mix-up between them would show.
    const struct { const char* view; const char* link; juce::String address; } links[] = {
        { "by-product", "all-products", "https://" + qmSettings::siteHost() + "/shop/" },
        { "subscriptions", "subscriptions-link", "https://" + qmSettings::subscriptionSiteHost() + "/my-subscription/" },
    };
    for (const auto& l : links)
    {
        SCOPED_TRACE (l.link);
        press (l.view);
        press (l.link);
        // The opener still holds the sign-in address and earlier links, so the newest entry is the
        // one to compare.
        EXPECT_EQ (opener.addresses[opener.addresses.size() - 1], l.address);
        EXPECT_TRUE (statusBecomes (notOpened + l.address)) << status();
    }
}

TEST_F (AccountPage, EndsASignInThatTheServiceTurnsDown)
{
    open();
    // This answer is complete and its address has the expected path; it is the foreign host that
    // has to make the page turn it down.
    const auto elsewhere = juce::JSON::toString (object ({ { "success", true }, { "code", "c0de" }, { "secret", "s3cret" },
                                                          { "verification_url", "https://www.example.org/learn/desktop-auth.php?request=c0de" },
                                                          { "verification_code", "ABCD-EFGH" } }));
    // armStart runs before the command, for a fault that must meet the start request. afterStart
    // runs once a code is shown, so that the start succeeds and the polling is what fails.
    const struct { const char* name; std::function<void()> armStart, afterStart; juce::String expected; } cases[] = {
        { "code expired", {}, [&] { ASSERT_TRUE (services.expireSignIns()); },
          "This connection code has expired. Please sign in again." },
        { "refused without a sentence", {},
          [&] { ASSERT_TRUE (services.fault (pollPath, "status", object ({ { "status", 200 }, { "body", "{\"success\": false}" } }))); },
          qmPellar::incompleteMessage },
        { "not answered", {}, [&] { ASSERT_TRUE (services.fault (pollPath, "status", object ({ { "status", 503 } }))); },
          qmPellar::incompleteMessage },
        { "confirmation on another site",
          [&] { ASSERT_TRUE (services.fault (startPath, "status", object ({ { "status", 200 }, { "body", elsewhere } }))); },
          {}, "Unexpected sign-in destination" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Emptied for each case, since the count at the end of the loop is meant per case.
        opener.addresses.clear();
        if (c.armStart)
            c.armStart();
        panel->queue ("signin");
        if (c.afterStart)
        {
            // Seeing the code line also proves that the message of the previous case is gone. Two
            // neighbouring cases both end in incompleteMessage, and the wait below would otherwise
            // accept the old text.
            ASSERT_TRUE (pumpUntil ([&] { return status().startsWith ("Connection code: "); }));
            c.afterStart();
        }
        ASSERT_TRUE (statusBecomes (c.expected));
        EXPECT_FALSE (panel->isSignedIn());
        // Where a code was shown, the browser was opened once. The address on another site must
        // not reach the opener, hence 0.
        EXPECT_EQ (opener.addresses.size(), c.afterStart ? 1 : 0);
    }

    // The dropped code is not polled again.
    const auto polls = services.requestsTo (pollPath).size();
    // The pause proves something only as long as it exceeds the time between two polls; keep it
    // longer if polling is made slower.
    pumpFor (2500);
    EXPECT_EQ (services.requestsTo (pollPath).size(), polls);
    EXPECT_EQ (qmPellar::readTonebayToken(), "");
}

TEST_F (AccountPage, StopsTheRenewalOnceAndSaysWhyItCannotAgain)
{
    // A token saved before open() lets the page start signed in, without the browser steps.
    ASSERT_TRUE (qmPellar::saveTonebayToken (DevServices::staffToken));
    open();
    // The button is enabled once a summary with renewal on has arrived, so this also waits for the
    // account to load.
    ASSERT_TRUE (pumpUntil ([&] { return get<juce::Button> ("cancel-renewal").isEnabled(); }));
    EXPECT_TRUE (summary().contains ("Automatic renewal enabled"));

    press ("cancel-renewal");
    ASSERT_TRUE (statusBecomes ("Subscription account updated."));
    ASSERT_TRUE (pumpUntil ([&] { return summary().contains ("Automatic renewal off"); }));
    EXPECT_FALSE (get<juce::Button> ("cancel-renewal").isEnabled());
    ASSERT_EQ (services.requestsTo (cancelPath).size(), 1);
    EXPECT_EQ (services.requestsTo (cancelPath)[0]["body"].toString(), "{\"product\": \"music-the-velloran\"}");

    // Refused, with the service's sentence or the page's own; the summary is not asked for again.
    const auto summaries = services.requestsTo (summaryPath).size();
    // The command is queued directly because the button is now disabled, and JUCE drops a
    // triggered click on a disabled button. This time the sentence comes from the service.
    panel->queue ("sub-cancel");
    ASSERT_TRUE (statusBecomes ("Automatic renewal is already off."));
    ASSERT_TRUE (services.fault (cancelPath, "status", object ({ { "status", 200 }, { "body", "{\"success\": false}" } })));
    panel->queue ("sub-cancel");
    ASSERT_TRUE (statusBecomes (qmPellar::incompleteMessage));
    // A refused cancellation changes nothing, so unlike the successful one it must not be followed
    // by another summary request.
    EXPECT_EQ (services.requestsTo (summaryPath).size(), summaries);
    EXPECT_TRUE (panel->isSignedIn());
}

TEST_F (AccountPage, ReloadsAfterAnHtmlErrorPage)
{
    ASSERT_TRUE (qmPellar::saveTonebayToken (DevServices::staffToken));
    // The body is valid JSON, but its message is a whole HTML page. The status must show the
    // page's fixed sentence in place of that markup.
    const auto page = juce::JSON::toString (object ({ { "success", false },
                                                      { "message", "<!DOCTYPE html><html><body><p>Bad gateway</p></body></html>" } }));
    // The fault is used up by the first load: the Refresh further down succeeds without anything
    // lifting it.
    ASSERT_TRUE (services.fault (licensesPath, "status", object ({ { "status", 502 }, { "body", page } })));
    open();
    ASSERT_TRUE (statusBecomes (unavailable));
    EXPECT_FALSE (panel->isSignedIn());

    // Refresh reloads the account and asks for a catalog refresh; signing in asks again, as no
    // press.
    EXPECT_EQ (catalogRefreshes, 0);
    press ("refresh");
    // Not an exact count, because the second refresh, the one that follows signing in, may already
    // arrive while press() pumps the loop.
    EXPECT_GE (catalogRefreshes, 1);
    ASSERT_TRUE (pumpUntil ([&] { return panel->isSignedIn(); }));
    ASSERT_TRUE (statusBecomes (""));
    ASSERT_TRUE (pumpUntil ([&] { return catalogRefreshes == 2; }));
    EXPECT_EQ (refreshPresses, (std::vector<bool> { true, false }));

    // While the Products page runs a batch, its catalog refresh waits, and the page says so
    // until the batch ends, whatever its own refresh brings (here nothing).
    batchRunning = true;
    press ("refresh");
    ASSERT_TRUE (statusBecomes ("The products will be refreshed when the current batch ends."));
    batchRunning = false;
    // The flag is cleared first, so that a catalog refresh asked for from here on would be
    // accepted by the callback.
    panel->batchEnded();
    ASSERT_TRUE (statusBecomes (""));
}

TEST_F (AccountPage, ANewCommandReplacesOneTheWorkerHasNotTaken)
{
    ASSERT_TRUE (qmPellar::saveTonebayToken (DevServices::staffToken));
    open();
    ASSERT_TRUE (pumpUntil ([&] { return panel->isSignedIn(); }));

    // While the worker waits for an answer, two commands arrive: only the later one runs.
    ASSERT_TRUE (services.fault (licensesPath, "stall", object ({ { "delay_ms", 1500 } })));
    panel->queue ("reload");
    // The first licenses request came from open(), the second is the stalled reload. Once it is
    // recorded the worker is busy, so both commands below arrive while it cannot take them.
    ASSERT_TRUE (pumpUntil ([&] { return services.requestsTo (licensesPath).size() == 2; }));
    panel->queue ("signin");
    panel->queue ("sub-cancel");
    ASSERT_TRUE (statusBecomes ("Subscription account updated."));
    // The waiting command is a single place and not a line: "sub-cancel" took the place of
    // "signin", so no sign-in was started and no address opened.
    EXPECT_EQ (services.requestsTo (startPath).size(), 0);
    EXPECT_EQ (opener.addresses, juce::StringArray());
}

TEST_F (AccountPage, GoesWithinItsBoundWhileARequestHangs)
{
    ASSERT_TRUE (qmPellar::saveTonebayToken (DevServices::staffToken));
    ASSERT_TRUE (services.fault (licensesPath, "stall", object ({ { "delay_ms", 60000 } })));
    open();
    ASSERT_TRUE (pumpUntil ([&] { return services.requestsTo (licensesPath).size() == 1; }));
    // Linux keeps at most 15 characters of a thread name, hence the cut-off word. Finding it here
    // gives the check for its absence at the end its meaning.
    ASSERT_TRUE (threadNames().contains ("quillmark accou"));

    // Left alone, the request would hold the worker for the client's 10 s limit.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    panel.reset();
    // The bound of 5000 ms lies well under the client's limit and the 60000 ms stall, so passing
    // means that the request was cut short and not waited out.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);
    // The worker must have ended by the time the destructor returns, as it would otherwise go on
    // beside a page that no longer exists.
    EXPECT_FALSE (threadNames().contains ("quillmark accou"));
}

TEST_F (AccountPage, SignsOutAlsoWhenTheServiceCannotBeReached)
{
    ASSERT_TRUE (qmPellar::saveTonebayToken (DevServices::staffToken));
    open();
    ASSERT_TRUE (pumpUntil ([&] { return panel->isSignedIn(); }));

    // The service answers the logout with an error: the session ends here all the same.
    ASSERT_TRUE (services.fault (logoutPath, "status", object ({ { "status", 503 } })));
    press ("sign-out");
    ASSERT_TRUE (statusBecomes ("You have signed out."));
    // One attempt is enough: the failed logout is not repeated, and the local token is removed all
    // the same.
    EXPECT_EQ (services.requestsTo (logoutPath).size(), 1);
    EXPECT_FALSE (panel->isSignedIn());
    EXPECT_EQ (keyringToken(), "");
    EXPECT_EQ (qmPellar::readTonebayToken(), "");
}

TEST_F (AccountPage, SaysSoWhenTheKeyringRefusesTheSessionToken)
{
    qmPlatform::MemoryTokenStore refusing;
    refusing.refuseSaves (true);
    // Put in place before open(), so that the page meets the refusing store from the start. Being
    // declared after the store, this object is destroyed before it.
    const qmPlatform::ScopedTokenStore useIt (refusing);
    open();

    press ("sign-in");
    ASSERT_TRUE (pumpUntil ([&] { return opener.addresses.size() == 1; }));
    ASSERT_TRUE (services.confirmSignIn (opener.addresses[0]));
    ASSERT_TRUE (statusBecomes ("Your Mac Keychain could not save this sign-in. Please try again."));
    // Gives a wrongly continued sign-in time to show itself before the checks that nothing
    // followed.
    pumpFor (2500);
    EXPECT_FALSE (panel->isSignedIn());
    EXPECT_EQ (get<juce::Button> ("sign-in").getButtonText(), "Sign in");
    EXPECT_EQ (services.requestsTo (licensesPath).size(), 0) << "the token that could not be kept is not used";
    EXPECT_EQ (qmPellar::readTonebayToken(), "");
    // TearDown would also delete the panel, but only after the local variables of this test, the
    // store among them, have been destroyed.
    panel.reset(); // before its store goes
}
