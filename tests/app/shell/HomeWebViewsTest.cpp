#include <shell/CatalogHome.h>
#include <look/TonebayLook.h>
#include <portal/BooksCoursesPanel.h>
#include <updates/TonebayUpdatesPanel.h>

#include <app/look/LookPageTest.h>
#include <support/page/PageTest.h>
#include <support/page/ScreenProbe.h>

#include <platform/TokenStore.h>

namespace
{
/** Records which component each mouse press reached. */
struct PressRecorder : juce::MouseListener
{
    void mouseDown (const juce::MouseEvent& e) override { pressed.push_back (e.eventComponent); }
    std::vector<juce::Component*> pressed;
};

/** The home window, as the application shows it, with its two web views: the Books & courses
    portal and the Updates page's "Courses & content" view. */
class HomeWebViewsTest : public LookPageTest
{
protected:
    void TearDown() override
    {
        window.reset();
        home.reset();
        LookPageTest::TearDown();
    }

    juce::Component& child (const juce::String& id) { return componentById (*home, id); }

    template <typename T>
    T& page (int index)
    {
        return dynamic_cast<T&> (*dynamic_cast<juce::Viewport&> (child ("page-" + juce::String (index))).getViewedComponent());
    }

    /** Whether the X server shows the view's window: mapped, and every window above it too. */
    bool onScreen (qmPlatform::WebView& view) { return view.pageWindow() != 0 && probe->viewable (view.pageWindow()); }

    /** The share of the pixels of `c` that the screen shows as the home window paints them. */
    double paintedAsItself (juce::Component& c)
    {
        const auto shot = screenshot (display, screenshotFile ("home-web-views.png"));
        const auto area = home->getLocalArea (&c, c.getLocalBounds());
        const auto own = home->createComponentSnapshot (area, true);
        const auto origin = home->getScreenPosition() + area.getPosition();
        if (! shot.isValid() || own.getWidth() != area.getWidth())
            return 0.0;
        int same = 0;
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const auto a = shot.getPixelAt (origin.x + x, origin.y + y), b = own.getPixelAt (x, y);
                same += std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
                                + std::abs (a.getBlue() - b.getBlue()) <= 24 ? 1 : 0;
            }
        return (double) same / (double) (area.getWidth() * area.getHeight());
    }

    /** Clicks the screen at the middle of `where` and tells whether the press reached `page`. */
    bool clickReaches (juce::Component& where, juce::Component& page)
    {
        PressRecorder recorder;
        page.addMouseListener (&recorder, true);
        const bool clicked = click (display, where.getScreenBounds().getCentre());
        pumpUntil ([&] { return ! recorder.pressed.empty(); });
        page.removeMouseListener (&recorder);
        return clicked && ! recorder.pressed.empty();
    }

    /** Opens the home window's pages and the Updates page's tabs as a user would, checking that
        each web view is on screen exactly while its page is. */
    void checkWebViewsFollowTheirPages()
    {
        home = std::make_unique<CatalogHome>();
        probe = std::make_unique<ScreenProbe> (display);
        auto& books = page<BooksCoursesPanel> (CatalogHome::booksCourses);
        auto& updates = page<TonebayUpdatesPanel> (CatalogHome::updates);
        auto& updateTabs = componentById<juce::TabbedComponent> (updates, "tabs");
        auto& products = child ("page-0");
        show (*home, 1160, 760);
        // A window manager now and then leaves a new window at a size of its own.
        if (home->getWidth() != 1160 || home->getHeight() != 760)
            window->setSize (1160, 760);
        ASSERT_TRUE (pumpUntil ([&] { return home->getWidth() == 1160 && home->getHeight() == 760; }));

        // The portal on screen, a page of its own drawn over the whole view.
        home->openTab (CatalogHome::booksCourses);
        ASSERT_TRUE (pumpUntil ([&] { return books.portal.isPageShown() && requestsFinished (books); }));
        evaluate (books.portal, "document.body.insertAdjacentHTML ('beforeend', '<div style=\"position: fixed; "
                                "inset: 0; background: #c80000; z-index: 2147483647\"></div>'); 1");
        ASSERT_TRUE (pumpUntil ([&] { return onScreen (books.portal); }));

        // Products: the portal's window is gone, the list shows and takes the click.
        home->openTab (CatalogHome::products);
        EXPECT_TRUE (pumpUntil ([&] { return ! onScreen (books.portal); }));
        pumpFor (300);
        EXPECT_FALSE (onScreen (books.portal));
        EXPECT_TRUE (pumpUntil ([&] { return paintedAsItself (products) > 0.97; })) << paintedAsItself (products);
        EXPECT_TRUE (clickReaches (books.portal, products));

        // Back on Books & courses the portal shows again.
        home->openTab (CatalogHome::booksCourses);
        EXPECT_TRUE (pumpUntil ([&] { return onScreen (books.portal); }));
        EXPECT_TRUE (pumpUntil ([&] { return paintedAsItself (books.portal) < 0.05; })) << paintedAsItself (books.portal);

        // The window hidden and shown again brings the portal back only with its page.
        for (const int tab : { (int) CatalogHome::booksCourses, (int) CatalogHome::products })
        {
            SCOPED_TRACE (tab);
            home->openTab (tab);
            window->setVisible (false);
            EXPECT_TRUE (pumpUntil ([&] { return ! onScreen (books.portal); }));
            window->setVisible (true);
            ASSERT_TRUE (pumpUntil ([&] { return home->isShowing() && probe->viewable (windowOf (*home)); }));
            if (tab == CatalogHome::booksCourses)
            {
                EXPECT_TRUE (pumpUntil ([&] { return onScreen (books.portal); }));
            }
            else
            {
                pumpFor (500);
                EXPECT_FALSE (onScreen (books.portal));
            }
        }

        // The Updates page: "Courses & content", then "Software", then another page.
        home->openTab (CatalogHome::updates);
        updateTabs.setCurrentTabIndex (1);
        ASSERT_TRUE (pumpUntil ([&] { return updates.courses.portal.isPageShown() && onScreen (updates.courses.portal); }));
        updateTabs.setCurrentTabIndex (0);
        EXPECT_TRUE (pumpUntil ([&] { return ! onScreen (updates.courses.portal); }));
        pumpFor (300);
        EXPECT_FALSE (onScreen (updates.courses.portal));
        EXPECT_TRUE (pumpUntil ([&] { return paintedAsItself (updates.software) > 0.97; })) << paintedAsItself (updates.software);
        EXPECT_TRUE (clickReaches (updates.courses.portal, updates.software));

        updateTabs.setCurrentTabIndex (1);
        EXPECT_TRUE (pumpUntil ([&] { return onScreen (updates.courses.portal); }));
        home->openTab (CatalogHome::about);
        EXPECT_TRUE (pumpUntil ([&] { return ! onScreen (updates.courses.portal); }));
        home->openTab (CatalogHome::updates);
        EXPECT_TRUE (pumpUntil ([&] { return onScreen (updates.courses.portal); }));
        EXPECT_FALSE (onScreen (books.portal));
    }

    static bool requestsFinished (BooksCoursesPanel& books)
    {
        return componentById<juce::Label> (books, "status").getText().startsWith ("Receipts are reviewed");
    }

    static unsigned long windowOf (juce::Component& c)
    {
        return c.getPeer() != nullptr ? (unsigned long) (juce::pointer_sized_uint) c.getPeer()->getNativeHandle() : 0;
    }

    // Signed out, with no keyring shared with other tests.
    qmPlatform::MemoryTokenStore tokens;
    qmPlatform::ScopedTokenStore useTokens { tokens };
    std::unique_ptr<CatalogHome> home;
    std::unique_ptr<ScreenProbe> probe;
};
} // namespace

TEST_F (HomeWebViewsTest, ShowOnlyWithTheirPages)
{
    checkWebViewsFollowTheirPages();
}

TEST_F (HomeWebViewsTest, ShowOnlyWithTheirPagesUnderAWindowManager)
{
    ASSERT_TRUE (display.startWindowManager());
    checkWebViewsFollowTheirPages();
}

TEST_F (HomeWebViewsTest, ShareTheReadersCookiesInOneHelper)
{
    // The course updates are those of the reader signed in on Books & courses.
    home = std::make_unique<CatalogHome>();
    auto& books = page<BooksCoursesPanel> (CatalogHome::booksCourses);
    auto& courses = page<TonebayUpdatesPanel> (CatalogHome::updates).courses.portal;
    show (*home, 1160, 760);
    home->openTab (CatalogHome::booksCourses);
    ASSERT_TRUE (pumpUntil ([&] { return books.portal.isPageShown() && requestsFinished (books); }));
    ASSERT_TRUE (pumpUntil ([&] { return evaluate (courses, "location.pathname").toString() == "/learn/book-access/updates.html"; }));
    EXPECT_EQ (courses.helperProcessId(), books.portal.helperProcessId());

    evaluate (books.portal, "document.cookie = 'reader=signed-in; path=/; max-age=3600'; 1");
    EXPECT_TRUE (evaluate (courses, "document.cookie").toString().contains ("reader=signed-in"));
}
