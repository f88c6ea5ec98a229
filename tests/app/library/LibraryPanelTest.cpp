/*
 * Drives the library page as a user would and checks its texts, lists and buttons. The page starts
 * scanning when it is constructed, so tests put bundles and apps on disk first, then create the
 * panel and pump messages until the results show. Tests that supply their own entries through
 * showLibrary first let those scans finish, since a late result would replace the entries. The
 * remaining checks cover opening apps, handing the selection over, and ending a scan when the page
 * is destroyed.
 */
#include <library/VantryCatalog.h>
#include <library/VantryLibraryPanel.h>

#include <look/TonebayLook.h>

#include <support/FakeRunningApps.h>
#include <support/Json.h>
#include <support/page/NotificationListener.h>
#include <support/page/PageTest.h>

#include <engine/install/Installer.h>
#include <engine/release/ReleaseManifest.h>
#include <engine/services/DeliveryService.h>
#include <engine/settings/Settings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <unistd.h>

namespace
{
using Entry = VantryLibraryPanel::Entry;

const char* const snazzleIdentity = "au:61756d75:536e7a70:516d726b";

juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }
// The separator between the parts of a summary: a middle dot with two spaces on either side,
// decoded explicitly because its bytes are not ASCII.
juce::String dot() { return utf8 ("  \xc2\xb7  "); }
// The suffix comes from the library code, so these expectations follow its wording;
// LibraryScanTest.cpp spells the same text out.
juce::String builtIn (const juce::String& name) { return name + qmVantry::builtInSuffix(); }
juce::String presetFile (const juce::String& name) { return name + qmVantry::presetFileSuffix(); }

// Builds an entry without touching the disk. Its bundle path depends on the name alone, so two
// entries of one name count as the same bundle until a test changes the path.
Entry entry (const juce::String& name, const juce::String& format, const juce::String& identity, juce::StringArray presets,
             bool verified = true, const juce::String& version = "1.0.0")
{
    Entry e;
    e.name = name;
    e.version = version;
    e.format = format;
    e.auIdentifier = identity;
    e.bundle = juce::File ("/nowhere/" + name);
    e.presets = std::move (presets);
    e.verified = verified;
    return e;
}

// The names of a thread of this process, one per thread.
juce::StringArray threadNames()
{
    // Linux lists a process's threads here, each with its name in "comm". The kernel keeps 15
    // characters of a name, so the 12 of "Library scan" fit whole. The file ends in a newline,
    // hence the trim.
    juce::StringArray names;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        names.add (task.getChildFile ("comm").loadFileAsString().trim());
    return names;
}

// Whether this process has a file open whose path ends with `tail` (the temporary folder's own
// path may pass through a link).
bool holdsOpen (const juce::String& tail)
{
    // Each entry in this folder is a link to the file behind one descriptor, so reading the link's
    // target tells which path is open.
    for (const auto& fd : juce::File ("/proc/self/fd").findChildFiles (juce::File::findFiles, false))
        if (fd.getLinkedTarget().getFullPathName().endsWith (tail))
            return true;
    return false;
}

juce::StringArray withDefault (const juce::StringArray& names)
{
    // The preset box starts with this item, so a list of n presets makes n + 1 items.
    juce::StringArray items ("Default preset");
    items.addArray (names);
    return items;
}

class LibraryPage : public PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        // Set before a test creates its panel, so that the page's components are built and drawn
        // with this look.
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
    }

    void TearDown() override
    {
        // The page goes before the look is withdrawn, because components must not outlive the look
        // they draw with. The look itself is a member and is destroyed after this method.
        panel.reset();
        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        PageTest::TearDown();
    }

    template <typename T = juce::Component>
    T& control (const char* id)
    {
        // The panel must exist before this or one of the shortcuts below is called. They search by
        // component ID on each call, so they keep working after a test replaces the panel.
        auto* found = findById<T> (*panel, id);
        EXPECT_NE (found, nullptr) << id;
        return *found;
    }

    juce::ComboBox& plugins() { return control<juce::ComboBox> ("plugins"); }
    juce::ComboBox& presets() { return control<juce::ComboBox> ("presets"); }
    juce::String summary() { return control<juce::Label> ("summary").getText(); }
    juce::String details() { return control<juce::TextEditor> ("details").getText(); }
    juce::String hint() { return control<juce::Label> ("hint").getText(); }
    juce::TextButton& button (const char* id) { return control<juce::TextButton> (id); }

    static juce::StringArray items (const juce::ComboBox& box)
    {
        juce::StringArray texts;
        // Items are read by index from 0, while the tests select by item ID from 1: "Default
        // preset" is index 0 and ID 1.
        for (int i = 0; i < box.getNumItems(); ++i)
            texts.add (box.getItemText (i));
        return texts;
    }

    // A plug-in of the maker with one preset file, so that the page's second scan pass shows
    // something the first does not: once it shows, the page's own scans are over.
    void settledPage()
    {
        // The bundle has to be on disk before the panel is created, since construction starts the
        // scan. It has no executable, so it is listed without being verified.
        const auto bundle = home.getChildFile ("Library/Audio/Plug-Ins/Components/Marker.component");
        writeFile (bundle.getChildFile ("Contents/Info.plist"),
                   "<?xml version=\"1.0\"?><plist><dict><key>CFBundleIdentifier</key><string>music.quillmark.marker"
                   "</string></dict></plist>");
        // An empty file is enough, because the page shows a preset file by its name without the
        // extension: One.aupreset becomes "One" plus the suffix.
        writeFile (bundle.getChildFile ("Contents/Resources/One.aupreset"), "");
        panel = std::make_unique<VantryLibraryPanel>();
        ASSERT_TRUE (pumpUntil ([this] { return details().contains (presetFile ("One")); }));
    }

    void install (const juce::String& sku)
    {
        auto body = qmTestJson::object ({ { "product", sku } });
        juce::String message;
        // Follows the delivery steps in order: request the release, parse its manifest for this
        // product, install it. Each step reports through the same message, and a failed one ends
        // the helper with that text.
        const auto answer = qmDelivery::request ("release", body, DevServices::staffToken, message);
        qmDelivery::Release release;
        ASSERT_TRUE (qmDelivery::parse (answer["manifest"], sku, release, message)) << message;
        ASSERT_TRUE (qmDelivery::install (release, DevServices::staffToken, message, {}, false, {}, {})) << message;
    }

    // Every control lies inside the page, has an area, and overlaps no other.
    void expectTidyLayout()
    {
        const auto children = panel->getChildren();
        for (int i = 0; i < children.size(); ++i)
        {
            const auto bounds = children[i]->getBounds();
            SCOPED_TRACE (children[i]->getComponentID() + " " + bounds.toString());
            EXPECT_FALSE (bounds.isEmpty());
            EXPECT_TRUE (panel->getLocalBounds().contains (bounds));
            // Starting at i + 1 compares each pair once and never a control with itself.
            // Rectangles that merely share an edge do not intersect, so controls may touch.
            for (int j = i + 1; j < children.size(); ++j)
                EXPECT_FALSE (bounds.intersects (children[j]->getBounds())) << children[j]->getComponentID();
        }
    }

    // Declared before the panel so that it is destroyed after it, even where TearDown did not get
    // to release the page.
    TonebayLook look;
    std::unique_ptr<VantryLibraryPanel> panel;
};
} // namespace

TEST_F (LibraryPage, ShowsPlugInsInstalledFromTheStandInAsVerifiedWithTheirPresets)
{
    // Two products in three formats each give the six entries awaited below. Both must be
    // installed before the panel exists, or its scan could miss them.
    install ("music-the-snazzle-pal");
    install ("music-fennick-lane-quarry-bass");
    // Pro Tools keeps settings in a folder named after the plug-in. An .aupreset found there is
    // listed for the Audio Unit, not for the AAX build.
    writeFile (home.getChildFile ("Documents/Pro Tools/Plug-In Settings/The Snazzle Pal/My Sweep.aupreset"), "");

    panel = std::make_unique<VantryLibraryPanel>();
    show (*panel, 1160, 760);
    EXPECT_EQ (control<juce::Label> ("description").getText(),
               "Browse installed Quillmark plug-ins and verified presets. Send an Audio Unit instrument to an qmScore "
               "part or a selected qmStudio MIDI clip.");

    // The second pass adds the preset file.
    ASSERT_TRUE (pumpUntil ([this] { return plugins().getNumItems() == 6; }));
    // The fourth item is The Snazzle Pal (AU), since the list goes by format and then by name. All
    // six entries can already show after the first pass, so the wait that follows is for the
    // preset file, and the selection has to survive that update.
    plugins().setSelectedId (4, juce::sendNotificationSync);
    ASSERT_TRUE (pumpUntil ([this] { return details().contains (presetFile ("My Sweep")); })) << details();
    EXPECT_EQ (items (plugins()), juce::StringArray ({ "Fennick Lane Quarry Bass (AAX)", "The Snazzle Pal (AAX)",
                                                       "Fennick Lane Quarry Bass (AU)", "The Snazzle Pal (AU)",
                                                       "Fennick Lane Quarry Bass (VST3)", "The Snazzle Pal (VST3)" }));
    EXPECT_TRUE (button ("refresh-library").isEnabled());

    const auto catalog = qmVantry::presetCatalog();
    // Reads the expected names from the catalog the page itself uses, so the test need not repeat
    // them. The member must exist and be an array, because its pointer is followed unchecked.
    const auto names = [&] (const char* plugin, const char* member)
    {
        juce::StringArray list;
        for (const auto& name : *catalog[plugin][member].getArray())
            list.add (name.toString());
        return list;
    };
    const auto wahs = names ("The Snazzle Pal", "au_presets");

    // The Audio Unit: its four wah presets, then the preset file, which cannot be chosen.
    EXPECT_EQ (plugins().getText(), "The Snazzle Pal (AU)");
    // Five is the four wah presets and the one preset file; the count covers what the details
    // list, not what the preset box offers.
    EXPECT_EQ (summary(), "The Snazzle Pal" + dot() + "AU" + dot() + "Version 1.0.0" + dot() + "5 presets");
    juce::StringArray expectedDetails;
    for (const auto& name : wahs)
        expectedDetails.add (builtIn (name));
    expectedDetails.add (presetFile ("My Sweep"));
    EXPECT_EQ (details(), expectedDetails.joinIntoString ("\n") + "\n");
    EXPECT_EQ (items (presets()), withDefault (wahs));
    EXPECT_TRUE (button ("load-score").isEnabled());
    EXPECT_TRUE (button ("load-studio").isEnabled());

    // Choosing one of these presets adds the note about updated apps. It leaves the count at 5 and
    // the load buttons usable.
    presets().setText (wahs[2], juce::sendNotificationSync);
    EXPECT_EQ (summary(), "The Snazzle Pal" + dot() + "AU" + dot() + "Version 1.0.0" + dot() + "5 presets" + dot()
                              + "Requires updated qmScore or qmStudio");

    // The AAX builds show their own lists (the chosen preset stays chosen where it is listed too);
    // an AAX plug-in cannot be handed over.
    plugins().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (presets().getText(), wahs[2]);
    EXPECT_EQ (summary(), "The Snazzle Pal" + dot() + "AAX" + dot() + "Version 1.0.0" + dot() + "42 presets" + dot()
                              + "Requires updated qmScore or qmStudio");
    // The 42 listed presets and "Default preset". My Sweep is not among them, as an .aupreset does
    // not belong to the AAX format.
    EXPECT_EQ (presets().getNumItems(), 43);
    EXPECT_FALSE (button ("load-score").isEnabled());
    plugins().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (items (presets()), withDefault (names ("Fennick Lane Quarry Bass", "presets")));

    // Never verified: VST3.
    plugins().setSelectedId (6, juce::sendNotificationSync);
    // The bundle was installed the same way as the other two formats, yet it shows no presets,
    // because a VST3 is not verified.
    EXPECT_EQ (details(), "No verified presets found for this installed version.");

    plugins().setSelectedId (4, juce::sendNotificationSync);
    pumpFor (200);
    expectTidyLayout();
    screenshot (display, screenshotFile ("library-1160x760.png"));
    // The same controls have to fit again at the smaller size; the wah preset chosen next also
    // changes the summary before the layout is checked.
    show (*panel, 800, 540);
    presets().setText (wahs[0], juce::sendNotificationSync);
    pumpFor (200);
    expectTidyLayout();
    screenshot (display, screenshotFile ("library-800x540.png"));
}

TEST_F (LibraryPage, StatusTextsAndLoadButtonsFollowTheSelection)
{
    // Without this, a pass of the page's own scan could finish halfway through the table and
    // overwrite the entries given to showLibrary.
    settledPage();

    const auto lowland = utf8 ("Deep \xe2\x80\x94 LOWLAND WAH");
    const auto snazzle = entry ("The Snazzle Pal", "AU", snazzleIdentity,
                                { builtIn ("Clean"), builtIn (lowland), presetFile ("Clean file") });
    // Carries the same wah name as The Snazzle Pal under another identity, to show that the note
    // about updated apps depends on the plug-in as well as the preset.
    const auto lantern = entry ("Fennick Lane Lantern Lead", "AU", "au:61756d75:4c6e7472:516d726b", { builtIn (lowland) });
    // With an empty version the summary drops that part altogether, separator included: "The
    // Snazzle Pal", "VST3", "0 presets".
    const auto vst3 = entry ("The Snazzle Pal", "VST3", "", {}, false, "");
    const auto aax = entry ("The Snazzle Pal", "AAX", "", { builtIn ("Clean") });
    const auto effect = entry ("Lumen Verb", "AU", "", { builtIn ("Hall") });
    // Same name and identity in a second place. Two such entries leave it unclear which one an
    // identity means, so loading is disabled, and the warning takes the place of the note about
    // updated apps.
    auto elsewhere = snazzle;
    elsewhere.bundle = juce::File ("/elsewhere/The Snazzle Pal");

    const juce::String snazzleSummary = "The Snazzle Pal" + dot() + "AU" + dot() + "Version 1.0.0" + dot();
    const juce::String all = builtIn ("Clean") + "\n" + builtIn (lowland) + "\n" + presetFile ("Clean file") + "\n";
    const juce::StringArray snazzleItems { "Default preset", "Clean", lowland };

    const struct
    {
        const char* name;
        juce::Array<Entry> entries;
        // The item ID to select, counted from 1 in the order of the entries; 0 selects nothing,
        // for the empty library.
        int plugin;
        // Matched without regard to case or outer spaces: " FILE " keeps "Clean file" and drops
        // both built-in presets, so the count falls from 3 to 1.
        const char* search;
        juce::String preset;
        juce::String summary;
        juce::String details;
        // Preset files are left out here even when a search keeps them, since they cannot be
        // chosen. Loading stays possible in that case, with the default preset.
        juce::StringArray presetItems;
        bool loadable;
    } cases[] = {
        { "nothing installed", {}, 0, "", "Default preset", "", "No installed Quillmark plug-ins were found.",
          { "Default preset" }, false },
        { "an instrument with the default preset", { snazzle }, 1, "", "Default preset", snazzleSummary + "3 presets", all,
          snazzleItems, true },
        { "its wah preset", { snazzle }, 1, "", lowland,
          snazzleSummary + "3 presets" + dot() + "Requires updated qmScore or qmStudio", all, snazzleItems, true },
        { "a wah preset of another plug-in", { lantern }, 1, "", lowland,
          "Fennick Lane Lantern Lead" + dot() + "AU" + dot() + "Version 1.0.0" + dot() + "1 presets",
          builtIn (lowland) + "\n", { "Default preset", lowland }, true },
        { "a search only preset files match", { snazzle }, 1, " FILE ", "Default preset", snazzleSummary + "1 presets",
          presetFile ("Clean file") + "\n", { "Default preset" }, true },
        { "a search nothing matches", { snazzle }, 1, "zzz", "Default preset", snazzleSummary + "0 presets",
          "No matching presets.", { "Default preset" }, true },
        { "an unverified VST3 without a version", { snazzle, vst3 }, 2, "", "Default preset",
          "The Snazzle Pal" + dot() + "VST3" + dot() + "0 presets", "No verified presets found for this installed version.",
          { "Default preset" }, false },
        { "an AAX plug-in", { aax, snazzle }, 1, "", "Clean", "The Snazzle Pal" + dot() + "AAX" + dot() + "Version 1.0.0" + dot() + "1 presets",
          builtIn ("Clean") + "\n", { "Default preset", "Clean" }, false },
        { "an Audio Unit effect", { effect }, 1, "", "Hall", "Lumen Verb" + dot() + "AU" + dot() + "Version 1.0.0" + dot() + "1 presets",
          builtIn ("Hall") + "\n", { "Default preset", "Hall" }, false },
        { "the same instrument twice", { snazzle, lantern, elsewhere }, 3, "", lowland,
          snazzleSummary + "3 presets" + dot() + "Duplicate Audio Unit identity; resolve the duplicate before loading", all,
          snazzleItems, false },
    };

    auto& search = control<juce::TextEditor> ("search");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Cleared without a notification, so that the filter of the previous case does not narrow
        // the new entries. The preset is then chosen while the full list is there, and the search
        // typed last.
        search.setText ({}, false);
        panel->showLibrary (c.entries);
        if (c.plugin != 0)
            plugins().setSelectedId (c.plugin, juce::sendNotificationSync);
        presets().setText (c.preset, juce::sendNotificationSync);
        search.setText (c.search, true);
        pumpFor (20); // the editor reports its change asynchronously

        EXPECT_EQ (summary(), c.summary);
        EXPECT_EQ (details(), c.details);
        EXPECT_EQ (items (presets()), c.presetItems);
        // A search that filters the chosen preset away falls back to the default, so the two
        // search cases expect that item.
        EXPECT_EQ (presets().getText(), c.search[0] == 0 ? c.preset : "Default preset");
        EXPECT_EQ (button ("load-score").isEnabled(), c.loadable);
        EXPECT_EQ (button ("load-studio").isEnabled(), c.loadable);
    }

    // A new result keeps the chosen plug-in and preset where their texts are listed again.
    panel->showLibrary ({ lantern, snazzle });
    plugins().setSelectedId (2, juce::sendNotificationSync);
    presets().setText ("Clean", juce::sendNotificationSync);
    panel->showLibrary ({ vst3, lantern, snazzle });
    // The Snazzle Pal (AU) moved from second to third place, so the selection follows its text and
    // not its position.
    EXPECT_EQ (plugins().getSelectedId(), 3);
    EXPECT_EQ (presets().getText(), "Clean");
    panel->showLibrary ({ lantern, vst3 });
    // Now that text is gone; the VST3 of the same name does not count as a match. The selection
    // falls back to the first plug-in, which has no "Clean", and so to the default preset.
    EXPECT_EQ (plugins().getSelectedId(), 1);
    EXPECT_EQ (presets().getSelectedId(), 1);
}

TEST_F (LibraryPage, OpensTheMakersAppsAndHandsTheSelectionOver)
{
    // Both places hold a qmScore.app, and the one in quillmarkMusic has to win.
    const auto own = home.getChildFile ("Applications/quillmarkMusic/qmScore.app");
    ASSERT_TRUE (own.createDirectory().wasOk());
    ASSERT_TRUE (home.getChildFile ("Applications/qmScore.app").createDirectory().wasOk());
    // A plain file with the right name is not an app, so the lookup gives an empty File and the
    // button to open it stays disabled.
    writeFile (home.getChildFile ("Applications/qmStudio.app"), "not a bundle");
    const auto proTools = qmSettings::systemPath ("/Applications/Pro Tools.app");
    ASSERT_TRUE (proTools.createDirectory().wasOk());
    EXPECT_EQ (VantryLibraryPanel::app ("qmScore"), own);
    EXPECT_EQ (VantryLibraryPanel::app ("qmStudio"), juce::File());
    EXPECT_EQ (VantryLibraryPanel::app ("Pro Tools"), proTools);

    settledPage();
    EXPECT_TRUE (button ("open-score").isEnabled());
    EXPECT_FALSE (button ("open-studio").isEnabled());
    EXPECT_TRUE (button ("open-pro-tools").isEnabled());
    button ("open-score").onClick();
    // Calling onClick directly goes past the disabled state, so this also checks that the handler
    // opens nothing when no app was found: the opener records two apps, not three.
    button ("open-studio").onClick();
    button ("open-pro-tools").onClick();
    EXPECT_EQ (opener.applications, juce::Array<juce::File> ({ own, proTools }));

    const auto wah = utf8 ("Deep \xe2\x80\x94 TIDAL WAH");
    panel->showLibrary ({ entry ("The Snazzle Pal", "AU", snazzleIdentity, { builtIn ("Clean"), builtIn (wah) }) });

    FakeRunningApps running;
    // No running app has been set yet, so the request is refused and the hint tells the user what
    // to open.
    button ("load-score").onClick();
    EXPECT_EQ (hint(), "Open qmScore and a score first.");

    // These paths differ from the copy in Applications found above, so the opener's record shows
    // that the hand-over brings the running copy forward, not the installed one.
    const auto score = home.getChildFile ("Apps/qmScore.app");
    const auto studio = home.getChildFile ("Apps/qmStudio.app");
    running.set ({ { "music.quillmark.qmcompose", score, 10 }, { "com.quillmark.musicdaw", studio, 11 } });
    presets().setText (wah, juce::sendNotificationSync);
    auto received = receiveNotification (home, "music.quillmark.vantry.load.qmscore.v1", [&] { button ("load-score").onClick(); });
    EXPECT_EQ (received, "music.quillmark.vantry.load.qmscore.v1\nrequest\n"
                         "{\"version\": 1, \"identifier\": \"au:61756d75:536e7a70:516d726b\", \"preset\": \"Deep "
                         "\xe2\x80\x94 TIDAL WAH\"}");
    EXPECT_EQ (hint(), "If no prompt appears, open a score in qmScore and try again.");

    // "Default preset" is a label, not a preset name: the request has to leave the preset out
    // instead of sending that text.
    presets().setText ("Default preset", juce::sendNotificationSync);
    received = receiveNotification (home, "music.quillmark.vantry.load.qmstudio.v1", [&] { button ("load-studio").onClick(); });
    EXPECT_EQ (received, "music.quillmark.vantry.load.qmstudio.v1\nrequest\n"
                         "{\"version\": 1, \"identifier\": \"au:61756d75:536e7a70:516d726b\"}");
    EXPECT_EQ (hint(), "If no prompt appears, select one MIDI clip in qmStudio and try again.");
    // Each app was brought to the front once.
    EXPECT_EQ (opener.applications, juce::Array<juce::File> ({ own, proTools, score, studio }));

    // An app that cannot be started says so.
    opener.fails = true;
    // The opener now reports failure; the hint has to name the app that the pressed button stands
    // for.
    for (const auto& [id, name] : { std::pair { "open-score", "qmScore" }, std::pair { "open-pro-tools", "Pro Tools" } })
    {
        button (id).onClick();
        EXPECT_EQ (hint(), juce::String (name) + " could not be opened.");
    }
}

TEST_F (LibraryPage, EndsItsScanWhenDestroyedDuringASlowScan)
{
    // An executable of a catalogued plug-in so large that hashing it takes far longer than the test.
    const auto bundle = home.getChildFile ("Library/Audio/Plug-Ins/Components/The Snazzle Pal.component");
    writeFile (bundle.getChildFile ("Contents/Info.plist"),
               "<?xml version=\"1.0\"?><plist><dict><key>CFBundleIdentifier</key><string>music.quillmark.snazzlepal"
               "</string><key>CFBundleExecutable</key><string>Main</string></dict></plist>");
    const auto executable = bundle.getChildFile ("Contents/MacOS/Main");
    writeFile (executable, "");
    // Sets the length to 2^40 bytes, 1 TiB, without writing them; on file systems with sparse
    // files this takes almost no disk space. The cast comes before the shift because 1 << 40 does
    // not fit in an int.
    ASSERT_EQ (::truncate (executable.getFullPathName().toRawUTF8(), (off_t) 1 << 40), 0);

    panel = std::make_unique<VantryLibraryPanel>();
    show (*panel, 800, 540);
    const juce::String tail ("The Snazzle Pal.component/Contents/MacOS/Main");
    // Waits until the executable is really open, so that the page is destroyed in the middle of
    // hashing and not before it began.
    ASSERT_TRUE (pumpUntil ([&] { return holdsOpen (tail); }));
    EXPECT_FALSE (button ("refresh-library").isEnabled());
    EXPECT_EQ (summary(), utf8 ("Scanning installed plug-ins\xe2\x80\xa6"));

    // The destructor ends the scan: a bound of its own, so that a scan that runs on shows as this
    // test failing at once, not as the test runner's time limit.
    std::promise<void> destroyed;
    auto done = destroyed.get_future();
    // Destruction blocks the test's own thread until the scan ends, so the time has to be measured
    // on another one.
    std::thread watchdog ([&done]
    {
        if (done.wait_for (std::chrono::seconds (30)) == std::future_status::ready)
            return;
        std::fputs ("FAILED: the library page's destruction did not end its scan within 30 s\n", stderr);
        std::fflush (stderr);
        // Ends the process at once, without destructors or exit handlers, since the main thread
        // may still be stuck in the page's destructor. This is also why the message is flushed by
        // hand.
        std::_Exit (1);
    });
    panel.reset();
    destroyed.set_value();
    // A std::thread that is still joinable when destroyed terminates the program. The promise is
    // set first, so this join returns promptly.
    watchdog.join();
    EXPECT_FALSE (threadNames().contains ("Library scan"));
    EXPECT_FALSE (holdsOpen (tail));
    // Delivers messages the scan may have left in the queue, so that one which still used the
    // destroyed page would show within this test.
    pumpFor (100);
}
