#include <platform/ui/helper/WebViewContextMenu.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
/** The stock actions of a menu's entries, in order. */
std::vector<WebKitContextMenuAction> actionsOf (WebKitContextMenu* menu)
{
    std::vector<WebKitContextMenuAction> actions;
    for (guint i = 0; i < webkit_context_menu_get_n_items (menu); ++i)
        actions.push_back (webkit_context_menu_item_get_stock_action (webkit_context_menu_get_item_at_position (menu, i)));
    return actions;
}
} // namespace

// The menus the engine builds for a link, an image, a frame and a video, in one, with its own
// entries: only those that do something here stay, without a separator at an end or doubled.
// Back, Forward and Stop where they cannot act come disabled, and go too.
TEST (WebViewContextMenu, OffersOnlyEntriesThatAct)
{
    ASSERT_TRUE (gtk_init_check (nullptr, nullptr));
    constexpr auto separator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
    const std::vector<WebKitContextMenuAction> offered {
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, separator,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, separator,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, separator,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, separator,
        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, separator,
        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP, separator,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
    };
    // At the start of the history while nothing loads; then at its end while a page loads.
    const std::vector<size_t> disabled { 17, 19, 23 };
    auto* menu = webkit_context_menu_new();
    for (size_t i = 0; i < offered.size(); ++i)
    {
        auto* item = offered[i] == separator ? webkit_context_menu_item_new_separator()
                                             : webkit_context_menu_item_new_from_stock_action (offered[i]);
        if (std::find (disabled.begin(), disabled.end(), i) != disabled.end())
            g_simple_action_set_enabled (G_SIMPLE_ACTION (webkit_context_menu_item_get_gaction (item)), FALSE);
        webkit_context_menu_append (menu, item);
    }
    ASSERT_EQ (actionsOf (menu), offered);

    qmWebViewHelper::keepActingEntries (menu);
    EXPECT_EQ (actionsOf (menu), (std::vector<WebKitContextMenuAction> {
                                     WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, separator,
                                     WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
                                     WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, separator,
                                     WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_RELOAD, separator,
                                     WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_STOP }));
    g_object_unref (menu);
}
