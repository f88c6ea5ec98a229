/*
 * Runs the application's self-update as a session on its own thread and shows it through a
 * UserDriver on the message thread. SiteUpdater checks the app folder and the update key in
 * start(), without which checkForUpdates() does nothing, and then runs one Session at a time:
 * feed, question to the user, installation, relaunch. The two threads meet in Shared: driver calls
 * are posted one way, and answers come back as replies to a numbered question that the session
 * waits for. Posted calls hold Shared weakly, so they may still run after the updater has gone.
 */
#include "Updater.h"

#include <engine/update/UpdateFeed.h>
#include <engine/update/UpdateInstall.h>

#include <engine/install/Installer.h>
#include <engine/release/VersionText.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/InstallPlaces.h>

#include <platform/Base64.h>
#include <platform/FileSystem.h>
#include <platform/Relaunch.h>

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace qmUpdater
{
namespace
{
    const char* const feedUnavailable = "The update information could not be loaded. Check your connection and try again.";
    const char* const feedUnverified = "The update information could not be verified.";

    // What the session thread shares with the message thread and with the calls it posts there.
    struct Shared
    {
        // Message thread only.
        UserDriver* driver = nullptr;   // null once the updater is gone: posted calls then do nothing
        bool running = false;           // a session runs; cleared when it is dismissed
        std::function<void()> terminate;

        // Between the threads.
        std::mutex mutex;
        std::condition_variable wake;
        // Part of the condition ask() waits for, hence guarded by the mutex. Only the updater's
        // destructor sets it, and nothing resets it.
        bool cancelled = false;
        int question = 0;               // numbers the driver calls that expect an answer
        std::optional<Choice> answer;   // the answer to the current question
        // Polled through the `cancel` function while the feed and the archive are fetched, so it
        // needs no lock; `cancelled` tells the same to a session that waits for an answer.
        std::atomic<bool> stopping { false };
    };

    // One update session, from the feed to the relaunch, on a thread of its own. It talks to the
    // driver only by posting calls to the message thread and waiting for their answers.
    class Session
    {
    public:
        // Takes copies, so that the session thread reads no member of SiteUpdater while the
        // message thread uses them.
        Session (std::shared_ptr<Shared> s, Options o, juce::File folder, juce::String identity, juce::String version)
            : shared (std::move (s)), options (std::move (o)), app (std::move (folder)),
              identifier (std::move (identity)), running (std::move (version))
        {
        }

        // A return before the relaunch either follows end(), directly or through fail(), or
        // happens because the updater is going away and nobody is left to tell. A new path must do
        // the same, or `running` stays true and no further check can start.
        void run()
        {
            const auto cancel = [s = shared] { return s->stopping.load(); };
            // Comes before the feed is fetched, so that a killed update is tidied up even when the
            // feed cannot be reached or offers nothing newer.
            finishInterruptedUpdate (app);

            juce::var envelope;
            if (! fetchFeed (cancel, envelope))
                return fail (feedUnavailable);

            Offer offer;
            const auto result = readFeed (envelope, updateCertificate(), identifier, running, offer);
            if (result == FeedResult::unverified)
                return fail (feedUnverified);
            if (result == FeedResult::upToDate)
            {
                const juce::String upToDate = "You're up to date. Tonebay " + running + " is the newest version available.";
                if (acknowledged ([upToDate] (UserDriver& d, std::function<void()> done) { d.showUpdateNotFound (upToDate, std::move (done)); }))
                    end();
                return;
            }

            const auto item = offer.item;
            const auto found = ask ([item] (UserDriver& d, std::function<void (Choice)> reply) { d.showUpdateFound (item, std::move (reply)); });
            if (! found)
                return;
            if (*found == Choice::dismiss)
                return end();
            // readFeed() leaves the address, digest and bundle of an announced release empty, so
            // such an offer must not reach install().
            if (item.informationOnly)
                return fail ("Tonebay " + item.version + " cannot be installed from here.");

            juce::String message;
            switch (install (offer, cancel, message))
            {
                case Outcome::installed: break;
                case Outcome::failed: return fail (message);
                case Outcome::dismissed: return end();
                case Outcome::cancelled: return;
            }

            // The app folder already holds the new bundle here, so the program's name comes from
            // the offer and not from the running executable.
            const auto program = qmPlatform::childOf (app.getChildFile ("Contents/MacOS"), offer.bundle.executable);
            // The new app is in place and committed by now; a failed relaunch is reported but does
            // not undo the update.
            if (! options.relaunch ({ program.getFullPathName() }))
                return fail ("Tonebay was updated to " + item.version + ". Open it again to use the new version.");

            // The session holds on until the application ends; quitting starts the new program.
            tell ([weak = std::weak_ptr<Shared> (shared)] (UserDriver& d)
            {
                // This path has no end(): `running` stays true, so canCheckForUpdates() refuses
                // another check until the application quits.
                d.showUpdateInstalledAndRelaunched ([weak]
                {
                    if (auto s = weak.lock(); s != nullptr && s->driver != nullptr && s->terminate)
                        s->terminate();
                });
            });
        }

    private:
        enum class Outcome { installed, failed, dismissed, cancelled };

        // From the download to the swap. Whatever is left of the update is gone when this returns,
        // before the session reports and ends.
        Outcome install (const Offer& offer, const std::function<bool()>& cancel, juce::String& message)
        {
            tell ([] (UserDriver& d) { d.showDownloadInitiated(); });
            AppUpdate update (offer, app);
            // prepare() calls this on the session thread, after the archive's signature was
            // checked, so `this` is still valid.
            const auto extracting = [this] { tell ([] (UserDriver& d) { d.showDownloadDidStartExtractingUpdate(); }); };
            // A download stopped by the updater's destructor also counts as failed; the fail()
            // that follows does not hang, because `cancelled` ends its wait.
            if (! update.prepare (extracting, cancel, message))
                return Outcome::failed;

            const auto ready = ask ([] (UserDriver& d, std::function<void (Choice)> reply) { d.showReadyToInstallAndRelaunch (std::move (reply)); });
            if (! ready)
                return Outcome::cancelled;
            if (*ready == Choice::dismiss)
                return Outcome::dismissed;

            tell ([] (UserDriver& d) { d.showInstallingUpdate (false); });
            // replace() takes no `cancel`: once it has begun, the updater's destructor waits in
            // join() until the new app is in place or the old one is back.
            return update.replace (message) ? Outcome::installed : Outcome::failed;
        }

        // Posts a driver call to the message thread; it is dropped once the updater is gone.
        void tell (std::function<void (UserDriver&)> call) const
        {
            // The driver is looked up when the call runs, not when it is posted, because the
            // updater can go in between. Whatever `call` captures must therefore be held by value.
            options.post ([weak = std::weak_ptr<Shared> (shared), call = std::move (call)]
            {
                if (auto s = weak.lock(); s != nullptr && s->driver != nullptr)
                    call (*s->driver);
            });
        }

        // Posts a driver call that answers, and waits for the answer; empty when the updater is
        // going away first. A late or second answer to an earlier question is ignored.
        std::optional<Choice> ask (std::function<void (UserDriver&, std::function<void (Choice)>)> call)
        {
            int asked = 0;
            {
                const std::lock_guard<std::mutex> guard (shared->mutex);
                // Numbered and cleared before the call is posted; done afterwards, the reset could
                // wipe out a quick answer. If question 3 is answered only after question 4 was
                // asked, 3 no longer equals `question` and the reply is dropped.
                asked = ++shared->question;
                shared->answer.reset();
            }
            tell ([weak = std::weak_ptr<Shared> (shared), asked, call = std::move (call)] (UserDriver& d)
            {
                call (d, [weak, asked] (Choice choice)
                {
                    // The driver may keep the reply longer than the updater lives; it then finds
                    // nothing to answer.
                    if (auto s = weak.lock())
                    {
                        const std::lock_guard<std::mutex> guard (s->mutex);
                        if (s->question == asked && ! s->answer.has_value())
                            s->answer = choice;
                        s->wake.notify_all();
                    }
                });
            });

            std::unique_lock<std::mutex> lock (shared->mutex);
            // The condition is tested before the first sleep, so an answer given before this line
            // is not missed. The mutex is free while waiting, which lets the reply store its
            // choice.
            shared->wake.wait (lock, [this] { return shared->cancelled || shared->answer.has_value(); });
            // Cancelling wins over an answer that arrived at the same time.
            if (shared->cancelled)
                return {};
            return shared->answer;
        }

        // Turns a call that only reports completion into a question for ask(). The dismiss is a
        // filler: only whether an answer came is looked at, and false means the updater is going
        // away.
        bool acknowledged (std::function<void (UserDriver&, std::function<void()>)> call)
        {
            return ask ([call = std::move (call)] (UserDriver& d, std::function<void (Choice)> reply)
                        {
                            call (d, [reply = std::move (reply)] { reply (Choice::dismiss); });
                        }).has_value();
        }

        // The session is over without a relaunch.
        void end() const
        {
            options.post ([weak = std::weak_ptr<Shared> (shared)]
            {
                if (auto s = weak.lock(); s != nullptr && s->driver != nullptr)
                {
                    // Cleared on the message thread, the only one that uses it, and before the
                    // driver is told, so that the driver can already start a new check from within
                    // dismissUpdateInstallation().
                    s->running = false;
                    s->driver->dismissUpdateInstallation();
                }
            });
        }

        // Waits until the user has acknowledged the error before the session ends, so that
        // dismissing does not take the message away.
        void fail (const juce::String& error)
        {
            if (acknowledged ([error] (UserDriver& d, std::function<void()> done) { d.showUpdaterError (error, std::move (done)); }))
                end();
        }

        const std::shared_ptr<Shared> shared;
        const Options options;
        const juce::File app;
        // `running` is the version text of the running app here, not the flag of that name in
        // Shared.
        const juce::String identifier, running;
    };

    class SiteUpdater final : public Updater
    {
    public:
        SiteUpdater (juce::File hostBundle, juce::File applicationBundle, UserDriver& driver, Options given)
            : host (std::move (hostBundle)), app (std::move (applicationBundle)), options (std::move (given)),
              shared (std::make_shared<Shared>())
        {
            // Calling an empty std::function throws, so each one left out gets its default before
            // a session copies the options.
            if (! options.post)
                options.post = [] (std::function<void()> call) { juce::MessageManager::callAsync (std::move (call)); };
            if (! options.relaunch)
                options.relaunch = qmPlatform::relaunchAfterExit;
            if (! options.terminate)
                options.terminate = [] { juce::JUCEApplicationBase::quit(); };
            // Kept as a plain pointer: the driver must outlive this updater, whose destructor
            // clears it.
            shared->driver = &driver;
            shared->terminate = options.terminate;
        }

        // Runs on the message thread and blocks it until the session thread has ended. That works
        // because the session waits for the message thread only in ask(), which `cancelled` ends.
        // The driver is cleared first, so that calls already posted do nothing when they run
        // later.
        ~SiteUpdater() override
        {
            shared->driver = nullptr;
            shared->stopping = true;
            {
                // Without the lock, the flag could change between the session's test of its
                // condition and its sleep, and the wake-up would be lost.
                const std::lock_guard<std::mutex> guard (shared->mutex);
                shared->cancelled = true;
            }
            shared->wake.notify_all();
            if (thread.joinable())
                thread.join();
        }

        bool start (juce::String& error) override
        {
            juce::MemoryBlock certificate;
            if (! qmPlatform::decodeBase64Strict (updateCertificate(), certificate) || certificate.isEmpty())
            {
                error = "This build of Tonebay has no usable update key.";
                return false;
            }

            identifier = qmDelivery::property (host, "CFBundleIdentifier");
            version = qmDelivery::property (host, "CFBundleShortVersionString");
            // The first test is needed besides the comparison, since two empty files would be
            // equal. The identifier and version read above are what readFeed() later measures the
            // feed against.
            if (host == juce::File() || host != app || qmPlatform::pathKind (host) != qmPlatform::PathKind::folder
                || identifier.isEmpty() || ! qmUpdates::version (version))
            {
                error = juce::String ("Tonebay can update itself only when it runs from its app folder, ") + appFolderName + ".";
                return false;
            }
            started = true;
            return true;
        }

        bool canCheckForUpdates() const override { return started && ! shared->running; }

        void checkForUpdates() override
        {
            if (! canCheckForUpdates())
                return;
            // Assigning to a std::thread that is still joinable ends the program, even when its
            // function has returned.
            if (thread.joinable())
                thread.join();  // the last session's thread has ended or is about to

            // Set before the driver is called, so that a check the driver requests from within
            // that call is refused.
            shared->running = true;
            shared->driver->showUserInitiatedUpdateCheck();
            thread = std::thread ([session = Session (shared, options, app, identifier, version)]() mutable { session.run(); });
        }

    private:
        const juce::File host, app;
        Options options;
        std::shared_ptr<Shared> shared;
        // Empty until start() has read them from the app folder.
        juce::String identifier, version;
        bool started = false;
        std::thread thread;
    };
} // namespace

std::unique_ptr<Updater> createUpdater (const juce::File& hostBundle, const juce::File& applicationBundle,
                                        UserDriver& driver, Options options)
{
    return std::make_unique<SiteUpdater> (hostBundle, applicationBundle, driver, std::move (options));
}

// Goes three folders up from the executable: "/Applications/X.app/Contents/MacOS/X" gives
// "/Applications/X.app". Any other layout gives an empty file, which start() refuses as the host.
juce::File runningAppFolder()
{
    const auto executable = qmPlatform::runningExecutable();
    const auto macOS = executable.getParentDirectory();
    const auto contents = macOS.getParentDirectory();
    const auto folder = contents.getParentDirectory();
    if (executable == juce::File() || macOS.getFileName() != "MacOS" || contents.getFileName() != "Contents"
        || folder.getFileExtension() != ".app")
        return {};
    return folder;
}
} // namespace qmUpdater
