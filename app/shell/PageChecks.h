#pragma once

#include <engine/status/ProductStatus.h>

#include <juce_core/juce_core.h>

#include <functional>
#include <utility>
#include <vector>

class CatalogHome;

/** The command-line self-tests that build real pages inside the process and check them headless.
    Each prints "PASS" or "FAIL" directly followed by its fixed sentence. They run inside
    initialise, where the message loop never runs: what a page's worker posts back is never
    delivered, so a test sees only what it drives itself. Message thread. */
namespace qmLaunch
{
/** What follows "PASS" or "FAIL" on each self-test's result line. */
inline constexpr const char* releaseNotificationSentence = " new eligible plugin notice, update notice, and clear state";
inline constexpr const char* menuBarSentence =
    ": native menu-bar item and image present; close keeps launcher; Updates and Open Tonebay restore the correct page";
inline constexpr const char* layoutSentence = ": navigation and all five pages at 800x540, 900x650, 1160x760 and 1600x1000";

/** "--check-new-release-notification": a Software tab on its own is given three catalogs of the
    same two products (one owned, one not): the owned product not installed, then installed with
    VST3 to update, then installed and current. Its counts (available, installs) must read 1 and
    1, then 1 and 0, then 0 and 0. True when all three do. */
bool checkReleaseNotification();

/** What a Software tab counts for a catalog: (available, installs). */
using CatalogCounts = std::function<std::pair<int, int> (const juce::Array<juce::var>& products,
                                                         const std::vector<qmDelivery::Status>& statuses)>;

/** checkReleaseNotification() with the counts taken from `counts` instead of a Software tab. */
bool checkReleaseNotification (const CatalogCounts& counts);

/** "--check-layout": a home window on its own, at 800 x 540, 900 x 650, 1160 x 760 and 1600 x
    1000, opens pages 0 to 4 in turn; the home window's layout check must hold on each, and on the
    account page its status line must lie within what the page's frame shows. Every check is made,
    also after one fails; true when all hold. */
bool checkLayout();

/** checkLayout() on the given home window. */
bool checkLayout (CatalogHome& home);
} // namespace qmLaunch
