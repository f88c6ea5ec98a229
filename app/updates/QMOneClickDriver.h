#pragma once

#include <engine/update/Updater.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

/** The self-update's user driver: one click, and from there on nothing is asked. An offered update
    is installed at once and the application reopened, with only a small status panel saying what
    happens; information-only updates and major upgrades are declined after an alert.

    Alerts never run a modal loop: the framework goes on when the user closes one. Without windows
    (the command-line modes) no panel or alert ever appears and an alert counts as closed at once,
    so nothing waits for a user who is not there. Message thread only. */
class QMOneClickDriver final : public qmUpdater::UserDriver
{
public:
    /** `showWindows` false: no panel and no alert window. `onDismiss` runs when the framework
        dismisses the installation. `observer` (may be empty) receives each text the user is shown,
        as "status: " or "alert: " and the text. */
    QMOneClickDriver (bool showWindows, std::function<void()> onDismiss,
                      std::function<void (const juce::String&)> observer);
    ~QMOneClickDriver() override;

    /** Shows the status panel (made on first use) with the text, in front. */
    void status (const juce::String& text);

    /** Hides the status panel and shows the alert "Tonebay update" with the text, or with "The
        update could not be completed." when the text is empty; `closed` (may be empty) runs once
        the user has closed it. */
    void alert (const juce::String& text, std::function<void()> closed);

    void showUserInitiatedUpdateCheck() override;
    void showUpdateFound (const qmUpdater::Item& item, std::function<void (qmUpdater::Choice)> reply) override;
    void showUpdateNotFound (const juce::String& error, std::function<void()> acknowledgement) override;
    void showUpdaterError (const juce::String& error, std::function<void()> acknowledgement) override;
    void showDownloadInitiated() override;
    void showDownloadDidStartExtractingUpdate() override;
    void showReadyToInstallAndRelaunch (std::function<void (qmUpdater::Choice)> reply) override;
    void showInstallingUpdate (bool applicationTerminated) override;
    void showUpdateInstalledAndRelaunched (std::function<void()> acknowledgement) override;
    void dismissUpdateInstallation() override;

private:
    class Panel;

    void hidePanel();

    const bool showWindows;
    const std::function<void()> onDismiss;
    const std::function<void (const juce::String&)> observer;
    std::unique_ptr<Panel> panel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QMOneClickDriver)
};
