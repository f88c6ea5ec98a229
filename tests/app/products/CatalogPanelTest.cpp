#include <products/BatchJournal.h>
#include <products/CatalogPanel.h>

#include <support/page/PageTest.h>

#include <platform/ProcessRunner.h>
#include <engine/services/AccountService.h>

#include <csignal>

// The Products page against the stand-in services, in this process: the catalog refresh, the
// installation batch with its progress, summary and journal, cancel, resume after the program
// was killed, and quitting while the services hang.
namespace
{
const juce::String middleDot = juce::CharPointer_UTF8 ("\xc2\xb7");
const juce::String dash = juce::CharPointer_UTF8 (" \xe2\x80\x94 ");
const juce::String unavailableService ("The product service is unavailable. Use Refresh to try again.");
const juce::String unavailableCollection ("Your collection is temporarily unavailable.\nUse Refresh to reconnect.");
const juce::String signInSubtitle ("Sign in to view your purchases and installation status.");
const juce::String signInStatus ("Sign in on the Account page, then choose Refresh to see your products.");
const juce::String firstEmptyText ("Your collection will appear here.\nSign in on the Account page, then choose Refresh.");
const juce::String accountPath ("/wp-json/quillmark-delivery/v1/account");
const juce::String downloadPath ("/wp-json/quillmark-delivery/v1/download");

// A failure whose message is a web server's error page, as a proxy in front of the service gives.
juce::var htmlMessage()
{
    auto fault = std::make_unique<juce::DynamicObject>();
    fault->setProperty ("status", 502);
    fault->setProperty ("body", R"({"success": false, "message": "<!DOCTYPE html><html><body><p>Bad gateway</p></body></html>"})");
    return juce::var (fault.release());
}

juce::String subtitleFor (int ownedCount, int installedCount)
{
    return juce::String (ownedCount) + " owned / entitled   " + middleDot + "   " + juce::String (installedCount)
         + " installed";
}

/** Every line the status line shows, with the progress value at that moment. */
struct StatusLines final : juce::Label::Listener
{
    void labelTextChanged (juce::Label* label) override
    {
        lines.add (label->getText());
        values.push_back (page != nullptr ? page->getProgress() : -1.0);
    }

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
        page.reset();
        PageTest::TearDown();
    }

    void signIn (const char* token = DevServices::staffToken) { ASSERT_TRUE (qmPellar::saveTonebayToken (token)); }

    /** Builds the page, as the home window would, recording what it hands on. */
    void open()
    {
        staff.clear();
        catalogs.clear();
        status.lines.clear();
        status.values.clear();
        page = std::make_unique<CatalogPanel>();
        status.page = page.get();
        page->onAdministrationAvailable = [this] (bool allowed) { staff.push_back (allowed); };
        page->onCatalogChanged = [this] (const juce::Array<juce::var>& records, const std::vector<qmDelivery::Status>& s)
        {
            EXPECT_EQ ((size_t) records.size(), s.size());
            catalogs.push_back (records.size());
        };
        label ("status").addListener (&status);
    }

    /** Opens the page and waits until its first refresh has handed on a catalog. */
    void openWithCatalog()
    {
        open();
        ASSERT_TRUE (pumpUntil ([this] { return ! catalogs.empty(); }));
    }

    juce::Label& label (const juce::String& id) { return *findById<juce::Label> (*page, id); }
    juce::Button& button (const juce::String& id) { return *findById<juce::Button> (*page, id); }
    juce::String text (const juce::String& id) { return label (id).getText(); }

    /** Clicks a button as a user would and lets the click arrive. */
    void press (const juce::String& id)
    {
        ASSERT_TRUE (button (id).isEnabled()) << id;
        button (id).triggerClick();
        pumpFor (50);
    }

    void select (const juce::StringArray& skus)
    {
        for (const auto& sku : skus)
            page->tick (sku, true);
    }

    /** Waits until the job handed over has ended and its results are in. */
    bool finishes() { return pumpUntil ([this] { return ! page->isBusy(); }, 120000) && (pumpFor (200), true); }

    int requestsTo (const juce::String& path)
    {
        int count = 0;
        for (const auto& r : services.requests())
            count += r["path"].toString() == path ? 1 : 0;
        return count;
    }

    /** The journal file's text with its times in place of the journal's own. */
    static juce::String journalText()
    {
        return qmBatchJournal::file().loadFileAsString();
    }

    std::unique_ptr<CatalogPanel> page;
    std::vector<bool> staff;
    std::vector<int> catalogs;
    StatusLines status;
};

juce::String item (const juce::String& sku, const juce::String& name, const juce::String& formats,
                   const juce::String& state, const juce::String& message)
{
    return R"({"sku": ")" + sku + R"(", "name": ")" + name + R"(", "formats": )" + formats + R"(, "state": ")" + state
         + R"(", "message": ")" + message + R"("})";
}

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
        { "customer account", DevServices::customerToken, nullptr, {}, "", subtitleFor (1, 0), "", 7, false, { false }, { 7 } },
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
        ASSERT_TRUE (pumpUntil ([&] { return ! catalogs.empty() || text ("status").isNotEmpty(); }));
        pumpFor (200);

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
        page.reset();
    }
}

TEST_F (ProductsPage, ARefreshKeepsTheProductsWhenTheServiceFails)
{
    signIn();
    openWithCatalog();

    page->queue ("refresh", false);
    EXPECT_EQ (text ("status"), "Refreshing account and this Mac...");
    ASSERT_TRUE (finishes());
    EXPECT_EQ (text ("status"), "Account and local installation status refreshed.");
    EXPECT_EQ (catalogs, (std::vector<int> { 9, 9 }));

    ASSERT_TRUE (services.fault (accountPath, "status", htmlMessage()));
    page->queue ("refresh", false);
    ASSERT_TRUE (finishes());
    EXPECT_EQ (text ("status"), unavailableService);
    EXPECT_EQ (page->getRecords().size(), 9);
    EXPECT_FALSE (label ("empty").isVisible());
    EXPECT_FALSE (button ("offer").isVisible());
    EXPECT_EQ (catalogs.size(), 2u);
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
    signIn (DevServices::customerToken);
    ASSERT_TRUE (finishes());

    EXPECT_EQ (staff, (std::vector<bool> { false }));
    EXPECT_EQ (catalogs.size(), 1u);
    EXPECT_EQ (page->getRecords().size(), 9) << "the earlier account's products stay until the next refresh";
}

TEST_F (ProductsPage, ABatchInstallsEachProductWithProgressAndAFailureInTheMiddle)
{
    signIn();
    openWithCatalog();
    show (*page, 1160, 760);

    // The notation app has only an app, and the apps are not chosen.
    select ({ "music-the-snazzle-pal", "music-qmcompose", "music-zelk-tri32" });
    press ("format-Standalone");
    EXPECT_EQ (page->formats(), juce::StringArray ("AU", "VST3", "AAX"));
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
    EXPECT_EQ (status.lines[1], "1 / 3" + dash + "Zelk Tri32");
    EXPECT_TRUE (status.lines.contains ("2 / 3" + dash + "qmScore")) << "the display name";
    EXPECT_TRUE (status.lines.contains ("3 / 3" + dash + "The Snazzle Pal"));
    EXPECT_TRUE (status.lines.contains ("1 / 3" + dash + "Installed. Restart your audio host to load the product."));
    EXPECT_EQ (status.lines[status.lines.size() - 1], summary);
    for (int i = 1; i < status.lines.size() - 1; ++i)
    {
        SCOPED_TRACE (status.lines[i]);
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
    EXPECT_TRUE (button ("retry").isEnabled());
    EXPECT_TRUE (button ("install").isEnabled());
    EXPECT_FALSE (button ("cancel").isEnabled());
}

TEST_F (ProductsPage, CancelStopsTheBatchAndLeavesTheRestToResume)
{
    signIn();
    openWithCatalog();
    ASSERT_TRUE (services.fault (downloadPath, "trickle", juce::JSON::parse (R"({"chunk": 1024, "delay_ms": 50})")));

    select ({ "music-fennick-lane-lantern-lead", "music-the-snazzle-pal", "music-zelk-tri32" });
    press ("install");
    ASSERT_TRUE (pumpUntil ([this] { return text ("status") == "1 / 3" + dash + "Downloading Zelk Tri32..."; }));
    const int refreshes = requestsTo (accountPath);

    // Nothing else starts while the batch runs.
    page->queue ("refresh", false);
    EXPECT_FALSE (button ("install").isEnabled());
    EXPECT_FALSE (button ("retry").isEnabled());

    press ("cancel");
    EXPECT_TRUE (status.lines.contains ("Cancelling safely; completed products will be kept."));
    ASSERT_TRUE (finishes());
    EXPECT_EQ (text ("status"), "0 / 3 completed. Cancelled; unfinished products can be resumed.");
    EXPECT_EQ (requestsTo (accountPath), refreshes + 1) << "only the batch's own follow-up refresh";

    const auto written = qmBatchJournal::read();
    const auto formats = R"(["AU", "VST3", "AAX", "Standalone"])";
    EXPECT_EQ (journalText(),
               journal (written, formats,
                        { item ("music-zelk-tri32", "Zelk Tri32", formats, "pending", "Cancelled. Completed products are preserved."),
                          item ("music-the-snazzle-pal", "The Snazzle Pal", formats, "pending", "Waiting"),
                          item ("music-fennick-lane-lantern-lead", "Fennick Lane Lantern Lead", formats, "pending", "Waiting") }));
    EXPECT_TRUE ((bool) written["cancelled"]);
    EXPECT_TRUE (button ("retry").isEnabled());
}

TEST_F (ProductsPage, ABatchKilledMidwayResumesWithRetry)
{
    signIn();

    // The program is killed (SIGKILL) while the second of three products downloads.
    const auto result = qmPlatform::runProcess (
        { juce::File (QM_TEST_BINARY_DIR).getChildFile ("tests/qm-batch-runner").getFullPathName(),
          "music-zelk-tri32", "music-the-snazzle-pal", "music-fennick-lane-lantern-lead" },
        { 120000, 1 << 20, true, { { "TONEBAY_TEST_CRASH_AT", "downloaded#2" } }, {} });
    ASSERT_TRUE (result.started);
    ASSERT_EQ (result.signal, SIGKILL) << result.output;

    const auto killed = qmBatchJournal::read();
    const auto formats = R"(["AU", "VST3", "AAX", "Standalone"])";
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
    const auto resumed = qmBatchJournal::read();
    EXPECT_EQ (journalText(),
               journal (resumed, formats,
                        { item ("music-the-snazzle-pal", "The Snazzle Pal", formats, "complete", "Installed"),
                          item ("music-fennick-lane-lantern-lead", "Fennick Lane Lantern Lead", formats, "complete", "Installed") }));
    EXPECT_FALSE (button ("retry").isEnabled());
    EXPECT_EQ (text ("subtitle"), subtitleFor (8, 3));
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

    const auto started = juce::Time::getMillisecondCounterHiRes();
    page.reset();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0)
        << "closing waited for an answer that takes a minute";
}
