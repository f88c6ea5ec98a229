#pragma once

#include <webkit2/webkit2.h>

// The web-view helper's context menu. Kept apart from the helper's program so that a test can
// hand it a menu of the engine's own entries.
namespace qmWebViewHelper
{
/** Whether an entry of the engine's context menu does something here. No page opens a window
    and every download is cancelled, so the entries that would open one or start one do nothing;
    nor does an entry the engine offers disabled (Back and Forward at an end of the history, Stop
    while nothing loads). */
inline bool entryActs (WebKitContextMenuItem* item)
{
    if (GAction* action = webkit_context_menu_item_get_gaction (item); action != nullptr && ! g_action_get_enabled (action))
        return false;
    switch (webkit_context_menu_item_get_stock_action (item))
    {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
            return false;
        default:
            return true;
    }
}

/** Takes the entries that do nothing out of `menu`, and then the separators that would stand
    first, last or beside another. */
inline void keepActingEntries (WebKitContextMenu* menu)
{
    for (guint i = webkit_context_menu_get_n_items (menu); i-- > 0;)
    {
        auto* item = webkit_context_menu_get_item_at_position (menu, i);
        if (! webkit_context_menu_item_is_separator (item) && ! entryActs (item))
            webkit_context_menu_remove (menu, item);
    }
    bool previousSeparator = true; // nothing before the first entry
    for (guint i = 0; i < webkit_context_menu_get_n_items (menu);)
    {
        auto* item = webkit_context_menu_get_item_at_position (menu, i);
        const bool separator = webkit_context_menu_item_is_separator (item);
        const bool last = i + 1 == webkit_context_menu_get_n_items (menu);
        if (separator && (previousSeparator || last))
        {
            webkit_context_menu_remove (menu, item);
            continue;
        }
        previousSeparator = separator;
        ++i;
    }
}

/** The first entry of `menu` with the stock action `action`, or null. */
inline WebKitContextMenuItem* entryFor (WebKitContextMenu* menu, WebKitContextMenuAction action)
{
    for (guint i = 0; i < webkit_context_menu_get_n_items (menu); ++i)
        if (auto* item = webkit_context_menu_get_item_at_position (menu, i);
            webkit_context_menu_item_get_stock_action (item) == action)
            return item;
    return nullptr;
}
} // namespace qmWebViewHelper
