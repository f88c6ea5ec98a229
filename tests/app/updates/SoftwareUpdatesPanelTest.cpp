/*
 * Drives a SoftwareUpdatesPanel in front of local test services and reads it as a user would,
 * finding labels and buttons by component id. The fixture puts a counting updater factory in place
 * before a panel is built, and make() then builds the panel and pumps messages until its first
 * release check is shown. From there the tests hand in catalogs, press buttons or plant faults on
 * the feed, and compare the rows, the reported counts, the status and detail lines and the number
 * of feed requests. The panel has to go before the updater and the services it uses.
 */
#include <updates/SoftwareUpdatesPanel.h>
#include <updates/TonebaySelfUpdate.h>

#include <support/Json.h>
#include <support/page/PageTest.h>

namespace
{
using qmTestJson::object;

// Used both to count requests and to plant faults. Requests carry a query after this path, and
// requestsTo still finds them by the bare path.
const juce::String feedPath = "/assets/updates/tonebay.json";
// Written in the form rows() gives: the label, with its line break, then a bar and the button's
// text.
const juce::String ownRow = "Tonebay 1.0.12\nStability improvements.|Update";
// Compared with the whole detail line, so a failed check must leave nothing else there.
const juce::String checkFailed = "Could not check the latest Tonebay release. Try Check now.";

// An update framework that starts and counts the checks it is asked for.
class CountingUpdater final : public qmUpdater::Updater
{
public:
    // The counter is shared because the updater is handed over to the code that called the
    // factory; the test keeps no pointer to it and reads the count from its own share.
    explicit CountingUpdater (std::shared_ptr<int> counter) : checks (std::move (counter)) {}
    bool start (juce::String&) override { return true; }
    bool canCheckForUpdates() const override { return true; }
    void checkForUpdates() override { ++*checks; }

private:
    std::shared_ptr<int> checks;
};

// The release is fixed at 1.0.0, which is why update rows in the expected texts read "Version
// 1.0.0" followed by the formats.
juce::var product (const char* sku, const char* name, bool owned, bool installer)
{
    return object ({ { "sku", sku }, { "name", name }, { "owned", owned }, { "installer_available", installer },
                     { "release", object ({ { "version", "1.0.0" } }) } });
}

// With the default, no formats to update, an installed product counts as current and gets no row.
qmDelivery::Status status (bool installed, juce::StringArray updateFormats = {})
{
    qmDelivery::Status s;
    s.installed = installed;
    s.updateFormats = std::move (updateFormats);
    return s;
}

class SoftwareUpdates : public PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        // The lambda holds its own share of the counter. A test that needs another updater sets
        // its factory after this and before make().
        qmSetTonebayUpdaterFactory ([checks = updateChecks] (qmUpdater::UserDriver&)
        {
            return std::make_unique<CountingUpdater> (checks);
        });
    }

    void TearDown() override
    {
        // The order matters: the panel goes first, while the updater and the services still exist,
        // then the updater, then the factory, so that the next test starts with none of this
        // one's.
        panel.reset();
        qmStopTonebayUpdater();
        qmSetTonebayUpdaterFactory ({});
        PageTest::TearDown();
    }

    // Makes the panel, reporting its counts, and waits for its first release check.
    void make()
    {
        panel = std::make_unique<SoftwareUpdatesPanel>();
        // Set before any messages are pumped, so the counts that follow the first check are caught
        // as well. The two numbers are joined as "available,installs".
        panel->onCounts = [this] (int available, int installs) { counts = juce::String (available) + "," + juce::String (installs); };
        panel->setSize (600, 560);
        // A failed ASSERT here leaves only make(), not the test that called it; the failure is
        // recorded and the test runs on.
        ASSERT_TRUE (pumpUntil ([this] { return text ("detail").startsWith ("Last checked "); }));
    }

    juce::String text (const juce::String& id) { return componentById<juce::Label> (*panel, id).getText(); }
    juce::Button& button (const juce::String& id) { return componentById<juce::Button> (*panel, id); }

    // Each row as "label|button".
    juce::StringArray rows()
    {
        juce::StringArray shown;
        // Stops at the first index without a label, so rows must be numbered from 0 without a gap;
        // a row after a gap would go unseen.
        for (int i = 0; auto* label = findById<juce::Label> (*panel, "row-label-" + juce::String (i)); ++i)
            shown.add (label->getText() + "|" + button ("row-button-" + juce::String (i)).getButtonText());
        return shown;
    }

    // A running total, so expected values in the tests include the request of the panel's first
    // check.
    int feedRequests() { return services.requestsTo (feedPath).size(); }

    std::shared_ptr<int> updateChecks = std::make_shared<int> (0);
    std::unique_ptr<SoftwareUpdatesPanel> panel;
    juce::String counts;
};
} // namespace

TEST_F (SoftwareUpdates, ShowsOneRowPerUpdateOrInstallAndReportsTheCounts)
{
    make();
    // Kept to show that new catalogs leave this line as the release check wrote it.
    const auto detail = text ("detail");
    EXPECT_TRUE (detail.endsWith (". Updates are checked automatically.")) << detail;

    const auto instrument = product ("music-test-release", "New Test Instrument", true, true);
    const auto notInstalled = "New Test Instrument\nNot installed - ready to install|Install...";
    // The first count includes the installs and the application's own update, the second is the
    // installs alone, and the status line shows their difference as updates. In the last case
    // Tonebay, Alpha and Delta have updates and Beta can be installed, while Gamma is not owned:
    // "4,1" and "3 updates - 1 additional". "Update all" needs a product to update; the
    // application's own row does not enable it.
    const struct
    {
        const char* name;
        juce::Array<juce::var> products;
        std::vector<qmDelivery::Status> statuses;
        juce::StringArray rows;   // after the application's own row
        const char* counts;
        const char* status;
        bool updateAll;
    } cases[] = {
        { "signed out", {}, {}, {}, "1,0", "Sign in on the account page to check your products for updates.", false },
        { "ready to install", { instrument }, { status (false) }, { notInstalled }, "2,1",
          "1 updates - 1 additional products not installed", false },
        { "one format to update", { instrument }, { status (true, { "VST3" }) },
          { "New Test Instrument\nVersion 1.0.0 - VST3|Update" }, "2,0", "2 updates - 0 additional products not installed", true },
        { "installed and current", { instrument }, { status (true) }, {}, "1,0", "1 updates - 0 additional products not installed", false },
        { "not owned, or without an installer",
          { product ("a", "Unowned", false, true), product ("b", "No installer", true, false), product ("c", "Neither", false, false) },
          { status (false), status (true, { "AU" }), status (false) }, {}, "1,0", "1 updates - 0 additional products not installed", false },
        { "fewer statuses than products", { instrument, product ("b", "Second", true, true) }, { status (false) },
          { notInstalled }, "2,1", "1 updates - 1 additional products not installed", false },
        { "in product order",
          { product ("a", "Alpha", true, true), product ("b", "Beta", true, true), product ("c", "Gamma", false, true), product ("d", "Delta", true, true) },
          { status (true, { "AU", "VST3" }), status (false), status (true, { "AU" }), status (true, { "AAX" }) },
          { "Alpha\nVersion 1.0.0 - AU, VST3|Update", "Beta\nNot installed - ready to install|Install...", "Delta\nVersion 1.0.0 - AAX|Update" },
          "4,1", "3 updates - 1 additional products not installed", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // No messages are pumped in this loop, so the rows, counts and texts must be right by the
        // time setCatalog returns.
        panel->setCatalog (c.products, c.statuses);
        auto expected = c.rows;
        expected.insert (0, ownRow);
        EXPECT_EQ (rows(), expected);
        EXPECT_EQ (counts, c.counts);
        EXPECT_EQ (text ("status"), c.status);
        EXPECT_EQ (button ("update-all").isEnabled(), c.updateAll);
        EXPECT_TRUE (button ("check-now").isEnabled());
        EXPECT_EQ (text ("title"), "Software updates");
        EXPECT_EQ (text ("detail"), detail);
    }

    // Rows are 100 high in a content as wide as the viewport less its scroll bar, at least 200.
    auto& label1 = *findById (*panel, "row-label-1");
    auto& button1 = *findById (*panel, "row-button-1");
    // Row 1 starts at 100, one row height down. The label is 536 - 170 = 366 wide.
    EXPECT_EQ (label1.getBounds(), juce::Rectangle<int> (10, 100, 536 - 170, 90));
    // The button spans 386 to 516, which leaves 20 to the right edge of the content.
    EXPECT_EQ (button1.getBounds(), juce::Rectangle<int> (536 - 150, 125, 130, 38));
    // The last case left four rows, the application's own and three products, so 4 x 100.
    EXPECT_EQ (label1.getParentComponent()->getBounds().getHeight(), 400);

    // Rows follow the width: never narrower than 200, labels 80 wide below 251.
    panel->setSize (200, 560);
    // Looked up again, so the test does not depend on a resize keeping the same components.
    auto& narrow = *findById (*panel, "row-label-1");
    EXPECT_EQ (narrow.getParentComponent()->getWidth(), 200);
    // 200 - 170 would leave 30, so the minimum of 80 applies; at 251 the difference is 81 and the
    // label starts to grow.
    EXPECT_EQ (narrow.getBounds(), juce::Rectangle<int> (10, 100, 80, 90));
    EXPECT_EQ (findById (*panel, "row-button-1")->getBounds(), juce::Rectangle<int> (50, 125, 130, 38));
}

TEST_F (SoftwareUpdates, ChecksAtStartOnCheckNowAndOnTheFirstCatalogAfterAnEmptyOne)
{
    int catalogRefreshes = 0;
    make();
    panel->onRefreshCatalog = [&catalogRefreshes] { ++catalogRefreshes; };
    EXPECT_EQ (feedRequests(), 1);

    const juce::Array<juce::var> filled { product ("a", "Alpha", true, true) };
    // The checks are running totals that start from the one in make(). A catalog that replaces a
    // filled one adds none, but an empty one resets this, so signing in again moves 2 to 3. Only
    // "Check now" also asks for a catalog refresh; a catalog's arrival must not, or each refresh
    // could lead to another.
    const struct
    {
        const char* step;
        std::function<void()> act;
        int checks;
        int refreshes;
    } steps[] = {
        { "first catalog", [&] { panel->setCatalog (filled, { status (false) }); }, 2, 0 },
        { "second catalog", [&] { panel->setCatalog (filled, { status (true) }); }, 2, 0 },
        { "signed out", [&] { panel->setCatalog ({}, {}); }, 2, 0 },
        { "signed in again", [&] { panel->setCatalog (filled, { status (false) }); }, 3, 0 },
        { "Check now", [&] { button ("check-now").onClick(); }, 4, 1 },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.step);
        s.act();
        EXPECT_TRUE (pumpUntil ([&] { return feedRequests() >= s.checks; }));
        // Where no new request is expected the wait above returns at once, so this pause is what
        // gives an unwanted one time to show up before the exact comparison.
        pumpFor (400);
        EXPECT_EQ (feedRequests(), s.checks);
        EXPECT_EQ (catalogRefreshes, s.refreshes);
    }

    // Requests that come while a check runs (here a slow one) make one more check.
    ASSERT_TRUE (services.fault (feedPath, "trickle", object ({ { "chunk", 64 }, { "delay_ms", 300 } })));
    panel->requestCheck();
    // The slow request must have arrived before the next calls, or they would not fall within a
    // running check.
    ASSERT_TRUE (pumpUntil ([&] { return feedRequests() == 5; }));
    panel->requestCheck();
    panel->requestCheck();
    EXPECT_TRUE (pumpUntil ([&] { return feedRequests() == 6; }));
    pumpFor (400);
    EXPECT_EQ (feedRequests(), 6);
    // One from "Check now" and three from requestCheck: each call refreshes the catalog, even when
    // its feed check is merged with another's.
    EXPECT_EQ (catalogRefreshes, 4);

    for (const auto& r : services.requestsTo (feedPath))
        EXPECT_TRUE (r["target"].toString().startsWith (feedPath + "?check=")) << r["target"].toString();
}

TEST_F (SoftwareUpdates, ASelfUpdateThatCannotStartSaysSoOnTheDetailLineAndAlertsOnlyWhenPressed)
{
    const juce::String cannot ("Tonebay can update itself only when it runs from its app folder, quillmarkMusic Tonebay.app.");
    struct Failing final : qmUpdater::Updater
    {
        explicit Failing (juce::String s) : sentence (std::move (s)) {}
        // The comma sets the error first and then yields false as the result.
        bool start (juce::String& error) override { return (error = sentence), false; }
        bool canCheckForUpdates() const override { return true; }
        void checkForUpdates() override {}
        juce::String sentence;
    };
    // Replaces the counting factory from SetUp, and has to do so before make() builds the panel.
    qmSetTonebayUpdaterFactory ([cannot] (qmUpdater::UserDriver&) { return std::make_unique<Failing> (cannot); });
    juce::StringArray shown;
    qmObserveTonebayUpdate ([&shown] (const juce::String& line) { shown.add (line); });

    make();
    // The reason follows the usual text on a line of its own, so the release check itself still
    // counts as successful.
    EXPECT_TRUE (text ("detail").endsWith (". Updates are checked automatically.\n" + cannot)) << text ("detail");
    EXPECT_TRUE (shown.isEmpty()) << shown.joinIntoString ("\n");

    ASSERT_EQ (rows(), juce::StringArray (ownRow));
    button ("row-button-0").onClick();
    // The click handler is called directly and no messages are pumped after it, so the alert has
    // to be raised within the press.
    EXPECT_EQ (shown, juce::StringArray ("alert: " + cannot));
    qmObserveTonebayUpdate ({});
}

TEST_F (SoftwareUpdates, FailedCheckShowsWhyAndDropsTheApplicationsRow)
{
    make();
    ASSERT_EQ (rows(), juce::StringArray (ownRow));
    EXPECT_EQ (counts, "1,0");

    // Each fault spoils one answer, as the second press in the loop succeeds without clearing
    // anything. The redirect leads back to the good feed and must still fail, and 65,537
    // characters is one more than the 65,536 a check accepts.
    const struct
    {
        const char* kind;
        juce::var parameters;
    } faults[] = {
        { "redirect", object ({ { "location", services.address (feedPath) } }) },
        { "oversized", object ({ { "characters", 65537 } }) },
        { "status", object ({ { "status", 404 } }) },
    };
    for (const auto& f : faults)
    {
        SCOPED_TRACE (f.kind);
        ASSERT_TRUE (services.fault (feedPath, f.kind, f.parameters));
        button ("check-now").onClick();
        ASSERT_TRUE (pumpUntil ([this] { return text ("detail") == checkFailed; }));
        // The application's row comes from the feed's offer, so without a usable answer there is
        // nothing to show or count.
        EXPECT_EQ (rows(), juce::StringArray());
        EXPECT_EQ (counts, "0,0");

        // The next check may clear it.
        button ("check-now").onClick();
        ASSERT_TRUE (pumpUntil ([this] { return text ("detail").startsWith ("Last checked "); }));
        EXPECT_EQ (rows(), juce::StringArray (ownRow));
    }
}

TEST_F (SoftwareUpdates, RowButtonsAskTheHomeWindowAndTheSelfUpdate)
{
    make();
    juce::StringArray asked;
    bool acceptUpdateAll = false;
    panel->onShowProduct = [&asked] (const juce::String& sku) { asked.add ("show " + sku); };
    panel->onInstallUpdates = [&asked] (const juce::String& sku, const juce::StringArray& formats)
    {
        asked.add ("update " + sku + " " + formats.joinIntoString (","));
    };
    // Row 0 is the application's own, so Alpha is row 1 with an update and Beta is row 2, ready to
    // install.
    panel->setCatalog ({ product ("a", "Alpha", true, true), product ("b", "Beta", true, true) },
                       { status (true, { "VST3", "AU" }), status (false) });
    ASSERT_EQ (rows().size(), 3);

    button ("row-button-1").onClick();
    button ("row-button-2").onClick();
    // An update passes on the formats in the order the status gave them; an install only asks for
    // the product to be shown.
    EXPECT_EQ (asked, juce::StringArray ("update a VST3,AU", "show b"));

    // The application's own row starts the self-update's check.
    EXPECT_EQ (*updateChecks, 0);
    button ("row-button-0").onClick();
    EXPECT_EQ (*updateChecks, 1);
    // The counting updater never reports an end to its check, so the lock taken for it is still
    // held here.
    EXPECT_TRUE (qmTonebayUpdateHoldsLock());

    // "Update all": nothing without a receiver; refused, it says why until the next rebuild.
    const auto detail = text ("detail");
    button ("update-all").onClick();
    EXPECT_EQ (text ("detail"), detail);
    // The return value says whether the request was taken up; false brings the explanation on the
    // detail line.
    panel->onUpdateAll = [&acceptUpdateAll, &asked] { asked.add ("update all"); return acceptUpdateAll; };
    button ("update-all").onClick();
    EXPECT_EQ (text ("detail"), "An installation is already running or no updates are available. Try again after it finishes.");
    // The rebuild restores the detail line, and Alpha still has an update, so the button stays
    // usable for the next press.
    panel->setCatalog ({ product ("a", "Alpha", true, true) }, { status (true, { "AU" }) });
    EXPECT_EQ (text ("detail"), detail);
    acceptUpdateAll = true;
    button ("update-all").onClick();
    EXPECT_EQ (text ("detail"), detail);
    // "update all" appears twice for three presses, because the first had no receiver.
    EXPECT_EQ (asked, juce::StringArray ("update a VST3,AU", "show b", "update all", "update all"));
}

TEST_F (SoftwareUpdates, GoesAtOnceWhileACheckStallsAndDropsItsResult)
{
    // The feed arrives one byte every half second.
    ASSERT_TRUE (services.fault (feedPath, "trickle", object ({ { "chunk", 1 }, { "delay_ms", 500 } })));
    // Built by hand, because make() would wait for the stalled check to finish.
    panel = std::make_unique<SoftwareUpdatesPanel>();
    ASSERT_TRUE (pumpUntil ([this] { return feedRequests() == 1; }));
    pumpFor (300);
    EXPECT_EQ (findById<juce::Label> (*panel, "detail")->getText(), "Checking releases...");

    const auto started = juce::Time::getMillisecondCounter();
    panel.reset();
    // Destroying the panel must not wait for the rest of the feed. The unsigned difference stays
    // right even if the millisecond counter wraps in between.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 10000u);   // below the stall and the 15 s bound
    // Lets anything the abandoned check still posts arrive now, when it must not reach the
    // destroyed panel.
    pumpFor (300);
}
