#include <shell/CatalogHome.h>
#include <shell/MenuBarLauncher.h>
#include <look/TonebayLook.h>
#include <shell/TonebayPage.h>
#include <account/TonebayPanel.h>
#include <admin/AdministrationPanel.h>
#include <products/CatalogPanel.h>
#include <library/VantryLibraryScan.h>
#include <updates/TonebayUpdatesPanel.h>

#include <support/Json.h>
#include <support/page/PageTest.h>
#include <support/page/ScreenProbe.h>

#include <engine/services/AccountService.h>
#include <engine/settings/Settings.h>
#include <platform/TokenStore.h>

namespace
{
class CatalogHomeTest : public PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        home = std::make_unique<CatalogHome>();
    }

    void TearDown() override
    {
        window.reset();
        home.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        PageTest::TearDown();
    }

    /** The requests for the learning portal's start page that the stand-in services received. */
    int portalStartRequests()
    {
        int count = 0;
        for (const auto& r : services.requests())
            count += r["target"].toString() == "/learn/book-access/?tonebay=1" ? 1 : 0;
        return count;
    }

    juce::Component& child (const juce::String& id)
    {
        auto* c = home->findChildWithID (id);
        EXPECT_NE (c, nullptr) << id;
        return c != nullptr ? *c : *home;
    }

    juce::Button& button (const juce::String& id) { return dynamic_cast<juce::Button&> (child (id)); }
    juce::String label (const juce::String& id) { return dynamic_cast<juce::Label&> (child (id)).getText(); }

    // What the user sees of the page state: the page shown, the tab lit, the header.
    juce::String shown()
    {
        juce::StringArray visible, lit;
        for (int i = 0; i < CatalogHome::pageCount; ++i)
        {
            if (child ("page-" + juce::String (i)).isVisible())
                visible.add (juce::String (i));
            if (button ("tab-" + juce::String (i)).getToggleState())
                lit.add (juce::String (i));
        }
        return "tab " + juce::String (home->getCurrentTab()) + " page " + visible.joinIntoString (",") + " lit "
               + lit.joinIntoString (",") + " " + label ("title") + " / " + label ("subtitle")
               + (button ("refresh").isVisible() ? " refresh" : "");
    }

    /** The page that frame `index` shows, as T. */
    template <typename T>
    T& page (int index)
    {
        return dynamic_cast<T&> (*dynamic_cast<juce::Viewport&> (child ("page-" + juce::String (index))).getViewedComponent());
    }

    /** How many requests to `path` the stand-in services received. */
    int requestsTo (const juce::String& path) { return services.requestsTo (path).size(); }

    // The session token of the pages that keep one: signed out, and no keyring shared with other tests.
    qmPlatform::MemoryTokenStore tokens;
    qmPlatform::ScopedTokenStore useTokens { tokens };
    TonebayLook look;
    std::unique_ptr<CatalogHome> home;
};

juce::String text (juce::Rectangle<int> r) { return r.toString(); }
} // namespace

TEST_F (CatalogHomeTest, LaysOutSidebarHeaderAndPagesByWidth)
{
    const struct { int width; int sidebar; const char* toggle; } cases[] = {
        { 999, 166, "Standard view" },
        { 1000, 208, "Compact view" },
        { 1600, 208, "Compact view" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        home->setSize (c.width, 760);
        const int s = c.sidebar, a = c.width - s;
        EXPECT_EQ (button ("compact").getButtonText(), c.toggle);

        // The hidden Administration tab takes no slot: Plug-ins & presets stands right under About.
        for (const auto& [tab, slot] : { std::pair { 0, 0 }, { 4, 4 }, { 6, 5 } })
            EXPECT_EQ (text (child ("tab-" + juce::String (tab)).getBounds()),
                       text ({ 14, 143 + 49 * slot, s - 28, 39 })) << tab;
        EXPECT_EQ (text (child ("title").getBounds()), text ({ s + 24, 17, juce::jmax (a, 490) - 380, 36 }));
        EXPECT_EQ (text (child ("subtitle").getBounds()), text ({ s + 24, 56, a - 48, 36 }));
        EXPECT_EQ (text (child ("shop").getBounds()), text ({ c.width - 103, 21, 79, 34 }));
        EXPECT_EQ (text (child ("refresh").getBounds()), text ({ c.width - 206, 21, 93, 34 }));
        EXPECT_EQ (text (child ("compact").getBounds()), text ({ c.width - 339, 21, 123, 34 }));
        for (int i = 0; i < CatalogHome::pageCount; ++i)
            EXPECT_EQ (text (child ("page-" + juce::String (i)).getBounds()), text ({ s + 1, 105, a - 1, 655 })) << i;
    }
}

TEST_F (CatalogHomeTest, TallPagesStackBelow850Pixels)
{
    const struct { int frameWidth, frameHeight, minimumWidth, minimumHeight; bool tall; int width, height; } cases[] = {
        { 863, 655, 600, 660, true, 849, 1060 },    // content 849 wide: stacked
        { 864, 655, 600, 660, true, 850, 660 },     // 850: the minimum height
        { 864, 900, 600, 660, true, 850, 886 },     // frame height less 14
        { 863, 655, 600, 680, false, 849, 680 },    // not tall
        { 500, 400, 600, 560, false, 600, 560 },    // never below the minimum: the frame scrolls
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frameWidth);
        EXPECT_EQ (TonebayPage::pageSize (c.frameWidth, c.frameHeight, c.minimumWidth, c.minimumHeight, c.tall),
                   juce::Rectangle<int> (c.width, c.height));
    }

    // The About page (tall) in a standard window is laid out through its frame.
    home->setSize (1160, 760);
    home->openTab (CatalogHome::about);
    auto& frame = dynamic_cast<juce::Viewport&> (child ("page-4"));
    EXPECT_EQ (frame.getViewedComponent()->getBounds().getWidth(), 951 - 14);
    EXPECT_EQ (frame.getViewedComponent()->getBounds().getHeight(), 655 - 14);
}

TEST_F (CatalogHomeTest, OpenTabShowsOnePageAndRefusesTheOthers)
{
    EXPECT_EQ (shown(), "tab 0 page 0 lit 0 Products / Install apps and plug-ins. See what is on this Mac. refresh");

    home->openTab (CatalogHome::about);
    const auto about = "tab 4 page 4 lit 4 About / Quillmark Vantry";   // no Refresh on About
    EXPECT_EQ (shown(), about);

    for (const int refused : { -1, 7, 100, (int) CatalogHome::administration })
    {
        home->openTab (refused);
        EXPECT_EQ (shown(), about) << refused;
    }

    // The tab buttons open their pages.
    button ("tab-3").onClick();
    EXPECT_EQ (shown(), "tab 3 page 3 lit 3 Updates / New releases and updates for your collection. refresh");
    button ("tab-0").onClick();
    EXPECT_EQ (home->getCurrentTab(), 0);
}

TEST_F (CatalogHomeTest, AdministrationTabFollowsTheAccess)
{
    home->setSize (1160, 760);
    home->setAdministrationAccess (true);
    EXPECT_TRUE (child ("tab-5").isVisible());
    EXPECT_EQ (child ("tab-6").getY(), 143 + 49 * 6);

    home->openTab (CatalogHome::administration);
    EXPECT_EQ (shown(), "tab 5 page 5 lit 5 Administration / Beta invitations and administrator controls. refresh");

    // Access ends while the page is shown: back to Products, and the tab below moves up a slot.
    home->setAdministrationAccess (false);
    EXPECT_EQ (shown(), "tab 0 page 0 lit 0 Products / Install apps and plug-ins. See what is on this Mac. refresh");
    EXPECT_FALSE (child ("tab-5").isVisible());
    EXPECT_EQ (child ("tab-6").getY(), 143 + 49 * 5);
    home->openTab (CatalogHome::administration);
    EXPECT_EQ (home->getCurrentTab(), 0);
}

TEST_F (CatalogHomeTest, BadgeAddsSoftwareAndCourseCounts)
{
    juce::StringArray reported;
    home->onAvailability = [&reported] (int badge, int installs)
    {
        reported.add (juce::String (badge) + "," + juce::String (installs));
    };

    const struct { int software, installs, courses; const char* tab; const char* reported; } cases[] = {
        { 0, 0, 0, "Updates", "0,0" },
        { 2, 1, 3, "Updates (5)", "5,1" },
        { 0, 0, 3, "Updates (3)", "3,0" },
        { 1, 1, 0, "Updates (1)", "1,1" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.tab);
        reported.clear();
        home->setCourseCount (c.courses);
        home->setSoftwareCounts (c.software, c.installs);
        EXPECT_EQ (button ("tab-3").getButtonText(), c.tab);
        EXPECT_EQ (reported[reported.size() - 1], c.reported);
    }

    // Without a receiver the badge still changes.
    home->onAvailability = nullptr;
    home->setSoftwareCounts (0, 0);
    home->setCourseCount (0);
    EXPECT_EQ (button ("tab-3").getButtonText(), "Updates");
}

TEST_F (CatalogHomeTest, LayoutIsValidFrom800By540)
{
    const struct { int width, height; bool valid; } cases[] = {
        { 799, 540, false }, { 800, 539, false }, { 800, 540, true }, { 1160, 760, true }, { 1600, 1000, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + "x" + juce::String (c.height));
        home->setSize (c.width, c.height);
        for (int page = 0; page <= CatalogHome::about; ++page)
        {
            home->openTab (page);
            EXPECT_EQ (home->layoutValid(), c.valid) << page;
        }
    }

    // The Administration tab counts too, shown or hidden.
    home->setAdministrationAccess (true);
    home->setSize (800, 540);
    EXPECT_TRUE (home->layoutValid());
}

TEST_F (CatalogHomeTest, CompactViewTogglesTheWindowSize)
{
    juce::DocumentWindow frame ("home", juce::Colours::black, juce::DocumentWindow::allButtons, true);
    frame.setUsingNativeTitleBar (true);
    frame.setContentNonOwned (home.get(), true);

    const struct { int width; int expectedWidth, expectedHeight; } cases[] = {
        { 1000, 800, 600 }, { 999, 1160, 760 }, { 1600, 800, 600 }, { 800, 1160, 760 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        frame.setSize (c.width, 700);
        button ("compact").onClick();
        EXPECT_EQ (frame.getWidth(), c.expectedWidth);
        EXPECT_EQ (frame.getHeight(), c.expectedHeight);
    }
    frame.clearContentComponent();

    // On its own the home window has nothing to resize.
    home->setSize (1000, 700);
    button ("compact").onClick();
    EXPECT_EQ (home->getWidth(), 1000);
}

TEST_F (CatalogHomeTest, ShopOpensTheSiteShopInTheBrowser)
{
    const auto shop = "https://" + qmSettings::siteHost() + "/shop/";
    button ("shop").onClick();
    EXPECT_EQ (opener.addresses, juce::StringArray { shop });
    EXPECT_EQ (shown(), "tab 0 page 0 lit 0 Products / Install apps and plug-ins. See what is on this Mac. refresh");

    // Without a browser the header says so, with the address, until another tab is opened.
    opener.fails = true;
    button ("shop").onClick();
    EXPECT_EQ (shown(), "tab 0 page 0 lit 0 Products / Could not open your browser. Open this address yourself: " + shop
                            + " refresh");
    home->openTab (CatalogHome::about);
    EXPECT_EQ (label ("subtitle"), "Quillmark Vantry");
}

TEST_F (CatalogHomeTest, BooksAndCoursesLoadsWhenOpenedAndReloadsOnRefresh)
{
    show (*home, 1160, 760);
    pumpFor (300);
    EXPECT_EQ (portalStartRequests(), 0);   // nothing is loaded before the page is opened

    button ("tab-2").onClick();
    EXPECT_EQ (shown(), "tab 2 page 2 lit 2 Books & courses / Unlock a book you bought, or continue a course. refresh");
    const auto& status = *findById<juce::Label> (child ("page-2"), "status");
    ASSERT_TRUE (pumpUntil ([this] { return portalStartRequests() == 1; })) << status.getText();

    // Opening it again loads nothing new; Refresh reloads the page shown (once it is shown: a
    // reload asked for while the page loads is that load).
    ASSERT_TRUE (pumpUntil ([&] { return status.getText().startsWith ("Receipts are reviewed"); }));
    button ("tab-0").onClick();
    button ("tab-2").onClick();
    pumpFor (300);
    EXPECT_EQ (portalStartRequests(), 1);
    button ("refresh").onClick();
    ASSERT_TRUE (pumpUntil ([this] { return portalStartRequests() == 2; }));
}

TEST_F (CatalogHomeTest, TheCatalogRefreshOpensAdministrationAndFeedsTheAccountPage)
{
    // A staff account signed in before the window opens.
    home.reset();
    ASSERT_TRUE (qmPellar::saveTonebayToken (DevServices::staffToken));
    home = std::make_unique<CatalogHome>();
    const juce::String catalogPath ("/wp-json/quillmark-delivery/v1/account");
    auto& products = page<CatalogPanel> (CatalogHome::products);
    auto& account = page<TonebayPanel> (CatalogHome::account);
    const auto settled = [&] { return pumpUntil ([&] { return ! products.isBusy(); }) && (pumpFor (100), true); };

    ASSERT_TRUE (pumpUntil ([this] { return button ("tab-5").isVisible(); }));
    EXPECT_TRUE (page<AdministrationPanel> (CatalogHome::administration).isAuthorized());
    ASSERT_TRUE (pumpUntil ([&] { return ! account.getList().getRows().empty(); }));
    // The account page, once its session is confirmed, asks for one more refresh of its own.
    ASSERT_TRUE (pumpUntil ([&] { return requestsTo (catalogPath) == 2; }));
    ASSERT_TRUE (settled());

    // Refresh on the pages whose data the catalog feeds asks for a catalog refresh; on the
    // Books & courses page it reloads the portal instead.
    const int before = requestsTo (catalogPath);
    const struct { int tab; int refreshes; } cases[] = { { 0, 1 }, { 1, 2 }, { 5, 3 }, { 6, 4 }, { 2, 4 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.tab);
        button ("tab-" + juce::String (c.tab)).onClick();
        button ("refresh").onClick();
        ASSERT_TRUE (settled());
        EXPECT_EQ (requestsTo (catalogPath) - before, c.refreshes);
    }
    account.onRefreshCatalog (false);
    ASSERT_TRUE (settled());
    EXPECT_EQ (requestsTo (catalogPath) - before, 5);

    // Signed out, the next refresh closes the Administration page, hides its tab and empties the
    // account page's list.
    home->openTab (CatalogHome::administration);
    qmPellar::forgetTonebayToken();
    button ("refresh").onClick();
    ASSERT_TRUE (pumpUntil ([this] { return ! button ("tab-5").isVisible(); }));
    EXPECT_EQ (home->getCurrentTab(), CatalogHome::products);
    ASSERT_TRUE (pumpUntil ([&] { return account.getList().getRows().empty(); }));
}

TEST_F (CatalogHomeTest, AnAccountSwitchReachesTheProductsPageAlsoWhileItIsBusy)
{
    home.reset();
    ASSERT_TRUE (qmPellar::saveTonebayToken (DevServices::staffToken));
    home = std::make_unique<CatalogHome>();
    const juce::String catalogPath ("/wp-json/quillmark-delivery/v1/account");
    const juce::String releasePath ("/wp-json/quillmark-delivery/v1/release");
    auto& products = page<CatalogPanel> (CatalogHome::products);
    auto& account = page<TonebayPanel> (CatalogHome::account);
    ASSERT_TRUE (pumpUntil ([&] { return requestsTo (catalogPath) == 2; }));
    ASSERT_TRUE (pumpUntil ([&] { return ! products.isBusy() && products.getRecords().size() == 9; }));
    ASSERT_TRUE (button ("tab-5").isVisible());

    // A refresh that takes a while runs when the user switches to the customer's account.
    ASSERT_TRUE (services.fault (catalogPath, "stall", qmTestJson::object ({ { "delay_ms", 12000 } })));
    products.queue ("refresh", false);
    ASSERT_TRUE (pumpUntil ([&] { return requestsTo (catalogPath) == 3; }));
    findById<juce::Button> (account, "sign-in")->triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return opener.addresses.size() == 1; }));
    ASSERT_TRUE (services.confirmSignIn (opener.addresses[0], "customer"));

    // The staff account's products and its Administration page go at once.
    ASSERT_TRUE (pumpUntil ([&] { return products.getRecords().isEmpty(); }));
    EXPECT_TRUE (products.isBusy()) << "the refresh of the staff account still runs";
    EXPECT_FALSE (button ("tab-5").isVisible());
    EXPECT_TRUE (pumpUntil ([&] { return account.getList().getRows().empty(); }));

    // The customer's products follow as soon as the worker is free, and so does every request.
    const auto token = qmPellar::readTonebayToken();
    ASSERT_TRUE (pumpUntil ([&] { return products.getRecords().size() == 8; }));
    const auto bearer = juce::StringArray ("Authorization: Bearer " + token);
    EXPECT_EQ (DevServices::headerLines (services.requestsTo (catalogPath).getLast(), { "Authorization" }), bearer);
    ASSERT_TRUE (pumpUntil ([&] { return ! products.isBusy(); }));
    products.installUpdates ("music-zelk-tri32", { "AU" });
    ASSERT_TRUE (pumpUntil ([&] { return ! products.isBusy(); }, 120000));
    ASSERT_EQ (requestsTo (releasePath), 1);
    EXPECT_EQ (DevServices::headerLines (services.requestsTo (releasePath)[0], { "Authorization" }), bearer);
}

TEST_F (CatalogHomeTest, RefreshDuringABatchSaysThatTheBatchRefreshesTheProducts)
{
    home.reset();
    ASSERT_TRUE (qmPellar::saveTonebayToken (DevServices::staffToken));
    home = std::make_unique<CatalogHome>();
    auto& products = page<CatalogPanel> (CatalogHome::products);
    auto& account = page<TonebayPanel> (CatalogHome::account);
    ASSERT_TRUE (pumpUntil ([&] { return ! products.isBusy() && products.getRecords().size() == 9; }));
    ASSERT_TRUE (pumpUntil ([&] { return account.isSignedIn(); }));

    // A slow batch runs.
    const juce::String note ("The products will be refreshed when the current batch ends.");
    const auto status = [&account] { return findById<juce::Label> (account, "status")->getText(); };
    const auto productsStatus = [&products] { return findById<juce::Label> (products, "status")->getText(); };
    ASSERT_TRUE (services.fault ("/wp-json/quillmark-delivery/v1/download", "trickle",
                                 qmTestJson::object ({ { "chunk", 1024 }, { "delay_ms", 50 } })));
    products.installUpdates ("music-zelk-tri32", { "AU" });
    ASSERT_TRUE (products.batchRunning());
    ASSERT_TRUE (pumpUntil ([&] { return productsStatus().startsWith ("1 / 1"); }));

    // The Updates page's timer and "Check now" ask for a refresh as no Refresh press does: the
    // batch's line stays.
    const auto line = productsStatus();
    page<TonebayUpdatesPanel> (CatalogHome::updates).software.requestCheck();
    EXPECT_EQ (productsStatus(), line);

    // Refresh on Your account says it there, and on the Products page.
    home->openTab (CatalogHome::account);
    button ("refresh").onClick();
    EXPECT_EQ (productsStatus(), note);
    ASSERT_TRUE (pumpUntil ([&] { return status() == note; }));

    // The batch's own refresh fails; its end takes the note away all the same.
    ASSERT_TRUE (services.fault ("/wp-json/quillmark-delivery/v1/account", "status",
                                 qmTestJson::object ({ { "status", 503 } })));
    ASSERT_TRUE (pumpUntil ([&] { return ! products.isBusy(); }, 120000));
    EXPECT_TRUE (pumpUntil ([&] { return status().isEmpty(); })) << status();
}

TEST_F (CatalogHomeTest, PlugInsAndPresetsShowsTheLibraryScannedAtStart)
{
    // The library page scans from the start, before its tab is opened.
    auto* details = dynamic_cast<juce::TextEditor*> (findById (child ("page-6"), "details"));
    ASSERT_NE (details, nullptr);
    ASSERT_TRUE (pumpUntil ([details] { return details->getText() == "No installed Quillmark plug-ins were found."; }));

    show (*home, 1160, 760);
    button ("tab-6").onClick();
    EXPECT_EQ (shown(), "tab 6 page 6 lit 6 Plug-ins & presets / Explore installed plug-ins and open your music apps. refresh");
    EXPECT_TRUE (details->isShowing());
    pumpFor (200);
    screenshot (display, screenshotFile ("home-library-1160x760.png"));
}

TEST_F (CatalogHomeTest, AnAppTheMenuBarItemCouldNotOpenIsNamedOnThePlugInsAndPresetsPage)
{
    // A plug-in with one preset file, which only the library's second scan pass lists: once it
    // shows, the scans that write the page's apps hint are over.
    home.reset();
    const auto bundle = TempHome::home.getChildFile ("Library/Audio/Plug-Ins/Components/Marker.component");
    writeFile (bundle.getChildFile ("Contents/Info.plist"),
               "<?xml version=\"1.0\"?><plist><dict><key>CFBundleIdentifier</key><string>music.quillmark.marker"
               "</string></dict></plist>");
    writeFile (bundle.getChildFile ("Contents/Resources/One.aupreset"), "");
    home = std::make_unique<CatalogHome>();
    auto& details = *findById<juce::TextEditor> (child ("page-6"), "details");
    ASSERT_TRUE (pumpUntil ([&] { return details.getText().contains ("One" + qmVantry::presetFileSuffix()); }));

    home->appNotOpened ("qmStudio");
    EXPECT_EQ (home->getCurrentTab(), CatalogHome::library);
    EXPECT_EQ (findById<juce::Label> (child ("page-6"), "hint")->getText(), "qmStudio could not be opened.");
}

TEST_F (CatalogHomeTest, RoutesTheAccountAndAdministrationPages)
{
    const juce::String licenses ("/wp-json/quillmark-native/v1/licenses");
    const juce::String invitations ("/wp-json/quillmark-delivery/v1/admin-beta-list");
    auto& administration = page<AdministrationPanel> (CatalogHome::administration);

    // The Products page's first refresh, signed out, has told the home window that there is no
    // staff access before the access is set here.
    auto& productsStatus = *findById<juce::Label> (child ("page-0"), "status");
    ASSERT_TRUE (pumpUntil ([&] { return productsStatus.getText().isNotEmpty(); }));

    // Staff access reaches the Administration page, which asks for the invitations; so does
    // opening its tab. Access withdrawn, the page is told too.
    EXPECT_FALSE (administration.isAuthorized());
    home->setAdministrationAccess (true);
    EXPECT_TRUE (administration.isAuthorized());
    ASSERT_TRUE (pumpUntil ([&] { return requestsTo (invitations) == 1 && ! administration.isBusy(); }));
    home->openTab (CatalogHome::administration);
    ASSERT_TRUE (pumpUntil ([&] { return requestsTo (invitations) == 2 && ! administration.isBusy(); }));

    // Refresh there leaves the account page alone; on Products, Account and Plug-ins & presets it
    // reloads the account.
    button ("refresh").onClick();
    pumpFor (300);
    EXPECT_EQ (requestsTo (licenses), 0);
    int reloads = 0;
    for (const int tab : { (int) CatalogHome::products, (int) CatalogHome::account, (int) CatalogHome::library })
    {
        SCOPED_TRACE (tab);
        home->openTab (tab);
        button ("refresh").onClick();
        ++reloads;
        ASSERT_TRUE (pumpUntil ([&] { return requestsTo (licenses) == reloads; }));
    }

    home->setAdministrationAccess (false);
    EXPECT_FALSE (administration.isAuthorized());

    // The account page's product cards lead to the Products page.
    home->openTab (CatalogHome::account);
    page<TonebayPanel> (CatalogHome::account).onShowProduct ("music-zelk-tri32");
    EXPECT_EQ (home->getCurrentTab(), (int) CatalogHome::products);

}

namespace
{
juce::var accountProduct (const char* sku, const char* name, bool owned)
{
    return qmTestJson::object ({ { "sku", sku }, { "name", name }, { "owned", owned }, { "installer_available", true },
                                 { "release", qmTestJson::object ({ { "version", "2.4.1" } }) } });
}

qmDelivery::Status productStatus (bool installed, juce::StringArray updateFormats)
{
    qmDelivery::Status s;
    s.installed = installed;
    s.updateFormats = std::move (updateFormats);
    return s;
}
} // namespace

TEST_F (CatalogHomeTest, UpdatesPageCountsOnTheBadgeAndTheMenuBarItem)
{
    // The menu-bar item takes the counts as the application connects it.
    MenuBarLauncher launcher;
    home->onAvailability = [&launcher] (int badge, int installs) { launcher.setAvailability (badge, installs); };
    show (*home, 1160, 760);

    // The application's newer release (the stand-in offers 1.0.12) and the course page's two
    // updates arrive by themselves.
    ASSERT_TRUE (pumpUntil ([this] { return button ("tab-3").getButtonText() == "Updates (3)"; }));
    EXPECT_EQ (launcher.updateCount(), 3);
    EXPECT_EQ (launcher.installCount(), 0);

    // A catalog with one update, one product ready to install and one the account does not own.
    home->catalogChanged ({ accountProduct ("music-zelk-tri32", "Zelk Tri32", true), accountProduct ("music-harrow-keys", "Harrow Keys", true),
                            accountProduct ("music-lumen-verb", "Lumen Verb", false) },
                          { productStatus (true, { "VST3" }), productStatus (false, {}), productStatus (false, {}) });
    EXPECT_EQ (button ("tab-3").getButtonText(), "Updates (5)");
    EXPECT_EQ (launcher.updateCount(), 5);
    EXPECT_EQ (launcher.installCount(), 1);

    button ("tab-3").onClick();
    auto* software = findById (*home, "software");
    ASSERT_NE (software, nullptr);
    ASSERT_TRUE (software->isShowing());
    EXPECT_EQ (findById<juce::Label> (*software, "status")->getText(), "2 updates - 1 additional products not installed");
    EXPECT_EQ (findById<juce::Label> (*software, "row-label-1")->getText(), "Zelk Tri32\nVersion 2.4.1 - VST3");
    EXPECT_EQ (findById<juce::Label> (*software, "row-label-2")->getText(), "Harrow Keys\nNot installed - ready to install");
    pumpFor (300);
    screenshot (display, screenshotFile ("updates-1160x760.png"));
    window->setSize (800, 540);
    pumpFor (300);
    screenshot (display, screenshotFile ("updates-800x540.png"));

    // What the rows ask of the Products page shows it; "Update all" refused leaves the page.
    const struct
    {
        const char* button;
        int tab;
    } presses[] = { { "row-button-1", CatalogHome::products }, { "row-button-2", CatalogHome::products }, { "update-all", CatalogHome::updates } };
    for (const auto& p : presses)
    {
        SCOPED_TRACE (p.button);
        home->openTab (CatalogHome::updates);
        findById<juce::Button> (*software, p.button)->onClick();
        EXPECT_EQ (home->getCurrentTab(), p.tab);
    }
    EXPECT_EQ (findById<juce::Label> (*software, "detail")->getText(),
               "An installation is already running or no updates are available. Try again after it finishes.");

    // Signed out: only the application's row and the courses remain.
    home->catalogChanged ({}, {});
    EXPECT_EQ (button ("tab-3").getButtonText(), "Updates (3)");
    EXPECT_EQ (launcher.updateCount(), 3);
    EXPECT_EQ (launcher.installCount(), 0);
}

TEST_F (CatalogHomeTest, RefreshOnUpdatesChecksTheReleaseAndReloadsTheCourseUpdates)
{
    // Each load of the course updates ends with its count; a reload asked for while a load is
    // under way is that load, so each step waits for the page to have loaded.
    auto* courses = &page<TonebayUpdatesPanel> (CatalogHome::updates).courses;
    int loads = 0;
    courses->onUpdateCount = [&loads, previous = courses->onUpdateCount] (int count)
    {
        ++loads;
        previous (count);
    };
    const juce::String feed = "/assets/updates/tonebay.json", coursePage = "/learn/book-access/updates.html";
    show (*home, 1160, 760);
    ASSERT_TRUE (pumpUntil ([&] { return requestsTo (feed) == 1 && loads == 1; }));

    home->openTab (CatalogHome::updates);
    button ("refresh").onClick();
    EXPECT_TRUE (pumpUntil ([&] { return requestsTo (feed) == 2 && loads == 2; }));
    EXPECT_EQ (button ("tab-3").getButtonText(), "Updates (3)");

    // Every page the Books & courses portal finishes loading reloads the course updates.
    button ("tab-2").onClick();
    EXPECT_TRUE (pumpUntil ([&] { return portalStartRequests() == 1 && loads == 3; }));
    pumpFor (300);
    EXPECT_EQ (requestsTo (feed), 2);
    EXPECT_EQ (requestsTo (coursePage), 3);
}

TEST_F (CatalogHomeTest, ProductsPageFitsWithoutOverlapsFrom800By540To1600By1000)
{
    home.reset();
    ASSERT_TRUE (qmPellar::saveTonebayToken (DevServices::staffToken));
    home = std::make_unique<CatalogHome>();
    auto& products = page<CatalogPanel> (CatalogHome::products);
    show (*home, 1160, 760);
    ASSERT_TRUE (pumpUntil ([&] { return ! products.getRecords().isEmpty(); }));

    const struct
    {
        int width, height;
        const char* file;
    } sizes[] = { { 1160, 760, "products-1160x760.png" }, { 1600, 1000, nullptr },
                  { 800, 540, "products-800x540.png" } };
    for (const auto& size : sizes)
    {
        SCOPED_TRACE (juce::String (size.width) + "x" + juce::String (size.height));
        window->setSize (size.width, size.height);
        pumpFor (300);
        ASSERT_EQ (home->getWidth(), size.width);
        EXPECT_TRUE (home->layoutValid());
        EXPECT_TRUE (products.layoutValid());

        // The selection panel holds its controls, with a margin.
        const auto panel = CatalogPanel::selectionPanel (products.getWidth(), products.getHeight()).reduced (8);
        for (const auto* id : { "summary", "format-AU", "format-VST3", "format-AAX", "format-Standalone", "details",
                                "install", "repair", "retry", "cancel", "uninstall" })
            EXPECT_TRUE (panel.contains (findById (products, id)->getBounds()))
                << id << " " << findById (products, id)->getBounds().toString() << " outside " << panel.toString();

        // No two controls the user sees share a pixel.
        juce::Array<juce::Component*> shown;
        for (auto* child : products.getChildren())
            if (child->isVisible())
                shown.add (child);
        for (int i = 0; i < shown.size(); ++i)
            for (int j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE (shown[i]->getBounds().intersects (shown[j]->getBounds()))
                    << shown[i]->getComponentID() << " and " << shown[j]->getComponentID();

        if (size.file == nullptr)
            continue; // larger than the test's screen: no picture

        // The picture is the page: the selection panel's colour where the layout puts the panel
        // (the narrow form's panel is below the list: scrolled to), the current row's colour in
        // the list.
        const bool wide = products.getWidth() >= 850;
        dynamic_cast<juce::Viewport&> (child ("page-0")).setViewPosition (0, wide ? 0 : 300);
        const auto origin = products.getScreenPosition();
        const auto panelPoint = origin + (wide ? juce::Point<int> (products.getWidth() - 320, 95) : juce::Point<int> (24, 520));
        const auto rowPoint = origin + juce::Point<int> (30, 184 + 41);
        // The screen shows the page once the window has drawn it, in its own time.
        const ScreenProbe probe (display);
        pumpUntil ([&]
        {
            return probe.pixel (panelPoint.x, panelPoint.y).getARGB() == 0xff192330u
                   && (! wide || probe.pixel (rowPoint.x, rowPoint.y).getARGB() == 0xff303d50u);
        });
        const auto picture = screenshot (display, screenshotFile (size.file));
        ASSERT_TRUE (picture.isValid());
        EXPECT_EQ (picture.getPixelAt (panelPoint.x, panelPoint.y).getARGB(), 0xff192330u);
        if (wide)
        {
            EXPECT_EQ (picture.getPixelAt (rowPoint.x, rowPoint.y).getARGB(), 0xff303d50u) << "the first row is the product shown";
        }
    }

    // Below the sizes the home window keeps, the check says so.
    products.setSize (300, 200);
    EXPECT_FALSE (products.layoutValid());
}

TEST_F (CatalogHomeTest, OtherPagesFocusAndUpdateProductsThroughTheProductsPage)
{
    home.reset();
    ASSERT_TRUE (qmPellar::saveTonebayToken (DevServices::staffToken));
    home = std::make_unique<CatalogHome>();
    auto& products = page<CatalogPanel> (CatalogHome::products);
    auto& software = page<TonebayUpdatesPanel> (CatalogHome::updates).software;
    ASSERT_TRUE (pumpUntil ([&] { return ! products.getRecords().isEmpty(); }));
    const auto settled = [&] { return pumpUntil ([&] { return ! products.isBusy(); }, 120000) && (pumpFor (100), true); };
    ASSERT_TRUE (settled());

    // The account page's manage button, and the Updates page's "Install...".
    home->openTab (CatalogHome::account);
    page<TonebayPanel> (CatalogHome::account).onShowProduct ("music-harrow-keys");
    EXPECT_EQ (home->getCurrentTab(), CatalogHome::products);
    EXPECT_EQ (products.getCurrentSku(), "music-harrow-keys");
    EXPECT_EQ (products.getSelection(), (std::set<juce::String> { "music-harrow-keys" }));
    home->openTab (CatalogHome::updates);
    software.onShowProduct ("music-zelk-tri32");
    EXPECT_EQ (home->getCurrentTab(), CatalogHome::products);
    EXPECT_EQ (products.getCurrentSku(), "music-zelk-tri32");

    // One product's update from the Updates page, then an older build of it for "Update all".
    home->openTab (CatalogHome::updates);
    software.onInstallUpdates ("music-zelk-tri32", { "VST3" });
    EXPECT_EQ (home->getCurrentTab(), CatalogHome::products);
    EXPECT_TRUE (products.isBusy());
    ASSERT_TRUE (settled());
    ASSERT_TRUE (products.getStatuses()[0].installed);
    const auto plist = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                           .getChildFile ("Library/Audio/Plug-Ins/VST3/Zelk Tri32.vst3/Contents/Info.plist");
    writeFile (plist, plist.loadFileAsString().replace ("<string>2.4.1</string>", "<string>2.0.0</string>"));
    products.queue ("refresh", false);
    ASSERT_TRUE (settled());
    ASSERT_EQ (products.getStatuses()[0].updateFormats, juce::StringArray ("VST3"));

    home->openTab (CatalogHome::updates);
    EXPECT_TRUE (software.onUpdateAll());
    EXPECT_EQ (home->getCurrentTab(), CatalogHome::products);
    EXPECT_TRUE (products.isBusy());
    home->openTab (CatalogHome::updates);
    EXPECT_FALSE (software.onUpdateAll()) << "while the first runs";
    EXPECT_EQ (home->getCurrentTab(), CatalogHome::updates);
    ASSERT_TRUE (settled());
    EXPECT_TRUE (products.getStatuses()[0].updateFormats.isEmpty());
}

TEST_F (CatalogHomeTest, SpacePressesTheFocusedButtonAndTabScrollsTheFocusIntoView)
{
    home.reset();
    ASSERT_TRUE (qmPellar::saveTonebayToken (DevServices::staffToken));
    home = std::make_unique<CatalogHome>();
    auto& products = page<CatalogPanel> (CatalogHome::products);
    show (*home, 1160, 760);
    // The account page's sign-in asks for a second refresh, which disables the rows while it runs.
    auto& account = page<TonebayPanel> (CatalogHome::account);
    ASSERT_TRUE (pumpUntil ([&] { return ! products.getRecords().isEmpty() && account.isSignedIn(); }));
    pumpFor (1500);
    ASSERT_TRUE (pumpUntil ([&] { return ! products.isBusy(); }, 120000));
    pumpFor (200);
    auto* peer = home->getPeer();
    ASSERT_NE (peer, nullptr);

    // A key as the window receives it while `target` has the focus: to the focused component,
    // then up through its parents. (The web views' own windows may take the focus meanwhile.)
    const auto key = [&] (juce::Component& target, int code, juce::ModifierKeys modifiers = {})
    {
        if (! target.hasKeyboardFocus (false))
            target.grabKeyboardFocus();
        EXPECT_TRUE (pumpUntil ([&] { return target.hasKeyboardFocus (false); }))
            << target.getComponentID() << " showing " << target.isShowing() << " enabled " << target.isEnabled() << " focus "
            << (juce::Component::getCurrentlyFocusedComponent() ? juce::Component::getCurrentlyFocusedComponent()->getComponentID() : juce::String ("none"))
            << " peer focused " << peer->isFocused();
        peer->handleKeyPress (juce::KeyPress (code, modifiers, 0));
        pumpFor (100);
    };
    const juce::Colour ring (TonebayLook::accentColour);
    const auto ringShown = [&] (juce::Component& c)
    {
        const auto image = c.createComponentSnapshot (c.getLocalBounds());
        return image.getPixelAt (0, c.getHeight() / 2) == ring && image.getPixelAt (1, c.getHeight() / 2) == ring
               && image.getPixelAt (2, c.getHeight() / 2) != ring;
    };

    // Space presses a focused button, as Return does, and the focus shows as a 2-pixel ring in
    // the accent colour.
    auto& aboutTab = button ("tab-4");
    aboutTab.grabKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&] { return aboutTab.hasKeyboardFocus (false); }));
    EXPECT_TRUE (ringShown (aboutTab));
    EXPECT_FALSE (ringShown (button ("tab-3")));
    key (aboutTab, juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (home->getCurrentTab(), CatalogHome::products) << "Space with a modifier is not a press";
    key (aboutTab, juce::KeyPress::spaceKey);
    EXPECT_EQ (home->getCurrentTab(), CatalogHome::about);
    key (button ("tab-0"), juce::KeyPress::returnKey);
    EXPECT_EQ (home->getCurrentTab(), CatalogHome::products);

    // Space toggles a focused checkbox.
    auto& au = *findById<juce::ToggleButton> (products, "format-AU");
    ASSERT_TRUE (au.getToggleState());
    au.grabKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&] { return au.hasKeyboardFocus (false); }));
    EXPECT_TRUE (ringShown (au));
    key (au, juce::KeyPress::spaceKey);
    EXPECT_FALSE (au.getToggleState());
    key (au, juce::KeyPress::spaceKey);
    EXPECT_TRUE (au.getToggleState());

    // Tab from row to row: each focused row is scrolled into view, past the rows first hidden.
    auto& list = *findById<juce::ListBox> (products, "list");
    auto& rows = *list.getViewport();
    auto* current = findById (*list.getComponentForRowNumber (0), "checkbox");
    ASSERT_NE (current, nullptr);
    const int firstHidden = rows.getViewHeight() / list.getRowHeight() + 1;
    int furthest = 0;
    for (int step = 0; step < 40; ++step)
    {
        // No focus at all: the window lost it meanwhile; the same Tab again.
        juce::Component* focused = nullptr;
        for (int attempt = 0; attempt < 3 && focused == nullptr; ++attempt)
        {
            key (*current, juce::KeyPress::tabKey);
            focused = juce::Component::getCurrentlyFocusedComponent();
        }
        if (focused == nullptr || ! list.isParentOf (focused))
            break;
        current = focused;
        // The checkbox lies in the page's row, which lies in the list's own row component.
        const auto row = list.getRowNumberOfComponent (focused->getParentComponent()->getParentComponent());
        SCOPED_TRACE (row);
        furthest = juce::jmax (furthest, row);
        const auto shown = rows.getViewedComponent()->getLocalArea (focused, focused->getLocalBounds());
        EXPECT_TRUE (rows.getViewArea().contains (shown)) << shown.toString() << " in " << rows.getViewArea().toString();
    }
    EXPECT_GE (furthest, firstHidden);
    EXPECT_GT (rows.getViewPositionY(), 0);
}
