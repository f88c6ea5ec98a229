#pragma once

#include <common/Opening.h>
#include <look/KeyboardUse.h>
#include "TonebayPage.h"

#include <engine/status/ProductStatus.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class AdministrationPanel;
class BooksCoursesPanel;
class CatalogPanel;
class TonebayPanel;
class TonebayUpdatesPanel;
class VantryLibraryPanel;

/** The main window's content once the splash has gone: every page of the application in its
    scrolling frame, one shown at a time beside a sidebar of page tabs and under a header with the
    page's title and subtitle and the Refresh, Shop and Compact view buttons. Pages never call each
    other: the home window sets their callbacks and routes each call to the page that serves it.
    It also keeps the update counts behind the Updates tab's badge and the menu-bar item, and
    gives every page the keyboard use of KeyboardUse.

    Child component IDs, for tests and tools: "tab-<index>", "page-<index>", "refresh", "shop",
    "compact", "title", "subtitle". Message thread. */
class CatalogHome : public juce::Component
{
public:
    /** The page indexes: the tab ids of openTab(), the main window and the menu-bar item. */
    enum Page
    {
        products = 0,
        account = 1,
        booksCourses = 2,
        updates = 3,
        about = 4,
        administration = 5,
        library = 6,
        pageCount = 7
    };

    CatalogHome();
    ~CatalogHome() override;

    /** Shows page `index`. Refuses silently, changing nothing, an index out of range and the
        Administration page while the account has no administrator access. */
    void openTab (int index);

    /** The page shown. */
    int getCurrentTab() const noexcept { return currentTab; }

    /** True when the home window is at least 800 x 540, the Products page's own layout check
        holds, every tab button lies inside it and every page frame has a size. */
    bool layoutValid() const;

    /** Writes the Updates tab's text from the counts and reports the badge and install counts
        through onAvailability. */
    void updateBadge();

    /** The Updates page's counts: updates available (products ready to install included) and
        products ready to install. Updates the badge. */
    void setSoftwareCounts (int available, int installs);

    /** The Updates page's count of course updates. Updates the badge. */
    void setCourseCount (int count);

    /** Whether the account may see the Administration page: shows or hides its tab, tells the
        page, closes it when access ends while it is shown, and lays the tabs out again. */
    void setAdministrationAccess (bool allowed);

    /** The catalog refresh's account products and their statuses (both empty after a sign-out):
        hands them to the pages that show them, the Updates page's counts included. */
    void catalogChanged (const juce::Array<juce::var>& accountProducts, const std::vector<qmDelivery::Status>& statuses);

    /** Makes one product the Products page's focus and shows that page: what the other pages and
        the menu-bar item's install entries ask for. */
    void showProduct (const juce::String& sku);

    /** Shows the Plug-ins & presets page, whose apps line says that the app `name` could not be
        opened: what the menu-bar item's open entries ask for when the app does not start. */
    void appNotOpened (const juce::String& name);

    /** Gives the keyboard focus to the shown page's tab, where Tab goes on through the page. */
    void focusCurrentTab();

    /** Receives the badge count and the install count after every updateBadge(). */
    std::function<void (int, int)> onAvailability;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void addPage (std::unique_ptr<juce::Component> page, int minimumWidth, int minimumHeight, bool tall);
    void refresh();
    void toggleSize();

    // What the other pages ask of the Products page; each then shows it where the page should be
    // seen.
    bool refreshCatalog (bool pressed);
    bool updateAll();
    void installUpdates (const juce::String& sku, const juce::StringArray& formats);

    juce::OwnedArray<TonebayPage> frames;
    juce::OwnedArray<juce::TextButton> tabs;
    juce::TextButton refreshButton { "Refresh" };
    juce::TextButton shopButton { "Shop" };
    juce::TextButton compactButton { "Compact view" };
    juce::Label title;
    juce::Label subtitle;
    qmOpening::CopyableLine subtitleCopy { subtitle };

    // The pages that the wiring and openTab() call; the frames own them.
    juce::Component::SafePointer<CatalogPanel> productsPage;
    TonebayPanel* accountPage = nullptr;
    BooksCoursesPanel* booksCoursesPage = nullptr;
    juce::Component::SafePointer<TonebayUpdatesPanel> updatesPage;
    AdministrationPanel* administrationPage = nullptr;
    VantryLibraryPanel* libraryPage = nullptr;

    bool administrationAccess = false;
    int currentTab = 0;
    int softwareCount = 0;
    int courseCount = 0;
    int installCount = 0;
    juce::StringArray titles;
    juce::StringArray subtitles;

    // Space on buttons, and focus scrolled into view, on every page.
    KeyboardUse keyboard { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CatalogHome)
};
