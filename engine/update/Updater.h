#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

/** The application's own update framework.

    The framework checks the application's signed update feed on the maker's site, downloads the
    offered archive, checks its digest and its detached signature against the key built into the
    application, unpacks it with the package rules, checks the new app folder's seal, swaps it with
    the installed app folder (the old one kept as a backup, everything put back on failure),
    relaunches the new program and asks the application to quit. It never checks by itself and
    shows nothing: every step the user sees is left to a user driver that the application supplies.
*/
namespace qmUpdater
{
/** A newer release that the feed offers, as the user driver sees it. */
struct Item
{
    juce::String version;
    bool informationOnly = false;  ///< announced only: there is nothing to install
    bool majorUpgrade = false;     ///< the running version is older than the release's minimum for updating in place
};

/** The user driver's answer to a found update or to the ready-to-install call. */
enum class Choice
{
    install,
    dismiss
};

/** Everything the user sees of an update. The framework calls these on the message thread only;
    each reply or acknowledgement may be called once, at once or later, on the message thread, and
    nothing goes on until it is. */
class UserDriver
{
public:
    virtual ~UserDriver() = default;

    /** A check that the user started has begun. */
    virtual void showUserInitiatedUpdateCheck() = 0;

    /** The feed offers a newer release: install it or dismiss it. */
    virtual void showUpdateFound (const Item& item, std::function<void (Choice)> reply) = 0;

    /** The feed offers nothing newer; `error` says so in a sentence. */
    virtual void showUpdateNotFound (const juce::String& error, std::function<void()> acknowledgement) = 0;

    /** The check or the update failed; `error` is one sentence (may be empty). */
    virtual void showUpdaterError (const juce::String& error, std::function<void()> acknowledgement) = 0;

    /** The archive is being downloaded and verified. */
    virtual void showDownloadInitiated() = 0;

    /** The verified archive is being unpacked and the new app checked. */
    virtual void showDownloadDidStartExtractingUpdate() = 0;

    /** The new app is ready: install it (replace the app and relaunch) or dismiss it. */
    virtual void showReadyToInstallAndRelaunch (std::function<void (Choice)> reply) = 0;

    /** The app folder is being replaced; the application is still running unless it says so. */
    virtual void showInstallingUpdate (bool applicationTerminated) = 0;

    /** The new app is in place and will start once this one has quit; after the acknowledgement
        the framework asks the application to quit. */
    virtual void showUpdateInstalledAndRelaunched (std::function<void()> acknowledgement) = 0;

    /** The update session is over without a relaunch (nothing found, an error, or dismissed). */
    virtual void dismissUpdateInstallation() = 0;
};

/** The framework as the application uses it. Created, used and destroyed on the message thread. */
class Updater
{
public:
    /** Cancels a running session (a download stops at its next read) and waits for its thread;
        no driver call happens afterwards. */
    virtual ~Updater() = default;

    /** Makes the updater ready. False with one sentence in `error` when it cannot work here. */
    virtual bool start (juce::String& error) = 0;

    /** Whether a check may begin now: started, and no session running. */
    virtual bool canCheckForUpdates() const = 0;

    /** Begins a check that the user asked for; it reports through the driver. Nothing happens
        when canCheckForUpdates() is false. */
    virtual void checkForUpdates() = 0;
};

/** How the framework reaches the rest of the program; each member has a default. */
struct Options
{
    /** Runs a function on the driver's thread: by default it is posted to the message thread. */
    std::function<void (std::function<void()>)> post;

    /** Starts the new program once this process has ended: by default qmPlatform::relaunchAfterExit. */
    std::function<bool (const juce::StringArray& commandLine)> relaunch;

    /** Asks the application to quit: by default juce::JUCEApplicationBase::quit. */
    std::function<void()> terminate;
};

/** The framework for the installed app folder `hostBundle`, which holds the running program and
    is the folder that an update replaces (the application bundle is the same folder here). The
    driver must outlive the updater. */
std::unique_ptr<Updater> createUpdater (const juce::File& hostBundle, const juce::File& applicationBundle,
                                        UserDriver& driver, Options options = {});

/** The installed app on this system: the app folder (a folder named "*.app", normally
    "quillmarkMusic Tonebay.app") whose "Contents/MacOS" holds the running executable; an empty file
    object when the program runs from anywhere else (a build folder, for example). Any thread. */
juce::File runningAppFolder();
} // namespace qmUpdater
