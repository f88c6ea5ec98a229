#include "PageChecks.h"

#include "CatalogHome.h"
#include "updates/SoftwareUpdatesPanel.h"

#include <engine/status/ProductStatus.h>

#include <platform/Json.h>

#include <vector>

namespace qmLaunch
{
namespace
{
// One product the account owns with a release to install, and one it does not own.
const char* const releaseFixture = R"([
    { "sku": "music-test-release", "name": "New Test Instrument", "owned": true, "installer_available": true,
      "release": { "version": "1.0.0" } },
    { "sku": "music-other", "name": "Unowned", "owned": false, "installer_available": true }
])";

// The smallest size the main window allows, then larger ones up to a large screen.
const juce::Rectangle<int> layoutSizes[] = { { 800, 540 }, { 900, 650 }, { 1160, 760 }, { 1600, 1000 } };

// Whether the account page's status line lies within what the account page's frame shows now.
bool accountStatusShown (const CatalogHome& home)
{
    auto* frame = dynamic_cast<juce::Viewport*> (home.findChildWithID ("page-" + juce::String (CatalogHome::account)));
    auto* page = frame != nullptr ? frame->getViewedComponent() : nullptr;
    auto* status = page != nullptr ? page->findChildWithID ("status") : nullptr;
    if (status == nullptr)
        return false;
    return frame->getViewArea().contains (page->getLocalArea (status, status->getLocalBounds()));
}
} // namespace

bool checkReleaseNotification()
{
    SoftwareUpdatesPanel panel;
    int available = -1, installs = -1;
    panel.onCounts = [&available, &installs] (int availableCount, int installCount)
    {
        available = availableCount;
        installs = installCount;
    };
    return checkReleaseNotification ([&] (const juce::Array<juce::var>& products, const std::vector<qmDelivery::Status>& statuses)
    {
        panel.setCatalog (products, statuses);
        return std::pair { available, installs };
    });
}

bool checkReleaseNotification (const CatalogCounts& counts)
{
    const auto products = qmPlatform::parseJson (releaseFixture);
    if (const auto* list = products.getArray(); list == nullptr || list->size() != 2 || ! counts)
        return false;
    std::vector<qmDelivery::Status> statuses (2);

    bool passed = true;
    const auto catalog = [&] (int expectedAvailable, int expectedInstalls)
    {
        passed = passed && counts (*products.getArray(), statuses) == std::pair { expectedAvailable, expectedInstalls };
    };

    catalog (1, 1);   // owned and not installed: ready to install
    statuses[0].installed = true;
    statuses[0].updateFormats = { "VST3" };
    catalog (1, 0);   // installed with a format to update
    statuses[0].updateFormats.clear();
    catalog (0, 0);   // installed and current
    return passed;
}

bool checkLayout()
{
    CatalogHome home;
    return checkLayout (home);
}

bool checkLayout (CatalogHome& home)
{
    bool passed = true;
    for (const auto& size : layoutSizes)
    {
        home.setSize (size.getWidth(), size.getHeight());
        for (int page = CatalogHome::products; page <= CatalogHome::about; ++page)
        {
            home.openTab (page);
            passed = home.layoutValid() && passed;
            if (page == CatalogHome::account)
                passed = accountStatusShown (home) && passed;
        }
    }
    return passed;
}
} // namespace qmLaunch
