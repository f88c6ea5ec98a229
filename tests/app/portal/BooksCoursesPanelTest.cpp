#include <portal/BooksCoursesPanel.h>

#include <support/Json.h>
#include <support/page/PageTest.h>

#include <engine/settings/Settings.h>
#include <platform/ProcessRunner.h>

#include <csignal>

namespace
{
const juce::String finishedText ("Receipts are reviewed before access is granted. Course work and certificates stay in "
                                 "your learning account.");
const juce::String browserText ("Opened in your browser. Return here to manage book access.");
const juce::String refusedText ("This address is not one of the book pages, so it was not opened.");
const juce::String offlineText ("Could not connect. Check your connection, then choose Refresh.");
const juce::String incompleteLinkText ("Paste the complete learning-site sign-in link from your quillmarkMusic email.");

class BooksCoursesPage : public PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        panel = std::make_unique<BooksCoursesPanel>();
        panel->onPageLoaded = [this] { ++pagesLoaded; };
    }

    void TearDown() override
    {
        panel.reset();
        PageTest::TearDown();
    }

    juce::Label& statusLabel() { return *findById<juce::Label> (*panel, "status"); }
    juce::String status() { return statusLabel().getText(); }
    juce::String location() { return evaluate (panel->portal, "location.href").toString(); }

    /** Waits until a page load has finished since the last wait, the portal shows `address` and
        has said so. The address alone changes as soon as a navigation starts, before the page is
        there. */
    bool showsPage (const juce::String& address)
    {
        const int before = pagesSeen;
        const bool shown = pumpUntil ([&]
                                      { return pagesLoaded > before && status() == finishedText && location() == address; });
        pagesSeen = pagesLoaded;
        return shown;
    }

    /** Clicks a link of the page shown, as a user would. */
    void clickLink (const juce::String& id)
    {
        const auto box = evaluate (panel->portal, "(() => { const r = document.getElementById ('" + id
                                                      + "').getBoundingClientRect(); return [r.x + 4, r.y + r.height / 2]; })()");
        const auto origin = panel->portal.getScreenPosition();
        ASSERT_TRUE (click (display, origin + juce::Point<int> ((int) box[0], (int) box[1])));
    }

    /** The requests for the start page the stand-in services received. */
    int startPageRequests()
    {
        int count = 0;
        for (const auto& r : services.requests())
            count += r["target"].toString() == "/learn/book-access/?tonebay=1" ? 1 : 0;
        return count;
    }

    juce::String windowVariant()
    {
        const auto handle = (juce::int64) reinterpret_cast<uintptr_t> (panel->getPeer()->getNativeHandle());
        return juce::String (qmPlatform::runProcess ({ "/usr/bin/xprop", "-display", display.name(), "-id",
                                                       juce::String (handle), "_GTK_THEME_VARIANT" })
                                 .output)
            .trim();
    }

    std::unique_ptr<BooksCoursesPanel> panel;
    int pagesLoaded = 0;
    int pagesSeen = 0;
};
} // namespace

TEST_F (BooksCoursesPage, ShowsTheLearningSiteDarkAndFollowsOnlyTheAllowedPages)
{
    const auto start = BooksCoursesPanel::startAddress();
    EXPECT_EQ (start, "https://" + qmSettings::siteHost() + "/learn/book-access/?tonebay=1");

    // Shown for the first time (the home window asks it to load), the page loads the start page, dark.
    show (*panel, 1000, 760);
    panel->ensureLoaded();
    EXPECT_EQ (status(), "Loading book access...");
    ASSERT_TRUE (showsPage (start));
    EXPECT_EQ (pagesLoaded, 1);
    EXPECT_EQ (windowVariant(), "_GTK_THEME_VARIANT(UTF8_STRING) = \"dark\"");
    // Dark once the engine has drawn the page.
    const auto dark = [&]
    {
        const auto shot = screenshot (display, screenshotFile ("books-courses.png"));
        return shot.isValid() ? darkShare (shot, panel->portal.getScreenBounds()) : -1.0;
    };
    EXPECT_TRUE (pumpUntil ([&] { return dark() > 0.9; })) << dark();

    // A book page loads in place.
    clickLink ("book");
    ASSERT_TRUE (showsPage (services.address ("/learn/book-access/book.html")));
    EXPECT_EQ (pagesLoaded, 2);
    findById<juce::Button> (*panel, "home")->triggerClick();
    ASSERT_TRUE (showsPage (start));

    // Clicked, the site's other pages go to the browser, the support address to the mail app, and
    // other sites nowhere; the page stays where it was.
    const struct { const char* link; juce::String opened; juce::String status; } links[] = {
        { "shop", services.address ("/shop/"), browserText },
        { "courses", services.address ("/learn/"), browserText },
        { "support", "mailto:" + qmSettings::learningSupportAddress(), "Your mail app is opening." },
        { "elsewhere", {}, refusedText },
        { "shop-window", services.address ("/shop/"), browserText },
    };
    for (const auto& l : links)
    {
        SCOPED_TRACE (l.link);
        opener.addresses.clear();
        statusLabel().setText ({}, juce::dontSendNotification);
        clickLink (l.link);
        ASSERT_TRUE (pumpUntil ([&] { return status() == l.status; }));
        pumpFor (200);
        EXPECT_EQ (opener.addresses, l.opened.isEmpty() ? juce::StringArray() : juce::StringArray (l.opened));
        EXPECT_EQ (location(), start);
    }

    // An allowed page meant for a new window opens in the same view.
    evaluate (panel->portal, "document.getElementById ('book-window').click()");
    ASSERT_TRUE (showsPage (services.address ("/learn/book-access/book.html")));

    // Shown again, the page applies the dark appearance but loads nothing.
    panel->setVisible (false);
    panel->setVisible (true);
    pumpFor (300);
    EXPECT_EQ (startPageRequests(), 2); // the first showing and the home button
    EXPECT_EQ (location(), services.address ("/learn/book-access/book.html"));
}

TEST_F (BooksCoursesPage, SaysWhatCouldNotBeOpenedAndWhere)
{
    show (*panel, 1000, 760);
    panel->ensureLoaded();
    ASSERT_TRUE (showsPage (BooksCoursesPanel::startAddress()));

    // A desktop without a browser or mail app: the status line gives the address to open by hand.
    opener.fails = true;
    const struct { const char* link; juce::String address, status; } links[] = {
        { "shop", services.address ("/shop/"), "Could not open your browser. Open this address yourself: " },
        { "support", "mailto:" + qmSettings::learningSupportAddress(), "Could not open your mail app. Open this address yourself: " },
    };
    for (const auto& l : links)
    {
        SCOPED_TRACE (l.link);
        clickLink (l.link);
        ASSERT_TRUE (pumpUntil ([&] { return opener.addresses.contains (l.address); }));
        EXPECT_TRUE (pumpUntil ([&] { return status() == l.status + l.address; })) << status();
        EXPECT_EQ (location(), BooksCoursesPanel::startAddress());
    }
}

TEST_F (BooksCoursesPage, SurvivesLostConnectionsAndItsHelpersDeath)
{
    // The services drop the start page: the status says so, and no error page is shown.
    ASSERT_TRUE (services.fault ("/learn/book-access/", "drop", qmTestJson::object ({ { "after", 0 } })));
    show (*panel, 1000, 760);
    panel->ensureLoaded();
    ASSERT_TRUE (pumpUntil ([&] { return status() == offlineText; }));
    EXPECT_EQ (pagesLoaded, 0);
    EXPECT_NE (location(), BooksCoursesPanel::startAddress());

    findById<juce::Button> (*panel, "refresh")->triggerClick();
    ASSERT_TRUE (showsPage (BooksCoursesPanel::startAddress()));

    // The helper dies: the page lives on, says so, and Refresh brings the page back.
    const auto helper = panel->portal.helperProcessId();
    ASSERT_EQ (::kill (helper, SIGKILL), 0);
    ASSERT_TRUE (pumpUntil ([&] { return status() == offlineText; }));
    EXPECT_FALSE (panel->portal.isPageShown());
    findById<juce::Button> (*panel, "refresh")->triggerClick();
    ASSERT_TRUE (showsPage (BooksCoursesPanel::startAddress()));
    EXPECT_NE (panel->portal.helperProcessId(), helper);
    EXPECT_TRUE (panel->portal.isPageShown());
}

TEST_F (BooksCoursesPage, OpensAPastedSignInLinkInThePortal)
{
    show (*panel, 1000, 760);
    panel->ensureLoaded();
    ASSERT_TRUE (showsPage (BooksCoursesPanel::startAddress()));
    const auto token = juce::String::repeatedString ("0123456789abcdef", 4);
    const auto pasted = services.address ("/learn/sign-in.php?utm_source=mail&qmfreepass_magic_token=" + token);

    const auto answer = [this] (const juce::String& text, const juce::String& button)
    {
        findById<juce::Button> (*panel, "email-link")->triggerClick();
        ASSERT_TRUE (pumpUntil ([] { return frontModal<juce::AlertWindow>() != nullptr; }));
        auto* dialog = frontModal<juce::AlertWindow>();
        EXPECT_EQ (dialog->getName(), "Sign in to learning");
        auto* editor = dialog->getTextEditor ("link");
        ASSERT_NE (editor, nullptr);
        EXPECT_TRUE (editor->hasKeyboardFocus (false));
        editor->setText (text);
        for (auto* child : dialog->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == button)
                b->triggerClick();
        ASSERT_TRUE (pumpUntil ([] { return frontModal<juce::AlertWindow>() == nullptr; }));
    };

    // Cancel loads nothing, whatever the text.
    answer ("  " + pasted + "  ", "Cancel");
    pumpFor (300);
    EXPECT_EQ (status(), finishedText);
    EXPECT_EQ (location(), BooksCoursesPanel::startAddress());

    // A link that is not the site's sign-in link: the status asks for the complete one.
    answer (services.address ("/learn/sign-in.php?qmfreepass_magic_token=" + token.toUpperCase()), "Sign in");
    EXPECT_EQ (status(), incompleteLinkText);
    EXPECT_EQ (location(), BooksCoursesPanel::startAddress());

    // The site's sign-in link opens as the canonical address, the other parameters dropped.
    answer ("  " + pasted + "\n", "Sign in");
    const auto canonical = services.address ("/learn/sign-in.php?qmfreepass_magic_token=" + token
                                             + "&return=/learn/book-access/?tonebay=1");
    ASSERT_TRUE (showsPage (canonical));
    EXPECT_TRUE (opener.addresses.isEmpty());
}

TEST_F (BooksCoursesPage, ReturnInTheLinkFieldSignsInOnceItHoldsALink)
{
    show (*panel, 1000, 760);
    panel->ensureLoaded();
    ASSERT_TRUE (showsPage (BooksCoursesPanel::startAddress()));
    const auto token = juce::String::repeatedString ("0123456789abcdef", 4);

    findById<juce::Button> (*panel, "email-link")->triggerClick();
    ASSERT_TRUE (pumpUntil ([] { return frontModal<juce::AlertWindow>() != nullptr; }));
    auto* editor = frontModal<juce::AlertWindow>()->getTextEditor ("link");
    ASSERT_NE (editor, nullptr);
    ASSERT_TRUE (editor->hasKeyboardFocus (false));
    const auto pressReturn = [editor] { editor->getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey)); };

    // In the empty field (or one of spaces), Return does nothing.
    for (const auto* text : { "", "   " })
    {
        editor->setText (text);
        pressReturn();
        pumpFor (300);
        ASSERT_NE (frontModal<juce::AlertWindow>(), nullptr) << "'" << text << "'";
    }

    // With a link in it, Return presses "Sign in".
    editor->setText (services.address ("/learn/sign-in.php?qmfreepass_magic_token=" + token));
    pressReturn();
    ASSERT_TRUE (pumpUntil ([] { return frontModal<juce::AlertWindow>() == nullptr; }));
    EXPECT_TRUE (showsPage (services.address ("/learn/sign-in.php?qmfreepass_magic_token=" + token
                                              + "&return=/learn/book-access/?tonebay=1")));
}

TEST_F (BooksCoursesPage, LaysOutItsControlsAboveThePortal)
{
    panel->setSize (1000, 760);
    const struct { const char* id; juce::Rectangle<int> bounds; } expected[] = {
        { "title", { 24, 24, 952, 40 } },
        { "description", { 24, 64, 952, 44 } },
        { "home", { 24, 111, 155, 36 } },
        { "refresh", { 191, 111, 100, 36 } },
        { "email-link", { 303, 111, 220, 36 } },
        { "portal", { 24, 160, 952, 528 } },
        { "status", { 24, 688, 952, 48 } },
    };
    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.id);
        EXPECT_EQ (findById (*panel, e.id)->getBounds(), e.bounds);
    }

    // Too narrow for every button: the last one gets what is left.
    panel->setSize (480, 400);
    EXPECT_EQ (findById (*panel, "email-link")->getBounds(), juce::Rectangle<int> (303, 111, 153, 36));
}
