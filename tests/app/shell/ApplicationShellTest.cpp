#include <support/DevServices.h>
#include <support/DiskImages.h>
#include <support/Executable.h>
#include <support/page/PrivateDisplay.h>
#include <support/page/Screen.h>
#include <support/page/ScreenProbe.h>
#include <support/PrivateKeyring.h>
#include <support/TempHome.h>

#include <platform/ProcessRunner.h>
#include <shell/TonebayApp.h>
#include <engine/services/AccountService.h>
#include <engine/settings/Settings.h>

#include <csignal>
#include <functional>
#include <cstdlib>
#include <sys/stat.h>
#include <utility>

namespace
{
const juce::uint32 sidebar = 0xff171f2a, badge = 0xffe34f60;

// Polls until the condition holds; gives up after 60 s, a bound that only a hung program reaches
// (a loaded machine takes seconds to start the application and show its home).
template <typename Condition>
auto waitFor (Condition condition)
{
    for (const auto deadline = juce::Time::getMillisecondCounter() + 60000;;)
        if (auto result = condition())
            return result;
        else if (juce::Time::getMillisecondCounter() >= deadline)
            return decltype (condition()) {};
        else
            juce::Thread::sleep (10);
}

// The real application on a display of the test's own, with a tray, and a HOME of its own.
class ApplicationShell : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        ASSERT_TRUE (display.start());
        probe = std::make_unique<ScreenProbe> (display);
        ASSERT_TRUE (probe->startTray());
    }

    void TearDown() override
    {
        for (auto* process : { app.get(), next.get() })
        {
            if (process != nullptr && process->isRunning())
                process->signal (SIGKILL);
            while (process != nullptr && process->isRunning())
                juce::Thread::sleep (10);
        }
        probe.reset();
        TempHome::TearDown();
    }

    juce::File stateFile() const { return home.getChildFile ("Library/quillmarkMusic/Tonebay/window-state.txt"); }

    // Starts the application and waits until its main window is shown.
    bool start (const juce::StringArray& arguments = {}, std::vector<std::pair<std::string, std::string>> environment = {})
    {
        juce::StringArray commandLine { executable.getFullPathName() };
        commandLine.addArray (arguments);
        app = std::make_unique<qmPlatform::LaunchedProcess>();
        environment.emplace_back ("DISPLAY", display.name().toStdString());
        EXPECT_TRUE (app->start (commandLine, environment));
        return waitFor ([this] { return window() != 0; });
    }

    // The main window as shown now: the toolkit may replace its native window while building it.
    unsigned long window() const { return probe->findWindow ("Quillmark Vantry"); }

    // Whether that process shows a main window of its own.
    bool showsAWindow (qmPlatform::LaunchedProcess& process) const
    {
        qmPlatform::ProcessOptions options;
        options.environment = { { "DISPLAY", display.name().toStdString() } };
        options.mergeErrorOutput = false;
        const auto search = qmPlatform::runProcess ({ "/usr/bin/xdotool", "search", "--all", "--onlyvisible", "--pid",
                                                      juce::String (process.processId()), "--name", "^Quillmark Vantry$" },
                                                    options);
        return juce::String (search.output).trim().isNotEmpty();
    }

    // The colour of a pixel of the main window, in the window's own coordinates.
    juce::uint32 pixel (int x, int y) const
    {
        const auto at = probe->bounds (window()).getPosition() + juce::Point<int> (x, y);
        return probe->pixel (at.x, at.y).getARGB();
    }

    bool showsHome() const { return pixel (5, 300) == sidebar; }

    // Ends the application with a signal and waits until it has gone.
    void endWith (int signalNumber)
    {
        app->signal (signalNumber);
        ASSERT_TRUE (waitFor ([this] { return ! app->isRunning(); }));
        // The server closes the program's windows in its own time.
        ASSERT_TRUE (waitFor ([this] { return window() == 0; }));
    }

    // Clicks the menu-bar item once and tells whether its menu is open within 1 s; then closes
    // the menu with Escape.
    bool menuOpensAtOneClick (unsigned long item)
    {
        // From elsewhere: a click waits until the pointer has moved to its place.
        if (! movePointer (display, { 2, 700 }) || ! click (display, probe->bounds (item).getCentre()))
            return false;
        const auto deadline = juce::Time::getMillisecondCounter() + 1000;
        bool open = false;
        while (! (open = probe->findWindow ("menu") != 0) && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (10);
        if (open)
        {
            EXPECT_TRUE (pressKeys (display, { "Escape" }));
            EXPECT_TRUE (waitFor ([this] { return probe->findWindow ("menu") == 0; }));
        }
        return open;
    }

    // The menu-bar item, once it is docked and drawn. Its name is the label, which grows a count
    // once the stand-in's updates are known.
    unsigned long trayItem() const
    {
        return waitFor ([this]
        {
            qmPlatform::ProcessOptions options;
            options.environment = { { "DISPLAY", display.name().toStdString() } };
            const auto search = qmPlatform::runProcess ({ "/usr/bin/xdotool", "search", "--onlyvisible", "--name",
                                                          "^quillmarkMusic Tonebay" }, options);
            const auto item = (unsigned long) juce::String (search.output).trim().getLargeIntValue();
            const auto at = probe->bounds (item);
            return item != 0 && probe->pixel (at.getX(), at.getY()) == juce::Colours::white ? item : 0ul;
        });
    }

    PrivateDisplay display;
    std::unique_ptr<ScreenProbe> probe;
    std::unique_ptr<qmPlatform::LaunchedProcess> app, next;
    juce::File executable = tonebayExecutable();
};
} // namespace

TEST_F (ApplicationShell, OpensTheHomeWhereTheWindowWasAndSavesItOnSignals)
{
    // On the 1280 x 800 screen, "centred" is 60 20 1160 760.
    const auto fifo = [this]
    {
        ASSERT_TRUE (stateFile().getParentDirectory().createDirectory().wasOk());
        ASSERT_EQ (::mkfifo (stateFile().getFullPathName().toRawUTF8(), 0600), 0);
    };
    const struct
    {
        const char* state;   // nullptr: no file; "fifo": a FIFO in its place
        juce::Rectangle<int> bounds;
        int signal;
        const char* saved;
    } cases[] = {
        { nullptr, { 60, 20, 1160, 760 }, SIGINT, "60 20 1160 760" },
        { "120 80 900 600", { 120, 80, 900, 600 }, SIGTERM, "120 80 900 600" },
        { "120 80 300 200", { 120, 80, 800, 540 }, SIGINT, "120 80 800 540" },   // never below the limits
        { "not a state", { 60, 20, 1160, 760 }, SIGTERM, "60 20 1160 760" },
        { "", { 60, 20, 1160, 760 }, SIGINT, "60 20 1160 760" },
        { "fifo", { 60, 20, 1160, 760 }, SIGINT, "60 20 1160 760" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.state != nullptr ? c.state : "no file");
        stateFile().deleteFile();
        if (c.state != nullptr && juce::String (c.state) == "fifo")
            fifo();
        else if (c.state != nullptr)
            writeFile (stateFile(), c.state);

        ASSERT_TRUE (start());
        ASSERT_TRUE (waitFor ([this] { return showsHome(); }));
        EXPECT_EQ (probe->bounds (window()), c.bounds);
        EXPECT_TRUE (waitFor ([this] { return probe->property (window(), "_GTK_THEME_VARIANT") == "dark"; }));

        endWith (c.signal);
        EXPECT_TRUE (stateFile().existsAsFile());
        EXPECT_EQ (stateFile().loadFileAsString(), c.saved);
    }
}

TEST_F (ApplicationShell, StartsAndStaysUpWithDamagedFilesNestedTooDeep)
{
    // The batch journal is read at start; the library page scans the plug-in folders at start.
    writeFile (home.getChildFile ("Library/quillmark/Tonebay/installation-batch.json"), juce::String::repeatedString ("[", 60000));
    writeFile (home.getChildFile ("Library/Audio/Plug-Ins/Components/Other.component/Contents/Info.plist"),
               "<?xml version=\"1.0\"?><plist><dict><key>CFBundleIdentifier</key><string>com.example.other</string>"
                   + juce::String::repeatedString ("<array>", 40000) + juce::String::repeatedString ("</array>", 40000)
                   + "</dict></plist>");
    const auto damaged = home.getChildFile ("Library/Audio/Plug-Ins/VST3/Other.vst3/Contents/Info.plist");
    ASSERT_TRUE (damaged.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (damaged.replaceWithData ("<a><?x \xee?></a>", 14));

    ASSERT_TRUE (start());
    ASSERT_TRUE (waitFor ([this] { return showsHome(); }));
    // Both readers ran within a second or two of the start on every machine seen.
    juce::Thread::sleep (3000);
    EXPECT_TRUE (app->isRunning());
    endWith (SIGTERM);
}

TEST_F (ApplicationShell, ShutDownThatHangsEndsAtTheBoundWithTheStateSaved)
{
    // A shut-down that never ends by itself, and a bound of 2 s in place of 45 s.
    ASSERT_TRUE (start ({}, { { "TONEBAY_TEST_HANG_AT_QUIT", "1" }, { "TONEBAY_TEST_QUIT_BOUND_MS", "2000" } }));
    ASSERT_TRUE (waitFor ([this] { return showsHome(); }));

    const auto asked = juce::Time::getMillisecondCounter();
    app->signal (SIGTERM);
    ASSERT_TRUE (waitFor ([this] { return ! app->isRunning(); }));
    EXPECT_GE (juce::Time::getMillisecondCounter() - asked, 2000u);
    EXPECT_EQ (app->exitCode(), 0);
    EXPECT_EQ (stateFile().loadFileAsString(), "60 20 1160 760");
}

TEST_F (ApplicationShell, ALaunchAfterAQuitSignalOpensItsOwnWindowWhileTheInstanceIsBusy)
{
    // With the server held, the instance's message thread waits at its next question to it and
    // cannot act on the signal yet, while the instance's listener still answers: once the home
    // shows, within a second (its timer asks each second); and as soon as the window shows, in
    // the rest of its start.
    const struct
    {
        bool homeShown;
        int signal;
    } cases[] = { { true, SIGTERM }, { false, SIGINT } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.homeShown ? "home shown" : "window just shown");
        ASSERT_TRUE (start());
        if (c.homeShown)
        {
            ASSERT_TRUE (waitFor ([this] { return showsHome(); }));
        }
        ASSERT_TRUE (probe->holdServer());
        if (c.homeShown)
            juce::Thread::sleep (2000);
        app->signal (c.signal);
        juce::Thread::sleep (100);
        next = std::make_unique<qmPlatform::LaunchedProcess>();
        ASSERT_TRUE (next->start ({ executable.getFullPathName() }, { { "DISPLAY", display.name().toStdString() } }));

        // Not handed to an instance that is going: the launch waits for it to end.
        juce::Thread::sleep (1000);
        EXPECT_TRUE (next->isRunning());
        probe->releaseServer();
        ASSERT_TRUE (waitFor ([this] { return ! app->isRunning(); }));
        EXPECT_EQ (app->exitCode(), 0);
        EXPECT_EQ (next->waitWhileRunning ([this] { return showsAWindow (*next); }, {}, 60000, 50),
                   qmPlatform::LaunchedProcess::WaitEnd::met);

        next->signal (SIGTERM);
        ASSERT_TRUE (waitFor ([this] { return ! next->isRunning(); }));
        ASSERT_TRUE (waitFor ([this] { return window() == 0; }));
    }
}

// Keys reach a component as soon as the home shows: Tab from the shown page's tab (the Products
// tab, or the one `shownTab` places below it) to the next, Return opens that one. (From the window
// itself, where the toolkit leaves the focus, Tab moves nothing.)
void expectTabMovesTheFocusAtOnce (const PrivateDisplay& display, const std::function<juce::uint32 (int, int)>& pixel,
                                   int shownTab = 0)
{
    // Left of the tabs' texts: the shown page's tab is lit, the one below it is not.
    const juce::Point<int> shown (24, 143 + 49 * shownTab + 19), next (24, 143 + 49 * (shownTab + 1) + 19);
    const auto lit = pixel (shown.x, shown.y);
    ASSERT_NE (pixel (next.x, next.y), lit);
    ASSERT_TRUE (pressKeys (display, { "Tab", "Return" }));
    EXPECT_TRUE (waitFor ([&] { return pixel (next.x, next.y) == lit; }));
}

TEST_F (ApplicationShell, KeysReachAComponentOnceTheHomeShows)
{
    // From its app folder, as an installed Tonebay runs.
    executable = tonebayExecutable().getSiblingFile ("quillmarkMusic Tonebay.app/Contents/MacOS/quillmarkMusic Tonebay");
    ASSERT_TRUE (start());
    ASSERT_TRUE (waitFor ([this] { return showsHome(); }));
    expectTabMovesTheFocusAtOnce (display, [this] (int x, int y) { return pixel (x, y); });
    endWith (SIGTERM);
}

TEST (QuitBound, ReleaseBuildsWaitAtMost45Seconds)
{
    // The test above sets its own bound; this is the one users get.
    ::unsetenv ("TONEBAY_TEST_QUIT_BOUND_MS");
    EXPECT_EQ (qmSettings::quitBoundMs (TonebayApp::quitBoundMs), 45000);
}

TEST_F (ApplicationShell, PreviewKeepsTheSplash)
{
    ASSERT_TRUE (start ({ "--preview-splash" }));
    ASSERT_TRUE (waitFor ([this] { return pixel (60, 76) == badge; }));

    // Two ticks of the timer it does not start.
    juce::Thread::sleep (2500);
    EXPECT_EQ (pixel (60, 76), badge);
    EXPECT_FALSE (showsHome());
    EXPECT_FALSE (probe->hasProperty (window(), "_GTK_THEME_VARIANT"));
    EXPECT_EQ (probe->bounds (window()), juce::Rectangle<int> (60, 20, 1160, 760));

    endWith (SIGINT);
    EXPECT_EQ (stateFile().loadFileAsString(), "60 20 1160 760");
}

TEST_F (ApplicationShell, LooksRightAtTheStandardAndTheSmallestSize)
{
    // Pictures to look at: kept when TONEBAY_KEEP_SCREENSHOTS names a folder.
    const char* keep = std::getenv ("TONEBAY_KEEP_SCREENSHOTS");
    const auto folder = keep != nullptr && *keep != 0 ? juce::File (keep) : home.getSiblingFile ("pictures");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    for (const auto& [state, name] : { std::pair { "60 20 1160 760", "home-1160x760.png" }, { "0 0 800 540", "home-800x540.png" } })
    {
        SCOPED_TRACE (name);
        writeFile (stateFile(), state);
        ASSERT_TRUE (start());
        ASSERT_TRUE (waitFor ([this] { return showsHome(); }));
        // The last tab and the Shop button stand inside the window.
        const juce::uint32 buttonColour = 0xff26313f;
        EXPECT_EQ (pixel (18, 143 + 49 * 5 + 5), buttonColour);
        EXPECT_EQ (pixel (probe->bounds (window()).getWidth() - 97, 27), buttonColour);
        EXPECT_TRUE (screenshot (display, folder.getChildFile (name)).isValid());
        endWith (SIGINT);
    }
}

TEST_F (ApplicationShell, WebViewShowsItsPageAgainWhereADialogWas)
{
    // The web views as users get them: the engine free to choose accelerated drawing.
    ::unsetenv ("WEBKIT_DISABLE_COMPOSITING_MODE");
    DevServices services;
    ASSERT_TRUE (services.start());
    // From its app folder, as an installed Tonebay runs.
    executable = tonebayExecutable().getSiblingFile ("quillmarkMusic Tonebay.app/Contents/MacOS/quillmarkMusic Tonebay");
    ASSERT_TRUE (start ({}, services.environment()));
    ASSERT_TRUE (waitFor ([this] { return showsHome(); }));

    // The home window at its standard size: the Books & courses tab, the page's "Open email
    // sign-in link" button and its web view, in the window's coordinates.
    const auto origin = probe->bounds (window()).getPosition();
    const juce::Point<int> booksTab (104, 143 + 49 * 2 + 19), emailLink (622, 234);
    const auto portal = juce::Rectangle<int> (233, 265, 903, 423) + origin;
    // Takes pictures of the screen until one meets `condition`, for at most 90 s (a web view's
    // helper alone may take 30 s to start on a loaded machine), and gives the last.
    const auto pictureWhere = [this] (auto condition)
    {
        juce::Image picture;
        for (const auto deadline = juce::Time::getMillisecondCounter() + 90000;
             juce::Time::getMillisecondCounter() < deadline; juce::Thread::sleep (250))
            if (condition (picture = screenshot (display, home.getSiblingFile ("redraw.png"))))
                break;
        return picture;
    };

    // The page drawn in full: its light text shows, and two pictures in a row agree. (The page is
    // shown once the Products tab, lit now, is no longer.)
    const auto lit = pixel (24, 143 + 19);
    ASSERT_TRUE (click (display, origin + booksTab));
    ASSERT_TRUE (waitFor ([&] { return pixel (24, 143 + 19) != lit; }));
    juce::Image previous;
    const auto before = pictureWhere ([&] (const juce::Image& picture)
    {
        return darkShare (picture, portal, 0.5f) < 1.0 && sameShare (std::exchange (previous, picture), picture, portal) == 1.0;
    });
    ASSERT_LT (darkShare (before, portal, 0.5f), 1.0);

    ASSERT_TRUE (click (display, origin + emailLink));
    const auto dialog = waitFor ([this] { return probe->findWindow ("Sign in to learning"); });
    ASSERT_NE (dialog, 0ul);
    const auto area = probe->bounds (dialog), covered = area.getIntersection (portal);
    ASSERT_FALSE (covered.isEmpty());
    // Cancel, the second of the two buttons centred in the row at the dialog's bottom.
    ASSERT_TRUE (click (display, { area.getCentreX() + 53, area.getBottom() - 31 }));
    ASSERT_TRUE (waitFor ([this] { return probe->findWindow ("Sign in to learning") == 0; }));

    // The page again where the dialog was, within moments; a view that misses the uncovering
    // shows its blank ground there until the page changes.
    const auto after = pictureWhere ([&] (const juce::Image& picture) { return sameShare (before, picture, covered) >= 0.99; });
    EXPECT_GE (sameShare (before, after, covered), 0.99);
    endWith (SIGTERM);
}

namespace
{
// The application as above, under a window manager (openbox), which frames, places and focuses
// its windows as a user's desktop does.
class ApplicationUnderWindowManager : public ApplicationShell
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        // From its app folder, as an installed Tonebay runs.
        executable = tonebayExecutable().getSiblingFile ("quillmarkMusic Tonebay.app/Contents/MacOS/quillmarkMusic Tonebay");
        ASSERT_TRUE (display.start());
        ASSERT_TRUE (display.startWindowManager());
        probe = std::make_unique<ScreenProbe> (display);
        ASSERT_TRUE (probe->startTray());
    }

    // Starts the application and waits until its window shows the home.
    void startHome()
    {
        ASSERT_TRUE (start());
        ASSERT_TRUE (waitFor ([this] { return showsHome(); }));
    }

    // Closes the window as its close button does and waits until it is gone from the screen.
    void closeWindow()
    {
        ASSERT_TRUE (probe->requestClose (window()));
        ASSERT_TRUE (waitFor ([this] { return window() == 0; }));
    }

};
} // namespace

TEST_F (ApplicationUnderWindowManager, TrayMenuOpensWithTheWindowClosedAndItsEntriesAct)
{
    startHome();
    closeWindow();
    const auto item = trayItem();
    ASSERT_NE (item, 0ul);
    // A tick of the in-front rule (each second) with no window of the application focused: the
    // item's and the menu's focus then must not count as the application coming forward.
    juce::Thread::sleep (1500);
    ASSERT_TRUE (click (display, probe->bounds (item).getCentre()));

    // The menu has the keyboard focus now; that brings neither the window back nor the menu down.
    ASSERT_TRUE (waitFor ([this] { return probe->findWindow ("menu"); }));
    juce::Thread::sleep (2000);
    const auto menu = probe->findWindow ("menu");
    ASSERT_NE (menu, 0ul);
    EXPECT_EQ (window(), 0ul);

    // Its last entry quits as the application does, saving the window's place.
    // The menu follows the pointer on a timer of its own: the entry is chosen once it is lit.
    const auto area = probe->bounds (menu);
    const juce::Point<int> quit (area.getCentreX(), area.getBottom() - 14), beside (area.getX() + 3, quit.y);
    const auto unlit = probe->pixel (beside.x, beside.y);
    ASSERT_TRUE (movePointer (display, quit));
    ASSERT_TRUE (waitFor ([&] { return probe->pixel (beside.x, beside.y) != unlit; }));
    ASSERT_TRUE (click (display, quit));
    ASSERT_TRUE (waitFor ([this] { return ! app->isRunning(); }));
    EXPECT_TRUE (stateFile().existsAsFile());
    EXPECT_EQ (window(), 0ul);
}

TEST_F (ApplicationUnderWindowManager, KeysReachAComponentOnceTheHomeShows)
{
    startHome();
    expectTabMovesTheFocusAtOnce (display, [this] (int x, int y) { return pixel (x, y); });
    endWith (SIGTERM);
}

TEST_F (ApplicationUnderWindowManager, HidingShowingAndRestartingKeepThePlace)
{
    writeFile (stateFile(), "221 140 900 600");
    startHome();
    const juce::Rectangle<int> place (221, 140, 900, 600);
    ASSERT_TRUE (waitFor ([&] { return probe->bounds (window()) == place; }));

    for (int round = 1; round <= 10; ++round)
    {
        SCOPED_TRACE (round);
        closeWindow();
        // A second launch shows the running instance's window.
        ASSERT_TRUE (runTonebay ({}).succeeded());
        ASSERT_TRUE (waitFor ([this] { return window() != 0; }));
        waitFor ([&] { return probe->bounds (window()) == place; });
        ASSERT_EQ (probe->bounds (window()).toString(), place.toString());
    }

    endWith (SIGTERM);
    EXPECT_EQ (stateFile().loadFileAsString(), "221 140 900 600");
    startHome();
    waitFor ([&] { return probe->bounds (window()) == place; });
    EXPECT_EQ (probe->bounds (window()).toString(), place.toString());
}

TEST_F (ApplicationUnderWindowManager, ClosedWindowStaysClosedWhileAnotherWindowOfTheAppIsInFront)
{
    // The Books & courses page's e-mail sign-in dialog, a window of the application's own, which
    // the window manager brings to the front.
    startHome();
    const auto origin = probe->bounds (window()).getPosition();
    // The Books & courses page is shown once the Products tab, lit now, is no longer.
    const auto lit = pixel (24, 143 + 19);
    ASSERT_TRUE (click (display, origin + juce::Point<int> (104, 143 + 49 * 2 + 19)));
    ASSERT_TRUE (waitFor ([&] { return pixel (24, 143 + 19) != lit; }));
    ASSERT_TRUE (click (display, origin + juce::Point<int> (622, 234)));
    const auto dialog = waitFor ([this] { return probe->findWindow ("Sign in to learning"); });
    ASSERT_NE (dialog, 0ul);
    ASSERT_TRUE (click (display, probe->bounds (dialog).getCentre()));
    ASSERT_TRUE (waitFor ([&] { return probe->hasFocus (dialog); }));
    juce::Thread::sleep (1500);   // a tick of the rule with the dialog in front

    // The application stays in front, with the dialog; that does not bring the window back.
    closeWindow();
    juce::Thread::sleep (2500);
    EXPECT_EQ (window(), 0ul);
    EXPECT_NE (probe->findWindow ("Sign in to learning"), 0ul);
}

TEST_F (ApplicationUnderWindowManager, TrayMenuOpensAtTheFirstClickAfterTheWindowIdled)
{
    // The toolkit drops a window's paint image after 3 s without painting, and places the window
    // anew when it paints again: the window manager's answer to that closed a menu just opened.
    startHome();
    const auto item = trayItem();
    ASSERT_NE (item, 0ul);
    const auto productsTab = probe->bounds (window()).getPosition() + juce::Point<int> (104, 143 + 19);
    for (int round = 1; round <= 5; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (click (display, productsTab));
        juce::Thread::sleep (4000);
        EXPECT_TRUE (menuOpensAtOneClick (item)) << "4 s after a click in the window";
    }
    for (int round = 1; round <= 5; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (menuOpensAtOneClick (item));
        juce::Thread::sleep (3000);
        EXPECT_TRUE (menuOpensAtOneClick (item)) << "3 s after the menu was closed";
    }
    // Opening the menu never brought the window forward over the desktop's other windows: it is
    // where it was, and no click of the item showed a closed window again.
    closeWindow();
    EXPECT_TRUE (menuOpensAtOneClick (item));
    EXPECT_EQ (window(), 0ul);
    endWith (SIGTERM);
}

namespace
{
// The application signed in to the stand-in services with the staff account, which has the
// Administration page, and with the notation app installed, which the account owns; on a display
// with a window manager (openbox) when the parameter says so, and without one.
class HomeDialogs : public ApplicationShell, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        // From its app folder, as an installed Tonebay runs.
        executable = tonebayExecutable().getSiblingFile ("quillmarkMusic Tonebay.app/Contents/MacOS/quillmarkMusic Tonebay");
        ASSERT_TRUE (display.start());
        if (GetParam())
        {
            ASSERT_TRUE (display.startWindowManager());
        }
        probe = std::make_unique<ScreenProbe> (display);
        ASSERT_TRUE (probe->startTray());
        ASSERT_TRUE (keyring.start (home));
        ASSERT_TRUE (services.start());
        ASSERT_TRUE (qmPellar::saveTonebayToken (DevServices::staffToken));
        const auto notation = home.getChildFile ("Applications/quillmarkMusic/qmScore.app");
        writeFile (notation.getChildFile ("Contents/Info.plist"), infoPlistText ("music.quillmark.qmcompose", "qmScore"));
        writeFile (notation.getChildFile ("Contents/MacOS/qmScore"), "binary");
    }

    // Keys reach a component: Tab moves the focus, and the outline that marks it, at once. (From
    // the window itself or from no component, Tab moves nothing and the window stays as it was.)
    void expectTabMovesTheFocus()
    {
        const auto area = probe->bounds (window());
        const auto file = home.getSiblingFile ("focus.png");
        // The window at rest first: two pictures 300 ms apart agree.
        juce::Image before;
        bool steady = false;
        for (int attempt = 0; attempt < 20 && ! steady; ++attempt)
        {
            before = screenshot (display, file);
            juce::Thread::sleep (300);
            steady = sameShare (before, screenshot (display, file), area) == 1.0;
        }
        ASSERT_TRUE (steady);
        ASSERT_TRUE (pressKeys (display, { "Tab" }));
        EXPECT_TRUE (waitFor ([&] { return sameShare (before, screenshot (display, file), area) < 1.0; }));
    }

    PrivateKeyring keyring;
    DevServices services;
};
} // namespace

// The uninstall box closed with Escape, then "Invite beta user" pressed with Return, which
// disables the button (and so takes the focus from it) until the answer comes: the window gives
// a component the focus again, with no click.
TEST_P (HomeDialogs, KeysReachAComponentOnceADialogClosesOrTheFocusedButtonIsDisabled)
{
    ASSERT_TRUE (start ({}, services.environment()));
    ASSERT_TRUE (waitFor ([this] { return showsHome(); }));
    const auto origin = [this] { return probe->bounds (window()).getPosition(); };

    {
        SCOPED_TRACE ("the uninstall box, closed with Escape");
        // The Products tab, the first.
        ASSERT_TRUE (click (display, origin() + juce::Point<int> (104, 143 + 19)));
        // The notation app's row (the third) and "Uninstall this app...", which is enabled once the
        // account's products and the installed apps are known.
        const juce::Point<int> row (471, 485), uninstall (973, 669);
        // Clicked again each half second, within 60 s.
        unsigned long box = 0;
        for (const auto deadline = juce::Time::getMillisecondCounter() + 60000;
             box == 0 && juce::Time::getMillisecondCounter() < deadline;)
        {
            ASSERT_TRUE (click (display, origin() + row) && click (display, origin() + uninstall));
            for (int i = 0; i < 50 && (box = probe->findWindow ("Uninstall qmScore?")) == 0; ++i)
                juce::Thread::sleep (10);
        }
        ASSERT_NE (box, 0ul);
        ASSERT_TRUE (waitFor ([&] { return probe->hasFocus (box); }));
        ASSERT_TRUE (pressKeys (display, { "Escape" }));
        ASSERT_TRUE (waitFor ([this] { return probe->findWindow ("Uninstall qmScore?") == 0; }));
        expectTabMovesTheFocus();
    }
    {
        SCOPED_TRACE ("\"Invite beta user\", pressed with Return");
        const juce::String invitePath ("/wp-json/quillmark-delivery/v1/admin-beta-invite");
        // The Administration tab (the sixth) is there once the account's access is known, and
        // moves the last tab down by one.
        const auto tab = [] (int index) { return juce::Point<int> (24, 143 + 49 * index + 19); };
        const auto unlit = pixel (tab (1).x, tab (1).y);
        ASSERT_TRUE (waitFor ([&] { return pixel (tab (6).x, tab (6).y) == unlit; }));
        ASSERT_TRUE (click (display, origin() + juce::Point<int> (104, tab (5).y)));
        // The page asks for the list when access is known and when it is opened, and takes no
        // typing until it has the answer: no request for 1.5 s then.
        const auto lists = [this] { return (int) services.requestsTo ("/wp-json/quillmark-delivery/v1/admin-beta-list").size(); };
        int quiet = 0;
        for (int step = 0, seen = lists(); step < 600 && quiet < 15; ++step)
        {
            juce::Thread::sleep (100);
            const int now = lists();
            quiet = now == seen ? quiet + 1 : 0;
            seen = now;
        }
        ASSERT_EQ (quiet, 15);
        // Into the address, then on past the expiry and the e-mail choice to the button.
        ASSERT_TRUE (click (display, origin() + juce::Point<int> (356, 240)));
        ASSERT_TRUE (typeText (display, "new.tester@quillmark.test"));
        ASSERT_TRUE (pressKeys (display, { "Tab", "Tab", "Tab", "Return" }));
        ASSERT_TRUE (waitFor ([&] { return ! services.requestsTo (invitePath).isEmpty(); }));
        ASSERT_EQ (services.requestsTo (invitePath).size(), 1);
        EXPECT_TRUE (services.requestsTo (invitePath)[0]["body"].toString().contains ("new.tester@quillmark.test"));
        // The button is disabled until the answer comes: the focus goes back where it was last,
        // the button, which cannot take it now, so to the shown page's tab; not to where it was
        // before this page was opened (the Products page's controls and tab).
        expectTabMovesTheFocusAtOnce (display, [this] (int x, int y) { return pixel (x, y); }, 5);
    }
    endWith (SIGTERM);
}

INSTANTIATE_TEST_SUITE_P (WithAndWithoutAWindowManager, HomeDialogs, ::testing::Bool(),
                          [] (const ::testing::TestParamInfo<bool>& param)
                          { return param.param ? "UnderAWindowManager" : "WithoutAWindowManager"; });

namespace
{
// The application docked in a tray whose own window stays unmapped until a window manager starts
// and shows it: a dock app's tray (wmdocker), as on a desktop whose window manager comes up after
// the session's programs.
class ApplicationInLateTray : public ApplicationShell
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        // From its app folder, as an installed Tonebay runs.
        executable = tonebayExecutable().getSiblingFile ("quillmarkMusic Tonebay.app/Contents/MacOS/quillmarkMusic Tonebay");
        ASSERT_TRUE (display.start());
        probe = std::make_unique<ScreenProbe> (display);
        ASSERT_TRUE (tray.start ({ "/usr/bin/wmdocker" }, { { "DISPLAY", display.name().toStdString() } }));
    }

    void TearDown() override
    {
        tray.signal (SIGTERM);
        while (tray.isRunning())
            juce::Thread::sleep (10);
        ApplicationShell::TearDown();
    }

    qmPlatform::LaunchedProcess tray;
};
} // namespace

TEST_F (ApplicationInLateTray, TrayMenuOpensWhenTheTrayIsShownLongAfterTheStart)
{
    ASSERT_TRUE (start());
    // Longer than the item's quick checks of its tray (10 s): the item was left hidden then, and
    // took no click.
    juce::Thread::sleep (11000);
    ASSERT_TRUE (display.startWindowManager());
    const auto item = trayItem();
    ASSERT_NE (item, 0ul);
    // The item looks in a moment whether its tray shows it now; a user takes longer to click.
    juce::Thread::sleep (1000);
    for (int round = 1; round <= 5; ++round)
    {
        SCOPED_TRACE (round);
        EXPECT_TRUE (menuOpensAtOneClick (item));
    }
    endWith (SIGTERM);
}

namespace
{
// The application under a window manager (openbox) on a desktop whose tray is not there yet when
// it starts: a session's panel that comes up after its autostart programs, or restarts.
class ApplicationBeforeItsTray : public ApplicationUnderWindowManager
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        executable = tonebayExecutable().getSiblingFile ("quillmarkMusic Tonebay.app/Contents/MacOS/quillmarkMusic Tonebay");
        ASSERT_TRUE (display.start());
        ASSERT_TRUE (display.startWindowManager());
        probe = std::make_unique<ScreenProbe> (display);
    }
};
} // namespace

TEST_F (ApplicationBeforeItsTray, TrayMenuOpensInATrayThatStartsLateAndInOneThatStartsAgain)
{
    startHome();
    // The scenario: the tray starts well after the application has looked for one.
    juce::Thread::sleep (11000);
    ASSERT_TRUE (probe->startTray());
    auto item = trayItem();
    ASSERT_NE (item, 0ul);
    EXPECT_TRUE (menuOpensAtOneClick (item));

    // The tray ends: the item leaves the screen with it, and comes into the next tray.
    ASSERT_TRUE (probe->stopTray());
    EXPECT_TRUE (waitFor ([&] { return ! probe->viewable (item); }));
    ASSERT_TRUE (probe->startTray());
    item = trayItem();
    ASSERT_NE (item, 0ul);
    EXPECT_TRUE (menuOpensAtOneClick (item));
    endWith (SIGTERM);
}
