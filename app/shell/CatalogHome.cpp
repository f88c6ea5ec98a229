/*
 * Builds the home view: a sidebar of tabs, a header and one framed page per tab, with texts, tabs
 * and frames sharing the same page index. The constructor creates the pages, connects their
 * callbacks and opens Products; after that openTab() decides which page is visible. Product
 * records and statuses flow from the Products page to the account and Updates pages, while
 * requests to show, refresh or install a product travel back through this class. Software and
 * course counts meet in the Updates badge, and the administration flag controls both that page's
 * tab and its access.
 */
#include "CatalogHome.h"

#include <common/Opening.h>
#include <look/TonebayLook.h>
#include "TonebaySplash.h"
#include <common/TonebayVersion.h>
#include "account/TonebayPanel.h"
#include "admin/AdministrationPanel.h"
#include "library/VantryLibraryPanel.h"
#include "portal/BooksCoursesPanel.h"
#include "products/CatalogPanel.h"
#include "updates/TonebayUpdatesPanel.h"

#include <engine/settings/Settings.h>

namespace
{
const juce::Colour headerText { 0xff91a3b9 };

struct PageText
{
    const char* title;
    const char* subtitle;
};

// The entries must stand in the order of the page constants and of the addPage() calls, because
// openTab() uses one index for title, subtitle, tab and frame.
const PageText pageTexts[CatalogHome::pageCount] = {
    { "Products", "Install apps and plug-ins. See what is on this Mac." },
    { "Your account", "Your account, its products and your subscription." },
    { "Books & courses", "Unlock a book you bought, or continue a course." },
    { "Updates", "New releases and updates for your collection." },
    { "About", "Quillmark Vantry" },
    { "Administration", "Beta invitations and administrator controls." },
    { "Plug-ins & presets", "Explore installed plug-ins and open your music apps." },
};

// Draws one line of sidebar text, cut off with an ellipsis when it is wider than the box.
void text (juce::Graphics& g, const juce::String& s, bool bold, juce::Rectangle<int> box)
{
    g.setFont (juce::Font (12.0f, bold ? juce::Font::bold : juce::Font::plain));
    g.drawText (s, box, juce::Justification::centredLeft, true);
}
} // namespace

CatalogHome::CatalogHome()
{
    refreshButton.setComponentID ("refresh");
    shopButton.setComponentID ("shop");
    compactButton.setComponentID ("compact");
    title.setComponentID ("title");
    subtitle.setComponentID ("subtitle");
    // Must run before the tabs are made and the first page is opened, as both read these lists.
    for (const auto& page : pageTexts)
    {
        titles.add (page.title);
        subtitles.add (page.subtitle);
    }

    // Pages in their order; each constructor starts its page's own work.
    auto catalog = std::make_unique<CatalogPanel>();
    // The pointer is taken before addPage() receives ownership; afterwards `catalog` is empty.
    productsPage = catalog.get();
    addPage (std::move (catalog), 600, 660, true);
    auto accountPanel = std::make_unique<TonebayPanel>();
    accountPage = accountPanel.get();
    addPage (std::move (accountPanel), 600, 680, false);
    auto books = std::make_unique<BooksCoursesPanel>();
    booksCoursesPage = books.get();
    addPage (std::move (books), 600, 560, false);
    auto updatesPanel = std::make_unique<TonebayUpdatesPanel>();
    updatesPage = updatesPanel.get();
    addPage (std::move (updatesPanel), 600, 560, false);
    addPage (std::make_unique<TonebaySplash> (false), 600, 610, true);
    auto administrationPanel = std::make_unique<AdministrationPanel>();
    administrationPage = administrationPanel.get();
    addPage (std::move (administrationPanel), 600, 560, true);
    auto libraryPanel = std::make_unique<VantryLibraryPanel>();
    libraryPage = libraryPanel.get();
    addPage (std::move (libraryPanel), 600, 560, true);

    for (int i = 0; i < pageCount; ++i)
    {
        auto* tab = tabs.add (std::make_unique<juce::TextButton> (titles[i]));
        tab->setComponentID ("tab-" + juce::String (i));
        // A click must not flip the tab by itself: openTab() sets the toggle states, and it may
        // refuse the page.
        tab->setClickingTogglesState (false);
        tab->onClick = [this, i] { openTab (i); };
        addAndMakeVisible (tab);
    }
    // Stays hidden until the Products page reports that administration is available.
    tabs[administration]->setVisible (false);
    productsPage->onAdministrationAvailable = [this] (bool allowed) { setAdministrationAccess (allowed); };

    addAndMakeVisible (refreshButton);
    addAndMakeVisible (shopButton);
    addAndMakeVisible (compactButton);
    addAndMakeVisible (title);
    addAndMakeVisible (subtitle);
    title.setFont (juce::Font (25.0f, juce::Font::bold));
    subtitle.setFont (juce::Font (14.0f));
    subtitle.setColour (juce::Label::textColourId, juce::Colour (0xff9eafc2));

    refreshButton.onClick = [this] { refresh(); };
    compactButton.setTooltip ("Switch between compact and standard sizes. You can also drag any window edge.");
    compactButton.onClick = [this] { toggleSize(); };
    // The header's subtitle is the window's own status line until another tab is opened.
    shopButton.onClick = [this]
    {
        const auto failure = qmOpening::openOrSayWhyNot ("https://" + qmSettings::siteHost() + "/shop/");
        if (failure.isNotEmpty())
            subtitle.setText (failure, juce::dontSendNotification);
    };

    // The pages' callbacks. The home window owns every page and outlives them; what may have gone
    // by the time of a call is held weakly and checked.
    productsPage->onCatalogChanged = [this] (const juce::Array<juce::var>& records,
                                             const std::vector<qmDelivery::Status>& statuses)
    {
        catalogChanged (records, statuses);
    };
    // Once the books page has loaded, the course list on the Updates page is refreshed too.
    booksCoursesPage->onPageLoaded = [page = updatesPage]
    {
        if (page != nullptr)
            page->courses.portal.refresh();
    };
    auto& software = updatesPage->software;
    software.onCounts = [this] (int available, int installs) { setSoftwareCounts (available, installs); };
    updatesPage->courses.onUpdateCount = [this] (int count) { setCourseCount (count); };
    software.onShowProduct = [this] (const juce::String& sku) { showProduct (sku); };
    // "Check now" and the Updates page's timer are no Refresh press.
    software.onRefreshCatalog = [this] { refreshCatalog (false); };
    software.onUpdateAll = [this] { return updateAll(); };
    software.onInstallUpdates = [this] (const juce::String& sku, const juce::StringArray& formats) { installUpdates (sku, formats); };
    accountPage->onRefreshCatalog = [this] (bool pressed) { return refreshCatalog (pressed); };
    productsPage->onJobEnded = [this] { accountPage->batchEnded(); };
    accountPage->onShowProduct = [this] (juce::String sku) { showProduct (sku); };

    addKeyListener (&keyboard);

    // Needs the tabs, frames and page pointers from above. The size is set last, so the first
    // layout finds every child in place.
    openTab (products);
    setSize (1160, 760);
}

CatalogHome::~CatalogHome()
{
    // The component keeps a plain pointer to the listener, so it is removed before the members are
    // destroyed.
    removeKeyListener (&keyboard);
}

// Wraps the page in a frame that takes ownership of it, and adds it hidden; openTab() makes it
// visible. The order of calls fixes the page's index, which also ends its component ID: the first
// one is "page-0".
void CatalogHome::addPage (std::unique_ptr<juce::Component> page, int minimumWidth, int minimumHeight, bool tall)
{
    auto* frame = frames.add (std::make_unique<TonebayPage> (std::move (page), minimumWidth, minimumHeight, tall));
    frame->setComponentID ("page-" + juce::String (frames.size() - 1));
    addChildComponent (frame);
}

void CatalogHome::focusCurrentTab()
{
    // Keyboard focus can only be taken by a component that is on screen, hence the isShowing()
    // test.
    if (auto* tab = tabs[currentTab]; tab != nullptr && tab->isShowing())
        tab->grabKeyboardFocus();
}

// Ignores an index without a page, and the administration page while access is not granted,
// leaving the current page as it was. Otherwise it shows one frame, marks its tab and replaces the
// header texts, which also clears a failure message left there by the shop button.
void CatalogHome::openTab (int index)
{
    if (index < 0 || index >= frames.size() || (index == administration && ! administrationAccess))
        return;

    currentTab = index;
    for (int i = 0; i < frames.size(); ++i)
    {
        frames[i]->setVisible (i == index);
        tabs[i]->setToggleState (i == index, juce::dontSendNotification);
    }

    // Asked for at each opening, so the page need not load before someone goes to it.
    if (index == booksCourses)
        booksCoursesPage->ensureLoaded();
    if (index == administration)
        administrationPage->authorize (administrationAccess);

    title.setText (titles[index], juce::dontSendNotification);
    subtitle.setText (subtitles[index], juce::dontSendNotification);
    refreshButton.setVisible (index != about);
    repaint();
}

void CatalogHome::refresh()
{
    // The Refresh button acts on the page shown (it is hidden on About).
    if (currentTab == booksCourses)
    {
        booksCoursesPage->ensureLoaded();
        booksCoursesPage->portal.refresh();
    }
    else if (currentTab == updates)
    {
        updatesPage->software.requestCheck();   // a release check and a catalog refresh, as "Check now"
        updatesPage->courses.portal.refresh();
    }
    else if (currentTab == administration)
    {
        // Goes through the Products page, whose account answer also says whether administration is
        // still available.
        refreshCatalog (true);
    }
    else
    {
        // Products, the account page and the library page share this branch.
        accountPage->reload();
    }
}

void CatalogHome::catalogChanged (const juce::Array<juce::var>& accountProducts, const std::vector<qmDelivery::Status>& statuses)
{
    // Both pages get the same records and statuses, so they describe the same state of the account
    // and this Mac.
    accountPage->setCatalogSnapshot (accountProducts, statuses);
    if (updatesPage != nullptr)
        updatesPage->software.setCatalog (accountProducts, statuses);
}

void CatalogHome::showProduct (const juce::String& sku)
{
    // The product is chosen first, so the Products page already has it when its tab opens.
    if (productsPage != nullptr)
        productsPage->showProduct (sku);
    openTab (products);
}

void CatalogHome::appNotOpened (const juce::String& name)
{
    openTab (library);
    libraryPage->sayNotOpened (name);
}

bool CatalogHome::refreshCatalog (bool pressed)
{
    // With the Products page gone there is nothing to refresh, and the caller gets true.
    return productsPage == nullptr || productsPage->refreshCatalog (pressed);
}

bool CatalogHome::updateAll()
{
    // When no update job was started the current tab stays open; the switch to Products happens
    // only if there is progress to watch.
    if (productsPage == nullptr || ! productsPage->installAllUpdates())
        return false;
    openTab (products);
    return true;
}

void CatalogHome::installUpdates (const juce::String& sku, const juce::StringArray& formats)
{
    if (productsPage != nullptr)
        productsPage->installUpdates (sku, formats);
    openTab (products);
}

void CatalogHome::toggleSize()
{
    if (auto* window = findParentComponentOfClass<juce::ResizableWindow>())
    {
        // The limit pairs with the compact layout below 1000 in resized(): a window 1160 wide goes
        // to 800 by 600, and one 800 wide goes to 1160 by 760.
        if (window->getWidth() > 999)
            window->centreWithSize (800, 600);
        else
            window->centreWithSize (1160, 760);
    }
}

void CatalogHome::updateBadge()
{
    // Two software updates and one course update show as "Updates (3)"; at zero the number
    // disappears. The listener also gets the install count, which is not part of the sum.
    const int badge = softwareCount + courseCount;
    tabs[updates]->setButtonText (badge != 0 ? "Updates (" + juce::String (badge) + ")" : juce::String ("Updates"));
    if (onAvailability)
        onAvailability (badge, installCount);
}

void CatalogHome::setSoftwareCounts (int available, int installs)
{
    // Kept apart from the course count, so either source can report again without disturbing the
    // other's share of the badge.
    softwareCount = available;
    installCount = installs;
    updateBadge();
}

void CatalogHome::setCourseCount (int count)
{
    courseCount = count;
    updateBadge();
}

void CatalogHome::setAdministrationAccess (bool allowed)
{
    administrationAccess = allowed;
    tabs[administration]->setVisible (allowed);
    administrationPage->authorize (allowed);
    // Access withdrawn while its page is open sends the user to Products. The flag is already
    // false by then, so openTab() will not let them return.
    if (! allowed && currentTab == administration)
        openTab (products);
    // Showing or hiding this tab moves the ones below it, so the sidebar is laid out again.
    resized();
}

// Tells whether the view is large enough and its parts have usable bounds. Hidden tabs and frames
// are checked as well, since resized() gives them bounds too.
bool CatalogHome::layoutValid() const
{
    if (getWidth() < 800 || getHeight() < 540)
        return false;
    if (productsPage == nullptr || ! productsPage->layoutValid())
        return false;
    for (auto* tab : tabs)
        if (! getLocalBounds().contains (tab->getBounds()))
            return false;
    for (auto* frame : frames)
        if (frame->getWidth() <= 0 || frame->getHeight() <= 0)
            return false;
    return true;
}

void CatalogHome::resized()
{
    const int w = getWidth(), h = getHeight();
    // paint() repeats this test and both sidebar widths; they must change together, or the
    // background no longer matches the tabs and pages.
    const bool compact = w < 1000;
    const int s = compact ? 166 : 208;
    const int a = w - s;

    compactButton.setButtonText (compact ? "Standard view" : "Compact view");

    int slot = 0;
    for (auto* tab : tabs)
    {
        // A hidden tab gets bounds but does not use up its slot, so the next tab takes the same
        // place. Without administration the library tab moves up into slot 5, at y = 143 + 49 * 5
        // = 388.
        tab->setBounds (14, 143 + 49 * slot, s - 28, 39);
        if (tab->isVisible())
            ++slot;
    }

    // At 800 wide, `a` is 634 and the title gets 254 pixels from x = 190. It ends at 444, short of
    // the compact button at 461.
    title.setBounds (s + 24, 17, juce::jmax (a, 490) - 380, 36);
    subtitle.setBounds (s + 24, 56, a - 48, 36);
    // The three buttons hang from the right edge, with 24 pixels of margin and gaps of 10 between
    // them, so they keep their places as the width changes.
    shopButton.setBounds (w - 103, 21, 79, 34);
    refreshButton.setBounds (w - 206, 21, 93, 34);
    compactButton.setBounds (w - 339, 21, 123, 34);

    for (auto* frame : frames)
        frame->setBounds (s + 1, 105, a - 1, h - 105);
}

void CatalogHome::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const bool compact = w < 1000;
    const int s = compact ? 166 : 208;

    g.fillAll (juce::Colour (0xff10141b));
    g.setColour (juce::Colour (0xff171f2a));
    g.fillRect (0, 0, s, h);

    g.setColour (juce::Colour (0xff293647));
    g.fillRect (s, 0, 1, h);
    g.fillRect (s, 104, w - s, 1);

    drawQuillmarkBrand (g, 20.0f, 25.0f, compact ? 19.0f : 23.0f);

    g.setColour (headerText);
    text (g, "VANTRY", true, { 23, 58, s - 34, 23 });
    text (g, "LIBRARY", true, { 23, 108, s - 30, 20 });
    // Measured from the bottom, so the computer name and version stay in the lower corner at any
    // height.
    text (g, juce::SystemStats::getComputerName(), false, { 23, h - 67, s - 35, 22 });
    text (g, "Version " + juce::String (qmApplicationVersion), false, { 23, h - 43, s - 35, 20 });
}
