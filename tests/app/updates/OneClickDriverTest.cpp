/*
 * Plays the part of the update framework and checks three things about the self-update driver: the
 * lines a user would see, the answers it gives the framework, and whether it holds the
 * installation lock. A test first calls useScript to set the factory, then qmCheckTonebayUpdate as
 * the press. The updater made by that factory announces the check and runs the script against the
 * driver, whose answers land in a shared Record while its status and alert lines land in the
 * transcript. An updater keeps the script and record it was made with, so a test that changes
 * scripts stops the updater in between.
 */
#include <updates/TonebaySelfUpdate.h>

#include <support/DevServices.h>
#include <support/Executable.h>
#include <support/page/MessagePump.h>
#include <support/page/TestDesktop.h>
#include <support/PrivateKeyring.h>
#include <support/TempHome.h>

#include <engine/install/Installer.h>
#include <engine/services/AccountService.h>
#include <engine/storage/StorageRules.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>

// The self-update's one-click driver and its lock, with a scripted update framework in place of
// the real one: each press runs a script of the calls the framework makes, and records what the
// driver answers.
namespace
{
using qmUpdater::Choice;
using qmUpdater::UserDriver;

// The escaped bytes are UTF-8 for a single ellipsis character. juce::String takes a plain char
// literal as ASCII, so CharPointer_UTF8 is needed for the comparison with the driver's text to
// hold.
const juce::String checking = juce::CharPointer_UTF8 ("status: Checking the signed update\xe2\x80\xa6");
const juce::String downloading = juce::CharPointer_UTF8 ("status: Downloading and verifying the update\xe2\x80\xa6");
const juce::String preparing = juce::CharPointer_UTF8 ("status: Preparing the update\xe2\x80\xa6");
const juce::String installing = juce::CharPointer_UTF8 ("status: Installing and reopening Tonebay\xe2\x80\xa6");

// Held through a shared_ptr by the test, the factory and the updaters, so the counts can still be
// read after the updater has been destroyed.
struct Record
{
    // Counts attempts, including those that fail.
    int starts = 0;
    // Raised before the script runs, so a script sees 1 during the first check and can behave
    // differently in the second.
    int checks = 0;
    // What canCheckForUpdates reports, inverted. The updater sets it but does not clear it: that
    // is left to the script, through dismiss or directly, and a script that does neither leaves
    // the check running.
    bool running = false;
    juce::StringArray replies;
};

using Script = std::function<void (UserDriver&, Record&)>;

// Does no work of its own beyond counting: what happens after the check is announced is up to the
// script. The driver is kept by reference and so has to outlive the updater.
class ScriptedUpdater final : public qmUpdater::Updater
{
public:
    ScriptedUpdater (UserDriver& d, std::shared_ptr<Record> r, juce::String failure, Script s)
        : driver (d), record (std::move (r)), startError (std::move (failure)), script (std::move (s))
    {
    }

    bool start (juce::String& error) override
    {
        ++record->starts;
        error = startError;
        return startError.isEmpty();
    }

    bool canCheckForUpdates() const override { return ! record->running; }

    void checkForUpdates() override
    {
        // The count and the flag are set before the script because a script may end the session
        // within this same call. Setting running afterwards would overwrite the false from dismiss
        // and leave the check looking busy for good.
        ++record->checks;
        record->running = true;
        driver.showUserInitiatedUpdateCheck();
        // An empty std::function throws when called. Without a script the check simply stays open,
        // which several tests use to keep a session under way.
        if (script)
            script (driver, *record);
    }

private:
    UserDriver& driver;
    std::shared_ptr<Record> record;
    const juce::String startError;
    const Script script;
};

juce::String nameOf (Choice choice) { return choice == Choice::install ? "install" : "dismiss"; }

// The framework's end of a session without a relaunch.
void dismiss (UserDriver& d, Record& r)
{
    r.running = false;
    d.dismissUpdateInstallation();
}

// Offers the item and follows the driver's answer. An accepted one such as { "1.0.12", false,
// false } records install, install, acknowledged; a declined one records dismiss and ends there.
// The item is copied into the script, since the caller's temporary is gone by the time it runs,
// whereas driver and record are references that must still be alive when a late answer arrives.
Script offered (qmUpdater::Item item)
{
    return [item] (UserDriver& d, Record& r)
    {
        d.showUpdateFound (item, [&d, &r] (Choice found)
        {
            r.replies.add (nameOf (found));
            if (found == Choice::dismiss)
                return dismiss (d, r);
            d.showDownloadInitiated();
            d.showDownloadDidStartExtractingUpdate();
            d.showReadyToInstallAndRelaunch ([&d, &r] (Choice ready)
            {
                // The second answer is recorded but not acted on, so a wrong choice here shows up
                // in the replies and not as a different sequence.
                r.replies.add (nameOf (ready));
                d.showInstallingUpdate (false);
                // No dismiss follows: running stays true and the session stays open, which is why
                // the installed row expects the lock to be held afterwards.
                d.showUpdateInstalledAndRelaunched ([&r] { r.replies.add ("acknowledged"); });
            });
        });
    };
}

// Ends a check with a message. The session is dismissed from inside the acknowledgement, so it
// remains open for as long as the driver holds that back, for example while an alert waits to be
// closed.
Script failed (bool notFound, juce::String error)
{
    return [notFound, error] (UserDriver& d, Record& r)
    {
        auto acknowledged = [&d, &r] { r.replies.add ("acknowledged"); dismiss (d, r); };
        if (notFound)
            d.showUpdateNotFound (error, acknowledged);
        else
            d.showUpdaterError (error, acknowledged);
    };
}

// Null when nothing is modal, and also when the front modal component is some other kind of
// window.
juce::AlertWindow* openAlert()
{
    return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
}

// Searches by window title and finds a hidden panel too, so null means that no panel exists, not
// that it is out of sight. Use panelShowing to ask about visibility.
juce::DocumentWindow* statusPanel()
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* window = juce::TopLevelWindow::getTopLevelWindow (i); window->getName() == "Updating Tonebay")
            return dynamic_cast<juce::DocumentWindow*> (window);
    return nullptr;
}

bool panelShowing()
{
    return statusPanel() != nullptr && statusPanel()->isVisible();
}

class OneClickDriver : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        qmObserveTonebayUpdate ([this] (const juce::String& line) { transcript.add (line); });
    }

    void TearDown() override
    {
        // Closing one alert may bring up another, hence the loop. The wait compares the pointer
        // without following it, so the alert may already have been deleted.
        while (auto* alert = openAlert())
        {
            alert->exitModalState (0);
            pumpUntil ([alert] { return openAlert() != alert; }, 2000);
        }
        // The updater goes first, while the observer is still in place. The factory, observer and
        // window setting outlive the fixture, so they are reset here: the observer captures this
        // and would otherwise write to a destroyed transcript, and tests that do not ask for
        // windows count on the setting being false.
        qmStopTonebayUpdater();
        qmSetTonebayUpdaterFactory ({});
        qmObserveTonebayUpdate ({});
        qmShowTonebayUpdateWindows (false);
        TempHome::TearDown();
    }

    // Every update framework made from now on plays the script; one record for all of them.
    std::shared_ptr<Record> useScript (Script script, const juce::String& startError = {})
    {
        auto record = std::make_shared<Record>();
        // The lambda holds copies of the script and the record pointer, so it stays valid after
        // this function returns. An updater that already exists is not affected and goes on
        // filling its earlier record.
        qmSetTonebayUpdaterFactory ([record, script, startError] (UserDriver& d)
        {
            return std::make_unique<ScriptedUpdater> (d, record, startError, script);
        });
        return record;
    }

    TestDesktop desktop;
    juce::StringArray transcript;
};
} // namespace

TEST_F (OneClickDriver, AnswersTheFrameworkAsTheSequenceTableSays)
{
    const juce::String upToDate = "You're up to date. Tonebay 1.0.11 is the newest version available.";
    const struct
    {
        const char* name;
        Script script;
        juce::StringArray transcript;
        juce::StringArray replies;
        bool alert;       // an alert must be closed before the driver answers
        bool lockHeld;    // afterwards: until the application ends
    } rows[] = {
        { "found and installed", offered ({ "1.0.12", false, false }),
          { checking, downloading, downloading, preparing, installing, installing },
          { "install", "install", "acknowledged" }, false, true },
        { "information-only", offered ({ "1.0.12", true, false }),
          { checking, "alert: This update requires separate review." }, { "dismiss" }, true, false },
        { "major upgrade", offered ({ "2.0.0", false, true }),
          { checking, "alert: This update requires separate review." }, { "dismiss" }, true, false },
        { "not found", failed (true, upToDate), { checking, "alert: " + upToDate }, { "acknowledged" }, true, false },
        { "error", failed (false, "The update information could not be verified."),
          { checking, "alert: The update information could not be verified." }, { "acknowledged" }, true, false },
        { "missing text", failed (false, {}),
          { checking, "alert: The update could not be completed." }, { "acknowledged" }, true, false },
    };

    qmShowTonebayUpdateWindows (true);
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        transcript.clear();
        const auto record = useScript (row.script);

        qmCheckTonebayUpdate();
        if (row.alert)
        {
            ASSERT_TRUE (pumpUntil ([] { return openAlert() != nullptr; }));
            EXPECT_EQ (openAlert()->getName(), "Tonebay update");
            EXPECT_FALSE (panelShowing());
            // Gives an answer sent too early the time to arrive before the replies are checked.
            pumpFor (50);
            EXPECT_EQ (record->replies, juce::StringArray()) << "answered before the alert was closed";
            openAlert()->exitModalState (0);
        }
        // Waits for at least the expected number, so a surplus answer ends the wait too and is
        // then caught by the exact comparison. Repeated lines count as well: the installed row has
        // the downloading and installing texts twice each.
        EXPECT_TRUE (pumpUntil ([&] { return record->replies.size() >= row.replies.size(); }));
        EXPECT_EQ (transcript, row.transcript);
        EXPECT_EQ (record->replies, row.replies);
        EXPECT_EQ (record->checks, 1);
        EXPECT_EQ (qmTonebayUpdateHoldsLock(), row.lockHeld);
        EXPECT_EQ (panelShowing(), ! row.alert);

        if (! row.alert)
        {
            // The status panel: a small titled window on top of the others, without controls.
            auto* panel = statusPanel();
            auto* label = dynamic_cast<juce::Label*> (panel->getContentComponent()->getChildComponent (0));
            ASSERT_NE (label, nullptr);
            EXPECT_EQ (panel->getContentComponent()->getBounds().getWidth(), 440);
            EXPECT_EQ (panel->getContentComponent()->getBounds().getHeight(), 100);
            // Centred in the 440 by 100 content: 20 + 400 + 20 across and 35 + 30 + 35 down.
            EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (20, 35, 400, 30));
            EXPECT_EQ (label->getJustificationType(), juce::Justification::centred);
            EXPECT_EQ ("status: " + label->getText(), installing);
            EXPECT_TRUE (panel->isAlwaysOnTop());
            EXPECT_EQ (panel->getCloseButton(), nullptr);
            EXPECT_EQ (panel->getMinimiseButton(), nullptr);
            EXPECT_FALSE (panel->isResizable());
        }

        qmStopTonebayUpdater();
        EXPECT_FALSE (qmTonebayUpdateHoldsLock());
        EXPECT_EQ (statusPanel(), nullptr);
    }
}

TEST_F (OneClickDriver, AnAlertHidesThePanelAndTheNextCheckShowsTheSameOneAgain)
{
    qmShowTonebayUpdateWindows (true);
    const auto record = useScript ([] (UserDriver& d, Record& r)
    {
        if (r.checks == 1)  // the second check goes on for as long as the test looks
            failed (false, "The update information could not be loaded.") (d, r);
    });

    qmCheckTonebayUpdate();
    ASSERT_TRUE (pumpUntil ([] { return openAlert() != nullptr; }));
    auto* const panel = statusPanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_FALSE (panel->isVisible());
    openAlert()->exitModalState (0);
    // The session ends after the alert is closed, not with it. A press before that would be
    // refused as a check already in progress.
    ASSERT_TRUE (pumpUntil ([&] { return ! record->running; }));

    qmCheckTonebayUpdate();
    // The same pointer shows that the alert hid the panel without deleting it. Nothing is pumped
    // in between, so the panel has to be back before the press returns.
    EXPECT_EQ (statusPanel(), panel);
    EXPECT_TRUE (panel->isVisible());
    EXPECT_EQ (record->checks, 2);
}

TEST_F (OneClickDriver, ASecondPressWhileTheCheckRunsStartsNothing)
{
    const auto record = useScript ({});  // the check goes on for as long as the test looks

    qmCheckTonebayUpdate();
    qmCheckTonebayUpdate();
    // Windows are off here, yet the alert line still reaches the observer. The single checking
    // line shows that the refused press did not get as far as the framework.
    EXPECT_EQ (transcript, juce::StringArray (checking, "alert: An update check is already in progress."));
    EXPECT_EQ (record->checks, 1);
    EXPECT_TRUE (qmTonebayUpdateHoldsLock());
}

TEST_F (OneClickDriver, APressWhileTheFrameworkChecksOfItsOwnStartsNothing)
{
    const auto record = useScript ({});
    record->running = true;   // a check the framework started by itself, before any press

    qmCheckTonebayUpdate();
    EXPECT_EQ (transcript, juce::StringArray ("alert: An update check is already in progress."));
    EXPECT_EQ (record->checks, 0);
    // Unlike a press during the driver's own session, this one had no session to keep a lock for,
    // so none may remain after the refusal.
    EXPECT_FALSE (qmTonebayUpdateHoldsLock());
}

TEST_F (OneClickDriver, APressWhileTheLastSessionIsStillOpenStartsNothing)
{
    // The framework is done with the check, but its session has not ended.
    const auto record = useScript ([] (UserDriver&, Record& r) { r.running = false; });

    // The framework would accept a new check now, as canCheckForUpdates is true again. The second
    // press is refused all the same because dismissUpdateInstallation has not been called, so the
    // driver has to track the open session itself.
    qmCheckTonebayUpdate();
    qmCheckTonebayUpdate();
    EXPECT_EQ (transcript, juce::StringArray (checking, "alert: An update check is already in progress."));
    EXPECT_EQ (record->checks, 1);
    EXPECT_TRUE (qmTonebayUpdateHoldsLock());
}

TEST_F (OneClickDriver, WithoutWindowsNothingAppearsAndNothingWaits)
{
    const struct { const char* name; Script script; juce::String startError; juce::StringArray replies; } rows[] = {
        { "declined update", offered ({ "1.0.12", true, false }), {}, { "dismiss" } },
        { "error", failed (false, "The update information could not be loaded."), {}, { "acknowledged" } },
        { "failed start", {}, "The update framework could not start.", {} },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto record = useScript (row.script, row.startError);

        // Answered before the press returns: no message loop runs in a command-line mode.
        qmCheckTonebayUpdate();
        EXPECT_EQ (record->replies, row.replies);
        EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
        EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
        EXPECT_FALSE (qmTonebayUpdateHoldsLock());
        // Lets the next row's factory make a fresh updater; the lock was already free before this.
        qmStopTonebayUpdater();
    }
}

TEST_F (OneClickDriver, AFailedStartSaysWhyAndOnlyAPressAlertsAndTriesAgain)
{
    qmShowTonebayUpdateWindows (true);
    const auto record = useScript ({}, "The update framework could not start.");

    // Started without a press (the Software tab is made): the sentence comes back, nothing shows.
    EXPECT_EQ (qmStartTonebayUpdater(), "The update framework could not start.");
    // Leaves time for an alert that might be shown late.
    pumpFor (300);
    EXPECT_EQ (openAlert(), nullptr);
    EXPECT_TRUE (transcript.isEmpty()) << transcript.joinIntoString ("\n");

    qmCheckTonebayUpdate();
    // One start from qmStartTonebayUpdater and one from the press: a failure is not remembered, so
    // the press tries again. With the start failing once more, no check is made and the transcript
    // has no checking line.
    EXPECT_EQ (record->starts, 2);
    EXPECT_EQ (record->checks, 0);
    EXPECT_FALSE (qmTonebayUpdateHoldsLock());
    ASSERT_TRUE (pumpUntil ([] { return openAlert() != nullptr; }));
    EXPECT_EQ (transcript, juce::StringArray ("alert: The update framework could not start."));
    openAlert()->exitModalState (0);
    ASSERT_TRUE (pumpUntil ([] { return openAlert() == nullptr; }));
}

TEST_F (OneClickDriver, TheLockIsHeldUntilShutDownAndRefusesAnInstallation)
{
    useScript ({});
    qmCheckTonebayUpdate();
    ASSERT_TRUE (qmTonebayUpdateHoldsLock());

    juce::String message;
    EXPECT_FALSE (qmDelivery::install (qmDelivery::Release(), "token", message, {}, false, {}, {}));
    EXPECT_EQ (message, "Another installation is already running. Please let it finish.");
    // The lock also keeps out a second holder in the same process, not just other programs.
    EXPECT_FALSE (qmStorage::SerialInstall().entered);

    qmStopTonebayUpdater();
    EXPECT_FALSE (qmTonebayUpdateHoldsLock());
    EXPECT_TRUE (qmStorage::SerialInstall().entered);
}

//==============================================================================
// The lock across processes: "--install-product" of the program against the stand-in services.
namespace
{
class OneClickDriverBesideAnInstallation : public OneClickDriver
{
protected:
    void SetUp() override
    {
        // Has to come first, since the keyring is started in the scratch home that the base
        // fixture sets up.
        OneClickDriver::SetUp();
        ASSERT_TRUE (keyring.start (home));
        ASSERT_TRUE (services.start());
        services.useForThisProcess();
        ASSERT_TRUE (qmPellar::saveTonebayToken (DevServices::staffToken));
    }

    bool downloadRequested() const { return ! services.requestsTo ("/wp-json/quillmark-delivery/v1/download").isEmpty(); }

    PrivateKeyring keyring;
    DevServices services;
};
} // namespace

TEST_F (OneClickDriverBesideAnInstallation, APressWhileAnotherProcessInstallsTakesNoLock)
{
    // The package arrives slowly, so the installation holds the lock while the test presses.
    ASSERT_TRUE (services.fault ("/wp-json/quillmark-delivery/v1/download", "trickle",
                                 juce::JSON::parse ("{\"chunk\": 1024, \"delay_ms\": 100}")));
    qmPlatform::LaunchedProcess installation;
    ASSERT_TRUE (installation.start ({ tonebayExecutable().getFullPathName(), "--install-product", "music-zelk-tri32" },
                                     services.environment()));
    // The request shows that the other process has come as far as its download and is at work on
    // the installation. The long limit covers its start and the steps before that.
    ASSERT_TRUE (pumpUntil ([this] { return downloadRequested(); }, 60000));

    const auto record = useScript ({});
    qmCheckTonebayUpdate();
    EXPECT_EQ (transcript, juce::StringArray ("alert: A product installation is in progress. Please try again when it finishes."));
    EXPECT_EQ (record->checks, 0);
    EXPECT_FALSE (qmTonebayUpdateHoldsLock());

    // The slow download would otherwise go on well past the test. Waiting for the end keeps the
    // process from running on into the teardown of its home.
    installation.signal (SIGKILL);
    EXPECT_TRUE (pumpUntil ([&] { return ! installation.isRunning(); }));
}

TEST_F (OneClickDriverBesideAnInstallation, AnInstallationInAnotherProcessFailsWhileASelfUpdateHoldsTheLock)
{
    useScript ({});
    qmCheckTonebayUpdate();
    ASSERT_TRUE (qmTonebayUpdateHoldsLock());

    // The reverse case: this process keeps the lock through a check that stays open while the
    // program runs to its end. The output is compared whole, so the refusal must be the one line
    // printed.
    const auto installed = runTonebay ({ "--install-product", "music-zelk-tri32" });
    EXPECT_EQ (juce::String (installed.output), "FAIL: Another installation is already running. Please let it finish.\n");
    EXPECT_EQ (installed.exitCode, 1);
}
