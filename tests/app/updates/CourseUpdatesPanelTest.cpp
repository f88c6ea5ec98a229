#include <look/TonebayLook.h>
#include <updates/CourseUpdatesPanel.h>
#include <updates/TonebayUpdatesPanel.h>

#include <support/Json.h>
#include <support/page/PageTest.h>

namespace
{
using qmTestJson::object;

class CourseUpdates : public PageTest
{
protected:
    int pageRequests()
    {
        int count = 0;
        for (const auto& r : services.requests())
            count += r["target"].toString() == "/learn/book-access/updates.html?tonebay=1" ? 1 : 0;
        return count;
    }
};
} // namespace

TEST_F (CourseUpdates, PassesOnCountsFromZeroTo10000ReadAsNumbers)
{
    // Made and never shown, as the home window makes it: the page loads and reports its count.
    CourseUpdatesPanel panel;
    std::vector<int> reported;
    panel.onUpdateCount = [&reported] (int count) { reported.push_back (count); };
    ASSERT_TRUE (pumpUntil ([&reported] { return reported.size() == 1; }));
    EXPECT_EQ (reported[0], 2);

    // Each payload as the page sends it, followed by a count that is always taken, so that an
    // ignored event shows as nothing before it.
    constexpr int marker = 1234;
    const struct
    {
        const char* payload;
        std::vector<int> taken;
    } cases[] = {
        { "{ count: 0 }", { 0 } },
        { "{ count: 10000 }", { 10000 } },
        { "{ count: 10001 }", {} },
        { "{ count: -1 }", {} },
        { "{ count: 4294967301 }", {} },   // 5 once narrowed to 32 bits
        { "{ count: 1e10 }", {} },
        { "{ count: 7.9 }", { 7 } },
        { "{}", { 0 } },
        { "{ count: null }", { 0 } },
        { "5", { 0 } },
        { "{ count: \"7\" }", { 7 } },
        { "{ count: \"4294967301\" }", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.payload);
        reported.clear();
        evaluate (panel.portal, juce::String ("window.__JUCE__.backend.emitEvent ('learningUpdateCount', ") + c.payload + ");"
                                    "window.__JUCE__.backend.emitEvent ('learningUpdateCount', { count: " + juce::String (marker) + " });");
        ASSERT_TRUE (pumpUntil ([&reported] { return ! reported.empty() && reported.back() == marker; }));
        auto expected = c.taken;
        expected.push_back (marker);
        EXPECT_EQ (reported, expected);
    }

    // Other events are not counts.
    reported.clear();
    evaluate (panel.portal, "window.__JUCE__.backend.emitEvent ('learningSomethingElse', { count: 3 });"
                            "window.__JUCE__.backend.emitEvent ('learningUpdateCount', { count: 4 });");
    ASSERT_TRUE (pumpUntil ([&reported] { return reported.size() == 1; }));
    EXPECT_EQ (reported[0], 4);
}

TEST_F (CourseUpdates, APageThatFailsCountsNothing)
{
    CourseUpdatesPanel panel;
    std::vector<int> reported;
    panel.onUpdateCount = [&reported] (int count) { reported.push_back (count); };
    ASSERT_TRUE (pumpUntil ([&reported] { return reported.size() == 1; }));

    // The site answers with its error page, then cannot be reached, then comes back.
    ASSERT_TRUE (services.fault ("/learn/book-access/updates.html", "html", object ({ { "status", 500 } })));
    panel.portal.refresh();
    ASSERT_TRUE (pumpUntil ([&reported] { return reported.size() == 2; }));
    services.stop();
    panel.portal.refresh();
    ASSERT_TRUE (pumpUntil ([&reported] { return reported.size() == 3; }));
    pumpFor (300);
    EXPECT_EQ (reported, (std::vector<int> { 2, 0, 0 }));
}

TEST_F (CourseUpdates, SelectingTheCoursesTabReloadsThePageEachTime)
{
    // Each load of the page ends with its count; a reload asked for while a load is under way
    // is that load, so each step waits for the page to have loaded.
    TonebayUpdatesPanel updates;
    int loads = 0;
    updates.courses.onUpdateCount = [&loads] (int) { ++loads; };
    show (updates, 900, 600);
    ASSERT_TRUE (pumpUntil ([&loads] { return loads == 1; }));
    auto* tabs = findById<juce::TabbedComponent> (updates, "tabs");
    ASSERT_NE (tabs, nullptr);
    EXPECT_EQ (tabs->getTabNames(), juce::StringArray ("Software", "Courses & content"));
    EXPECT_EQ (tabs->getCurrentTabIndex(), 0);
    EXPECT_TRUE (updates.software.isShowing());

    const struct
    {
        int tab;
        int loads;
    } steps[] = { { 1, 2 }, { 0, 2 }, { 1, 3 }, { 1, 3 } };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.loads);
        tabs->setCurrentTabIndex (s.tab);
        EXPECT_TRUE (pumpUntil ([&] { return loads == s.loads; }));
        pumpFor (300);
        EXPECT_EQ (loads, s.loads);
        EXPECT_EQ (pageRequests(), s.loads);
    }
    EXPECT_TRUE (updates.courses.isShowing());
    EXPECT_TRUE (updates.courses.portal.isPageShown());
    EXPECT_EQ (updates.courses.portal.getBounds(), updates.courses.getLocalBounds());

    // The page, dark, fills the tab once the engine has drawn it.
    const auto area = updates.courses.getScreenBounds().reduced (4);
    const auto dark = [&] { return darkShare (screenshot (display, screenshotFile ("course-updates.png")), area); };
    EXPECT_TRUE (pumpUntil ([&] { return dark() > 0.9; })) << dark();
}

TEST_F (CourseUpdates, TheSelectedTabIsMarkedAndTheContentHasNoOutline)
{
    TonebayLook look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    {
        TonebayUpdatesPanel page;
        page.setSize (900, 560);
        auto& tabs = *findById<juce::TabbedComponent> (page, "tabs");
        auto& bar = tabs.getTabbedButtonBar();
        const juce::Colour accent (TonebayLook::accentColour);

        // Whether the tab's edge next to the content carries the accent mark, and the text's colour.
        const auto marked = [&] (int index)
        {
            auto* tab = bar.getTabButton (index);
            const auto image = tab->createComponentSnapshot (tab->getLocalBounds());
            const auto area = tab->getActiveArea();
            return image.getPixelAt (area.getCentreX(), area.getBottom() - 1) == accent
                   && image.getPixelAt (area.getCentreX(), area.getBottom() - TonebayLook::selectedTabBarDepth) == accent
                   && image.getPixelAt (area.getCentreX(), area.getBottom() - TonebayLook::selectedTabBarDepth - 1) != accent;
        };
        for (const int selected : { 0, 1, 0 })
        {
            SCOPED_TRACE (selected);
            tabs.setCurrentTabIndex (selected);
            EXPECT_TRUE (marked (selected));
            EXPECT_FALSE (marked (1 - selected));
        }

        // The content reaches the page's edges: no light frame around it.
        const auto image = page.createComponentSnapshot (page.getLocalBounds());
        const int middle = (bar.getBottom() + page.getHeight()) / 2;
        for (const auto point : { juce::Point<int> (0, middle), juce::Point<int> (page.getWidth() - 1, middle),
                                  juce::Point<int> (page.getWidth() / 2, page.getHeight() - 1) })
            EXPECT_LT (image.getPixelAt (point.x, point.y).getBrightness(), 0.3f) << point.toString();
        EXPECT_EQ (tabs.getTabContentComponent (0)->getBounds(), page.getLocalBounds().withTrimmedTop (bar.getHeight()));
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}
