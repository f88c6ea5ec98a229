#include <learning/LearningView.h>

#include <engine/settings/Settings.h>

#include <support/page/PageTest.h>
#include <support/page/ScreenProbe.h>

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

/** A learning view that records what the rule handed over and refused, and the pages it loaded. */
class HandOffView : public LearningView
{
public:
    HandOffView() : LearningView ("Test", false) {}

    void pageFinishedLoading (const juce::String& address) override { finished.add (address); }

    juce::StringArray finished, handedOver, refused;

protected:
    void addressHandedOver (const juce::String& address, bool) override { handedOver.add (address); }
    void addressRefused (const juce::String& address) override { refused.add (address); }
};

class LearningViewHandOffs : public PageTest
{
protected:
    /** Where an element of the page shown lies on the screen: a point near its left end. */
    juce::Point<int> elementAt (HandOffView& view, const juce::String& id)
    {
        const auto box = evaluate (view, "(() => { const r = document.getElementById ('" + id
                                             + "').getBoundingClientRect(); return [r.x + 4, r.y + r.height / 2]; })()");
        return view.getScreenPosition() + juce::Point<int> ((int) box[0], (int) box[1]);
    }

    /** Clicks an element of the page shown, as a user would. */
    void clickElement (HandOffView& view, const juce::String& id)
    {
        ASSERT_TRUE (click (display, elementAt (view, id)));
    }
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

TEST_F (LearningViewHandOffs, HandOverOnlyWhatAPressStartedAndOncePerPress)
{
    const auto shop = services.address ("/shop/");
    const auto base = services.address ("/learn/book-access/book.html");
    HandOffView view;
    show (view, 600, 400);

    // Nobody has clicked: a page that sends itself to the shop again and again, by script, in
    // new windows and in a frame, hands nothing over.
    const auto restless = "<iframe src=\"" + shop + "\"></iframe><script>"
                          "location.href = '" + shop + "'; window.open ('" + shop + "');"
                          "const again = setInterval (() => { location.href = '" + shop + "'; window.open ('" + shop + "'); }, 50);"
                          "setTimeout (() => clearInterval (again), 1000);</script>";
    view.loadHtml (restless, base);
    ASSERT_TRUE (pumpUntil ([&] { return view.finished.contains (base); }));
    EXPECT_TRUE (pumpUntil ([&] { return view.refused.size() >= 4; }));
    pumpFor (1500);
    EXPECT_TRUE (opener.addresses.isEmpty());
    EXPECT_TRUE (view.handedOver.isEmpty());
    EXPECT_GE (view.refused.size(), 4);

    // A click on a link hands its address over once, also when the click's handler sends frames,
    // a new window and the page itself there too.
    const auto links = "<p><a id=\"shop\" href=\"" + shop + "\">Shop</a></p>"
                       "<p><a id=\"many\" href=\"" + shop + "\" target=\"_blank\" onclick=\"for (let i = 0; i < 3; ++i) "
                       "document.body.insertAdjacentHTML ('beforeend', '<iframe src=" + shop + "></iframe>'); "
                       "location.href = '" + shop + "';\">Shop, many times</a></p>";
    view.loadHtml (links, base);
    ASSERT_TRUE (pumpUntil ([&] { return view.finished.size() == 2; }));
    view.refused.clear();
    clickElement (view, "shop");
    ASSERT_TRUE (pumpUntil ([&] { return opener.addresses.size() == 1; }));
    clickElement (view, "many");
    ASSERT_TRUE (pumpUntil ([&] { return opener.addresses.size() == 2; }));
    EXPECT_TRUE (pumpUntil ([&] { return view.refused.size() >= 4; }));
    pumpFor (1000);
    EXPECT_EQ (opener.addresses.joinIntoString (" "), shop + " " + shop);
    EXPECT_EQ (view.handedOver, opener.addresses);
    EXPECT_GE (view.refused.size(), 4); // frames, a new window and the page itself
    EXPECT_EQ (evaluate (view, "location.href").toString(), base);

    // After those presses, a page that sends itself there with no press hands nothing over.
    view.refused.clear();
    view.loadHtml (restless, base);
    ASSERT_TRUE (pumpUntil ([&] { return view.finished.size() == 3; }));
    EXPECT_TRUE (pumpUntil ([&] { return view.refused.size() >= 4; }));
    pumpFor (1500);
    EXPECT_EQ (opener.addresses.size(), 2);
    EXPECT_EQ (view.handedOver.size(), 2);
    EXPECT_GE (view.refused.size(), 4);
}

TEST_F (LearningViewHandOffs, NeverLoadsWhatTheRuleRefuses)
{
    // Another site, reachable here, with a page at an address the site itself may show.
    DevServices elsewhere;
    ASSERT_TRUE (elsewhere.start());
    const auto foreign = elsewhere.address ("/learn/book-access/book.html");
    const auto base = services.address ("/learn/book-access/book.html");
    HandOffView view;
    show (view, 600, 400);

    // Asked for by the application, by a page's script, in a frame, in a new window and by a click.
    view.goToURL (foreign);
    const auto page = "<p><a id=\"foreign\" href=\"" + foreign + "\">Elsewhere</a></p>"
                      "<iframe src=\"" + foreign + "\"></iframe><script>window.open ('" + foreign + "');"
                      "setTimeout (() => { location.href = '" + foreign + "'; }, 200);</script>";
    view.loadHtml (page, base);
    ASSERT_TRUE (pumpUntil ([&] { return view.finished.contains (base); }));
    pumpFor (1000);
    ASSERT_TRUE (elsewhere.requests().isEmpty());
    ASSERT_EQ (evaluate (view, "location.href").toString(), base);
    clickElement (view, "foreign");
    EXPECT_TRUE (pumpUntil ([&] { return view.refused.size() >= 4; }));
    pumpFor (1000);

    EXPECT_TRUE (elsewhere.requests().isEmpty());
    EXPECT_EQ (view.finished.joinIntoString (" "), base);
    EXPECT_EQ (evaluate (view, "location.href").toString(), base);
    EXPECT_GE (view.refused.size(), 4); // a window the page opens by itself is blocked before it asks
    for (const auto& refused : view.refused)
        EXPECT_EQ (refused, foreign);
    EXPECT_TRUE (opener.addresses.isEmpty());
}

TEST_F (LearningViewHandOffs, OpenLinkFromTheMenuDoesWhatAClickOnTheLinkDoes)
{
    // The Books & courses pages' "Shop" and "Write to learning support" links, which a click
    // hands to the browser and to the mail app.
    const auto shop = services.address ("/shop/");
    const auto support = "mailto:" + qmSettings::learningSupportAddress();
    const auto base = services.address ("/learn/book-access/book.html");
    HandOffView view;
    show (view, 600, 400);
    view.loadHtml ("<p><a id=\"shop\" href=\"" + shop + "\">Shop</a></p><p><a id=\"support\" href=\"" + support
                       + "\">Write to learning support</a></p>",
                   base);
    ASSERT_TRUE (pumpUntil ([&] { return view.finished.contains (base); }));

    ScreenProbe probe (display);
    int handedOver = 0;
    for (const auto& link : { std::make_pair ("shop", shop), std::make_pair ("support", support) })
    {
        SCOPED_TRACE (link.first);
        // A right-click on the link, then the menu's first entry, "Open Link", by the keyboard
        // once the menu shows below and right of the pointer.
        const auto at = elementAt (view, link.first);
        const auto below = at + juce::Point<int> (30, 12);
        const auto before = probe.pixel (below.x, below.y);
        ASSERT_TRUE (rightClick (display, at));
        ASSERT_TRUE (pumpUntil ([&] { return probe.pixel (below.x, below.y) != before; }));
        ASSERT_TRUE (pressKeys (display, { "Down", "Return" }));

        ++handedOver;
        EXPECT_TRUE (pumpUntil ([&] { return opener.addresses.size() == handedOver; }));
        EXPECT_EQ (opener.addresses[handedOver - 1], link.second);
        EXPECT_EQ (view.handedOver, opener.addresses);
        EXPECT_TRUE (view.refused.isEmpty()) << view.refused.joinIntoString (" ");
    }
    EXPECT_EQ (evaluate (view, "location.href").toString(), base);
}
