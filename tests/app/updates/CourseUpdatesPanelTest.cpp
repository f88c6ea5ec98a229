#include <updates/CourseUpdatesPanel.h>
#include <updates/TonebayUpdatesPanel.h>

#include <support/page/PageTest.h>

namespace
{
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

    // The page, dark, fills the tab.
    pumpFor (300);
    const auto shot = screenshot (display, screenshotFile ("course-updates.png"));
    const auto area = updates.courses.getScreenBounds().reduced (4);
    EXPECT_GT (darkShare (shot, area), 0.9);
}
