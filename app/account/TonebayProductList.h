#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <vector>

/** The account's products on the Account page: one card per catalog record, sorted by name,
    filtered by the page's search text and filter, each with a header that expands or collapses
    it, the installation status on this computer and, when expanded, the kind of entitlement and a
    button that shows the product on the Products page. Cards keep their expanded state across
    new records. The list sets its own height; its owner sets the width and scrolls it.

    Child component IDs, for tests: "header-<id>", "status-<id>", "manage-<id>" (the record's
    "id"). Message thread only. */
class TonebayProductList : public juce::Component
{
public:
    /** One card. */
    struct Row
    {
        juce::var record;               ///< the catalog record
        int id = 0;                     ///< its "id"
        bool expanded = false;
        juce::Rectangle<int> bounds;    ///< in list coordinates; empty while hidden
    };

    /** Filter ids, as the page's filter box has them. */
    enum Filter
    {
        allProducts = 1,
        installedHere = 4,
        notInstalledHere = 5,
        updatesAvailable = 6,
        installationNotAvailable = 7
    };

    /** Card heights and the gap between cards, in pixels. */
    static constexpr int collapsedHeight = 115;
    static constexpr int expandedHeight = 205;
    static constexpr int cardGap = 12;
    static constexpr int emptyHeight = 80;

    TonebayProductList();
    ~TonebayProductList() override;

    /** Replaces the cards with the records of `records` (anything but an array counts as none),
        sorted by name ignoring case, then by id; a record seen before keeps its expanded state, a
        new one starts expanded only when it is the one record given. Then lays the list out. */
    void setRecords (const juce::var& records);

    /** Shows, hides and places the cards by the search text and the filter, sets their texts,
        sizes the list and repaints. A call made while one runs returns at once. */
    void layoutRows();

    /** Expands or collapses every card, and remembers it. */
    void expandAll (bool expanded);

    /** Whether the record passes the search text (in its name, ignoring case) and the filter. */
    bool matches (const juce::var& record) const;

    /** The record's installation status line. */
    juce::String statusText (const juce::var& record) const;

    const std::vector<Row>& getRows() const noexcept { return rows; }

    /** The filter id; written by the owner, then layoutRows(). */
    int filterMode = allProducts;

    /** The search text, trimmed by the owner; then layoutRows(). */
    juce::String searchText;

    /** Called with a record's "sku" when its card's manage button is clicked. */
    std::function<void (juce::String)> onManage;

    /** Called at the end of every completed layout. */
    std::function<void()> onLayoutChanged;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void toggle (int id);

    std::vector<Row> rows;
    juce::OwnedArray<juce::TextButton> headerButtons;
    juce::OwnedArray<juce::Label> statusLabels;
    juce::OwnedArray<juce::TextButton> manageButtons;
    bool layingOut = false;
    std::map<int, bool> expandedById;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TonebayProductList)
};
