/*
 * Gathers two independent sources, the release feed fetched on a worker thread and the product
 * catalog handed in by the owner, into one list of rows. Whichever arrives, the new data is stored
 * in members and rebuild() makes all rows, texts and counts afresh from them, so no row is ever
 * changed in place. Requests travel the other way: the timer and the buttons put a check in the
 * worker's mailbox or call one of the owner's callbacks. Apart from the worker's loop, which
 * touches the panel only through a posted call, everything runs on the message thread.
 */
#include "SoftwareUpdatesPanel.h"

#include "TonebayRelease.h"
#include "TonebaySelfUpdate.h"

#include <common/TonebayVersion.h>
#include <common/UpdateBatch.h>

namespace
{
// A check under way stops at once when the page goes; this bounds only the rest of its step.
constexpr int workerStopBoundMs = 15000;

// The feed is checked again every five minutes.
constexpr int checkIntervalMs = 300000;

const juce::String refusedText ("An installation is already running or no updates are available. Try again after it finishes.");
} // namespace

SoftwareUpdatesPanel::SoftwareUpdatesPanel()
{
    // Comes before the first rebuild(), which puts the failure text on the detail line.
    startFailure = qmStartTonebayUpdater();

    titleLabel.setComponentID ("title");
    statusLabel.setComponentID ("status");
    detailLabel.setComponentID ("detail");
    checkNowButton.setComponentID ("check-now");
    updateAllButton.setComponentID ("update-all");
    rows.setComponentID ("rows");

    for (auto* c : std::initializer_list<juce::Component*> { &titleLabel, &statusLabel, &detailLabel, &checkNowButton,
                                                             &updateAllButton, &rows })
        addAndMakeVisible (c);
    titleLabel.setFont (juce::Font (28.0f, juce::Font::bold));
    statusLabel.setFont (juce::Font (16.0f));
    detailLabel.setFont (juce::Font (14.0f));
    // The false leaves rowContent in this panel's ownership; it is a member and must not be
    // deleted by the viewport.
    rows.setViewedComponent (&rowContent, false);
    rows.setScrollBarsShown (true, false);

    checkNowButton.onClick = [this] { requestCheck(); };
    updateAllButton.onClick = [this] { updateAll(); };

    // The worker holds nothing of the page but a copy of its weak reference: a bounded stop may
    // leave it to finish a step after the page has gone.
    worker.start ([page = self] (PageMailbox<bool>& mailbox)
    {
        // Sleeps until a check is asked for; nothing comes back once the page asks it to exit.
        while (mailbox.take())
        {
            // The check polls the mailbox while it runs, so a stop request also ends a download
            // that is under way.
            const auto check = qmUpdates::checkRelease (juce::Time::currentTimeMillis(),
                                                        [&mailbox] { return mailbox.exitRequested(); });
            mailbox.finished();
            postToPage (page, [check] (SoftwareUpdatesPanel& panel) { panel.checkResult (check.feed, check.message); });
        }
    });
    startTimer (checkIntervalMs);
    // The owner can set its callbacks only after construction, so onRefreshCatalog is still empty
    // here and this first call asks for the release check alone.
    requestCheck();
    rebuild();
}

SoftwareUpdatesPanel::~SoftwareUpdatesPanel()
{
    stopTimer();
    worker.stop (workerStopBoundMs);
    // rowContent is declared after rows and so is destroyed before it; the viewport lets go of it
    // while both still exist.
    rows.setViewedComponent (nullptr, false);
}

void SoftwareUpdatesPanel::requestCheck()
{
    // The value carries no meaning; its presence in the mailbox is what wakes the worker.
    worker.mailbox().replace (true);
    if (onRefreshCatalog)
        onRefreshCatalog();
}

void SoftwareUpdatesPanel::timerCallback()
{
    requestCheck();
}

void SoftwareUpdatesPanel::checkResult (const juce::var& result, const juce::String& message)
{
    // A failed check replaces the feed as well, so a Tonebay row shown earlier goes away until a
    // later check succeeds. An empty message likewise clears the last failure.
    feed = result;
    checkMessage = message;
    lastChecked = juce::Time::getCurrentTime().formatted ("%b %d, %H:%M");
    rebuild();
}

void SoftwareUpdatesPanel::setCatalog (const juce::Array<juce::var>& newProducts,
                                       const std::vector<qmDelivery::Status>& newStatuses)
{
    // Read before it is overwritten, to notice the step from empty to filled. An empty catalog
    // sets the flag back, so the next filled one counts as the first again.
    const bool wasFilled = catalogFilled;
    catalogFilled = ! newProducts.isEmpty();
    products = newProducts;
    statuses = newStatuses;

    // The first catalog after start or after signing in: the catalog has just arrived, so only
    // the release is checked.
    if (! wasFilled && catalogFilled)
        worker.mailbox().replace (true);
    rebuild();
}

// Appends one label and one button at the same index in their arrays, which is how rebuild() pairs
// them when it places the rows. The index is the label count before the append, so the first row
// after a clear is row 0. Positions are not set here.
void SoftwareUpdatesPanel::add (const juce::String& text, const juce::String& buttonText, std::function<void()> action)
{
    const auto index = juce::String (rowLabels.size());
    auto* label = rowLabels.add (std::make_unique<juce::Label> ("row-label-" + index, text));
    label->setComponentID ("row-label-" + index);
    label->setFont (juce::Font (16.0f));
    label->setJustificationType (juce::Justification::centredLeft);
    auto* button = rowButtons.add (std::make_unique<juce::TextButton> (buttonText));
    button->setComponentID ("row-button-" + index);
    button->onClick = std::move (action);
    rowContent.addAndMakeVisible (label);
    rowContent.addAndMakeVisible (button);
}

void SoftwareUpdatesPanel::rebuild()
{
    rowButtons.clear();
    rowLabels.clear();
    int updates = 0, installs = 0, productUpdates = 0;

    // The button does not use the feed that made this row appear: it starts the framework's own
    // check. The row counts as an update but not as a product update.
    if (qmUpdates::tonebayRelease (feed, qmApplicationVersion))
    {
        add ("Tonebay " + feed["version"].toString() + "\n" + feed["notes"].toString(), "Update", [] { qmCheckTonebayUpdate(); });
        updates = 1;
    }

    if (catalogFilled)
    {
        // The row callbacks hold a weak pointer and their own copies of the sku and formats, so
        // they depend neither on the panel still existing nor on the arrays staying unchanged.
        juce::Component::SafePointer<SoftwareUpdatesPanel> page (this);
        // Product i goes with status i; if the lengths differ, the surplus is ignored: 5 products
        // with 4 statuses give 4 pairs.
        const auto count = juce::jmin ((size_t) products.size(), statuses.size());
        for (size_t i = 0; i < count; ++i)
        {
            const auto& product = products.getReference ((int) i);
            const auto& status = statuses[i];
            const auto sku = product["sku"].toString();
            // A missing property reads as false, so a product with incomplete data gets no row.
            if (! (bool) product.getProperty ("owned", false) || ! (bool) product.getProperty ("installer_available", false))
                continue;

            if (! status.installed)
            {
                add (product["name"].toString() + "\nNot installed - ready to install", "Install...", [page, sku]
                {
                    if (page != nullptr && page->onShowProduct)
                        page->onShowProduct (sku);
                });
                ++installs;
            }
            else if (qmUpdateBatch::needsUpdate (product, status))
            {
                add (product["name"].toString() + "\nVersion " + product["release"]["version"].toString() + " - "
                         + status.updateFormats.joinIntoString (", "),
                     "Update", [page, sku, formats = status.updateFormats]
                     {
                         if (page != nullptr && page->onInstallUpdates)
                             page->onInstallUpdates (sku, formats);
                     });
                ++updates;
                ++productUpdates;
            }
        }
    }

    titleLabel.setText ("Software updates", juce::dontSendNotification);
    statusLabel.setText (catalogFilled ? juce::String (updates) + " updates - " + juce::String (installs) + " additional products not installed"
                                       : juce::String ("Sign in on the account page to check your products for updates."),
                         juce::dontSendNotification);
    // A failure text wins over the time of the last check, although that time is also set by a
    // failed check. "Checking releases..." is left for the time before the first result.
    auto detail = checkMessage.isNotEmpty() ? checkMessage
                : lastChecked.isNotEmpty() ? "Last checked " + lastChecked + ". Updates are checked automatically."
                                           : juce::String ("Checking releases...");
    if (startFailure.isNotEmpty())
        detail << "\n" << startFailure;
    detailLabel.setText (detail, juce::dontSendNotification);
    checkNowButton.setEnabled (true);
    // Counts products only: with nothing but the Tonebay row the button stays off, because
    // onUpdateAll deals with products.
    updateAllButton.setEnabled (productUpdates > 0 && catalogFilled);

    // At least 200 wide, otherwise 16 less than the viewport: 216 gives 200 and 217 gives 201.
    // With a viewport of 600 the width is 584, the label spans 10 to 424 and the button 434 to
    // 564.
    const int width = rows.getWidth() < 217 ? 200 : rows.getWidth() - 16;
    rowContent.setSize (width, juce::jmax (1, 100 * rowLabels.size()));
    const int labelWidth = width < 251 ? 80 : width - 170;
    // Rows are 100 high: row 2 has its label from 200 to 290 and its button from 225 to 263.
    for (int i = 0; i < rowLabels.size(); ++i)
    {
        rowLabels[i]->setBounds (10, 100 * i, labelWidth, 90);
        rowButtons[i]->setBounds (width - 150, 100 * i + 25, 130, 38);
    }

    // With the Tonebay row, two product updates and one install, updates is 3 and the call is
    // onCounts (4, 1).
    if (onCounts)
        onCounts (updates + installs, installs);
}

void SoftwareUpdatesPanel::updateAll()
{
    // Accepted, the home window shows the Products page; refused, the reason stays until the
    // next rebuild.
    if (onUpdateAll && ! onUpdateAll())
        detailLabel.setText (refusedText, juce::dontSendNotification);
}

void SoftwareUpdatesPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff101419));
}

void SoftwareUpdatesPanel::resized()
{
    // The order of the cuts decides the layout: buttons from the right, the title in what is left
    // of the top strip, and the rows in what remains between status and detail.
    auto area = getLocalBounds().reduced (24);
    auto top = area.removeFromTop (46);
    checkNowButton.setBounds (top.removeFromRight (130));
    top.removeFromRight (8);
    updateAllButton.setBounds (top.removeFromRight (130));
    titleLabel.setBounds (top);
    statusLabel.setBounds (area.removeFromTop (44));
    detailLabel.setBounds (area.removeFromBottom (44));
    rows.setBounds (area);
    // Row widths depend on the viewport's new width, so the rows are made again after it is
    // placed.
    rebuild();
}
