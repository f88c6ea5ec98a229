/*
 * Drives a CatalogPanel through its buttons and public calls and checks what it shows, what it
 * asks of the services and what it leaves on disk. The ProductsPage fixture saves a session,
 * builds the page and records the status lines, staff flags and catalog sizes it hands on. The
 * page works in the background while the tests pump the message loop until it is no longer busy.
 * Faults set on a service path slow or spoil an answer, which gives a test time to cancel, switch
 * accounts or close the page. Expected journals are spelled out as text and compared with the
 * file.
 */
#include <look/TonebayLook.h>
#include <products/BatchJournal.h>
#include <products/CatalogPanel.h>
#include <products/ProductRow.h>

#include <support/DiskImages.h>
#include <support/FakeRunningApps.h>
#include <support/PrivateMount.h>
#include <support/page/PageTest.h>
#include <support/TestPaths.h>

#include <engine/services/DeliveryService.h>
#include <engine/status/InstalledBundles.h>
#include <engine/storage/InstallPlaces.h>

#include <platform/DiskImage.h>

#include <platform/ProcessRunner.h>
#include <engine/services/AccountService.h>

#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

// The Products page against the stand-in services, in this process: the catalog refresh, the
// installation batch with its progress, summary and journal, cancel, resume after the program
// was killed, and quitting while the services hang.
namespace
{
// Built from UTF-8 bytes through CharPointer_UTF8, because a juce::String made from a plain char
// pointer expects ASCII. Another constant further down is joined from this one, so it must stay
// ahead of it.
const juce::String middleDot = juce::CharPointer_UTF8 ("\xc2\xb7");
const juce::String dash = juce::CharPointer_UTF8 (" \xe2\x80\x94 ");
const juce::String unavailableService ("The product service is unavailable. Use Refresh to try again.");
const juce::String unavailableCollection ("Your collection is temporarily unavailable.\nUse Refresh to reconnect.");
const juce::String signInSubtitle ("Sign in to view your purchases and installation status.");
const juce::String signInStatus ("Sign in on the Account page, then choose Refresh to see your products.");
const juce::String firstEmptyText ("Your collection will appear here.\nSign in on the Account page, then choose Refresh.");
const juce::String accountPath ("/wp-json/quillmark-delivery/v1/account");
const juce::String downloadPath ("/wp-json/quillmark-delivery/v1/download");
const juce::String releasePath ("/wp-json/quillmark-delivery/v1/release");

// The session a logged request went with.
juce::StringArray bearer (const juce::var& loggedRequest)
{
    // Returns the header lines rather than a yes or no, so a comparison with bearerOf fails both
    // when a request carried another session and when it carried none.
    return DevServices::headerLines (loggedRequest, { "Authorization" });
}

juce::StringArray bearerOf (const char* token)
{
    return juce::StringArray (juce::String ("Authorization: Bearer ") + token);
}

// A failure whose message is a web server's error page, as a proxy in front of the service gives.
juce::var htmlMessage()
{
    auto fault = std::make_unique<juce::DynamicObject>();
    fault->setProperty ("status", 502);
    // The body is well-formed JSON, so parsing it succeeds and only its message is HTML. The tests
    // expect the page to show a sentence of its own in place of that markup. The object is
    // reference counted: release hands it to the var below, which then owns it.
    fault->setProperty ("body", R"({"success": false, "message": "<!DOCTYPE html><html><body><p>Bad gateway</p></body></html>"})");
    return juce::var (fault.release());
}

juce::String subtitleFor (int ownedCount, int installedCount)
{
    // With 8 and 2 this reads 8 owned / entitled, a middle dot, 2 installed. The first number
    // counts owned products, which can be fewer than the records listed: the staff account has 9
    // records and owns 8.
    return juce::String (ownedCount) + " owned / entitled   " + middleDot + "   " + juce::String (installedCount)
         + " installed";
}

/** Every line the status line shows, with the progress value at that moment. */
struct StatusLines final : juce::Label::Listener
{
    void labelTextChanged (juce::Label* label) override
    {
        // Both lists grow together, so values[i] belongs to lines[i]. The progress is read inside
        // the callback because it may have moved on by the time a test looks. Without a page the
        // value is -1, which cannot be mistaken for a share of a batch.
        lines.add (label->getText());
        values.push_back (page != nullptr ? page->getProgress() : -1.0);
    }

    // Not owned. open points it at the new page before the listener is attached.
    const CatalogPanel* page = nullptr;
    juce::StringArray lines;
    std::vector<double> values;
};

class ProductsPage : public PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        ASSERT_TRUE (startKeyring());
    }

    void TearDown() override
    {
        // The page goes first: its callbacks capture this fixture, and its status label holds a
        // pointer to the listener stored here, so it must not outlive either.
        page.reset();
        PageTest::TearDown();
    }

    // Saves the session and tells the page nothing. A test that wants an open page to react at
    // once has to queue a refresh as well, and some tests depend on the gap between the two.
    void signIn (const char* token = DevServices::staffToken) { ASSERT_TRUE (qmPellar::saveTonebayToken (token)); }

    /** Builds the page, as the home window would, recording what it hands on. */
    void open()
    {
        // Tests that open the page once for each row of a table rely on these lists starting empty
        // every time.
        staff.clear();
        catalogs.clear();
        status.lines.clear();
        status.values.clear();
        page = std::make_unique<CatalogPanel>();
        status.page = page.get();
        // Attached after construction, so these lists hold what the page reports later, while the
        // message loop runs.
        page->onAdministrationAvailable = [this] (bool allowed) { staff.push_back (allowed); };
        page->onCatalogChanged = [this] (const juce::Array<juce::var>& records, const std::vector<qmDelivery::Status>& s)
        {
            // Records and statuses are parallel: tests read getStatuses()[i] for the product in
            // getRecords()[i], which is valid only while the sizes agree.
            EXPECT_EQ ((size_t) records.size(), s.size());
            catalogs.push_back (records.size());
        };
        label ("status").addListener (&status);
    }

    /** Opens the page and waits until its first refresh has handed on a catalog. */
    void openWithCatalog()
    {
        open();
        // A signed-out page hands on a catalog too, of size 0, so this wait does not prove that an
        // account was read. A failed ASSERT in a helper leaves only the helper; the test itself
        // goes on.
        ASSERT_TRUE (pumpUntil ([this] { return ! catalogs.empty(); }));
    }

    // The id must name an existing component of this type, since the pointer is used without a
    // check. rowState looks up its row by itself, because a missing row is a valid answer there.
    juce::Label& label (const juce::String& id) { return *findById<juce::Label> (*page, id); }
    juce::Button& button (const juce::String& id) { return *findById<juce::Button> (*page, id); }
    juce::String text (const juce::String& id) { return label (id).getText(); }

    /** Clicks a button as a user would and lets the click arrive. */
    void press (const juce::String& id)
    {
        ASSERT_TRUE (button (id).isEnabled()) << id;
        // triggerClick posts a message instead of calling the handler. Without the pause a test
        // would look at the state from before the click.
        button (id).triggerClick();
        pumpFor (50);
    }

    void select (const juce::StringArray& skus)
    {
        // Goes through the page's own tick, which does not take a product that is not owned: the
        // summary test ticks one and still finds 0 selected.
        for (const auto& sku : skus)
            page->tick (sku, true);
    }

    /** Waits until the job handed over has ended and its results are in. */
    bool finishes() { return pumpUntil ([this] { return ! page->isBusy(); }, 120000) && (pumpFor (200), true); }

    int requestsTo (const juce::String& path) { return services.requestsTo (path).size(); }

    /** Installs one product's formats as an update batch would, and waits for the refresh after it. */
    void installNow (const juce::String& sku, const juce::StringArray& formats)
    {
        // The page must be busy as soon as this call returns, or finishes would return before any
        // work had begun. The status is checked by its ending, so a summary that reports an
        // unfinished product fails here and not in some later check.
        page->installUpdates (sku, formats);
        ASSERT_TRUE (page->isBusy()) << sku;
        ASSERT_TRUE (finishes());
        ASSERT_TRUE (text ("status").endsWith ("completed. Restart your DAW to load installed products.")) << text ("status");
    }

    /** The skus of the listed products, in the list's order. */
    juce::StringArray listed()
    {
        juce::StringArray skus;
        // Visible rows are indexes into the records, so this gives the order on screen after
        // search and filter, not the catalog itself.
        for (int index : page->getVisibleRows())
            skus.add (page->getRecords()[index]["sku"].toString());
        return skus;
    }

    /** What the row of `sku` shows as its state, or "(no row)". */
    juce::String rowState (const juce::String& sku)
    {
        // JUCE's list box makes components for the rows in view and not for the whole list. The
        // page must therefore be shown at a real size first, and a product that is scrolled away
        // may have no row either.
        auto* row = findById (*page, "row-" + sku);
        return row != nullptr ? findById<juce::Label> (*row, "state")->getText() : juce::String ("(no row)");
    }

    /** Types into the search field, as a user would. */
    void search (const juce::String& text)
    {
        // The second argument asks for a change message, which the text editor sends through the
        // message loop. The combo box below is told to notify synchronously and so needs no pause.
        findById<juce::TextEditor> (*page, "search")->setText (text, true);
        pumpFor (30);
    }

    void filter (int id) { findById<juce::ComboBox> (*page, "filter")->setSelectedId (id, juce::sendNotificationSync); }

    juce::String details() { return findById<juce::TextEditor> (*page, "details")->getText(); }

    /** A small app bundle of the maker in the home folder's Applications/quillmarkMusic. */
    juce::File scratchApp (const juce::String& fileName, const juce::String& identifier, const juce::String& executable)
    {
        // The identifier and the file name decide whether the page takes this for a product's app,
        // so callers pass those of the catalog's bundle, or others on purpose. The executable is a
        // short text file, which is enough because these apps are looked at and moved, not
        // started.
        const auto app = home.getChildFile ("Applications/quillmarkMusic").getChildFile (fileName);
        writeFile (app.getChildFile ("Contents/Info.plist"), infoPlistText (identifier, executable));
        writeFile (app.getChildFile ("Contents/MacOS").getChildFile (executable), "binary");
        return app;
    }

    /** The journal file's text with its times in place of the journal's own. */
    static juce::String journalText()
    {
        // The raw text, so that key order and spacing count in a comparison. The clock's values
        // are still in it; journal() below copies them from the parsed file into the expected
        // text.
        return qmBatchJournal::file().loadFileAsString();
    }

    std::unique_ptr<CatalogPanel> page;
    // One entry for each call, so that a test can tell a callback that never came from one that
    // came with false.
    std::vector<bool> staff;
    // The size of each catalog handed on, in order: {9, 9} means a first catalog and one more
    // refresh, both of 9 products.
    std::vector<int> catalogs;
    StatusLines status;
};

// formats is JSON text and goes in as it is. The other values are put between quotes without
// escaping, so they may hold no quote or backslash. The name is the catalog's: qmCompose here,
// though the status line shows qmScore.
juce::String item (const juce::String& sku, const juce::String& name, const juce::String& formats,
                   const juce::String& state, const juce::String& message)
{
    return R"({"sku": ")" + sku + R"(", "name": ")" + name + R"(", "formats": )" + formats + R"(, "state": ")" + state
         + R"(", "message": ")" + message + R"("})";
}

// The times and the cancelled flag are copied from the parsed file, so this comparison cannot
// catch a wrong one, and tests that care check cancelled on its own. A killed batch has no
// finished key, and its text ends right after the items. The action is fixed to install, so the
// uninstall test writes its text out itself.
juce::String journal (const juce::var& parsed, const juce::String& formats, const juce::StringArray& items)
{
    auto text = R"({"version": 1, "action": "install", "formats": )" + formats + R"(, "started": ")"
              + parsed["started"].toString() + R"(", "items": [)" + items.joinIntoString (", ") + "]";
    if (parsed.hasProperty ("finished"))
        text << R"(, "finished": ")" << parsed["finished"].toString() << R"(", "cancelled": )"
             << ((bool) parsed["cancelled"] ? "true" : "false");
    return text + "}";
}
} // namespace

TEST_F (ProductsPage, TheFirstRefreshShowsTheAccountOrWhyItCannot)
{
    // Empty lists for staff and catalogs mean that neither callback came, because a failed request
    // says nothing about the account. Being signed out is an answer, so it gives one false and one
    // catalog of 0. The customer has 8 records but owns 1 product, which keeps the two counts
    // apart.
    const struct
    {
        const char* name;
        const char* token;
        const char* fault;
        juce::var parameters;
        juce::String status, subtitle, empty;
        int records;
        bool offer;
        std::vector<bool> staff;
        std::vector<int> catalogs;
    } cases[] = {
        { "staff account", DevServices::staffToken, nullptr, {}, "", subtitleFor (8, 0), "", 9, true, { true }, { 9 } },
        { "customer account", DevServices::customerToken, nullptr, {}, "", subtitleFor (1, 0), "", 8, false, { false }, { 8 } },
        { "an HTML page as the message", DevServices::staffToken, "status", htmlMessage(), unavailableService, "",
          unavailableCollection, 0, false, {}, {} },
        { "not JSON", DevServices::staffToken, "html", {}, "The account service did not complete this request.", "",
          firstEmptyText, 0, false, {}, {} },
        { "signed out", nullptr, nullptr, {}, signInStatus, signInSubtitle, firstEmptyText, 0, false, { false }, { 0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (c.token != nullptr)
            signIn (c.token);
        else
            qmPellar::forgetTonebayToken();
        if (c.fault != nullptr)
        {
            ASSERT_TRUE (services.fault (accountPath, c.fault, c.parameters));
        }

        open();
        // A first refresh that succeeds hands on a catalog and leaves the status line empty, while
        // one that fails writes a status and hands on nothing. Waiting for just one of the two
        // would time out on some rows.
        ASSERT_TRUE (pumpUntil ([&] { return ! catalogs.empty() || text ("status").isNotEmpty(); }));
        ASSERT_TRUE (finishes());

        EXPECT_EQ (text ("status"), c.status);
        EXPECT_EQ (text ("subtitle"), c.subtitle);
        EXPECT_EQ (label ("empty").isVisible(), c.records == 0);
        if (c.records == 0)
        {
            EXPECT_EQ (text ("empty"), c.empty);
        }
        EXPECT_EQ (page->getRecords().size(), c.records);
        EXPECT_EQ (button ("offer").isVisible(), c.offer);
        EXPECT_EQ (staff, c.staff);
        EXPECT_EQ (catalogs, c.catalogs);
        EXPECT_FALSE (page->isBusy());
        // The next row changes the session and perhaps the service's answer, and this page must
        // not be there to react to it.
        page.reset();
    }
}

TEST_F (ProductsPage, ARefreshKeepsTheProductsWhenTheServiceFails)
{
    signIn();
    openWithCatalog();

    // Unlike the refresh at the opening, which leaves the status line empty, this one announces
    // itself at once and reports its success.
    page->queue ("refresh", false);
    EXPECT_EQ (text ("status"), "Refreshing account and this Mac...");
    ASSERT_TRUE (finishes());
    EXPECT_EQ (text ("status"), "Account and local installation status refreshed.");
    EXPECT_EQ (catalogs, (std::vector<int> { 9, 9 }));

    // A success whose products are not a list is no answer about them either.
    const auto success = [] (const char* body)
    {
        // These answers are valid JSON with success set to true, so only a look at the type of
        // products can turn them down.
        auto fault = std::make_unique<juce::DynamicObject>();
        fault->setProperty ("status", 200);
        fault->setProperty ("body", body);
        return juce::var (fault.release());
    };
    const struct
    {
        const char* name;
        juce::var answer;
        juce::String status;
    } cases[] = {
        { "an HTML page", htmlMessage(), unavailableService },
        { "products an object", success (R"({"success": true, "products": {"sku": "music-zelk-tri32"}})"), "Unexpected account response" },
        { "products a string", success (R"({"success": true, "products": ""})"), "Unexpected account response" },
        { "no products", success (R"({"success": true, "administration_available": true})"), "Unexpected account response" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (services.fault (accountPath, "status", c.answer));
        page->queue ("refresh", false);
        ASSERT_TRUE (finishes());
        EXPECT_EQ (text ("status"), c.status);
        // The 9 products from the last good answer stay, and catalogs keeps the 2 entries made
        // before the loop, so the page's listeners hear of no change either. The offer, which the
        // staff account had, is hidden all the same.
        EXPECT_EQ (page->getRecords().size(), 9);
        EXPECT_FALSE (label ("empty").isVisible());
        EXPECT_FALSE (button ("offer").isVisible());
        EXPECT_EQ (catalogs.size(), 2u);
    }
}

TEST_F (ProductsPage, CancelEndsASlowRefresh)
{
    signIn();
    openWithCatalog();

    // An answer that would take a minute.
    ASSERT_TRUE (services.fault (accountPath, "trickle", juce::JSON::parse (R"({"chunk": 20, "delay_ms": 100})")));
    page->queue ("refresh", false);
    // The opening refresh was the first request, so a second one shows that the slow answer is
    // under way before Cancel is pressed. At 20 bytes every 100 ms it arrives at 200 bytes a
    // second. The 30 seconds allowed below are shorter than the minute it would need, so merely
    // waiting for the end cannot pass.
    ASSERT_TRUE (pumpUntil ([this] { return requestsTo (accountPath) == 2; }));
    pumpFor (300);
    press ("cancel");
    // Looked up among the recorded lines, since the status line may already have moved on to the
    // final text.
    EXPECT_TRUE (status.lines.contains ("Cancelling safely; completed products will be kept."));
    ASSERT_TRUE (pumpUntil ([this] { return ! page->isBusy(); }, 30000)) << "the refresh went on";
    pumpFor (100);
    EXPECT_EQ (text ("status"), "Refresh cancelled. Installed products are unchanged.");
    EXPECT_EQ (page->getRecords().size(), 9);
}

TEST_F (ProductsPage, ARefreshThatOutlivesItsAccountIsDropped)
{
    signIn();
    openWithCatalog();
    staff.clear();

    // The answer takes a while; meanwhile the user signs in to another account.
    ASSERT_TRUE (services.fault (accountPath, "trickle", juce::JSON::parse (R"({"chunk": 1024, "delay_ms": 150})")));
    page->queue ("refresh", false);
    ASSERT_TRUE (pumpUntil ([this] { return requestsTo (accountPath) == 2; }));
    // The page is not told of the new session here, unlike in the next test. It has to notice by
    // itself that the session it asked with is no longer the saved one.
    signIn (DevServices::customerToken);
    ASSERT_TRUE (finishes());

    // The staff flag drops to false, but no catalog is handed on: the late answer belongs to the
    // earlier account.
    EXPECT_EQ (staff, (std::vector<bool> { false }));
    EXPECT_EQ (catalogs.size(), 1u);
    EXPECT_EQ (page->getRecords().size(), 9) << "the earlier account's products stay until the next refresh";
}

TEST_F (ProductsPage, AnAccountSwitchDropsTheProductsAtOnceAndRefreshesWhenTheWorkerIsFree)
{
    signIn();
    openWithCatalog();
    staff.clear();
    catalogs.clear();

    // A slow refresh runs when the user switches accounts, and the account page asks for a refresh.
    ASSERT_TRUE (services.fault (accountPath, "trickle", juce::JSON::parse (R"({"chunk": 1024, "delay_ms": 150})")));
    page->queue ("refresh", false);
    ASSERT_TRUE (pumpUntil ([this] { return requestsTo (accountPath) == 2; }));
    signIn (DevServices::customerToken);
    // Queued while the worker is busy. The checks that follow run without pumping, so the page
    // must empty its records and subtitle and call both callbacks inside this call, long before
    // the new account's answer exists.
    page->queue ("refresh", false);
    EXPECT_TRUE (page->getRecords().isEmpty()) << "the staff account's products stayed";
    EXPECT_EQ (catalogs, (std::vector<int> { 0 }));
    EXPECT_EQ (staff, (std::vector<bool> { false }));
    EXPECT_EQ (text ("subtitle"), "");
    EXPECT_TRUE (page->isBusy());

    // The earlier refresh is dropped, and the customer's follows it.
    ASSERT_TRUE (finishes());
    const auto refreshes = services.requestsTo (accountPath);
    // The first request opened the page, the second is the slow one whose answer is dropped, and
    // the third goes out for the customer once the worker is free. In the same way {0, 8} is the
    // clearing followed by the customer's catalog.
    ASSERT_EQ (refreshes.size(), 3);
    EXPECT_EQ (bearer (refreshes[2]), bearerOf (DevServices::customerToken));
    EXPECT_EQ (page->getRecords().size(), 8);
    EXPECT_EQ (catalogs, (std::vector<int> { 0, 8 }));
    EXPECT_EQ (text ("subtitle"), subtitleFor (1, 0));
    EXPECT_EQ (text ("status"), "Account and local installation status refreshed.");

    // Signing out while a batch runs empties the page at once as well.
    ASSERT_TRUE (services.fault (downloadPath, "trickle", juce::JSON::parse (R"({"chunk": 1024, "delay_ms": 50})")));
    select ({ "music-zelk-tri32" });
    press ("install");
    ASSERT_TRUE (pumpUntil ([this] { return services.requestsTo (downloadPath).size() == 1; }));
    qmPellar::forgetTonebayToken();
    page->queue ("refresh", false);
    EXPECT_TRUE (page->getRecords().isEmpty());
    EXPECT_EQ (text ("subtitle"), signInSubtitle);
    ASSERT_TRUE (finishes());
    // The release was asked for with the customer's session, before the sign-out. The batch then
    // ends as 0 of 1, with a summary that names the sign-out and not a cancel.
    EXPECT_EQ (bearer (services.requestsTo (releasePath)[0]), bearerOf (DevServices::customerToken));
    EXPECT_EQ (text ("status"), "0 / 1 completed. Stopped because you signed out; sign in to retry unfinished products.");
}

TEST_F (ProductsPage, EachProductOfABatchGoesWithTheSessionSavedNow)
{
    signIn();
    openWithCatalog();
    ASSERT_TRUE (services.fault (downloadPath, "trickle", juce::JSON::parse (R"({"chunk": 1024, "delay_ms": 50})")));

    // The user switches accounts while the first of two products downloads.
    select ({ "music-zelk-tri32", "music-harrow-keys" });
    press ("install");
    ASSERT_TRUE (pumpUntil ([this] { return services.requestsTo (downloadPath).size() == 1; }));
    // Zelk Tri32 comes first in the catalog and is the one downloading now. Its release was asked
    // for with the staff session, and it still completes. The second product's release and the
    // closing refresh must read the saved session again. How the second product ends is not
    // checked, only which session asked for it.
    signIn (DevServices::customerToken);
    ASSERT_TRUE (finishes());

    const auto releases = services.requestsTo (releasePath);
    ASSERT_EQ (releases.size(), 2);
    EXPECT_EQ (bearer (releases[0]), bearerOf (DevServices::staffToken));
    EXPECT_EQ (bearer (releases[1]), bearerOf (DevServices::customerToken));
    EXPECT_EQ (bearer (services.requestsTo (accountPath).getLast()), bearerOf (DevServices::customerToken));
    EXPECT_EQ (qmBatchJournal::read()["items"][0]["state"].toString(), "complete");
}

TEST_F (ProductsPage, ASignOutStopsTheBatchAndSaysSoAndRetryWaitsForTheNextSignIn)
{
    signIn();
    openWithCatalog();
    ASSERT_TRUE (services.fault (downloadPath, "trickle", juce::JSON::parse (R"({"chunk": 1024, "delay_ms": 50})")));

    // The user signs out while the first of three products downloads, and presses Refresh (the
    // home window asks for a refresh on every change of the session as well). The batch stops at
    // once, as Cancel stops it, and says why at once and until its summary.
    select ({ "music-zelk-tri32", "music-the-snazzle-pal", "music-fennick-lane-lantern-lead" });
    press ("install");
    ASSERT_TRUE (pumpUntil ([this] { return services.requestsTo (downloadPath).size() == 1; }));
    qmPellar::forgetTonebayToken();
    // The call below adds the stopping line at index before, so the loop further down starts at
    // before + 1 and accepts nothing but the summary from there on. This catches a line of the
    // download or of the closing refresh that is written over the reason for the stop.
    const int before = status.lines.size();
    EXPECT_FALSE (page->refreshCatalog (true));
    EXPECT_EQ (text ("status"), "Stopping because you signed out; completed products will be kept.");
    ASSERT_TRUE (finishes());
    pumpFor (300);

    const juce::String summary ("0 / 3 completed. Stopped because you signed out; sign in to retry unfinished products.");
    EXPECT_EQ (text ("status"), summary);
    for (int i = before + 1; i < status.lines.size(); ++i)
        EXPECT_EQ (status.lines[i], summary) << i;
    EXPECT_EQ (services.requestsTo (releasePath).size(), 1);
    EXPECT_EQ (services.requestsTo (downloadPath).size(), 1);
    const auto written = qmBatchJournal::read();
    const auto formats = R"(["AU", "VST3", "AAX", "Standalone"])";
    const juce::String signInFirst ("Sign in on the Account page before installing products.");
    // The interrupted product is pending, not failed, and carries the reason, while the two behind
    // it were not begun and keep their first message. All three are therefore still unfinished
    // when the user signs in again.
    EXPECT_EQ (journalText(),
               journal (written, formats,
                        { item ("music-zelk-tri32", "Zelk Tri32", formats, "pending", signInFirst),
                          item ("music-the-snazzle-pal", "The Snazzle Pal", formats, "pending", "Waiting"),
                          item ("music-fennick-lane-lantern-lead", "Fennick Lane Lantern Lead", formats, "pending", "Waiting") }));
    EXPECT_TRUE (details().contains ("Zelk Tri32\npending: " + signInFirst)) << details();
    // The journal has unfinished items, but nothing could be started without a session, so Retry
    // stays off until the new sign-in and refresh below.
    EXPECT_FALSE (button ("retry").isEnabled());

    // The product under way stays as it was: not installed, and nothing of it half-placed.
    EXPECT_TRUE (qmDelivery::scan().empty());
    for (const auto& root : { home, systemRoot })
        EXPECT_EQ (root.findChildFiles (juce::File::findFilesAndDirectories, true, "*.quillmark-pending-*").size(), 0)
            << root.getFullPathName();

    // The home window may notice the sign-out only now: its refresh says it again.
    page->queue ("refresh", false);
    ASSERT_TRUE (finishes());
    EXPECT_EQ (text ("status"), summary);

    // Signed in again, the rest can be retried.
    signIn();
    page->queue ("refresh", false);
    ASSERT_TRUE (finishes());
    EXPECT_TRUE (button ("retry").isEnabled());
    EXPECT_EQ (text ("status"), "Account and local installation status refreshed.");
}

TEST_F (ProductsPage, ABatchInstallsEachProductWithProgressAndAFailureInTheMiddle)
{
    signIn();
    openWithCatalog();
    show (*page, 1160, 760);

    // The notation app has only an app, and the apps are not chosen.
    select ({ "music-the-snazzle-pal", "music-qmcompose", "music-zelk-tri32" });
    // Switches the format off, as all four are on when the page opens. Zelk Tri32 and The Snazzle
    // Pal still have plug-ins to install, while the notation app is left with nothing and becomes
    // the failure in the middle.
    press ("format-Standalone");
    EXPECT_EQ (page->formats(), juce::StringArray ("AU", "VST3", "AAX"));
    // Cuts off the lines about the download size and the target, which the test of the summary
    // checks.
    EXPECT_EQ (text ("summary").upToFirstOccurrenceOf ("\nDownload", false, false),
               "3 products selected\n2 installers ready " + middleDot + " 1 unavailable for these formats");
    press ("install");
    EXPECT_TRUE (page->isBusy());
    ASSERT_TRUE (finishes());

    const auto summary = "2 / 3 completed. See the results; retry unfinished products when ready.";
    EXPECT_EQ (text ("status"), summary);
    EXPECT_EQ (page->getProgress(), 1.0);

    // Every line of an item carries its number and the share done before it.
    ASSERT_GE (status.lines.size(), 5);
    EXPECT_EQ (status.lines[0], "Preparing selected products...");
    // The products were ticked in another order. The numbers follow the catalog, so Zelk Tri32 is
    // 1 and The Snazzle Pal is 3.
    EXPECT_EQ (status.lines[1], "1 / 3" + dash + "Zelk Tri32");
    EXPECT_TRUE (status.lines.contains ("2 / 3" + dash + "qmScore")) << "the display name";
    EXPECT_TRUE (status.lines.contains ("3 / 3" + dash + "The Snazzle Pal"));
    EXPECT_TRUE (status.lines.contains ("1 / 3" + dash + "Installed. Restart your audio host to load the product."));
    EXPECT_EQ (status.lines[status.lines.size() - 1], summary);
    for (int i = 1; i < status.lines.size() - 1; ++i)
    {
        SCOPED_TRACE (status.lines[i]);
        // getIntValue reads the digits at the front, so a line with 2 / 3 gives k = 2, and the
        // progress must be (2 - 1) / 3, a third. The first and the last line are not about a
        // single item and are left out of the loop. The comparison is exact, with no tolerance for
        // rounding.
        const int k = status.lines[i].getIntValue();
        ASSERT_TRUE (k >= 1 && k <= 3);
        EXPECT_EQ (status.values[(size_t) i], (k - 1) / 3.0);
    }

    EXPECT_EQ (findById<juce::TextEditor> (*page, "details")->getText(),
               "Zelk Tri32\ncomplete: Installed\n\n"
               "qmCompose\nfailed: None of the selected formats are available for this product.\n\n"
               "The Snazzle Pal\ncomplete: Installed\n\n");

    const auto written = qmBatchJournal::read();
    const auto formats = R"(["AU", "VST3", "AAX"])";
    // Each item lists AU, VST3 and AAX, the batch's choice, even the product that has none of
    // them. The failure stands between two completed items, so one product that cannot be
    // installed does not stop the batch.
    EXPECT_EQ (journalText(),
               journal (written, formats,
                        { item ("music-zelk-tri32", "Zelk Tri32", formats, "complete", "Installed"),
                          item ("music-qmcompose", "qmCompose", formats, "failed",
                                "None of the selected formats are available for this product."),
                          item ("music-the-snazzle-pal", "The Snazzle Pal", formats, "complete", "Installed") }));
    EXPECT_FALSE ((bool) written["cancelled"]);

    // The follow-up refresh sees both installed; the failed one can be retried.
    EXPECT_EQ (catalogs, (std::vector<int> { 9, 9 }));
    EXPECT_EQ (text ("subtitle"), subtitleFor (8, 2));
    // The failed product does have an installer, just not in the formats chosen this time, so
    // Retry is on. In the next test the unfinished product has none, and Retry stays off.
    EXPECT_TRUE (button ("retry").isEnabled());
    EXPECT_TRUE (button ("install").isEnabled());
    EXPECT_FALSE (button ("cancel").isEnabled());
}

TEST_F (ProductsPage, AProductWithoutAnInstallerIsNeverAskedFor)
{
    signIn();
    openWithCatalog();
    select ({ "music-lumen-verb", "music-the-snazzle-pal" });
    press ("install");
    ASSERT_TRUE (finishes());
    EXPECT_TRUE (findById<juce::TextEditor> (*page, "details")->getText().contains (
        "Lumen Verb\nfailed: Installer is not yet qualified for delivery.\n\n"));

    // Nothing can be retried, and the summary says why rather than inviting a retry.
    EXPECT_FALSE (button ("retry").isEnabled());
    EXPECT_EQ (text ("status"), "1 / 2 completed. See the results. "
                                "The unfinished products have no verified installer yet, so there is nothing to retry.");

    // The service would refuse it with the same sentence: only its log tells that the page asked.
    juce::StringArray asked;
    // Gathers the product named in each request body, so the list shows both that Lumen Verb was
    // not asked for and that The Snazzle Pal was asked for once.
    for (const auto& r : services.requestsTo ("/wp-json/quillmark-delivery/v1/release"))
        asked.add (juce::JSON::parse (r["body"].toString())["product"].toString());
    EXPECT_EQ (asked, juce::StringArray ("music-the-snazzle-pal"));
}

TEST_F (ProductsPage, CancelStopsTheBatchAndLeavesTheRestToResume)
{
    signIn();
    openWithCatalog();
    ASSERT_TRUE (services.fault (downloadPath, "trickle", juce::JSON::parse (R"({"chunk": 1024, "delay_ms": 50})")));

    select ({ "music-fennick-lane-lantern-lead", "music-the-snazzle-pal", "music-zelk-tri32" });
    press ("install");
    // Waits for the exact line of the first download, so that the cancel comes in the middle of an
    // item and not between two. At 1024 bytes every 50 ms the answer leaves time for the checks
    // before it.
    ASSERT_TRUE (pumpUntil ([this] { return text ("status") == "1 / 3" + dash + "Downloading Zelk Tri32..."; }));
    // Counted when the opening refresh is already in the log, so the check after the cancel can
    // show that the two refused calls below sent no request.
    const int refreshes = requestsTo (accountPath);

    // Nothing else starts while the batch runs. A refresh that nobody pressed for (the Updates
    // page's timer) says nothing over the batch's line; a press hears that the batch's own
    // refresh will do, for long enough to be read while the download goes on.
    const juce::String batchLine = "1 / 3" + dash + "Downloading Zelk Tri32...";
    EXPECT_FALSE (page->refreshCatalog (false));
    EXPECT_EQ (text ("status"), batchLine);
    EXPECT_FALSE (page->refreshCatalog (true));
    EXPECT_EQ (text ("status"), "The products will be refreshed when the current batch ends.");
    pumpFor (1500);
    EXPECT_EQ (text ("status"), "The products will be refreshed when the current batch ends.");
    EXPECT_FALSE (button ("install").isEnabled());
    EXPECT_FALSE (button ("retry").isEnabled());

    press ("cancel");
    EXPECT_TRUE (status.lines.contains ("Cancelling safely; completed products will be kept."));
    ASSERT_TRUE (finishes());
    EXPECT_EQ (text ("status"), "0 / 3 completed. Cancelled; unfinished products can be resumed.");
    EXPECT_EQ (requestsTo (accountPath), refreshes + 1) << "only the batch's own follow-up refresh";

    const auto written = qmBatchJournal::read();
    const auto formats = R"(["AU", "VST3", "AAX", "Standalone"])";
    // Cancel gives the item under way a message of its own and leaves those behind it as they
    // were. The cancelled flag is checked separately, because journal() copies it from the file.
    EXPECT_EQ (journalText(),
               journal (written, formats,
                        { item ("music-zelk-tri32", "Zelk Tri32", formats, "pending", "Cancelled. Completed products are preserved."),
                          item ("music-the-snazzle-pal", "The Snazzle Pal", formats, "pending", "Waiting"),
                          item ("music-fennick-lane-lantern-lead", "Fennick Lane Lantern Lead", formats, "pending", "Waiting") }));
    EXPECT_TRUE ((bool) written["cancelled"]);
    EXPECT_TRUE (button ("retry").isEnabled());
}

TEST_F (ProductsPage, TheBatchsLineComesBackWhenTheRefreshNoteIsOver)
{
    signIn();
    openWithCatalog();
    // A download that sends nothing: no newer line comes, as while the DAW's installer waits
    // for the user.
    ASSERT_TRUE (services.fault (downloadPath, "stall", juce::JSON::parse (R"({"delay_ms": 60000})")));
    select ({ "music-zelk-tri32" });
    press ("install");
    const juce::String batchLine = "1 / 1" + dash + "Downloading Zelk Tri32...";
    ASSERT_TRUE (pumpUntil ([&] { return text ("status") == batchLine; }));

    ASSERT_FALSE (page->refreshCatalog (true));
    EXPECT_EQ (text ("status"), "The products will be refreshed when the current batch ends.");
    // The download stalls for 60 seconds and this waits for 15, so a new line from the download
    // cannot be what ends the note. The page has to put the batch's line back by itself.
    EXPECT_TRUE (pumpUntil ([&] { return text ("status") == batchLine; }, 15000)) << text ("status");

    press ("cancel");
    ASSERT_TRUE (finishes());
    EXPECT_EQ (text ("status"), "0 / 1 completed. Cancelled; unfinished products can be resumed.");
}

TEST_F (ProductsPage, ABatchKilledMidwayResumesWithRetry)
{
    signIn();

    // The program is killed (SIGKILL) while the second of three products downloads.
    const auto result = qmPlatform::runProcess (
        { juce::File (qmTestPaths::binaryDir).getChildFile ("tests/qm-batch-runner").getFullPathName(),
          "music-zelk-tri32", "music-the-snazzle-pal", "music-fennick-lane-lantern-lead" },
        { 120000, 1 << 20, true, { { "TONEBAY_TEST_CRASH_AT", "downloaded#2" } }, {} });
    // The batch runs in a process of its own, since the kill would otherwise end the tests too.
    // The two checks tell that it ran and that it was killed, so a run that finished or failed
    // some other way does not pass for a crash.
    ASSERT_TRUE (result.started);
    ASSERT_EQ (result.signal, SIGKILL) << result.output;

    const auto killed = qmBatchJournal::read();
    const auto formats = R"(["AU", "VST3", "AAX", "Standalone"])";
    // The first item is already complete on disk, so the journal is saved while the batch runs and
    // not just at its end. The second was under way but still reads Waiting, and there is no
    // finished key.
    EXPECT_EQ (journalText(),
               journal (killed, formats,
                        { item ("music-zelk-tri32", "Zelk Tri32", formats, "complete", "Installed"),
                          item ("music-the-snazzle-pal", "The Snazzle Pal", formats, "pending", "Waiting"),
                          item ("music-fennick-lane-lantern-lead", "Fennick Lane Lantern Lead", formats, "pending", "Waiting") }));

    // The next run offers Retry, which installs what is left and only that.
    openWithCatalog();
    EXPECT_TRUE (button ("retry").isEnabled());
    press ("retry");
    ASSERT_TRUE (finishes());
    EXPECT_EQ (text ("status"), "2 / 2 completed. Restart your DAW to load installed products.");
    // The retry has written a new journal that holds the two leftover items in place of the old
    // one. The first product is not in it, yet it still counts among the 3 installed below.
    const auto resumed = qmBatchJournal::read();
    EXPECT_EQ (journalText(),
               journal (resumed, formats,
                        { item ("music-the-snazzle-pal", "The Snazzle Pal", formats, "complete", "Installed"),
                          item ("music-fennick-lane-lantern-lead", "Fennick Lane Lantern Lead", formats, "complete", "Installed") }));
    EXPECT_FALSE (button ("retry").isEnabled());
    EXPECT_EQ (text ("subtitle"), subtitleFor (8, 3));
}

TEST_F (ProductsPage, TheNextBatchDetachesTheDawsImageThatAKilledOneLeftAttached)
{
    if (const auto missing = diskImageSupportMissing(); missing.isNotEmpty())
        GTEST_SKIP() << missing.toStdString();
    signIn();
    const auto cache = qmDelivery::support().getChildFile ("quillmark/InstallerCache/music-studio-core");
    const auto attached = [&cache]
    {
        // Adds two counts: the images attached below the cache and the folders made for them. One
        // image in one folder gives 2 after the kill, and 0 means that both are gone.
        return qmPlatform::attachedDiskImagesIn (cache).size() + cache.findChildFiles (juce::File::findDirectories, true, "full-installer-*").size();
    };

    // The program is killed (SIGKILL) once the installer app has started from the image.
    const auto result = qmPlatform::runProcess (
        { juce::File (qmTestPaths::binaryDir).getChildFile ("tests/qm-batch-runner").getFullPathName(), "music-studio-core" },
        { 120000, 1 << 20, true, { { "TONEBAY_TEST_CRASH_AT", "launched" } }, {} });
    ASSERT_TRUE (result.started);
    ASSERT_EQ (result.signal, SIGKILL) << result.output;
    EXPECT_EQ (attached(), 2) << "the image stays attached, in its folder";

    // The next batch installs it, and what the killed one left is gone.
    openWithCatalog();
    select ({ "music-studio-core" });
    press ("install");
    ASSERT_TRUE (finishes());
    EXPECT_EQ (text ("status"), "1 / 1 completed. Restart your DAW to load installed products.");
    EXPECT_EQ (attached(), 0);
    // Index 4 is the place of music-studio-core in the catalog. The sku found there is printed on
    // failure, in case the order has changed.
    EXPECT_TRUE (page->getStatuses()[4].current) << page->getRecords()[4]["sku"].toString();
    // Finds nothing when the test has passed. After a failure it frees an image that would
    // otherwise stay attached inside the temporary home.
    for (const auto& f : cache.findChildFiles (juce::File::findDirectories, true, "full-installer-*"))
        forceDetach (f);
}

TEST_F (ProductsPage, TheStartAndEachRefreshDetachTheDawsImageThatAnEarlierRunLeftAttached)
{
    if (const auto missing = diskImageSupportMissing(); missing.isNotEmpty())
        GTEST_SKIP() << missing.toStdString();
    // Left by a run that ended while the installer app ran from it; the app has ended since.
    const auto image = home.getChildFile ("image.sqsh");
    writeFile (home.getChildFile ("image/Install qmStudio.app/Contents/Info.plist"), "plist");
    makeDiskImage (home.getChildFile ("image"), image);
    const auto version = qmDelivery::support().getChildFile ("quillmark/InstallerCache/music-studio-core/2.0.0");
    juce::Array<juce::File> attached;
    const auto attach = [&]
    {
        // A fresh name for each call, so the second image does not depend on the first one's
        // folder being gone. The name starts like the folders that the previous test counts.
        const auto mountPoint = version.getChildFile ("full-installer-" + juce::Uuid().toString());
        juce::String output;
        EXPECT_TRUE (mountPoint.createDirectory().wasOk());
        EXPECT_TRUE (qmPlatform::attachDiskImage (image, mountPoint, output)) << output;
        // Remembered for the loop at the end, which detaches the images whatever the page has done
        // with them.
        attached.add (mountPoint);
        return mountPoint;
    };
    const auto detached = [&version] (const juce::File& mountPoint)
    {
        // Waits for the folder to vanish and then asks for attached images, so true means that
        // both the mount and its folder are gone.
        return pumpUntil ([&] { return ! mountPoint.exists(); }) && qmPlatform::attachedDiskImagesIn (version).isEmpty();
    };

    auto left = attach();
    // This test saves no session, so the page is signed out. Clearing away an old image must not
    // depend on an account.
    open();
    EXPECT_TRUE (detached (left));

    left = attach();
    page->queue ("refresh", false);
    EXPECT_TRUE (detached (left));
    for (const auto& mountPoint : attached)
        forceDetach (mountPoint);
}

TEST_F (ProductsPage, ReadsTheJournalAtTheStartAndAfterEachBatchNeverOnATick)
{
    // The journal of an earlier run that was cut short, and what a run killed while it wrote the
    // journal left.
    const auto earlier = juce::JSON::parse (R"([{"sku": "music-zelk-tri32", "name": "Zelk Tri32"}])");
    // start leaves the item pending and nothing finishes it, so the file looks like that of a
    // batch that was broken off. It must be on disk before the page opens, because the page reads
    // it then.
    ASSERT_TRUE (qmBatchJournal::save (qmBatchJournal::start ("install", { "AU" }, *earlier.getArray(), {})));
    const auto leftover = qmBatchJournal::file().getSiblingFile ("installation-batch_temp7c1e04aa.json");
    writeFile (leftover, R"({"version": 1)");
    signIn();
    openWithCatalog();
    ASSERT_TRUE (pumpUntil ([this] { return button ("retry").isEnabled(); }));
    EXPECT_FALSE (leftover.exists());

    // Only the page's own batches write the file: the timer does not read it again.
    ASSERT_TRUE (qmBatchJournal::file().deleteFile());
    // With the file gone, another reading would find no journal and turn Retry off. Retry stays
    // on, so the page works from what it read at the start, and the press below still installs the
    // product.
    pumpFor (2500);
    ASSERT_TRUE (button ("retry").isEnabled());

    // The next batch's journal is read once the batch has written it.
    press ("retry");
    ASSERT_TRUE (finishes());
    EXPECT_EQ (text ("status"), "1 / 1 completed. Restart your DAW to load installed products.");
    EXPECT_EQ (qmBatchJournal::read()["items"][0]["state"].toString(), "complete");
    EXPECT_FALSE (button ("retry").isEnabled());
}

TEST_F (ProductsPage, RetryIsOfferedOnlyWhenItWouldStartSomethingAndOtherwiseSaysWhy)
{
    const juce::String notOwned ("The unfinished products are no longer in this account, so there is nothing to retry.");
    // Each row is one leftover item and the account that opens the page. Retry needs both
    // ownership and an installer. Orbit Sketch is in the catalog but not owned and the next sku is
    // not in the catalog at all, and both give the same sentence. When signed out, the page asks
    // for a sign-in instead of judging the item.
    const struct
    {
        const char* name;
        const char* sku;
        const char* token;
        bool enabled;
        juce::String status;
    } cases[] = {
        { "owned, with an installer", "music-zelk-tri32", DevServices::staffToken, true, "" },
        { "no installer", "music-lumen-verb", DevServices::staffToken, false,
          "The unfinished products have no verified installer yet, so there is nothing to retry." },
        { "not owned", "music-orbit-sketch", DevServices::staffToken, false, notOwned },
        { "not in the account", "music-no-such-product", DevServices::staffToken, false, notOwned },
        { "signed out", "music-zelk-tri32", nullptr, false, signInStatus },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto unfinished = juce::JSON::parse (R"([{"sku": ")" + juce::String (c.sku) + R"(", "name": "A product"}])");
        ASSERT_TRUE (qmBatchJournal::save (qmBatchJournal::start ("install", { "AU" }, *unfinished.getArray(), {})));
        if (c.token != nullptr)
            signIn (c.token);
        else
            qmPellar::forgetTonebayToken();

        open();
        ASSERT_TRUE (pumpUntil ([this] { return ! catalogs.empty(); }));
        ASSERT_TRUE (finishes());
        // Leaves the page time to say its reason again, so that a repeat would show up as a second
        // line in the count below.
        pumpFor (1200);
        EXPECT_EQ (button ("retry").isEnabled(), c.enabled);
        EXPECT_EQ (text ("status"), c.status);
        EXPECT_EQ (status.lines.size(), c.status.isEmpty() ? 0 : 1) << "said once";
        page.reset();
    }
}

TEST_F (ProductsPage, ClosingWhileARefreshHangsReturns)
{
    signIn();
    // An answer of a few kilobytes at 200 bytes a second: well above the stall limit, and still
    // far from complete when the page closes.
    ASSERT_TRUE (services.fault (accountPath, "trickle", juce::JSON::parse (R"({"chunk": 20, "delay_ms": 100})")));
    open();
    ASSERT_TRUE (pumpUntil ([this] { return requestsTo (accountPath) == 1; }));
    pumpFor (300);

    // Times the destructor alone. The limit of 20 seconds lies well below the minute that the
    // answer needs, so a page that waits for the whole of it fails, while a slow machine still has
    // room.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    page.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 20000.0)
        << "closing waited for an answer that takes a minute";
}

namespace
{
// The user's VST3 folder on a tmpfs in a mount namespace of this test alone, so that its 50,000
// bundles are made and gone in moments.
class ProductsPageWithManyBundles : public ProductsPage
{
protected:
    void SetUp() override
    {
        // Before the fixture starts any thread.
        const auto reason = enterOwnMountNamespace();
        // The base class is set up even when the namespace was refused, because TearDown runs
        // after a skip too and undoes what the base class set up.
        ProductsPage::SetUp();
        if (reason.isNotEmpty())
            GTEST_SKIP() << "needs a mount namespace of its own: " << reason;
        vst3 = home.getChildFile ("Library/Audio/Plug-Ins/VST3");
        ASSERT_TRUE (vst3.createDirectory());
        ASSERT_EQ (::mount ("tmpfs", vst3.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=256m"), 0) << std::strerror (errno);
        mounted = true;
    }

    void TearDown() override
    {
        // The page goes first, so that no scan is still reading the folder when it is unmounted.
        // The mount has to go before the base class's TearDown.
        page.reset();
        if (mounted)
            ::umount2 (vst3.getFullPathName().toRawUTF8(), MNT_DETACH);
        ProductsPage::TearDown();
    }

    juce::File vst3;
    bool mounted = false;
};
} // namespace

TEST_F (ProductsPageWithManyBundles, QuittingDuringTheScanReturns)
{
    // 50,000 bundles of other vendors, one Info.plist linked into each, with as many keys as
    // plug-ins' have.
    juce::String keys;
    for (const auto* key : { "BuildMachineOSBuild", "CFBundleDevelopmentRegion", "CFBundleGetInfoString", "CFBundleName",
                             "CFBundlePackageType", "CFBundleSignature", "CFBundleVersion", "DTCompiler", "DTPlatformName",
                             "DTPlatformVersion", "DTSDKBuild", "DTSDKName", "DTXcode", "DTXcodeBuild",
                             "LSMinimumSystemVersion", "NSHumanReadableCopyright" })
        keys << "\t<key>" << key << "</key>\n\t<string>Other Vendor's value of " << key << "</string>\n";
    const auto shared = vst3.getChildFile ("Info.plist");
    // The extra keys are put in right after the opening of the dict, so what infoPlistText wrote
    // there comes behind them and a reader has to get through them first.
    writeFile (shared, infoPlistText ("com.othervendor.effect", "Effect").replace ("<dict>\n", "<dict>\n" + keys));
    for (int n = 0; n < 50000; ++n)
    {
        // For n = 0 the path ends in /Effect 0.vst3/Contents. mkdir makes one level at a time, so
        // the bundle folder, which is the path up to the last slash, has to come first. A hard
        // link adds a name and not a copy, so the 50,000 plists take the space of one.
        const auto contents = vst3.getFullPathName() + "/Effect " + juce::String (n) + ".vst3/Contents";
        ASSERT_EQ (::mkdir (contents.upToLastOccurrenceOf ("/", false, false).toRawUTF8(), 0755), 0);
        ASSERT_EQ (::mkdir (contents.toRawUTF8(), 0755), 0);
        ASSERT_EQ (::link (shared.getFullPathName().toRawUTF8(), (contents + "/Info.plist").toRawUTF8()), 0);
    }
    signIn();

    // At the start of the scan and at moments inside it; the whole scan takes seconds here,
    // closing within it a few milliseconds.
    for (const int delay : { 0, 100, 300, 600 })
    {
        SCOPED_TRACE (delay);
        // Counted anew in each round, since the log still holds the requests of the rounds before.
        const auto asked = requestsTo (accountPath);
        open();
        ASSERT_TRUE (pumpUntil ([&] { return requestsTo (accountPath) == asked + 1; }));
        pumpFor (delay);
        // Without this check the test could pass for the wrong reason: a page whose scan is
        // already over closes quickly anyway.
        ASSERT_TRUE (catalogs.empty()) << "the scan ended before the page closed";

        const auto started = juce::Time::getMillisecondCounterHiRes();
        page.reset();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 1000.0) << "closing waited for the scan";
    }
}

namespace
{
// Joined from middleDot, which is initialised first because it stands earlier in the same source.
// Moved above it, this would read a string that is not built yet.
const juce::String installedState = "Owned  " + middleDot + "  Installed";

// Installing a product's whole set, or a part of it, before looking at the list.
struct Listing
{
    const char* search;
    int filter;
    // The expected skus in the order of the list. An empty list also means that the text for no
    // matches must show.
    juce::StringArray skus;
};
} // namespace

TEST_F (ProductsPage, ListsWhatTheSearchAndTheFilterLetThrough)
{
    signIn();
    openWithCatalog();
    show (*page, 1160, 760);
    EXPECT_EQ (listed().size(), 8) << "the owned products at first";
    EXPECT_EQ (rowState ("music-orbit-sketch"), "(no row)");

    // Everything of one product, and one format of another.
    installNow ("music-zelk-tri32", { "AU", "VST3", "AAX", "Standalone" });
    // Four formats make Zelk Tri32 fully installed, while one leaves Harrow Keys partly installed.
    // The filters for installed, partly installed and not fully installed products therefore each
    // have a different answer.
    installNow ("music-harrow-keys", { "AU" });

    const juce::StringArray everything { "music-zelk-tri32", "music-harrow-keys", "music-qmcompose", "music-the-snazzle-pal",
                                         "music-studio-core", "music-fennick-lane-lantern-lead", "music-fennick-lane-quarry-bass",
                                         "music-lumen-verb", "music-orbit-sketch" };
    juce::StringArray owned (everything);
    // Index 8 is Orbit Sketch, the one product not owned. Index 0, removed from the other copy
    // below, is Zelk Tri32, the one product fully installed.
    owned.remove (8);
    juce::StringArray notFully (everything);
    notFully.remove (0);

    // The search ignores case and surrounding spaces, looks at the display name too, and is
    // combined with the filter: snazzle finds a product among the owned ones but none among the
    // installed ones. The filter for not fully installed also takes in products that are not
    // installed at all, or not even owned.
    const Listing cases[] = {
        { "", CatalogPanel::allProducts, everything },
        { "", CatalogPanel::ownedProducts, owned },
        { "", CatalogPanel::installedProducts, { "music-zelk-tri32", "music-harrow-keys" } },
        { "", CatalogPanel::notFullyInstalled, notFully },
        { "", CatalogPanel::partlyInstalled, { "music-harrow-keys" } },
        { "score", CatalogPanel::ownedProducts, { "music-qmcompose" } }, // only its display name says "score"
        { "QMCOMPOSE", CatalogPanel::ownedProducts, { "music-qmcompose" } },
        { "  snazzle ", CatalogPanel::ownedProducts, { "music-the-snazzle-pal" } },
        { "snazzle", CatalogPanel::installedProducts, {} },
        { "orbit", CatalogPanel::ownedProducts, {} },
        { "orbit", CatalogPanel::allProducts, { "music-orbit-sketch" } },
        { "keys", CatalogPanel::partlyInstalled, { "music-harrow-keys" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("\"") + c.search + "\", filter " + juce::String (c.filter));
        search (c.search);
        filter (c.filter);
        EXPECT_EQ (listed(), c.skus);
        EXPECT_EQ (label ("empty").isVisible(), c.skus.isEmpty());
        if (c.skus.isEmpty())
        {
            EXPECT_EQ (text ("empty"), "No products match these filters.\nTry another filter or search.");
        }
    }

    search ("");
    filter (CatalogPanel::allProducts);
    // Gives the list time to rebuild its rows after the filter change, because the checks below
    // read the row components and not the records.
    pumpFor (100);
    EXPECT_EQ (rowState ("music-zelk-tri32"), installedState);
    EXPECT_EQ (rowState ("music-harrow-keys"), "Owned  " + middleDot + "  Partly installed");
    EXPECT_EQ (rowState ("music-qmcompose"), "Owned  " + middleDot + "  Not installed");
    EXPECT_EQ (rowState ("music-orbit-sketch"), "Not purchased  " + middleDot + "  Not installed");
    EXPECT_EQ (findById<juce::Label> (*findById (*page, "row-music-qmcompose"), "name")->getText(), "qmScore");
    EXPECT_EQ (findById (*findById (*page, "row-music-qmcompose"), "checkbox")->getTitle(), "Select qmScore");
    EXPECT_FALSE (findById (*findById (*page, "row-music-orbit-sketch"), "checkbox")->isEnabled()) << "not owned";
}

TEST_F (ProductsPage, RowsSelectAndShowTheirProduct)
{
    signIn();
    openWithCatalog();
    show (*page, 1160, 760);

    // A click on the row's text shows the product; its checkbox selects it.
    auto* row = findById (*page, "row-music-harrow-keys");
    ASSERT_NE (row, nullptr);
    // The offset lands on the row's text and not on its checkbox, so the click may change the
    // current product but must leave the selection empty.
    ASSERT_TRUE (click (display, row->getScreenPosition() + juce::Point<int> (120, 18)));
    ASSERT_TRUE (pumpUntil ([this] { return page->getCurrentSku() == "music-harrow-keys"; }));
    EXPECT_EQ (page->getCurrentSku(), "music-harrow-keys");
    EXPECT_TRUE (details().startsWith ("Harrow Keys\n\n")) << details();
    EXPECT_TRUE (details().endsWith ("\n\nVerified installer available.")) << details();
    EXPECT_TRUE (page->getSelection().empty());

    dynamic_cast<juce::Button*> (findById (*findById (*page, "row-music-lumen-verb"), "checkbox"))->triggerClick();
    pumpFor (50);
    // Ticking the box selects the product and makes it the current one as well, while the click on
    // the text above did only the second.
    EXPECT_EQ (page->getSelection(), (std::set<juce::String> { "music-lumen-verb" }));
    EXPECT_EQ (page->getCurrentSku(), "music-lumen-verb");
    EXPECT_TRUE (details().endsWith ("\n\nInstaller qualification is in progress.")) << details();
}

TEST_F (ProductsPage, TheEducatorOfferOpensTheShopInTheBrowser)
{
    signIn();
    openWithCatalog();
    const auto offer = services.address ("/shop/?view=education#educator-discount");
    press ("offer");
    EXPECT_EQ (opener.addresses, juce::StringArray (offer));
    const auto opened = text ("status");

    // Without a browser the status line gives the address instead.
    opener.fails = true;
    press ("offer");
    EXPECT_EQ (text ("status"), "Could not open your browser. Open this address yourself: " + offer);
    // The page writes a status after either press. This makes sure that the first, successful one
    // did not already read like the failure.
    EXPECT_NE (opened, text ("status"));
}

TEST_F (ProductsPage, TheSummaryCountsWhatTheSelectionWouldInstall)
{
    signIn();
    openWithCatalog();
    const auto sizeOf = [this] (const juce::String& sku)
    {
        // Gives -1 for an sku that is not in the catalog and 0 for a product without a size. The
        // checks below turn down both, since a size of 0 would let the byte totals match without
        // proving anything.
        for (const auto& product : page->getRecords())
            if (product["sku"].toString() == sku)
                return (juce::int64) product["release"].getProperty ("size", 0);
        return (juce::int64) -1;
    };
    const auto zelk = sizeOf ("music-zelk-tri32");
    const auto harrow = sizeOf ("music-harrow-keys");
    ASSERT_GT (zelk, 0);
    ASSERT_GT (harrow, 0);

    // bytes adds up what would be installed, not what is selected. With Standalone off, the
    // notation app is selected but unavailable, so the total is Harrow Keys' size alone. A product
    // that is not owned cannot be selected, so its row gives the same result as no selection.
    const struct
    {
        const char* name;
        juce::StringArray skus;
        juce::StringArray untick;
        juce::String counts;
        juce::int64 bytes;
        bool installable;
    } cases[] = {
        { "nothing", {}, {}, "0 products selected\n0 installers ready", 0, false },
        { "one", { "music-zelk-tri32" }, {}, "1 product selected\n1 installer ready", zelk, true },
        { "two", { "music-zelk-tri32", "music-harrow-keys" }, {}, "2 products selected\n2 installers ready", zelk + harrow, true },
        { "one without an installer", { "music-zelk-tri32", "music-lumen-verb" }, {},
          "2 products selected\n1 installer ready " + middleDot + " 1 unavailable for these formats", zelk, true },
        { "an app with the apps unticked", { "music-qmcompose", "music-harrow-keys" }, { "format-Standalone" },
          "2 products selected\n1 installer ready " + middleDot + " 1 unavailable for these formats", harrow, true },
        { "every format unticked", { "music-zelk-tri32" }, { "format-AU", "format-VST3", "format-AAX", "format-Standalone" },
          "1 product selected\n0 installers ready " + middleDot + " 1 unavailable for these formats", 0, false },
        { "a product not owned", { "music-orbit-sketch" }, {}, "0 products selected\n0 installers ready", 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The selection and the format boxes outlast a row of the table. Each round therefore
        // clears the selection here, and presses its formats a second time at the end to switch
        // them on again for the next.
        page->clearSelection();
        select (c.skus);
        for (const auto& id : c.untick)
            press (id);
        EXPECT_EQ (text ("summary"), c.counts + "\nDownload up to " + juce::File::descriptionOfSizeInBytes (c.bytes)
                                         + "\nTarget: " + qmDelivery::macName());
        EXPECT_EQ (button ("install").isEnabled(), c.installable);
        EXPECT_EQ (button ("repair").isEnabled(), c.installable);
        for (const auto& id : c.untick)
            press (id);
    }
}

TEST_F (ProductsPage, TheUninstallButtonWantsAnInstalledAppTheAccountOwns)
{
    // The bundles are on disk before the page opens, so that its first scan already finds them.
    scratchApp ("qmScore.app", "music.quillmark.qmcompose", "qmScore");
    const auto plugIn = home.getChildFile ("Library/Audio/Plug-Ins/Components/The Snazzle Pal.component");
    writeFile (plugIn.getChildFile ("Contents/Info.plist"), infoPlistText ("music.quillmark.snazzlepal", "The Snazzle Pal"));
    const auto notOwned = home.getChildFile ("Library/Audio/Plug-Ins/Components/Orbit Sketch.component");
    writeFile (notOwned.getChildFile ("Contents/Info.plist"), infoPlistText ("music.quillmark.orbit-sketch.au", "Orbit Sketch"));
    // A product with an app whose plug-in alone is installed, as after its app went to the Trash.
    const auto leftPlugIn = home.getChildFile ("Library/Audio/Plug-Ins/Components/ZELK Tri 32.component");
    writeFile (leftPlugIn.getChildFile ("Contents/Info.plist"), infoPlistText ("music.quillmark.zelk-tri32.au", "Zelk Tri32"));
    signIn();
    openWithCatalog();
    // Makes sure that the Zelk Tri32 row below tests something: the product counts as installed
    // through its plug-in, and Uninstall must still stay off because its app is missing.
    for (int i = 0; i < page->getRecords().size(); ++i)
        if (page->getRecords()[i]["sku"] == "music-zelk-tri32")
        {
            ASSERT_TRUE (page->getStatuses()[(size_t) i].installed);
        }

    const struct
    {
        const char* sku;
        bool enabled;
    } cases[] = {
        { "music-qmcompose", true },        // its app is installed
        { "music-zelk-tri32", false },      // has an app, not installed; its plug-in is
        { "music-the-snazzle-pal", false }, // installed, but plug-ins only
        { "music-orbit-sketch", false },    // plug-ins installed, not owned (an app not owned: below)
        { "no-such-product", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sku);
        page->showProduct (c.sku);
        EXPECT_EQ (button ("uninstall").isEnabled(), c.enabled);
    }
}

TEST_F (ProductsPage, NeverOffersToMoveAnInstalledAppTheAccountDoesNotOwn)
{
    const auto app = scratchApp ("qmScore.app", "music.quillmark.qmcompose", "qmScore");
    signIn();
    // The account's answer, with the notation app no longer owned.
    juce::String error;
    auto answer = qmDelivery::request ("account", juce::var (new juce::DynamicObject()), DevServices::staffToken, error);
    ASSERT_EQ (error, "");
    // A var refers to its object, so setting the property here changes the answer itself and
    // nothing has to be written back.
    for (auto& product : *answer["products"].getArray())
        if (product["sku"] == "music-qmcompose")
            product.getDynamicObject()->setProperty ("owned", false);
    auto fault = std::make_unique<juce::DynamicObject>();
    fault->setProperty ("status", 200);
    fault->setProperty ("body", juce::JSON::toString (answer, true));
    ASSERT_TRUE (services.fault (accountPath, "status", juce::var (fault.release()), 0));
    openWithCatalog();

    page->showProduct ("music-qmcompose");
    ASSERT_EQ (page->getCurrentSku(), "music-qmcompose");
    // Index 2 is the notation app. It has to count as installed, or Uninstall would be off for
    // want of an app and not because the account does not own it.
    ASSERT_TRUE (page->getStatuses()[2].installed);
    EXPECT_FALSE (button ("uninstall").isEnabled());

    // Asked all the same (a click that arrives as the catalog changes): nothing is offered.
    status.lines.clear();
    // Goes past the disabled button straight to the method behind it, which therefore has to check
    // the ownership for itself.
    page->confirmUninstall();
    pumpFor (200);
    EXPECT_EQ (frontModal<juce::AlertWindow>(), nullptr);
    EXPECT_TRUE (app.exists());
    EXPECT_FALSE (page->isBusy());
}

TEST_F (ProductsPage, UpdateAllInstallsEachProductWithItsOwnFormats)
{
    signIn();
    openWithCatalog();
    EXPECT_FALSE (page->installAllUpdates()) << "nothing installed, nothing to update";
    EXPECT_EQ (text ("status"), "");

    installNow ("music-zelk-tri32", { "AU", "VST3" });
    installNow ("music-harrow-keys", { "AU" });

    // Older builds of Zelk Tri32's two plug-ins and of Harrow Keys' one.
    const auto older = [this] (const juce::String& bundle, const juce::String& version)
    {
        const auto plist = home.getChildFile ("Library/Audio/Plug-Ins").getChildFile (bundle).getChildFile ("Contents/Info.plist");
        const auto text = plist.loadFileAsString();
        // If the expected version were not in the plist, the replacement below would change
        // nothing and the product would still look current. The check makes that a clear failure
        // here.
        ASSERT_TRUE (text.contains ("<string>" + version + "</string>")) << text;
        writeFile (plist, text.replace ("<string>" + version + "</string>", "<string>0.0.1</string>"));
    };
    older ("Components/ZELK Tri 32.component", "2.4.1");
    older ("VST3/Zelk Tri32.vst3", "2.4.1");
    older ("Components/Harrow Keys.component", "1.3.0");
    page->queue ("refresh", false);
    ASSERT_TRUE (finishes());
    // After the refresh the page knows for each product which formats lag behind: both of Zelk
    // Tri32's, and the single one of Harrow Keys.
    ASSERT_EQ (page->getStatuses()[0].updateFormats, juce::StringArray ("AU", "VST3"));
    ASSERT_EQ (page->getStatuses()[1].updateFormats, juce::StringArray ("AU"));

    status.lines.clear();
    ASSERT_TRUE (page->installAllUpdates());
    EXPECT_FALSE (page->installAllUpdates()) << "a second one while the first runs";
    ASSERT_TRUE (finishes());
    EXPECT_EQ (status.lines[0], "Preparing updates...");
    EXPECT_EQ (text ("status"), "2 / 2 completed. Restart your DAW to load installed products.");

    const auto written = qmBatchJournal::read();
    // The batch lists AU and VST3, the formats of both products together, while each item keeps
    // its own. Harrow Keys has AU alone, so the update does not bring in a VST3 plug-in that was
    // not installed before.
    EXPECT_EQ (journalText(), journal (written, R"(["AU", "VST3"])",
                                       { item ("music-zelk-tri32", "Zelk Tri32", R"(["AU", "VST3"])", "complete", "Installed"),
                                         item ("music-harrow-keys", "Harrow Keys", R"(["AU"])", "complete", "Installed") }));
    EXPECT_TRUE (page->getStatuses()[0].updateFormats.isEmpty());
    EXPECT_FALSE (page->installAllUpdates()) << "all current again";
}

TEST_F (ProductsPage, TheDemoAccountsWholeCollectionEndsInstalledAndCurrent)
{
    // The collection holds the DAW, installed from its disk image.
    if (const auto missing = diskImageSupportMissing(); missing.isNotEmpty())
        GTEST_SKIP() << missing.toStdString();
    signIn();
    openWithCatalog();
    show (*page, 1160, 760);
    const auto backupFolders = []
    {
        // Counts the folders at any depth below the backups, without following links. The test
        // takes a folder added in the second round as the sign that a bundle was replaced.
        return qmDelivery::support().getChildFile ("quillmark/InstallBackups")
            .findChildFiles (juce::File::findDirectories, true, "*", juce::File::FollowSymlinks::no).size();
    };
    // Every product the account owns with an installer is installed and current, and nothing is
    // left for an update; a second round finds nothing to change.
    const auto allCurrent = [this]
    {
        // Collects skus instead of giving a yes or no, so that a failure names the products. Those
        // without an installer or not owned are left out, since the batch cannot bring them up to
        // date.
        juce::StringArray notCurrent;
        for (int i = 0; i < page->getRecords().size(); ++i)
        {
            const auto& product = page->getRecords().getReference (i);
            const auto& state = page->getStatuses()[(size_t) i];
            if ((bool) product["owned"] && (bool) product["installer_available"] && (! state.current || ! state.updateFormats.isEmpty()))
                notCurrent.add (product["sku"].toString());
        }
        return notCurrent;
    };

    press ("select-all");
    press ("install");
    ASSERT_TRUE (finishes());
    // Lumen Verb has no installer yet, and says so; with nothing to retry, Retry stays off.
    EXPECT_EQ (text ("status"), "7 / 8 completed. See the results. The unfinished products have no verified installer yet, "
                                "so there is nothing to retry.") << journalText();
    EXPECT_EQ (allCurrent(), juce::StringArray());
    EXPECT_FALSE (page->installAllUpdates()) << "nothing to update";
    const auto folders = backupFolders();

    press ("select-all");
    press ("install");
    ASSERT_TRUE (finishes());
    EXPECT_EQ (allCurrent(), juce::StringArray());
    EXPECT_FALSE (page->installAllUpdates());
    EXPECT_EQ (backupFolders(), folders) << "a second round replaced something";
}

TEST_F (ProductsPage, InstallUpdatesKeepsTheResultsAndIgnoresWhatItCannotInstall)
{
    signIn();
    openWithCatalog();
    // Each of the four calls below lacks something that an update needs. They must be turned down
    // without a status line and without a request, which the unchanged size of the services' log
    // shows.
    const int requests = services.requests().size();
    page->installUpdates ("music-zelk-tri32", {});           // no formats
    page->installUpdates ("music-lumen-verb", { "AU" });     // no installer
    page->installUpdates ("music-orbit-sketch", { "AU" });   // not owned
    page->installUpdates ("no-such-product", { "AU" });
    EXPECT_FALSE (page->isBusy());
    EXPECT_EQ (text ("status"), "");
    EXPECT_EQ (services.requests().size(), requests);

    // The last batch's results stay while the next update is prepared.
    installNow ("music-the-snazzle-pal", { "VST3" });
    // Kept to compare with once the next update has been handed over. installUpdates must change
    // the status line at once but leave these results alone.
    const auto results = details();
    ASSERT_EQ (results, "The Snazzle Pal\ncomplete: Installed\n\n");
    page->installUpdates ("music-zelk-tri32", { "AU" });
    EXPECT_EQ (text ("status"), "Preparing update...");
    EXPECT_EQ (details(), results);
    ASSERT_TRUE (finishes());
}

TEST_F (ProductsPage, ShowProductFocusesOneProductAlsoDuringABatch)
{
    signIn();
    openWithCatalog();
    // 200 pixels lower than in other tests, so that the last product does not fit into the list's
    // view without scrolling.
    show (*page, 1160, 560);
    auto& list = *findById<juce::ListBox> (*page, "list");

    search ("fennick");
    filter (CatalogPanel::allProducts);
    // The search, the changed filter and the two ticked products are there to be undone:
    // showProduct has to clear the search, go back to the owned products and replace the
    // selection.
    select ({ "music-zelk-tri32", "music-harrow-keys" });
    ASSERT_TRUE (services.fault (downloadPath, "trickle", juce::JSON::parse (R"({"chunk": 1024, "delay_ms": 50})")));
    press ("install");

    // The last owned product, below the fold of a short list, while the batch downloads.
    page->showProduct ("music-lumen-verb");
    EXPECT_EQ (page->getCurrentSku(), "music-lumen-verb");
    EXPECT_EQ (page->getSelection(), (std::set<juce::String> { "music-lumen-verb" }));
    EXPECT_EQ (findById<juce::TextEditor> (*page, "search")->getText(), "");
    EXPECT_EQ (findById<juce::ComboBox> (*page, "filter")->getSelectedId(), (int) CatalogPanel::ownedProducts);
    EXPECT_EQ (listed().size(), 8);
    // Eight owned products fill rows 0 to 7, and Lumen Verb is the last. The row's position is
    // taken relative to the list, so it lies within the local bounds only when the list has
    // scrolled to it.
    EXPECT_EQ (list.getSelectedRow(), 7);
    EXPECT_TRUE (list.getLocalBounds().contains (list.getRowPosition (7, true))) << "scrolled into view";
    EXPECT_TRUE (details().startsWith ("Lumen Verb\n\n")) << details();
    press ("cancel");
    ASSERT_TRUE (finishes());

    // A product the account does not own is shown, but neither selected nor listed.
    page->showProduct ("music-orbit-sketch");
    EXPECT_EQ (page->getCurrentSku(), "music-orbit-sketch");
    // The current product and the selection are separate: the details can show a product that the
    // account could not install, but it is not ticked for a batch.
    EXPECT_TRUE (page->getSelection().empty());
    EXPECT_FALSE (listed().contains ("music-orbit-sketch"));
    EXPECT_TRUE (details().startsWith ("Orbit Sketch\n\n")) << details();
}

TEST_F (ProductsPage, MovesAConfirmedAppToTheTrash)
{
    // Also signed out: moving an app needs no account.
    const auto app = scratchApp ("qmScore.app", "music.quillmark.qmcompose", "qmScore");
    signIn();
    openWithCatalog();
    page->showProduct ("music-qmcompose");
    ASSERT_TRUE (page->getStatuses()[2].installed);
    // The page still holds the catalog it read before, and no refresh is queued, so Uninstall
    // stays available. The move below must then go through without a session.
    qmPellar::forgetTonebayToken();

    // "Cancel" (Space on it, as on any focused button) leaves the app where it is. The box is
    // the application's look's, as in the app.
    TonebayLook look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    // A scope guard: the pointer does not free the look, its deleter only resets JUCE's default.
    // Being declared after look, it is destroyed before it, so JUCE is not left with a pointer to
    // a look that is gone, even when an ASSERT leaves the test early.
    const std::unique_ptr<TonebayLook, void (*) (TonebayLook*)> lookInUse (&look, [] (TonebayLook*)
                                                                           { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); });
    press ("uninstall");
    auto* box = frontModal<juce::AlertWindow>();
    ASSERT_NE (box, nullptr);
    juce::Button* cancel = nullptr;
    // The key press further down goes to the component that has the focus. The button is therefore
    // found by its text and given the focus explicitly, and the test waits until it has it.
    for (auto* child : box->getChildren())
        if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == "Cancel")
            cancel = b;
    ASSERT_NE (cancel, nullptr);
    cancel->grabKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&] { return cancel->hasKeyboardFocus (false); }));
    status.lines.clear();
    box->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::spaceKey));
    ASSERT_TRUE (pumpUntil ([] { return frontModal<juce::AlertWindow>() == nullptr; }));
    pumpFor (300);
    EXPECT_TRUE (app.exists());
    // A cancelled box must leave no trace: no status line, no work begun and no journal.
    EXPECT_TRUE (status.lines.isEmpty()) << status.lines.joinIntoString ("\n");
    EXPECT_FALSE (page->isBusy());
    EXPECT_FALSE (qmBatchJournal::file().exists());

    press ("uninstall");
    box = frontModal<juce::AlertWindow>();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Uninstall qmScore?");
    EXPECT_EQ (box->getDescription(), "Uninstall qmScore?. Move this app to Trash on this Mac?\n\n" + app.getFullPathName()
                                          + "\n\nYour documents, settings, sound libraries and plug-ins stay where they are. "
                                            "You can restore the app from the Trash.");
    status.lines.clear();
    box->triggerButtonClick ("Move to Trash");
    // Looked up among the recorded lines, because the move may already be over when the loop looks
    // again.
    ASSERT_TRUE (pumpUntil ([this] { return status.lines.contains ("Moving qmScore to Trash..."); }));
    ASSERT_TRUE (finishes());

    const auto trashed = home.getChildFile (".local/share/Trash/files/qmScore.app");
    EXPECT_FALSE (app.exists());
    EXPECT_TRUE (trashed.getChildFile ("Contents/MacOS/qmScore").existsAsFile());
    // The trash records the original path percent-encoded but with plain slashes. addEscapeChars
    // also encodes the slash, so /home first becomes %2Fhome, and the replacement turns it back
    // into /home.
    EXPECT_TRUE (home.getChildFile (".local/share/Trash/info/qmScore.app.trashinfo").loadFileAsString()
                     .contains ("Path=" + juce::URL::addEscapeChars (app.getFullPathName(), false).replace ("%2F", "/")))
        << "it can be put back";
    // (The refresh after the batch then asks to sign in.)
    EXPECT_TRUE (status.lines.contains ("1 / 1 completed. The app was moved to the Trash; your documents were left in place."));
    EXPECT_TRUE (status.lines.contains ("1 / 1" + dash + "qmScore"));

    const auto written = qmBatchJournal::read();
    // Written out here because journal() is fixed to installations. formats is empty, as the app
    // is moved as a whole, and trashed_path tells where it went.
    EXPECT_EQ (journalText(), R"({"version": 1, "action": "uninstall", "formats": [], "started": ")" + written["started"].toString()
                                  + R"(", "items": [{"sku": "music-qmcompose", "name": "qmCompose", "formats": [], "state": "complete", )"
                                  + R"("message": "Moved to the Trash. Your documents were left in place.", "trashed_path": ")"
                                  + trashed.getFullPathName() + R"("}], "finished": ")" + written["finished"].toString()
                                  + R"(", "cancelled": false})");
    EXPECT_FALSE (button ("retry").isEnabled());

    // The refresh after it (signed in again) shows the app gone.
    signIn();
    page->queue ("refresh", false);
    ASSERT_TRUE (finishes());
    EXPECT_FALSE (page->getStatuses()[2].installed);
    EXPECT_FALSE (button ("uninstall").isEnabled());
}

TEST_F (ProductsPage, AMoveToTheTrashConfirmedAfterOtherWorkStartedDoesNothing)
{
    const auto app = scratchApp ("qmScore.app", "music.quillmark.qmcompose", "qmScore");
    signIn();
    openWithCatalog();
    page->showProduct ("music-qmcompose");
    press ("uninstall");
    auto* box = frontModal<juce::AlertWindow>();
    ASSERT_NE (box, nullptr);

    // The box is already open when this refresh starts, so the confirmation reaches a busy page.
    // The checks at the end run after the refresh is over, and so they show that the move is
    // dropped and not put off until the page is free.
    ASSERT_TRUE (services.fault (accountPath, "trickle", juce::JSON::parse (R"({"chunk": 1024, "delay_ms": 100})")));
    page->queue ("refresh", false);
    status.lines.clear();
    box->triggerButtonClick ("Move to Trash");
    ASSERT_TRUE (finishes());
    EXPECT_TRUE (app.exists());
    EXPECT_FALSE (status.lines.contains ("Moving qmScore to Trash..."));
    EXPECT_FALSE (qmBatchJournal::file().exists());
}

TEST_F (ProductsPage, RefusesToMoveAnAppItMayNotTouch)
{
    const auto app = scratchApp ("qmScore.app", "music.quillmark.qmcompose", "qmScore");
    const auto foreign = scratchApp ("Editor.app", "org.example.editor", "Editor");
    signIn();

    // The account's answer as the service sends it, with the notation app's bundle changed.
    juce::String error;
    const auto answer = qmDelivery::request ("account", juce::var (new juce::DynamicObject()), DevServices::staffToken, error);
    ASSERT_TRUE (answer.isObject()) << error;
    const auto answerWith = [&answer] (const juce::String& identifier, const juce::String& fileName)
    {
        // Copied by way of text, because a plain copy of a var shares its objects and each case
        // would then edit the answer that the other cases start from.
        const auto copy = juce::JSON::parse (juce::JSON::toString (answer));
        for (const auto& product : *copy["products"].getArray())
        {
            if (product["sku"].toString() != "music-qmcompose")
                continue;
            // The answer describes the bundle in two places, and both are changed so that they
            // agree. A place that holds no list is passed over, and so are bundles of other
            // formats.
            for (const auto& bundles : { product["release"]["bundles"], product["bundle_metadata"] })
                if (const auto* list = bundles.getArray())
                    for (const auto& bundle : *list)
                        if (auto* b = bundle.getDynamicObject(); b != nullptr && bundle["format"].toString() == "Standalone")
                        {
                            b->setProperty ("identifier", identifier);
                            b->setProperty ("filename", fileName);
                        }
        }
        auto fault = std::make_unique<juce::DynamicObject>();
        fault->setProperty ("status", 200);
        fault->setProperty ("body", juce::JSON::toString (copy));
        return juce::var (fault.release());
    };

    const juce::String notTheMakers ("Tonebay only moves Quillmark apps to the Trash. Nothing was removed.");
    // Editor.app lies on disk and could be moved, and a file name of .. would lead out of the
    // apps' folder, so both must be refused by what the catalog says about them. A void account
    // leaves the service's answer as it is, for the app that is running. In the last row the
    // identifier is right, but there is no qmScoreBeta.app.
    const struct
    {
        const char* name;
        juce::var account;
        juce::String running;
        juce::String status;
    } cases[] = {
        { "another maker's app", answerWith ("org.example.editor", "Editor.app"), {}, notTheMakers },
        { "a file name that is a path", answerWith ("music.quillmark.qmcompose", ".."), {}, notTheMakers },
        { "the app runs", {}, "music.quillmark.qmcompose", "Quit qmScore before uninstalling it. Nothing was removed." },
        { "not installed", answerWith ("music.quillmark.qmcompose", "qmScoreBeta.app"), {},
          "This product has no installed app to uninstall." },
    };
    FakeRunningApps running;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (! c.account.isVoid())
        {
            ASSERT_TRUE (services.fault (accountPath, "status", c.account));
        }
        // Set in each round, to an empty list where no app runs, so that the running app of one
        // row does not carry over to the next.
        running.set (c.running.isEmpty() ? std::vector<qmPlatform::RunningApp>()
                                         : std::vector<qmPlatform::RunningApp> { { c.running, app, 4242 } });
        openWithCatalog();
        page->showProduct ("music-qmcompose");
        // Called directly, so that the refusal is tested whatever state the button is in. The
        // check for a box below shows that the user is told at once and not asked first.
        page->confirmUninstall();
        pumpFor (50);
        EXPECT_EQ (text ("status"), c.status);
        EXPECT_EQ (frontModal<juce::AlertWindow>(), nullptr);
        EXPECT_FALSE (page->isBusy());
        page.reset();
    }
    EXPECT_TRUE (app.exists());
    EXPECT_TRUE (foreign.exists());
    EXPECT_FALSE (qmBatchJournal::file().exists());
}

TEST (ProductRow, SaysWhetherTheAccountOwnsItAndHowFarItIsInstalled)
{
    const auto product = [] (bool owned)
    {
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("owned", owned);
        return juce::var (object.release());
    };
    // Builds a status by hand, so the wording can be tested without any bundle on disk. The flags
    // have to be given in a combination that makes sense; nothing here derives one from another.
    const auto status = [] (bool installed, bool fully, bool current)
    {
        qmDelivery::Status s;
        s.installed = installed;
        s.fullyInstalled = fully;
        s.current = current;
        return s;
    };
    const juce::String dot = "  " + middleDot + "  ";
    // A current product reads Installed, a fully installed one that is not current asks for an
    // update, and one that is merely installed reads Partly installed. In the last row the record
    // is a void var, whose missing owned property counts as false, so such a row still gets a
    // text.
    const struct
    {
        juce::var product;
        qmDelivery::Status status;
        juce::String text;
    } cases[] = {
        { product (true), status (true, true, true), "Owned" + dot + "Installed" },
        { product (true), status (true, true, false), "Owned" + dot + juce::String (juce::CharPointer_UTF8 ("Installed \xe2\x80\x94 update required")) },
        { product (true), status (true, false, false), "Owned" + dot + "Partly installed" },
        { product (false), status (false, false, false), "Not purchased" + dot + "Not installed" },
        { juce::var(), qmDelivery::Status(), "Not purchased" + dot + "Not installed" }, // a row whose record has gone
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (ProductRow::stateText (c.product, c.status), c.text);
    }
}
