/*
 * Drives a product list component without a window: records built as JSON-like values go in
 * through setRecords, and the tests read back the rows, their bounds and the child components
 * found by ID. Clicks pass through the message loop, so each press pumps it before anything is
 * checked. The expected pixel values rest on a closed card of 115, an open card of 205, a gap of
 * 12 and a height of 80 when no card shows.
 */
#include <account/TonebayProductList.h>

#include <support/page/MessagePump.h>

#include <gtest/gtest.h>

#include <vector>

namespace
{
// A void installer leaves the property out altogether, which is how a product without an installer
// is made; the default sets it to true.
juce::var record (int id, const char* name, bool installed = false, bool current = false, bool full = false,
                  juce::var installer = true)
{
    auto made = std::make_unique<juce::DynamicObject>();
    made->setProperty ("id", id);
    made->setProperty ("sku", "sku-" + juce::String (id));
    // The names go through CharPointer_UTF8 because juce::String takes a plain char pointer as
    // ASCII only.
    made->setProperty ("name", juce::String (juce::CharPointer_UTF8 (name)));
    made->setProperty ("installed", installed);
    made->setProperty ("fully_installed", full);
    made->setProperty ("current", current);
    if (! installer.isVoid())
        made->setProperty ("installer_available", installer);
    // The var shares ownership by reference count, so the unique_ptr has to let go of the object
    // or it would be deleted twice.
    return juce::var (made.release());
}

juce::var records (std::initializer_list<juce::var> list) { return juce::Array<juce::var> (list); }

class ProductList : public ::testing::Test
{
protected:
    ProductList() { list.setSize (600, 10); }

    // Ids of the cards shown, top to bottom.
    std::vector<int> shown() const
    {
        // Rows hidden by the search or filter stay in getRows() with empty bounds, so the bounds
        // decide what counts as shown.
        std::vector<int> ids;
        for (const auto& row : list.getRows())
            if (! row.bounds.isEmpty())
                ids.push_back (row.id);
        return ids;
    }

    std::vector<int> tops() const
    {
        std::vector<int> y;
        for (const auto& row : list.getRows())
            y.push_back (row.bounds.getY());
        return y;
    }

    // A click, which the toolkit delivers through the message loop.
    void press (const juce::String& id)
    {
        // The reference cast throws std::bad_cast if the component found is not a button, which
        // ends the test there instead of going on with a null pointer.
        dynamic_cast<juce::Button&> (child (id)).triggerClick();
        pumpFor (30);
    }

    juce::Component& child (const juce::String& id)
    {
        for (auto* c : list.getChildren())
            if (c->getComponentID() == id)
                return *c;
        // ADD_FAILURE marks the test failed but does not leave the function, so a reference still
        // has to be returned.
        ADD_FAILURE() << "no child " << id;
        return list;
    }

    // Declared before the list so that JUCE is up before the component is built and shuts down
    // after it is destroyed.
    juce::ScopedJuceInitialiser_GUI gui;
    TonebayProductList list;
};
} // namespace

TEST_F (ProductList, SortsByNameAndOpensOnlyALoneCard)
{
    list.setRecords (records ({ record (2, "beta"), record (3, "Alpha"), record (1, "alpha") }));
    // The names "Alpha" and "alpha" tie when case is ignored; 1 comes before 3 although the
    // records arrive the other way round.
    EXPECT_EQ (shown(), (std::vector<int> { 1, 3, 2 }));
    EXPECT_EQ (tops(), (std::vector<int> { 0, 127, 254 }));
    EXPECT_EQ (list.getHeight(), 369);
    EXPECT_FALSE (child ("manage-1").isVisible());
    EXPECT_EQ (dynamic_cast<juce::Button&> (child ("header-3")).getButtonText(),
               juce::String (juce::CharPointer_UTF8 ("\xe2\x96\xb8  Alpha")));

    // The middle card opened by its header.
    press ("header-3");
    // Opening the middle card adds 90: the third moves from 254 to 127 + 205 + 12 = 344, and the
    // height becomes 344 + 115 = 459.
    EXPECT_EQ (tops(), (std::vector<int> { 0, 127, 344 }));
    EXPECT_EQ (list.getHeight(), 459);
    EXPECT_TRUE (child ("manage-3").isVisible());
    EXPECT_EQ (child ("manage-3").getBounds(), juce::Rectangle<int> (20, 127 + 205 - 48, 560, 32));

    list.setRecords (records ({ record (7, "Solo") }));
    EXPECT_EQ (list.getHeight(), 205);
    EXPECT_TRUE (child ("manage-7").isVisible());

    list.setRecords (juce::var());
    EXPECT_TRUE (list.getRows().empty());
    EXPECT_EQ (list.getHeight(), 80);
    EXPECT_EQ (list.getNumChildComponents(), 0);
}

TEST_F (ProductList, KeepsWhatTheUserOpenedAcrossNewRecords)
{
    const auto three = records ({ record (1, "A"), record (2, "B"), record (3, "C") });
    list.setRecords (three);
    press ("header-2");
    list.setRecords (three);
    EXPECT_TRUE (list.getRows()[1].expanded);

    // A product that leaves the list and comes back keeps its state.
    list.setRecords (records ({ record (1, "A") }));
    list.setRecords (three);
    EXPECT_TRUE (list.getRows()[1].expanded);

    list.expandAll (false);
    list.setRecords (three);
    for (const auto& row : list.getRows())
        EXPECT_FALSE (row.expanded);
    // A lone card opens by itself only if the user has made no choice for it; expandAll (false)
    // counts as one, so this card stays closed.
    list.setRecords (records ({ record (1, "A") }));
    EXPECT_FALSE (list.getRows()[0].expanded);
}

TEST_F (ProductList, SearchesAndFiltersByStatus)
{
    // 1 not installed, 2 current, 3 update available, 4 partly installed, 5 no installer.
    list.setRecords (records ({ record (1, "Harrow Keys"), record (2, "Zelk Tri32", true, true, true),
                                record (3, "Lumen Verb", true, false, true), record (4, "Quarry Bass", true, false, false),
                                record (5, "Lantern Lead", false, false, false, juce::var()) }));

    const struct { const char* search; int filter; std::vector<int> expected; } cases[] = {
        { "", TonebayProductList::allProducts, { 1, 5, 3, 4, 2 } },
        { "", TonebayProductList::installedHere, { 3, 4, 2 } },
        { "", TonebayProductList::notInstalledHere, { 1, 5 } },
        { "", TonebayProductList::updatesAvailable, { 3, 4 } },
        { "", TonebayProductList::installationNotAvailable, { 5 } },
        { "", 2, {} },
        { "ZELK", TonebayProductList::allProducts, { 2 } },
        { "l", TonebayProductList::updatesAvailable, { 3 } },
        { "no such product", TonebayProductList::allProducts, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.search) + " / " + juce::String (c.filter));
        list.searchText = c.search;
        list.filterMode = c.filter;
        // The search text and filter are plain fields; layoutRows applies them. Five matches give
        // 5 * 127 - 12 = 623, with no gap after the last card.
        list.layoutRows();
        EXPECT_EQ (shown(), c.expected);
        EXPECT_EQ (list.getRows().size(), 5u);
        EXPECT_EQ (list.getHeight(), c.expected.empty() ? 80 : (int) c.expected.size() * 127 - 12);
    }

    const struct { int id; const char* text; } statuses[] = {
        { 1, "Not installed" }, { 2, "Installed - up to date" }, { 3, "Installed - update available" }, { 4, "Partly installed" },
    };
    // The last case above matched nothing, so these labels are read while their cards are hidden;
    // a hidden row keeps its child components.
    for (const auto& s : statuses)
        EXPECT_EQ (dynamic_cast<juce::Label&> (child ("status-" + juce::String (s.id))).getText(), s.text);
}

TEST_F (ProductList, ManagesTheProductOfItsOwnCard)
{
    list.setRecords (records ({ record (1, "B"), record (2, "C") }));
    press ("manage-1"); // nobody listens: nothing happens

    juce::StringArray managed;
    list.onManage = [&managed] (juce::String sku) { managed.add (sku); };
    // Product 3 sorts to the top and pushes product 1 down a place, so the SKUs reported below
    // must follow each card's record and not its position.
    list.setRecords (records ({ record (1, "B"), record (2, "C"), record (3, "A") }));
    list.expandAll (true);
    press ("manage-1");
    press ("manage-3");
    EXPECT_EQ (managed, juce::StringArray ({ "sku-1", "sku-3" }));
}
