/*
 * Turns an array of product records into a column of cards, each a painted background with three
 * child components on it. setRecords() fills the rows and the three component arrays in the same
 * order, so one index reaches all the parts of a card. Toggles, width changes and expandAll() end
 * in layoutRows(), which stores each card's rectangle in its row. paint() draws from those
 * rectangles and does no filtering of its own. Expanded states outlive the rows in a map keyed by
 * record id.
 */
#include "TonebayProductList.h"

#include <algorithm>

namespace
{
const juce::Colour cardColour (0xff24282e);
const juce::Colour headerColour (0xff30363e);
const juce::Colour statusColour (0xffc3cad3);
const juce::Colour noteColour (0xffbdc4cd);

// An absent property reads as false, so a record without "installed" counts as not installed.
bool flag (const juce::var& record, const char* key) { return (bool) record.getProperty (key, false); }
} // namespace

TonebayProductList::TonebayProductList() = default;

TonebayProductList::~TonebayProductList() = default;

void TonebayProductList::setRecords (const juce::var& records)
{
    juce::Array<juce::var> sorted;
    if (const auto* given = records.getArray())
        sorted = *given;
    std::stable_sort (sorted.begin(), sorted.end(), [] (const juce::var& a, const juce::var& b)
    {
        const auto order = a["name"].toString().compareIgnoreCase (b["name"].toString());
        // The id decides between equal names: "Echo" with id 7 goes before "echo" with id 9.
        return order != 0 ? order < 0 : (int) a["id"] < (int) b["id"];
    });

    // Saved before the rows go, because toggle() changes the row and not the map. Ids missing from
    // the new records stay in the map, so a product that comes back later gets its old state.
    for (const auto& row : rows)
        expandedById[row.id] = row.expanded;

    rows.clear();
    headerButtons.clear();
    statusLabels.clear();
    manageButtons.clear();

    for (const auto& record : sorted)
    {
        Row row;
        row.record = record;
        row.id = (int) record["id"];
        const auto remembered = expandedById.find (row.id);
        // A remembered state wins. Otherwise a single record starts expanded, while each of three
        // new ones starts collapsed.
        row.expanded = remembered != expandedById.end() ? remembered->second : sorted.size() == 1;
        rows.push_back (row);

        // The lambda keeps the id and not a reference to the row, because the vector may move its
        // rows as it grows.
        const auto id = row.id;
        auto* header = headerButtons.add (std::make_unique<juce::TextButton>());
        header->setComponentID ("header-" + juce::String (id));
        header->setColour (juce::TextButton::buttonColourId, headerColour);
        header->onClick = [this, id] { toggle (id); };
        addAndMakeVisible (header);

        auto* status = statusLabels.add (std::make_unique<juce::Label>());
        status->setComponentID ("status-" + juce::String (id));
        status->setFont (juce::Font (13.0f));
        status->setColour (juce::Label::textColourId, statusColour);
        status->setInterceptsMouseClicks (false, false);
        addAndMakeVisible (status);

        auto* manage = manageButtons.add (std::make_unique<juce::TextButton> ("Manage installation on the Products page"));
        manage->setComponentID ("manage-" + juce::String (id));
        // The sku is copied, so a click does not depend on the row. onManage is read at click time
        // and may be set after the records.
        manage->onClick = [this, sku = record["sku"].toString()]
        {
            if (onManage != nullptr)
                onManage (sku);
        };
        addAndMakeVisible (manage);
    }

    layoutRows();
}

// Looks the row up by id at click time; an id without a row does nothing.
void TonebayProductList::toggle (int id)
{
    for (auto& row : rows)
    {
        if (row.id == id)
        {
            row.expanded = ! row.expanded;
            layoutRows();
            return;
        }
    }
}

bool TonebayProductList::matches (const juce::var& record) const
{
    if (searchText.isNotEmpty() && ! record["name"].toString().containsIgnoreCase (searchText))
        return false;

    switch (filterMode)
    {
        case allProducts:              return true;
        case installedHere:            return flag (record, "installed");
        case notInstalledHere:         return ! flag (record, "installed");
        // Also takes in products that statusText() calls "Partly installed", as "fully_installed"
        // is not asked here.
        case updatesAvailable:         return flag (record, "installed") && ! flag (record, "current");
        case installationNotAvailable: return ! flag (record, "installer_available");
        // An unknown filter id hides every card.
        default:                       return false;
    }
}

juce::String TonebayProductList::statusText (const juce::var& record) const
{
    if (! flag (record, "installed"))
        return "Not installed";
    // Tested before "fully_installed", so an installed and current record reads as up to date
    // whatever that flag says.
    if (flag (record, "current"))
        return "Installed - up to date";
    return flag (record, "fully_installed") ? "Installed - update available" : "Partly installed";
}

void TonebayProductList::layoutRows()
{
    // setSize() below calls resized(), which calls this method again; the flag ends that inner
    // call before it starts a second pass.
    if (layingOut)
        return;
    layingOut = true;

    const int width = getWidth();
    int y = 0;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        auto& row = rows[i];
        auto* header = headerButtons[(int) i];
        auto* status = statusLabels[(int) i];
        auto* manage = manageButtons[(int) i];

        const bool visible = matches (row.record);
        header->setVisible (visible);
        status->setVisible (visible);
        manage->setVisible (visible && row.expanded);
        if (! visible)
        {
            // Empty bounds make paint() skip the card, and y stays put, so a hidden card leaves no
            // hole in the column.
            row.bounds = {};
            continue;
        }

        const int height = row.expanded ? expandedHeight : collapsedHeight;
        // A collapsed card followed by an expanded one: the first spans 0 to 115, the second 127
        // to 332, and y ends at 344.
        row.bounds = { 0, y, width, height };
        // U+25BE (expanded) or U+25B8 (collapsed), two spaces, the name.
        const juce::String arrow (juce::CharPointer_UTF8 (row.expanded ? "\xe2\x96\xbe" : "\xe2\x96\xb8"));
        header->setButtonText (arrow + "  " + row.record["name"].toString());
        header->setBounds (10, y + 8, width - 20, 38);
        status->setText (statusText (row.record), juce::dontSendNotification);
        status->setBounds (20, y + 48, width - 40, 52);
        // Measured from the card's bottom edge: 157 to 189 in an expanded card, below the
        // entitlement line that paint() draws at 111 to 135.
        manage->setBounds (20, y + height - 48, width - 40, 32);
        y += height + cardGap;
    }

    // y includes a gap after the last card, so 344 gives a height of 332. A y of 0 means no card
    // is visible, and the list then keeps room for the message in paint().
    const int height = y == 0 ? emptyHeight : y - cardGap;
    if (height != getHeight())
        setSize (width, height);

    // Cleared before the callback, which may lay the list out again.
    layingOut = false;
    // The flag is already down here, so a callback that calls layoutRows() every time would
    // recurse without end.
    if (onLayoutChanged != nullptr)
        onLayoutChanged();
    repaint();
}

void TonebayProductList::expandAll (bool expanded)
{
    for (auto& row : rows)
    {
        // Cards hidden by the filter change too, and show the new state when they reappear.
        row.expanded = expanded;
        expandedById[row.id] = expanded;
    }
    layoutRows();
}

void TonebayProductList::paint (juce::Graphics& g)
{
    const int width = getWidth();
    bool anyShown = false;
    for (const auto& row : rows)
    {
        if (row.bounds.getWidth() <= 0 || row.bounds.getHeight() <= 0)
            continue;
        anyShown = true;
        g.setColour (cardColour);
        g.fillRoundedRectangle (row.bounds.toFloat(), 12.0f);
        if (row.expanded)
        {
            g.setColour (noteColour);
            g.setFont (13.0f);
            // Anything but exactly "perpetual", a missing value included, is shown as a
            // subscription.
            const auto line = row.record["entitlement"].toString() == "perpetual" ? "Perpetual licence: yours to keep"
                                                                                   : "Subscription entitlement";
            g.drawText (line, 20, row.bounds.getY() + 111, width - 40, 24, juce::Justification::left, true);
        }
    }

    if (! anyShown)
    {
        g.setColour (noteColour);
        g.setFont (16.0f);
        g.drawText ("No products match your search or filter.", 20, 20, width - 40, 40, juce::Justification::left, true);
    }
}

void TonebayProductList::resized() { layoutRows(); }
