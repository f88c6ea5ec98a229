#pragma once

#include <engine/update/Updater.h>

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// The application's self-update: the framework, its one-click driver and the installer lock that
// a self-update holds. All of these run on the message thread.

/** Starts the update framework once per process, with the installed app folder of the running
    program. When the start fails, the result is the framework's sentence (empty once started),
    nothing is shown, and the next call tries again: only a press of "Update" alerts with it. The
    Software tab calls it when it is created. */
juce::String qmStartTonebayUpdater();

/** The "Update" button of the application's own row: starts the framework if needed, then takes
    the installer lock without waiting and begins a check that holds it until the framework
    dismisses the installation or the application ends. A check already running, or an
    installation holding the lock (in this process or another), gets an alert instead. */
void qmCheckTonebayUpdate();

/** For the application's shut-down: ends a running update session (waiting for its thread, which
    stops at its next step), closes the status panel and releases the installer lock. */
void qmStopTonebayUpdater();

/** Whether the self-update may show its panel and alerts: the graphical application says true;
    until then (and in every command-line mode) nothing appears and nothing waits for the user. */
void qmShowTonebayUpdateWindows (bool show);

/** Development builds, for the end-to-end tests: when TONEBAY_TEST_SELF_UPDATE names a file, the
    graphical application appends "started " + its version to it, then presses "Update" itself
    when the file was new, or calls `quit` when it was not (the relaunched program); every status
    and alert text goes to the file too. Release builds do nothing. */
void qmRunTonebayUpdateTestHook (std::function<void()> quit);

//==============================================================================
// For tests.

/** Makes the framework with this function instead of the real one (empty: the real one again).
    Call it while no updater exists. */
void qmSetTonebayUpdaterFactory (std::function<std::unique_ptr<qmUpdater::Updater> (qmUpdater::UserDriver&)> factory);

/** Receives each text the driver shows, as "status: " or "alert: " and the text (empty: none). */
void qmObserveTonebayUpdate (std::function<void (const juce::String& line)> observer);

/** Whether a self-update holds the installer lock now. */
bool qmTonebayUpdateHoldsLock();
