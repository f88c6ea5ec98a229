// The Products page's selection: what a click, "Select all owned" and the filter choose, what a
// job from the selection or the journal works on, and the summary of the selection.
#include "CatalogPanel.h"

#include "BatchJournal.h"
#include "ProductRecord.h"

using qmProductRecord::bundlesOf;
using qmProductRecord::middleDot;
using qmProductRecord::owned;

namespace
{
const juce::String retryNotOwned ("The unfinished products are no longer in this account, so there is nothing to retry.");
const juce::String retryNoInstaller ("The unfinished products have no verified installer yet, so there is nothing to retry.");
} // namespace

// Walking the account's list, not the set, fixes the order and drops selected skus the account no
// longer lists or owns: with products A, B, C and the selection {C, A, X}, the result is A, C.
juce::Array<juce::var> CatalogPanel::selectedProducts (const juce::Array<juce::var>& products,
                                                       const std::set<juce::String>& selection)
{
    juce::Array<juce::var> chosen;
    for (const auto& product : products)
        if (selection.count (product["sku"].toString()) > 0 && owned (product))
            chosen.add (product);
    return chosen;
}

bool CatalogPanel::resumeJob (const juce::var& journal, const juce::Array<juce::var>& products, Job& job)
{
    // Reading a property of a var that is not an object gives a void var, so a missing journal
    // yields an empty action here and is turned away below.
    const auto action = journal["action"].toString();
    // Only work this page starts from a selection is resumed; anything else in the file is not ours
    // to act on.
    if (! journal.isObject() || (action != "install" && action != "repair"))
        return false;

    // Built apart from `job` and moved into it at the end, so that a refused journal leaves the
    // caller's job untouched.
    Job resumed;
    resumed.action = action;
    if (const auto* formats = journal["formats"].getArray())
        for (const auto& format : *formats)
            resumed.formats.add (format.toString());

    if (const auto* items = journal["items"].getArray())
    {
        // The job follows the journal's order, not the account's; an item whose product is gone or
        // no longer owned drops out without a message.
        for (const auto& item : *items)
        {
            // Any other state, a missing one included, counts as unfinished.
            if (item["state"].toString() == "complete")
                continue;
            for (const auto& product : products)
            {
                if (product["sku"] != item["sku"] || ! owned (product))
                    continue;
                resumed.items.add (product);
                // An item without a formats array gets no entry in formatsBySku, which leaves the
                // journal's common formats to apply to it.
                if (const auto* formats = item["formats"].getArray())
                {
                    auto& own = resumed.formatsBySku[product["sku"].toString()];
                    // If two unfinished items name the same sku, the later item's formats replace
                    // the earlier ones instead of adding to them.
                    own.clear();
                    for (const auto& format : *formats)
                        own.add (format.toString());
                }
            }
        }
    }
    job = std::move (resumed);
    return true;
}

void CatalogPanel::tick (const juce::String& sku, bool ticked)
{
    if (isBusy())
        return;
    if (ticked)
    {
        for (const auto& product : records)
            if (product["sku"].toString() == sku && owned (product))
                selection.insert (sku);
    }
    else
    {
        selection.erase (sku);
    }
    // Must come before updateControls(), which leaves the details box alone while a batch's
    // results are shown.
    showingResults = false;
    currentSku = sku;
    updateControls();
    list.repaint();
}

void CatalogPanel::selectAllOwned()
{
    // Goes through the records, not the visible rows, so owned products hidden by the search or
    // the filter are selected too.
    for (const auto& product : records)
        if (owned (product))
            selection.insert (product["sku"].toString());
    rebuild();
}

void CatalogPanel::clearSelection()
{
    selection.clear();
    rebuild();
}

void CatalogPanel::showProduct (const juce::String& sku)
{
    currentSku = sku;
    showingResults = false;
    // Search and filter change silently, so the list is rebuilt once, below, when the selection is
    // also in place.
    searchField.setText ({}, false);
    filterBox.setSelectedId (ownedProducts, juce::dontSendNotification);
    selection.clear();
    for (const auto& product : records)
        if (product["sku"].toString() == sku && owned (product))
            selection.insert (sku);
    rebuild();

    // Needs the rows just rebuilt. visibleRows maps a list row to a record index: with {2, 5}, the
    // product at record 5 is row 1. A product that is not owned has no row under this filter, so
    // nothing is selected in the list.
    for (size_t row = 0; row < visibleRows.size(); ++row)
    {
        if (records.getReference (visibleRows[row])["sku"].toString() == sku)
        {
            list.selectRow ((int) row, false, true);
            list.scrollToEnsureRowIsOnscreen ((int) row);
            break;
        }
    }
}

void CatalogPanel::choose (const juce::String& sku)
{
    currentSku = sku;
    showingResults = false;
    updateControls();
    list.repaint();
}

bool CatalogPanel::retryStarts (juce::String& why) const
{
    why.clear();
    Job job;
    if (records.isEmpty() || ! qmBatchJournal::resumable (lastJournal) || ! resumeJob (lastJournal, records, job))
        return false;
    // One product with an installer is enough. The answer then rests on the journal's common
    // formats alone; if there are none, the result is false and `why` stays empty.
    for (const auto& product : job.items)
        if ((bool) product.getProperty ("installer_available", false))
            return ! job.formats.isEmpty();
    why = job.items.isEmpty() ? retryNotOwned : retryNoInstaller;
    return false;
}

juce::StringArray CatalogPanel::formats() const
{
    juce::StringArray chosen;
    // The table's order is the order of the result, whatever order the user ticked in; the "Apps"
    // toggle stands for the format "Standalone".
    const std::pair<const juce::ToggleButton*, const char*> toggles[] = {
        { &auToggle, "AU" }, { &vst3Toggle, "VST3" }, { &aaxToggle, "AAX" }, { &appsToggle, "Standalone" }
    };
    for (const auto& [toggle, format] : toggles)
        if (toggle->getToggleState())
            chosen.add (format);
    return chosen;
}

bool CatalogPanel::matches (const juce::var& product, const juce::StringArray& formats)
{
    if (const auto* bundles = bundlesOf (product).getArray())
        for (const auto& bundle : *bundles)
            if (formats.contains (bundle["format"].toString()))
                return true;
    return false;
}

bool CatalogPanel::passes (int filter, const juce::var& product, const qmDelivery::Status& status)
{
    // A product with installed true and fullyInstalled false passes the installed, not fully
    // installed and partly installed choices; one not installed at all passes only the second of
    // these. An unknown id hides nothing.
    switch (filter)
    {
        case allProducts: return true;
        case ownedProducts: return owned (product);
        case installedProducts: return status.installed;
        case notFullyInstalled: return ! status.fullyInstalled;
        case partlyInstalled: return status.installed && ! status.fullyInstalled;
        default: return true;
    }
}

juce::String CatalogPanel::selectionSummary (const juce::StringArray& chosen, int& selectedCount) const
{
    selectedCount = 0;
    int ready = 0;
    juce::int64 bytes = 0;
    for (const auto& product : records)
    {
        if (selection.count (product["sku"].toString()) == 0 || ! owned (product))
            continue;
        ++selectedCount;
        if ((bool) product.getProperty ("installer_available", false) && matches (product, chosen))
        {
            ++ready;
            // The whole release's size counts once per product, however many formats are chosen,
            // hence "up to" in the text. Products selected but not ready add nothing: with three
            // selected and two ready at 200 and 300 bytes, the summary gives 500 bytes and 1
            // unavailable.
            bytes += (juce::int64) product["release"].getProperty ("size", 0);
        }
    }

    juce::String text;
    text << selectedCount << (selectedCount == 1 ? " product selected\n" : " products selected\n") << ready
         << (ready == 1 ? " installer ready" : " installers ready");
    if (ready < selectedCount)
        text << " " << middleDot << " " << (selectedCount - ready) << " unavailable for these formats";
    text << "\nDownload up to " << juce::File::descriptionOfSizeInBytes (bytes) << "\nTarget: " << computerName;
    return text;
}
