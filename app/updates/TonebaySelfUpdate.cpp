/*
 * Keeps the one updater, its driver and the installer lock together and controls when each is made
 * and released. A press of "Update" starts the updater if needed, stores the lock and begins the
 * check; the driver's dismiss callback gives the lock back. The window setting and the factory are
 * read when the updater is started, so they must be set before that, while the observer is looked
 * up for each text.
 */
#include "TonebaySelfUpdate.h"

#include "QMOneClickDriver.h"

#include <common/TonebayVersion.h>

#include <engine/settings/Settings.h>
#include <engine/storage/StorageRules.h>

#include <juce_events/juce_events.h>

#include <cstdlib>

namespace
{
using Factory = std::function<std::unique_ptr<qmUpdater::Updater> (qmUpdater::UserDriver&)>;

// The self-update of this process. Made on first use and never destroyed: what it holds is
// released in the application's shut-down (qmStopTonebayUpdater), never by a destructor running
// at process exit, when the toolkit is gone already.
struct SelfUpdate
{
    std::unique_ptr<QMOneClickDriver> driver;
    std::unique_ptr<qmUpdater::Updater> updater;   // empty before the first start and after a failed one
    std::unique_ptr<qmStorage::SerialInstall> updateLock;
    bool windows = false;
    Factory factory;
    std::function<void (const juce::String&)> observer;
};

SelfUpdate& selfUpdate()
{
    static SelfUpdate* const state = new SelfUpdate();
    return *state;
}

// The driver is given this function, not the observer itself, so an observer set or replaced later
// is used at once.
void observe (const juce::String& line)
{
    if (selfUpdate().observer)
        selfUpdate().observer (line);
}
} // namespace

juce::String qmStartTonebayUpdater()
{
    auto& s = selfUpdate();
    if (s.updater != nullptr)
        return {};

    // Made anew on each attempt, which is possible because no updater exists here that could still
    // refer to the old driver. After a failed start it stays, so that qmCheckTonebayUpdate() can
    // alert through it.
    s.driver = std::make_unique<QMOneClickDriver> (s.windows, [] { selfUpdate().updateLock.reset(); }, observe);
    const auto folder = qmUpdater::runningAppFolder();
    auto made = s.factory ? s.factory (*s.driver) : qmUpdater::createUpdater (folder, folder, *s.driver);

    juce::String error;
    if (made != nullptr && made->start (error))
    {
        s.updater = std::move (made);
        return {};
    }
    // Nobody asked for an update yet: a modal box at every start would interrupt for nothing.
    return error.isNotEmpty() ? error : juce::String ("The update could not be completed.");
}

void qmCheckTonebayUpdate()
{
    const auto failure = qmStartTonebayUpdater();
    auto& s = selfUpdate();
    // The start has either succeeded or left a driver behind, so the driver exists here.
    if (s.updater == nullptr)
        return s.driver->alert (failure, {});

    if (! s.updater->canCheckForUpdates() || s.updateLock != nullptr)
        return s.driver->alert ("An update check is already in progress.", {});

    auto lock = std::make_unique<qmStorage::SerialInstall>();
    if (! lock->entered)
        return s.driver->alert ("A product installation is in progress. Please try again when it finishes.", {});

    // Stored before the check begins: if the session is dismissed during the call, the callback
    // must find the lock to release it.
    s.updateLock = std::move (lock);
    s.updater->checkForUpdates();
}

void qmStopTonebayUpdater()
{
    auto& s = selfUpdate();
    // The updater goes first because it was made with a reference to the driver; the lock goes
    // last, once no session is left.
    s.updater.reset();
    s.driver.reset();
    s.updateLock.reset();
}

void qmShowTonebayUpdateWindows (bool show)
{
    selfUpdate().windows = show;
}

void qmRunTonebayUpdateTestHook (std::function<void()> quit)
{
    if (! qmSettings::devBuild())
        return;
    const char* named = std::getenv ("TONEBAY_TEST_SELF_UPDATE");
    if (named == nullptr || *named == 0)
        return;

    const juce::File report { juce::String (juce::CharPointer_UTF8 (named)) };
    // Must be read before the first append, which creates the file.
    const bool first = ! report.exists();
    const auto append = [report] (const juce::String& line) { report.appendText (line + "\n", false, false, "\n"); };
    append ("started " + juce::String (qmApplicationVersion));
    qmObserveTonebayUpdate (append);

    // Posted rather than called, so the caller returns before the update or the quit begins. The
    // file left by the first run is what makes the relaunched program quit instead of updating
    // again.
    if (first)
        juce::MessageManager::callAsync (qmCheckTonebayUpdate);
    else
        juce::MessageManager::callAsync (std::move (quit));
}

void qmSetTonebayUpdaterFactory (Factory factory)
{
    // Used by the next start; an updater that already exists is kept.
    selfUpdate().factory = std::move (factory);
}

void qmObserveTonebayUpdate (std::function<void (const juce::String&)> observer)
{
    selfUpdate().observer = std::move (observer);
}

bool qmTonebayUpdateHoldsLock()
{
    return selfUpdate().updateLock != nullptr;
}
