#include <shell/MenuBarLauncher.h>
#include <look/TonebayTheme.h>

#include <support/page/PageTest.h>
#include <support/page/ScreenProbe.h>

#include <platform/ui/TrayIcon.h>

namespace
{
class MenuBarLauncherTest : public PageTest
{
protected:
    void makeApp (const juce::File& folder, const juce::String& name)
    {
        ASSERT_TRUE (folder.getChildFile (name + ".app/Contents").createDirectory().wasOk());
    }
};

// The menu's entries as text ("[header]", "---" for a separator), and what choosing each does.
struct Menu
{
    juce::StringArray entries;
    juce::StringArray actions;
};

Menu read (MenuBarLauncher& launcher, RecordingOpener& opener)
{
    Menu menu;
    opener.applications.clear();
    launcher.onOpen = [&menu] (int page) { menu.actions.add ("open " + juce::String (page)); };
    launcher.onInstall = [&menu] (juce::String sku) { menu.actions.add ("install " + sku); };
    launcher.onOpenFailed = [&menu] (juce::String name) { menu.actions.add ("not opened " + name); };
    const auto items = launcher.menuItems();
    for (juce::PopupMenu::MenuItemIterator it (items); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            menu.entries.add ("---");
        else if (item.isSectionHeader)
            menu.entries.add ("[" + item.text + "]");
        else
            menu.entries.add (item.text);
        if (item.action)
            item.action();
    }
    for (const auto& app : opener.applications)
        menu.actions.add ("app " + app.getParentDirectory().getFileName() + "/" + app.getFileName());
    return menu;
}
} // namespace

TEST_F (MenuBarLauncherTest, MenuFollowsTheCountsAndTheAppsPresent)
{
    const struct
    {
        int updates, installs;
        const char* scoreIn;    // where qmScore is installed, "" for nowhere
        const char* studioIn;
        bool starts;            // whether an installed app starts
        juce::StringArray entries, actions;
    } cases[] = {
        // The DAW's product is the one the installer takes its disk image for.
        { 0, 0, "", "", true,
          { "[Quillmark Vantry]", "Plug-ins & presets", "Open Quillmark Vantry", "Updates", "---",
            "Install qmScore...", "Install qmStudio...", "---", "Quit Quillmark Vantry" },
          { "open 6", "open 0", "open 3", "install music-qmcompose", "install music-studio-core" } },
        { 2, 1, "home", "", true,
          { "[Quillmark Vantry]", "Plug-ins & presets", "Open Quillmark Vantry", "Updates (2)", "1 product ready to install",
            "---", "Open qmScore", "Install qmStudio...", "---", "Quit Quillmark Vantry" },
          { "open 6", "open 0", "open 3", "open 3", "install music-studio-core", "app quillmarkMusic/qmScore.app" } },
        { 0, 3, "", "system", true,
          { "[Quillmark Vantry]", "Plug-ins & presets", "Open Quillmark Vantry", "Updates", "3 products ready to install",
            "---", "Install qmScore...", "Open qmStudio", "---", "Quit Quillmark Vantry" },
          { "open 6", "open 0", "open 3", "open 3", "install music-qmcompose", "app Applications/qmStudio.app" } },
        { 0, 0, "home", "system", false,
          { "[Quillmark Vantry]", "Plug-ins & presets", "Open Quillmark Vantry", "Updates", "---",
            "Open qmScore", "Open qmStudio", "---", "Quit Quillmark Vantry" },
          { "open 6", "open 0", "open 3", "not opened qmScore", "not opened qmStudio", "app quillmarkMusic/qmScore.app",
            "app Applications/qmStudio.app" } },
    };

    MenuBarLauncher launcher;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.updates) + " " + juce::String (c.installs) + " " + c.scoreIn + " " + c.studioIn);
        home.getChildFile ("Applications").deleteRecursively();
        systemRoot.getChildFile ("Applications").deleteRecursively();
        auto folder = [&] (const juce::String& where)
        {
            return where == "home" ? home.getChildFile ("Applications/quillmarkMusic") : systemRoot.getChildFile ("Applications");
        };
        if (juce::String (c.scoreIn).isNotEmpty())
            makeApp (folder (c.scoreIn), "qmScore");
        if (juce::String (c.studioIn).isNotEmpty())
            makeApp (folder (c.studioIn), "qmStudio");

        launcher.setAvailability (c.updates, c.installs);
        opener.fails = ! c.starts;
        const auto menu = read (launcher, opener);
        EXPECT_EQ (menu.entries.joinIntoString ("|"), c.entries.joinIntoString ("|"));
        EXPECT_EQ (menu.actions.joinIntoString ("|"), c.actions.joinIntoString ("|"));
    }

    // Without callbacks the entries do nothing.
    launcher.onOpen = nullptr;
    launcher.onInstall = nullptr;
    launcher.onOpenFailed = nullptr;
    const auto items = launcher.menuItems();
    for (juce::PopupMenu::MenuItemIterator it (items); it.next();)
        if (it.getItem().action && it.getItem().text != "Quit Quillmark Vantry")
            it.getItem().action();
}

TEST_F (MenuBarLauncherTest, IconAndLabelShowTheWaitingCount)
{
    for (const int updates : { 0, 2 })
    {
        SCOPED_TRACE (updates);
        const auto image = MenuBarLauncher::iconImage (updates);
        EXPECT_EQ (image.getWidth(), 44);
        EXPECT_EQ (image.getHeight(), 36);
        EXPECT_EQ (image.getPixelAt (40, 4).getAlpha(), updates > 0 ? 255 : 0);   // the dot's centre
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);

        int inked = 0;   // the letters, in black
        for (int y = 0; y < 35; ++y)
            for (int x = 0; x < 36; ++x)
                if (image.getPixelAt (x, y).getAlpha() == 255)
                {
                    ++inked;
                    EXPECT_EQ (image.getPixelAt (x, y).getARGB(), 0xff000000u);
                }
        EXPECT_GT (inked, 100);
    }

    EXPECT_EQ (MenuBarLauncher::label (0), "quillmarkMusic Tonebay");
    EXPECT_EQ (MenuBarLauncher::label (2), "quillmarkMusic Tonebay - 2 updates or installs available");

    MenuBarLauncher launcher;
    launcher.setAvailability (5, 1);
    EXPECT_EQ (launcher.getTooltip(), "quillmarkMusic Tonebay - 5 updates or installs available");
    EXPECT_EQ (qmPlatform::trayIconName (launcher.getNativeHandle()), launcher.getTooltip());
}

TEST_F (MenuBarLauncherTest, InstalledAppPrefersTheHomeFolders)
{
    const auto quillmark = home.getChildFile ("Applications/quillmarkMusic");
    const auto user = home.getChildFile ("Applications");
    const auto system = systemRoot.getChildFile ("Applications");

    EXPECT_EQ (MenuBarLauncher::installedApp ("qmScore"), juce::File());
    makeApp (system, "qmScore");
    EXPECT_EQ (MenuBarLauncher::installedApp ("qmScore"), system.getChildFile ("qmScore.app"));
    makeApp (user, "qmScore");
    EXPECT_EQ (MenuBarLauncher::installedApp ("qmScore"), user.getChildFile ("qmScore.app"));
    makeApp (quillmark, "qmScore");
    EXPECT_EQ (MenuBarLauncher::installedApp ("qmScore"), quillmark.getChildFile ("qmScore.app"));

    // A file of that name is no app; the next place is asked.
    quillmark.getChildFile ("qmScore.app").deleteRecursively();
    writeFile (quillmark.getChildFile ("qmScore.app"), "");
    EXPECT_EQ (MenuBarLauncher::installedApp ("qmScore"), user.getChildFile ("qmScore.app"));
    EXPECT_EQ (MenuBarLauncher::installedApp ("qmStudio"), juce::File());
}

// The item in a real tray, on the test's own display.
class LauncherInTray : public PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        probe = std::make_unique<ScreenProbe> (display);
    }

    std::unique_ptr<ScreenProbe> probe;
};

TEST_F (LauncherInTray, IsReadyOnceDocked)
{
    ASSERT_TRUE (probe->startTray());
    // The item docks and paints while the event loop runs, as in the application.
    MenuBarLauncher launcher;
    pumpUntil ([&] { return qmPlatform::trayIconDocked (launcher.getNativeHandle(), 0); }, 5000);
    EXPECT_TRUE (qmTonebayTheme::launcherReady (launcher.getNativeHandle()));
    // Drawn in a window of the tray layer's own: no toolkit window, whose timer would run at the
    // display's rate for as long as it exists.
    EXPECT_FALSE (launcher.isOnDesktop());
    EXPECT_EQ (juce::ComponentPeer::getNumPeers(), 0);

    // The tray gives the item its full width at the tray's height, and keeps it (a window whose
    // size hints lack their minimum size while the tray takes it in gets a slot 1 pixel wide).
    const auto icon = (unsigned long) reinterpret_cast<uintptr_t> (launcher.getNativeHandle());
    const juce::Rectangle<int> slot (44, 34);
    EXPECT_TRUE (pumpUntil ([&]
    {
        const auto at = probe->bounds (icon);
        return at.getWidth() == slot.getWidth() && at.getHeight() == slot.getHeight()
               && probe->pixel (at.getX(), at.getY()) == juce::Colours::white;
    }, 20000));
    const auto place = probe->bounds (icon);
    EXPECT_EQ (place.getWidth(), slot.getWidth());
    EXPECT_EQ (place.getHeight(), slot.getHeight());
    const auto panel = probe->bounds (probe->findWindow ("panel"));
    EXPECT_TRUE (panel.contains (place));

    // On the screen the item's white, with its letters, fills that whole slot and nothing beside
    // it; a window left transparent would show black there.
    const auto shot = screenshot (display, screenshotFile ("launcher-in-tray.png"));
    ASSERT_TRUE (shot.isValid());
    const auto tray = shot.getPixelAt (panel.getX(), panel.getY());
    EXPECT_NE (tray, juce::Colours::white);
    int trayInSlot = 0, drawnBeside = 0;
    for (int y = panel.getY(); y < panel.getBottom(); ++y)
        for (int x = panel.getX(); x < panel.getRight(); ++x)
        {
            const bool isTray = shot.getPixelAt (x, y) == tray;
            trayInSlot += place.contains (x, y) && isTray ? 1 : 0;
            drawnBeside += ! place.contains (x, y) && ! isTray ? 1 : 0;
        }
    EXPECT_EQ (trayInSlot, 0);
    EXPECT_EQ (drawnBeside, 0);
    EXPECT_EQ (shot.getPixelAt (place.getX(), place.getY()), juce::Colours::white);
    EXPECT_EQ (shot.getPixelAt (place.getRight() - 1, place.getBottom() - 1), juce::Colours::white);
    const auto letters = darkShare (shot, place);
    EXPECT_GT (letters, 0.08);
    EXPECT_LT (letters, 0.3);

    // New counts: the badge dot is drawn at once, under the item's new name, at its full width.
    launcher.setAvailability (2, 1);
    EXPECT_TRUE (pumpUntil ([&]
    {
        return darkShare (screenshot (display, screenshotFile ("launcher-with-dot.png")), place) > letters;
    }, 20000));
    EXPECT_TRUE (qmTonebayTheme::launcherReady (launcher.getNativeHandle()));
    EXPECT_EQ (probe->property (icon, "_NET_WM_NAME"), "quillmarkMusic Tonebay - 2 updates or installs available");
    EXPECT_EQ (probe->bounds (icon).getWidth(), slot.getWidth());

    EXPECT_FALSE (qmTonebayTheme::launcherReady (nullptr));
}

TEST_F (LauncherInTray, IsNotReadyWithoutATray)
{
    MenuBarLauncher launcher;
    EXPECT_FALSE (qmTonebayTheme::launcherReady (launcher.getNativeHandle()));
}
