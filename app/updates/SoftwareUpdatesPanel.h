#pragma once

#include <common/PageWorker.h>
#include <engine/status/ProductStatus.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** The Updates page's "Software" tab: what can be updated or installed now, one row per item with
    its button: this application's newer release (its "Update" starts the self-update), each owned
    product whose installed formats need an update (asks the Products page to update them), and
    each owned product that can be installed but is not (shows it on the Products page).

    The release check runs on the page's worker ("Tonebay release checks"): at start, every five
    minutes, on "Check now" and on the first catalog that is not empty. The products come from the
    Products page's catalog refresh through setCatalog(); the panel installs nothing itself, it
    calls its callbacks and the home window routes them. It reports its counts after every
    rebuild.

    Child component IDs, for tests and tools: "title", "status", "detail", "check-now",
    "update-all", "rows", and "row-label-<i>" and "row-button-<i>" for row i (from 0).
    Message thread, but for the worker. */
class SoftwareUpdatesPanel : public juce::Component, private juce::Timer
{
public:
    /** Starts the self-update framework, the worker with a first release check, and the
        five-minute timer. */
    SoftwareUpdatesPanel();

    /** Stops the timer and the worker, waiting for it at most 15 seconds (a check under way stops
        at once; a result that comes later is dropped). */
    ~SoftwareUpdatesPanel() override;

    /** The account products and their statuses (element i belongs to product i), after every
        catalog refresh. The first catalog that is not empty (at start, or after signing in again)
        also asks for a release check. */
    void setCatalog (const juce::Array<juce::var>& products, const std::vector<qmDelivery::Status>& statuses);

    /** Asks for a release check (requests that come while one runs make one more check), then
        for a catalog refresh through onRefreshCatalog. "Check now", the timer and the home
        window's Refresh use it. */
    void requestCheck();

    /** Asks the Products page for a catalog refresh. */
    std::function<void()> onRefreshCatalog;

    /** Asks the Products page to update every product with updates; false when it refused. */
    std::function<bool()> onUpdateAll;

    /** Asks the Products page to update one product's formats: its sku and the formats. */
    std::function<void (const juce::String&, const juce::StringArray&)> onInstallUpdates;

    /** Reports the counts after every rebuild: the rows (updates and installs) and the installs. */
    std::function<void (int available, int installs)> onCounts;

    /** Asks to show one product (its sku) on the Products page. */
    std::function<void (const juce::String&)> onShowProduct;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;
    void rebuild();
    void add (const juce::String& text, const juce::String& buttonText, std::function<void()> action);
    void updateAll();
    void checkResult (const juce::var& result, const juce::String& message);

    PageWorker<bool> worker { "Tonebay release checks" };

    juce::Label titleLabel, statusLabel, detailLabel;
    juce::TextButton checkNowButton { "Check now" };
    juce::TextButton updateAllButton { "Update all" };
    juce::Viewport rows;
    juce::Component rowContent;   // shown by the viewport, not owned by it
    juce::OwnedArray<juce::Label> rowLabels;
    juce::OwnedArray<juce::TextButton> rowButtons;

    juce::Array<juce::var> products;
    std::vector<qmDelivery::Status> statuses;
    juce::var feed;               // the last check's answer; void before the first and when unreadable
    juce::String lastChecked;     // local time of the last check result
    juce::String checkMessage;    // the last check's failure sentence
    juce::String startFailure;    // why the self-update could not start, said on the detail line
    bool catalogFilled = false;

    // Made here, before the worker starts; the worker only copies it.
    const juce::Component::SafePointer<SoftwareUpdatesPanel> self { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SoftwareUpdatesPanel)
};
