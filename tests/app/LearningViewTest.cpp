#include <LearningView.h>

#include <support/page/PageTest.h>

namespace
{
/** A learning view that records the events it takes; `anywhere` lets it load any address, so
    that a page of another site can try to send one. */
class EventView : public LearningView
{
public:
    explicit EventView (bool anywhere) : LearningView ("Test", true), loadsAnywhere (anywhere) {}

    bool pageAboutToLoad (const juce::String& address) override
    {
        return loadsAnywhere || LearningView::pageAboutToLoad (address);
    }
    void pageFinishedLoading (const juce::String& address) override { finished.add (address); }

    juce::StringArray finished, events;

protected:
    void learningPageEvent (const juce::String& name, const juce::var& payload) override
    {
        events.add (name + " " + juce::JSON::toString (payload, true));
    }

private:
    bool loadsAnywhere;
};

class LearningViewEvents : public PageTest
{
};
} // namespace

TEST_F (LearningViewEvents, TakesEventsOnlyFromPagesTheRuleAllows)
{
    const auto updates = services.address ("/learn/book-access/updates.html?tonebay=1");
    EventView view (true);
    show (view, 600, 400);

    // The site's course-updates page reports its count.
    view.goToURL (updates);
    ASSERT_TRUE (pumpUntil ([&] { return view.events.size() == 1; }));
    EXPECT_EQ (view.events[0], "learningUpdateCount {\"count\": 2}");

    // The same page from anywhere else is not heard.
    const auto same = evaluate (view, "document.documentElement.outerHTML").toString();
    for (const auto* base : { "https://elsewhere.example/learn/book-access/updates.html?tonebay=1", "about:blank" })
    {
        SCOPED_TRACE (base);
        view.loadHtml (same, base);
        ASSERT_TRUE (pumpUntil ([&] { return view.finished.contains (base); }));
        EXPECT_EQ (evaluate (view, "typeof window.__JUCE__").toString(), "object");
        pumpFor (300);
        EXPECT_EQ (view.events.size(), 1);
    }
}
