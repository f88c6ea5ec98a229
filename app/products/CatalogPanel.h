#pragma once

#include "ProductRow.h"

#include <common/Opening.h>
#include <common/PageWorker.h>
#include <common/StillProgressBar.h>

#include <engine/install/AppUninstall.h>
#include <engine/status/ProductStatus.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <vector>

/** The Products page: the account's products merged with what this computer holds, and the
    installation of a selection of them as one batch with progress, cancel, a journal and resume.

    All network and disk work runs on the page's one worker ("quillmark batch delivery"), fed
    through a mailbox of one job: a new job, a refresh included, is refused while one is pending or
    running. The worker refreshes the catalog when it starts and after every job; each refresh
    that succeeds replaces the page's products and hands them, with their statuses, to the home
    window (onCatalogChanged), and tells it whether the account has staff access
    (onAdministrationAvailable). Results reach the page only through functions posted to the
    message thread that do nothing once the page is gone.

    Child component IDs, for tests and tools: "title", "subtitle", "status", "summary", "details",
    "search", "filter", "list", "empty", "offer", "select-all", "clear-selection", "install",
    "repair", "uninstall", "retry", "cancel", "format-AU", "format-VST3", "format-AAX",
    "format-Standalone", "progress"; inside the list, each row is "row-<sku>" with its
    "checkbox", "name" and "state".
    Message thread, but for the worker. */
class CatalogPanel : public juce::Component, private juce::ListBoxModel, private ProductRow::List, private juce::Timer
{
public:
    /** The filter box's choices, by item id. */
    enum Filter
    {
        allProducts = 1,
        ownedProducts = 2,
        installedProducts = 3,
        notFullyInstalled = 4,
        partlyInstalled = 7
    };

    /** One unit of work for the worker. A plain value. */
    struct Job
    {
        juce::String action;                                  ///< "refresh", "install", "repair" or "uninstall"
        juce::Array<juce::var> items;                         ///< the account products to work on, in order
        juce::StringArray formats;                            ///< "AU", "VST3", "AAX", "Standalone"
        std::map<juce::String, juce::StringArray> formatsBySku; ///< one product's formats in place of `formats`
        qmDelivery::AppUninstallPlan uninstallPlan;           ///< the app to move to the Trash ("uninstall")
    };

    CatalogPanel();

    /** Stops the timer, cancels a running batch at its next check and waits for the worker. */
    ~CatalogPanel() override;

    /** Builds a job for `action` ("refresh", "install" or "repair") and hands it to the worker;
        with `resume`, the job is the journal's unfinished products instead of the selection.
        Does nothing, without a message, while a job is pending or running, and for a job with
        no product, or with no format ticked. One exception: a refresh asked for once the session
        token has changed (a sign-in, an account switch or a sign-out) drops the products of the
        earlier session at once and runs as soon as the worker is free, in place of a job not yet
        started; after a sign-out, a running batch stops at once as Cancel stops it, and the
        status line says why. */
    void queue (const juce::String& action, bool resume);

    /** A catalog refresh that the rest of the application asks for: queue ("refresh", false).
        While a batch runs, whose own refresh at its end brings the products up to date, the
        status line says so only when the user `pressed` a Refresh button, for 4 s, and then shows
        the batch's own line again. False when the refresh waits for the batch. */
    bool refreshCatalog (bool pressed);

    /** What a click on a product's checkbox does: adds the owned product to the selection or
        removes it, and makes it the product shown. Nothing while a job is pending or running. */
    void tick (const juce::String& sku, bool ticked) override;

    /** "Select all owned": every owned product joins the selection. */
    void selectAllOwned();

    /** "Clear selection". */
    void clearSelection();

    /** "Cancel": the running batch stops at its next check; finished products are kept. */
    void cancel();

    /** The formats whose toggles are on, in the order "AU", "VST3", "AAX", "Standalone". */
    juce::StringArray formats() const;

    /** Lists the products that the search and the filter let through, in the account's order, shows
        the empty-state label when none is listed, then updateControls(). */
    void rebuild();

    /** Whether a product with this status passes the filter box's choice `filter`. */
    static bool passes (int filter, const juce::var& product, const qmDelivery::Status& status);

    /** "Update all": one installation of every product with updates, each with only its own
        formats to update. False, with nothing queued and nothing shown, while a job is pending or
        running and when no product has an update. */
    bool installAllUpdates();

    /** Installs `formats` of one owned product with an installer. Nothing, without a message, while
        a job is pending or running, for an empty list of formats or for another product. */
    void installUpdates (const juce::String& sku, const juce::StringArray& formats);

    /** Makes `sku` the product shown and the only one selected (when owned), clears the search,
        shows the owned products and brings its row into view. Also while a job runs. */
    void showProduct (const juce::String& sku);

    /** "Uninstall this app...": finds the shown product's installed app, records what it is and
        asks the user to confirm moving it to the Trash; the status line says why when it cannot. */
    void confirmUninstall();

    /** True when every visible child lies wholly inside the page and has a size. */
    bool layoutValid() const;

    /** The selection panel's rounded rectangle in a page of this size: at the right of the list
        from 850 pixels wide, below it otherwise. Every control of the panel lies inside it. */
    static juce::Rectangle<int> selectionPanel (int width, int height);

    /** The record indexes the list shows, in order. */
    const std::vector<int>& getVisibleRows() const noexcept { return visibleRows; }

    /** The product shown in the details box and the uninstall button's product. */
    const juce::String& getCurrentSku() const noexcept { return currentSku; }

    /** The selection summary, what is enabled, and the details of the product shown (left alone
        while the last batch's results are shown). Also every second; reads no file. */
    void updateControls();

    /** Whether the product has a bundle in one of the formats: its "release" "bundles" when its
        "release" is an object, otherwise its "bundle_metadata". */
    static bool matches (const juce::var& product, const juce::StringArray& formats);

    /** The product's name on this page: "qmScore" for the notation app, else its "name". */
    static juce::String displayName (const juce::var& product);

    /** The products a job from the selection works on: every owned product whose sku is
        selected, in the order of `products`. Products without an installer, or without a bundle
        in the chosen formats, are kept: the batch reports them. */
    static juce::Array<juce::var> selectedProducts (const juce::Array<juce::var>& products,
                                                    const std::set<juce::String>& selection);

    /** Rebuilds a job from the journal: its action (only "install" or "repair"), its formats, and
        each unfinished item's product among `products` while the account still owns it, with the
        item's formats. False, with `job` unchanged, when the journal is no object or names
        another action. */
    static bool resumeJob (const juce::var& journal, const juce::Array<juce::var>& products, Job& job);

    /** The account products of the last refresh, in the service's order, and their statuses. */
    const juce::Array<juce::var>& getRecords() const noexcept { return records; }
    const std::vector<qmDelivery::Status>& getStatuses() const noexcept { return statuses; }
    const std::set<juce::String>& getSelection() const noexcept { return selection; }

    /** The progress bar's value, 0 to 1. */
    double getProgress() const noexcept { return progress; }

    /** True while a job is pending or running. Any thread. */
    bool isBusy() const override { return worker.mailbox().busy(); }

    /** True while a job other than a refresh is pending or running: a refresh waits for its end. */
    bool batchRunning() const { return isBusy() && runningAction != "refresh"; }

    /** Said when the user presses Refresh during a batch. */
    static constexpr const char* refreshAfterBatch = "The products will be refreshed when the current batch ends.";

    /** Said at once when a sign-out stops a running batch. */
    static constexpr const char* stoppingAfterSignOut = "Stopping because you signed out; completed products will be kept.";

    /** Set by the home window: whether the account has staff access, after every refresh (false
        when signed out, and when a refresh is dropped because the account changed meanwhile). */
    std::function<void (bool)> onAdministrationAvailable;

    /** Set by the home window: the account products and their statuses after every change (both
        empty after a sign-out). */
    std::function<void (const juce::Array<juce::var>&, const std::vector<qmDelivery::Status>&)> onCatalogChanged;

    /** Set by the home window: the page is free again after a job; a batch has ended with its own
        refresh, whatever that refresh's outcome. */
    std::function<void()> onJobEnded;

    void paint (juce::Graphics&) override;
    void resized() override;

    int getNumRows() override;
    void paintListBoxItem (int, juce::Graphics&, int, int, bool) override {}
    juce::Component* refreshComponentForRow (int row, bool selected, juce::Component* existing) override;

private:
    /** What a successful refresh hands to the message thread. */
    struct Snapshot
    {
        juce::Array<juce::var> products;
        std::vector<qmDelivery::Status> statuses;
        bool staff = false;
        juce::String token;
        bool offer = false;
        juce::String computer;
        std::vector<bool> apps; ///< per product: an app of it is installed that it may uninstall
    };

    // Worker.
    /** The worker's body: one refresh, then each job taken from the mailbox until the exit request. */
    void run (PageMailbox<Job>& mailbox);
    /** One catalog refresh; posts its snapshot, or the signed-out reset, or the error. True when
        the service answered with success. */
    bool refreshData();
    /** Works through the job's products, keeping the journal, and posts the results. */
    void batch (const Job& job);
    /** Reads the journal file and posts it to the page, for Retry. */
    void postJournal() const;
    /** A cancel was asked for or the page is closing: what the batch and the installer check. */
    bool stopping() const;
    /** The one engine path that installs a product of the account, with the page's token. */
    bool installOne (const juce::String& sku, const juce::StringArray& formats, bool repair, juce::String& error,
                     const std::function<void (juce::String)>& onLine);

    // Any thread: post to the page.
    template <typename Function>
    void onUI (Function&& function) const
    {
        postToPage (self, std::forward<Function> (function));
    }
    /** Posts a status message (an HTML error page becomes the service-unavailable sentence). */
    void say (const juce::String& message) const;
    /** Posts the progress value and the status line. */
    void showProgress (double value, const juce::String& line) const;

    // Message thread.
    /** Gives the job to the worker unless a job is pending or running; true when it took it. The
        last batch's results leave the details box unless `keepResults`. */
    bool handOver (Job job, const juce::String& statusText, bool keepResults = false);
    /** Takes a refresh's products, unless the account changed while it ran. */
    void apply (const Snapshot& snapshot);
    /** Empties the page after a refresh found no session token. */
    void signedOut();
    /** Empties the list, the selection and the product shown, and tells the home window. */
    void dropProducts();
    /** When the session token saved now is not the one the shown products came from: drops them
        and hands a refresh to the worker, in place of a job it has not taken yet or after the one
        it runs. True when it did. */
    bool followSession();
    /** After a sign-out: a running install or repair batch stops at once, as Cancel stops it, and
        the status line says why. */
    void stopForSignOut();
    /** Shows `text` in the status line and holds the batch's progress lines back for 4 s. */
    void showNote (const juce::String& text);
    /** Whether the note shown holds progress lines back now. */
    bool noteHolds() const;
    /** The summary of the selection for the chosen formats: products selected, installers ready,
        the download's size and this computer; `selectedCount` is the owned products selected. */
    juce::String selectionSummary (const juce::StringArray& chosen, int& selectedCount) const;
    /** What say() shows. */
    void show (const juce::String& message);
    /** The end of a batch: its results in the details box, the summary in the status line. */
    void showResults (const juce::String& results, const juce::String& summary);
    void setStatus (const juce::String& text);
    /** The record whose sku is currentSku, with its index, or -1. */
    int currentIndex() const;
    // What the list's rows show.
    juce::var recordAt (int index) const override;
    const qmDelivery::Status& statusAt (int index) const override;
    bool isSelected (const juce::String& sku) const override { return selection.count (sku) > 0; }
    bool isShown (const juce::String& sku) const override { return sku == currentSku; }
    void choose (const juce::String& sku) override;
    juce::String nameOf (const juce::var& product) const override { return displayName (product); }
    /** Whether "Retry unfinished" would start something: the journal has unfinished products, the
        account still owns one of them that has an installer, and the journal names formats.
        Otherwise `why` says why not when unfinished products cannot be retried (empty when
        nothing is unfinished, and while no products are shown: signed out, the status line says
        so). */
    bool retryStarts (juce::String& why) const;
    /** The installed app that "Uninstall this app..." would move for `product`: the one standing
        for its first "Standalone" bundle. Null when there is none, or when that bundle is not one
        of the maker's apps (then `refused`). */
    static const qmDelivery::LocalBundle* installedApp (const juce::var& product,
                                                        const std::vector<qmDelivery::LocalBundle>& installed, bool& refused);
    /** Hands the confirmed uninstall over, unless the page started other work meanwhile. */
    void uninstallConfirmed (const juce::var& product, const qmDelivery::AppUninstallPlan& plan);
    void timerCallback() override;

    juce::Label title;
    juce::Label subtitle;
    juce::Label statusLine;
    qmOpening::CopyableLine statusCopy { statusLine };
    juce::Label summary;
    juce::TextEditor details;
    juce::TextEditor searchField;
    juce::ComboBox filterBox;
    juce::ListBox list;
    juce::Label emptyState;
    juce::TextButton offerButton { "Educator offer - 50% off software" };
    juce::TextButton selectAllButton { "Select all owned" };
    juce::TextButton clearButton { "Clear selection" };
    juce::TextButton installButton { "Install selected" };
    juce::TextButton repairButton { "Repair selected" };
    juce::TextButton uninstallButton { "Uninstall this app..." };
    juce::TextButton retryButton { "Retry unfinished" };
    juce::TextButton cancelButton { "Cancel" };
    juce::ToggleButton auToggle { "AU" };
    juce::ToggleButton vst3Toggle { "VST3" };
    juce::ToggleButton aaxToggle { "AAX" };
    juce::ToggleButton appsToggle { "Apps" };
    double progress = 0.0;
    StillProgressBar progressBar { progress };

    // Message thread only.
    juce::Array<juce::var> records;
    std::vector<qmDelivery::Status> statuses;
    std::vector<bool> installedApps; // per record, as Snapshot::apps
    std::set<juce::String> selection;
    juce::String currentSku;
    bool showingResults = false;
    std::vector<int> visibleRows;
    // The summary names this computer every second; the name is read once and on every refresh.
    juce::String computerName;
    bool rowsShowBusy = false;
    // Why Retry is off, as the status line last said it; said again only when it changes.
    juce::String retryHindrance;
    // How a batch's summary ends when something is left to retry.
    // The action of the job handed over last.
    juce::String runningAction;
    // The batch's last line, shown again once a note's time is over: the line may be the last
    // for minutes (the DAW's installer waits for the user).
    juce::String batchLine;
    // A note in the status line holds the batch's lines back for a while from noteShownAt (on
    // the millisecond counter), so that it stays readable.
    juce::String note;
    juce::uint32 noteShownAt = 0;
    bool noteShown = false;
    static constexpr const char* retryWhenReady = ". See the results; retry unfinished products when ready.";
    // The session token of the products shown (empty when none are).
    juce::String recordsToken;
    // The journal file as the worker last read it: at its start and after each batch (only the
    // page's batches write it). Void when there is none.
    juce::var lastJournal;

    std::atomic<bool> cancelRequested { false };
    std::atomic<bool> signOutStop { false }; // the cancel came from a sign-out: the batch says so
    juce::String token; // worker only: the session token the worker last read
    bool stoppedBySignOut = false; // worker only: the last batch stopped at a sign-out, and no one has signed in since
    juce::String stoppedSummary;   // worker only: that batch's summary

    // Made before the worker starts; the worker only copies it.
    juce::Component::SafePointer<CatalogPanel> self;
    PageWorker<Job> worker { "quillmark batch delivery" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CatalogPanel)
};
