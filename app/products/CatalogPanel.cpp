/*
 * Shows the account's products with their installation state and turns the user's choices into
 * jobs for one background worker. Buttons and other pages build a Job and pass it to handOver(),
 * which accepts one only while the worker is idle. Progress lines come back through
 * showProgress(), and a refresh's findings through apply(), which replaces the records, statuses
 * and installed apps together. These run in parallel by index, and visibleRows holds indices into
 * them, so rebuild() must follow each replacement. A one-second timer calls updateControls() to
 * keep the buttons in step with the worker.
 */
#include "CatalogPanel.h"

#include "BatchJournal.h"
#include "ProductRecord.h"
#include <common/UpdateBatch.h>

#include <common/Opening.h>

#include <engine/release/ReleaseManifest.h>
#include <engine/services/AccountService.h>
#include <engine/services/DeliveryService.h>
#include <engine/settings/Settings.h>
#include <engine/status/InstalledBundles.h>

#include <platform/FileSystem.h>

using qmProductRecord::middleDot;
using qmProductRecord::owned;

namespace
{
const juce::String signedOutSubtitle ("Sign in to view your purchases and installation status.");
const juce::String unavailableService ("The product service is unavailable. Use Refresh to try again.");
const juce::String unavailableCollection ("Your collection is temporarily unavailable.\nUse Refresh to reconnect.");
const juce::String firstEmptyText ("Your collection will appear here.\nSign in on the Account page, then choose Refresh.");
const juce::String noMatches ("No products match these filters.\nTry another filter or search.");

// Long enough to read the note while the batch goes on.
constexpr juce::uint32 noteHoldMs = 4000;

const juce::Colour pageColour (0xff10141b);
const juce::Colour panelColour (0xff192330);
const juce::Colour headingColour (0xff91a3b9);

// A web server's error page, passed on as the error of a request that wanted JSON.
bool htmlPage (const juce::String& message)
{
    return message.contains ("<p>") || message.contains ("<!DOCTYPE");
}
} // namespace

//==============================================================================
CatalogPanel::CatalogPanel()
{
    subtitle.setFont (juce::Font (14.0f));
    statusLine.setFont (juce::Font (14.0f));
    summary.setFont (juce::Font (14.0f));
    summary.setJustificationType (juce::Justification::topLeft);
    details.setMultiLine (true, true);
    details.setReadOnly (true);
    details.setScrollbarsShown (true);
    details.setFont (juce::Font (14.0f));
    emptyState.setFont (juce::Font (17.0f));
    emptyState.setJustificationType (juce::Justification::centred);
    // A scale of 1 stops the label from squeezing its letters to fit a narrow list.
    emptyState.setMinimumHorizontalScale (1.0f);
    emptyState.setColour (juce::Label::textColourId, juce::Colour (0xff9eafc2));
    emptyState.setText (firstEmptyText, juce::dontSendNotification);
    // The status line says what the bar stands for; 10 pixels hold no readable text.
    searchField.setTextToShowWhenEmpty ("Search your products", juce::Colours::grey);
    filterBox.addItem ("All products", allProducts);
    filterBox.addItem ("Owned / entitled", ownedProducts);
    filterBox.addItem ("Installed", installedProducts);
    filterBox.addItem ("Not fully installed", notFullyInstalled);
    filterBox.addItem ("Partly installed", partlyInstalled);
    // The notification is asynchronous, so it arrives after the onChange handler below is set, and
    // the first rebuild() then runs on a fully built page.
    filterBox.setSelectedId (ownedProducts, juce::sendNotificationAsync);
    searchField.onTextChange = [this] { rebuild(); };
    filterBox.onChange = [this] { rebuild(); };
    list.setModel (this);
    list.setRowHeight (82);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff101419));
    computerName = qmDelivery::macName();

    // The order is also the stacking order: emptyState comes after the list and is therefore drawn
    // over it.
    const std::pair<juce::Component*, const char*> children[] = {
        { &title, "title" },
        { &subtitle, "subtitle" },
        { &statusLine, "status" },
        { &summary, "summary" },
        { &details, "details" },
        { &searchField, "search" },
        { &filterBox, "filter" },
        { &list, "list" },
        { &emptyState, "empty" },
        { &offerButton, "offer" },
        { &selectAllButton, "select-all" },
        { &clearButton, "clear-selection" },
        { &installButton, "install" },
        { &repairButton, "repair" },
        { &uninstallButton, "uninstall" },
        { &retryButton, "retry" },
        { &cancelButton, "cancel" },
        { &auToggle, "format-AU" },
        { &vst3Toggle, "format-VST3" },
        { &aaxToggle, "format-AAX" },
        { &appsToggle, "format-Standalone" },
        { &progressBar, "progress" },
    };
    for (const auto& [child, id] : children)
    {
        child->setComponentID (id);
        addAndMakeVisible (child);
    }
    // Must follow the loop, which makes each child visible. The offer then stays hidden until
    // apply() brings a snapshot that includes it.
    offerButton.setVisible (false);

    for (auto* toggle : { &auToggle, &vst3Toggle, &aaxToggle, &appsToggle })
    {
        toggle->setToggleState (true, juce::dontSendNotification);
        toggle->onClick = [this] { updateControls(); };
    }
    offerButton.onClick = [this]
    {
        const auto failure = qmOpening::openOrSayWhyNot ("https://" + qmSettings::siteHost()
                                                         + "/shop/?view=education#educator-discount");
        if (failure.isNotEmpty())
            setStatus (failure);
    };
    selectAllButton.onClick = [this] { selectAllOwned(); };
    clearButton.onClick = [this] { clearSelection(); };
    installButton.onClick = [this] { queue ("install", false); };
    repairButton.onClick = [this] { queue ("repair", false); };
    uninstallButton.onClick = [this] { confirmUninstall(); };
    retryButton.onClick = [this] { queue ("install", true); };
    cancelButton.onClick = [this] { cancel(); };

    // Set before the worker starts, so that nothing the worker does can find it unset.
    self = this;
    worker.start ([this] (PageMailbox<Job>& mailbox) { run (mailbox); });
    updateControls();
    startTimer (1000);
}

CatalogPanel::~CatalogPanel()
{
    stopTimer();
    // Raised before stop(), so that a job under way can notice it and end early. The worker must
    // be stopped before the members go, because its function uses this page.
    cancelRequested = true;
    worker.stop();
}

//==============================================================================
void CatalogPanel::queue (const juce::String& action, bool resume)
{
    // Checked before the busy test, because a change of session must be noticed even while a job
    // runs. When followSession() returns true it has already arranged the refresh.
    if (action == "refresh" && followSession())
        return;
    if (isBusy())
        return;

    Job job;
    job.action = action;
    job.formats = formats();
    if (resume)
    {
        // A resumed job takes its products from the last journal, not from the ticked rows; when
        // that cannot be done, nothing starts.
        if (! resumeJob (lastJournal, records, job))
            return;
    }
    else if (action != "refresh")
    {
        job.items = selectedProducts (records, selection);
    }

    if (action != "refresh")
    {
        if (job.items.isEmpty())
            return;
        // Tests the job's own action rather than the argument, since resumeJob() has been given
        // the job to fill. An uninstall may pass without formats.
        if ((job.action == "install" || job.action == "repair") && job.formats.isEmpty())
            return;
    }
    handOver (std::move (job), action == "refresh" ? "Refreshing account and this Mac..." : "Preparing selected products...");
}

bool CatalogPanel::refreshCatalog (bool pressed)
{
    // Read before queue(), whose own refresh would otherwise be part of the answer. The result
    // tells the caller whether the refresh was free to go ahead or a batch stood in its way.
    const bool waits = batchRunning();
    queue ("refresh", false);
    // Only a press asks to hear it; the other askers (the Updates page's timer, a change of
    // session) would say it every few minutes over the batch's own line. A stopping batch has
    // said why it stops.
    if (waits && pressed && ! cancelRequested.load())
        showNote (refreshAfterBatch);
    return ! waits;
}

bool CatalogPanel::followSession()
{
    const auto current = qmPellar::readTonebayToken();
    // Equal tokens include the case of both being empty, so a page that is signed out and already
    // cleared does not ask for another refresh from here.
    if (current == recordsToken)
        return false;
    if (current.isEmpty())
        stopForSignOut();

    // The products shown belong to another session: nothing may be chosen from them any more.
    if (recordsToken.isNotEmpty())
    {
        // Cleared before the products are dropped, so that the next call compares the new session
        // with an empty token and does not drop them a second time.
        recordsToken.clear();
        subtitle.setText (current.isEmpty() ? signedOutSubtitle : juce::String(), juce::dontSendNotification);
        dropProducts();
    }

    // The job is passed to handOver() by copy, which leaves this one intact for replace() when the
    // worker is busy. In that case handOver() returns before it resets the cancel flag, so a stop
    // requested by stopForSignOut() stays in force.
    Job refresh;
    refresh.action = "refresh";
    // A job the worker has not taken yet was chosen in the earlier session: the refresh replaces it.
    if (! handOver (refresh, "Refreshing account and this Mac..."))
        worker.mailbox().replace (std::move (refresh));
    updateControls();
    return true;
}

void CatalogPanel::stopForSignOut()
{
    // Nothing more is installed for a session that has ended, and the product under way stays as
    // it was; an uninstall needs no session and finishes.
    if (! batchRunning() || runningAction == "uninstall")
        return;
    // Kept apart from cancelRequested so that a stop caused by signing out can be told from the
    // Cancel button, which raises only the other flag.
    signOutStop = true;
    cancelRequested = true;
    setStatus (stoppingAfterSignOut);
}

void CatalogPanel::showNote (const juce::String& text)
{
    setStatus (text);
    note = text;
    noteShownAt = juce::Time::getMillisecondCounter();
    noteShown = true;
}

bool CatalogPanel::noteHolds() const
{
    // Unsigned arithmetic, so that the counter's wrap after 49 days ends no hold early.
    return noteShown && juce::Time::getMillisecondCounter() - noteShownAt < noteHoldMs;
}

bool CatalogPanel::handOver (Job job, const juce::String& statusText, bool keepResults)
{
    // The message thread is the only producer, so a mailbox found idle here takes the job.
    if (isBusy())
        return false;
    // Both flags are lowered before the offer: once the mailbox holds the job the worker may take
    // it at once, and a leftover cancel from the previous batch would stop it.
    cancelRequested = false;
    signOutStop = false;
    // Copied first, because the job is moved into the mailbox on the next line.
    const auto action = job.action;
    if (! worker.mailbox().offer (std::move (job)))
        return false;
    runningAction = action;
    noteShown = false;
    batchLine = statusText;
    // While results are showing, updateControls() leaves the details box alone; clearing the flag
    // lets the current product's text return.
    if (! keepResults)
        showingResults = false;
    setStatus (statusText);
    updateControls();
    return true;
}

//==============================================================================
bool CatalogPanel::installAllUpdates()
{
    if (isBusy())
        return false;

    Job job;
    job.action = "install";
    for (const auto& item : qmUpdateBatch::eligible (records, statuses))
    {
        job.items.add (item.record);
        // Each product keeps its own list of outdated formats, while the job's common list
        // collects them all. One product needing AU and another AU and VST3 give a common list of
        // AU and VST3 once the duplicates are removed.
        job.formatsBySku[item.record["sku"].toString()] = item.formats;
        job.formats.addArray (item.formats);
    }
    job.formats.removeDuplicates (false);
    if (job.items.isEmpty())
        return false;
    return handOver (std::move (job), "Preparing updates...");
}

void CatalogPanel::installUpdates (const juce::String& sku, const juce::StringArray& formats)
{
    if (isBusy())
        return;

    Job job;
    job.action = "install";
    job.formats = formats;
    // Ownership and installer availability are checked again here, because the caller supplies
    // just a sku. An unknown sku leaves the job empty and nothing starts.
    for (const auto& product : records)
        if (product["sku"].toString() == sku && owned (product) && (bool) product.getProperty ("installer_available", false))
            job.items.add (product);
    if (job.items.isEmpty() || job.formats.isEmpty())
        return;
    // An earlier batch's results stay until this one's replace them.
    handOver (std::move (job), "Preparing update...", true);
}

void CatalogPanel::cancel()
{
    // Only raises the flag and returns; the worker ends the job in its own time, and the buttons
    // stay in their busy state until it has.
    cancelRequested.exchange (true);
    setStatus ("Cancelling safely; completed products will be kept.");
}

juce::String CatalogPanel::displayName (const juce::var& product)
{
    // Changes the shown name of this one product. The record is untouched, so anything that reads
    // its name directly gets the account's name.
    return product["sku"].toString() == "music-qmcompose" ? juce::String ("qmScore") : product["name"].toString();
}

//==============================================================================
void CatalogPanel::say (const juce::String& message) const
{
    onUI ([message] (CatalogPanel& page) { page.show (message); });
}

void CatalogPanel::showProgress (double value, const juce::String& line) const
{
    onUI ([value, line] (CatalogPanel& page)
    {
        page.progress = value;
        page.progressBar.refresh();
        // Stored even while a note is held, so that timerCallback() restores the newest line
        // afterwards and not the one the note replaced.
        page.batchLine = line;
        if (! page.noteHolds())
            page.setStatus (line);
    });
}

void CatalogPanel::show (const juce::String& message)
{
    const bool page = htmlPage (message);
    // The list's placeholder changes only when there are no products to show; with products
    // loaded, the status line alone reports the trouble.
    if (page && records.isEmpty())
        emptyState.setText (unavailableCollection, juce::dontSendNotification);
    setStatus (page ? unavailableService : message);
}

void CatalogPanel::setStatus (const juce::String& text)
{
    // Listeners hear every line, progress included.
    statusLine.setText (text, juce::sendNotificationSync);
}

void CatalogPanel::showResults (const juce::String& results, const juce::String& summaryLine)
{
    showingResults = true;
    details.setText (results, false);
    progress = 1.0;
    // The summary must outlast any note, so the hold ends here and the timer will not put the old
    // batch line back over it.
    noteShown = false;
    progressBar.refresh();
    setStatus (summaryLine);
}

void CatalogPanel::apply (const Snapshot& snapshot)
{
    // Compared with the token as it is now, before any member changes, so products found for one
    // session are never shown in another.
    if (qmPellar::readTonebayToken() != snapshot.token)
    {
        // The user signed out or in while the refresh ran: what it found is someone else's.
        offerButton.setVisible (false);
        if (onAdministrationAvailable)
            onAdministrationAvailable (false);
        return;
    }

    offerButton.setVisible (snapshot.offer);
    if (onAdministrationAvailable)
        onAdministrationAvailable (snapshot.staff);

    // Replaced as a set, since they share indices. The loop below reads statuses without a bounds
    // check and so relies on one status for each product.
    records = snapshot.products;
    statuses = snapshot.statuses;
    installedApps = snapshot.apps;
    recordsToken = snapshot.token;
    computerName = snapshot.computer;
    // An existing choice is kept across refreshes by its sku, as positions may shift. If that sku
    // has gone, currentIndex() gives -1 and the general hint is shown.
    if (currentSku.isEmpty() && ! records.isEmpty())
        currentSku = records.getReference (0)["sku"].toString();

    int ownedCount = 0;
    int installedCount = 0;
    for (int i = 0; i < records.size(); ++i)
    {
        ownedCount += owned (records.getReference (i)) ? 1 : 0;
        installedCount += statuses[(size_t) i].installed ? 1 : 0;
    }
    subtitle.setText (juce::String (ownedCount) + " owned / entitled   " + middleDot + "   " + juce::String (installedCount)
                          + " installed",
                      juce::dontSendNotification);

    rebuild();
    if (onCatalogChanged)
        onCatalogChanged (records, statuses);
}

void CatalogPanel::signedOut()
{
    // Clears the page as followSession() does for an ended session, but starts no refresh.
    recordsToken.clear();
    subtitle.setText (signedOutSubtitle, juce::dontSendNotification);
    dropProducts();
}

// Empties everything that depends on the records, the ticked products included, before rebuild()
// and the listeners run, so that neither sees a mixture of old and new.
void CatalogPanel::dropProducts()
{
    offerButton.setVisible (false);
    records.clear();
    statuses.clear();
    installedApps.clear();
    selection.clear();
    currentSku.clear();
    emptyState.setText (firstEmptyText, juce::dontSendNotification);
    if (onAdministrationAvailable)
        onAdministrationAvailable (false);
    rebuild();
    if (onCatalogChanged)
        onCatalogChanged (records, statuses);
}

//==============================================================================
void CatalogPanel::rebuild()
{
    visibleRows.clear();
    const auto search = searchField.getText().trim();
    const int filter = filterBox.getSelectedId();
    for (int i = 0; i < records.size(); ++i)
        if (qmDelivery::catalogProductMatches (records.getReference (i), search) && passes (filter, records.getReference (i), statusAt (i)))
            visibleRows.push_back (i);
    list.updateContent();
    // updateContent() has just brought the rows up to date, so the busy state is noted here and
    // updateControls() does not refresh them again.
    rowsShowBusy = isBusy();

    emptyState.setVisible (visibleRows.empty());
    // With no records at all the earlier placeholder stays, because it explains signing in or
    // reconnecting, which no change of filter would cure.
    if (! records.isEmpty())
        emptyState.setText (noMatches, juce::dontSendNotification);
    updateControls();
}

int CatalogPanel::currentIndex() const
{
    for (int i = 0; i < records.size(); ++i)
        if (records.getReference (i)["sku"].toString() == currentSku)
            return i;
    return -1;
}

juce::var CatalogPanel::recordAt (int index) const
{
    return juce::isPositiveAndBelow (index, records.size()) ? records[index] : juce::var();
}

const qmDelivery::Status& CatalogPanel::statusAt (int index) const
{
    // A shared empty status lets the method return a reference for an index without an entry, such
    // as the -1 from currentIndex().
    static const qmDelivery::Status none;
    return juce::isPositiveAndBelow (index, (int) statuses.size()) ? statuses[(size_t) index] : none;
}

int CatalogPanel::getNumRows()
{
    return (int) visibleRows.size();
}

juce::Component* CatalogPanel::refreshComponentForRow (int row, bool, juce::Component* existing)
{
    // The list hands over the row's component and takes back what this returns.
    std::unique_ptr<juce::Component> given (existing);
    if (! juce::isPositiveAndBelow (row, (int) visibleRows.size()))
        return nullptr;
    // A component of the right type is reused. Both pointers own it for a moment, so the first
    // must release it before the method ends; a component of another type stays with the first and
    // is deleted.
    std::unique_ptr<ProductRow> productRow (dynamic_cast<ProductRow*> (given.get()));
    if (productRow != nullptr)
        given.release();
    else
        productRow = std::make_unique<ProductRow> (static_cast<ProductRow::List&> (*this));
    productRow->update (visibleRows[(size_t) row]);
    return productRow.release();
}

void CatalogPanel::updateControls()
{
    const auto chosen = formats();
    int selectedCount = 0;
    // selectionSummary() also fills selectedCount, which the install and repair buttons below
    // depend on, so it has to run first.
    summary.setText (selectionSummary (chosen, selectedCount), juce::dontSendNotification);

    const bool busy = isBusy();
    for (auto* c : std::initializer_list<juce::Component*> { &list, &selectAllButton, &clearButton, &auToggle,
                                                             &vst3Toggle, &aaxToggle, &appsToggle })
        c->setEnabled (! busy);
    installButton.setEnabled (selectedCount >= 1 && ! chosen.isEmpty() && ! busy);
    repairButton.setEnabled (selectedCount >= 1 && ! chosen.isEmpty() && ! busy);
    cancelButton.setEnabled (busy);
    juce::String why;
    retryButton.setEnabled (! busy && retryStarts (why));
    // Said once, not on every tick; the results of a batch say it item by item.
    if (! busy && why != retryHindrance)
    {
        retryHindrance = why;
        if (why.isNotEmpty() && ! showingResults)
            setStatus (why);
    }
    // A summary that invites a retry the button does not offer says why instead.
    if (const auto line = statusLine.getText(); ! busy && showingResults && why.isNotEmpty() && line.endsWith (retryWhenReady))
        setStatus (line.dropLastCharacters (juce::String (retryWhenReady).length()) + ". See the results. " + why);

    const int current = currentIndex();
    // Uninstall follows the highlighted product, not the ticked ones, and therefore ignores
    // selectedCount.
    const auto product = recordAt (current);
    // The app itself, not the product: plug-ins of it may stay installed after the app has gone.
    uninstallButton.setEnabled (! busy && juce::isPositiveAndBelow (current, (int) installedApps.size())
                                && installedApps[(size_t) current] && owned (product));

    // The rows' checkboxes follow the start and the end of a job.
    if (busy != rowsShowBusy)
    {
        // Updated before the list refreshes, so the one-second tick repaints rows only when the
        // busy state really changes.
        rowsShowBusy = busy;
        list.updateContent();
        list.repaint();
    }

    // The results of a batch stay readable until a new job clears the flag; without this, the next
    // tick would overwrite them.
    if (showingResults)
        return;
    juce::String shown = "Select products using the checkboxes, or choose Select all owned.\n\n"
                         "Choose formats once, then install the selection.";
    if (current >= 0)
        shown = displayName (product) + "\n\n" + statusAt (current).details + "\n\n"
              + ((bool) product.getProperty ("installer_available", false) ? "Verified installer available."
                                                                            : "Installer qualification is in progress.");
    // Replaced only when it changes, so that a reader's scroll position survives the ticks.
    if (details.getText() != shown)
        details.setText (shown, false);
}

bool CatalogPanel::layoutValid() const
{
    const auto page = getLocalBounds();
    // Hidden children are skipped. A visible one fails the test when it is empty or reaches even
    // one pixel outside the page.
    for (auto* child : getChildren())
        if (child->isVisible() && (child->getWidth() <= 0 || child->getHeight() <= 0 || ! page.contains (child->getBounds())))
            return false;
    return true;
}

void CatalogPanel::timerCallback()
{
    // The note's time is over: the batch's line comes back also when no newer line has come.
    if (noteShown && ! noteHolds())
    {
        // The timer ticks once a second, so a note held for 4 seconds goes after about 4 to 5. The
        // status is restored only if it still shows the note, which keeps a newer line from being
        // overwritten.
        noteShown = false;
        if (batchRunning() && statusLine.getText() == note)
            setStatus (batchLine);
    }
    updateControls();
}

//==============================================================================
void CatalogPanel::paint (juce::Graphics& g)
{
    g.fillAll (pageColour);
    const auto panel = selectionPanel (getWidth(), getHeight());
    g.setColour (panelColour);
    g.fillRoundedRectangle (panel.toFloat(), 10.0f);
    g.setColour (headingColour);
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    g.drawText ("SELECTION & INSTALLATION", panel.getX() + 16, panel.getY() + 12, panel.getWidth() - 32, 22,
                juce::Justification::centredLeft, true);
}

juce::Rectangle<int> CatalogPanel::selectionPanel (int w, int h)
{
    // From 850 pixels the panel stands to the right of the list, below that under it. Both forms
    // end at h - 67: 88 + h - 155 and 514 + h - 581. The positions in resized() repeat these
    // numbers and must change with them.
    return w >= 850 ? juce::Rectangle<int> (w - 326, 88, 308, h - 155) : juce::Rectangle<int> (18, 514, w - 36, h - 581);
}

void CatalogPanel::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const bool wide = w >= 850;
    const int x = wide ? w - 326 : 18;
    const int y = wide ? 88 : 514;
    const int width = wide ? 276 : w - 68;
    // This is the base for the list column's widths. At a page width of 1000 it is 632, so the
    // list runs from 20 to 660 and leaves 14 pixels before the panel at 674.
    const int right = wide ? w - 368 : w - 36;
    const int listHeight = wide ? h - 253 : 310;

    title.setText ("Apps & plug-ins", juce::dontSendNotification);
    title.setFont (juce::Font (21.0f, juce::Font::bold));
    title.setBounds (24, 17, w - 330, 31);
    offerButton.setBounds (w - 298, 17, 274, 32);
    subtitle.setBounds (24, 51, w - 48, 28);
    searchField.setBounds (24, 94, right - 170, 34);
    filterBox.setBounds (right - 136, 94, 160, 34);
    selectAllButton.setBounds (24, 140, 152, 32);
    clearButton.setBounds (186, 140, 135, 32);
    list.setBounds (20, 184, right + 8, listHeight);
    // The margin is limited to half the list's size, so a very small list cannot give the label a
    // negative width or height.
    emptyState.setBounds (list.getBounds().reduced (juce::jmin (22, list.getWidth() / 2, list.getHeight() / 2)));
    summary.setBounds (x + 16, y + 43, width, 89);
    auToggle.setBounds (x + 16, y + 138, 62, 28);
    vst3Toggle.setBounds (x + 81, y + 138, 72, 28);
    aaxToggle.setBounds (x + 157, y + 138, 65, 28);
    appsToggle.setBounds (x + 225, y + 138, 62, 28);
    // The buttons stand 12 pixels above the panel's bottom edge (h - 67), as its heading stands
    // below its top; the details box keeps its 15-pixel gap above them.
    details.setBounds (x + 16, y + 214, width, h - y < 535 ? 60 : h - y - 474);
    installButton.setBounds (x + 16, h - 245, width, 40);
    // Half-width buttons share the row with an 8-pixel gap: a width of 276 gives two of 134, the
    // second starting 142 after the first.
    repairButton.setBounds (x + 16, h - 195, (width - 8) / 2, 32);
    retryButton.setBounds (x + 16, h - 153, (width - 8) / 2, 32);
    cancelButton.setBounds (x + 16 + (width + 8) / 2, h - 153, (width - 8) / 2, 32);
    uninstallButton.setBounds (x + 16, h - 111, width, 32);
    progressBar.setBounds (24, h - 58, w - 48, 10);
    statusLine.setBounds (24, h - 43, w - 48, 34);
}
