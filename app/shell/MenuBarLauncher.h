#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

namespace qmPlatform
{
class TrayIcon;
}

/** The application's item in the desktop's tray (the menu bar): the brand letters with a dot while
    updates wait, a label with the waiting count, and a menu on any click that opens pages of the
    main window, the maker's notation app and DAW, or quits. Lives from the graphical start-up until
    shut-down. It docks in each tray that appears and paints its own icon, on white, through the
    tray layer, rather than through the toolkit's setIconImage, which on this desktop docks the
    window anew on every change of the image and asks the tray for a 22-pixel square. Message
    thread. */
class MenuBarLauncher : public juce::SystemTrayIconComponent,
                        public juce::SettableTooltipClient,
                        private juce::Timer
{
public:
    /** Counts 0 and 0, no callbacks; the item is placed in the tray at once. */
    MenuBarLauncher();
    ~MenuBarLauncher() override;

    /** Shows the main window on a page (the home window's page index: 0 Products, 3 Updates,
        6 Plug-ins & presets). */
    std::function<void (int)> onOpen;

    /** Shows the Products page focused on one product (its sku). */
    std::function<void (juce::String)> onInstall;

    /** Says where the user sees it that an installed app (its name) could not be opened. */
    std::function<void (juce::String)> onOpenFailed;

    /** Stores the update count (the dot, the label, the "Updates" entry) and the number of
        products ready to install, and redraws the icon and the label. */
    void setAvailability (int updateCount, int installCount);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    /** Builds the menu from the current counts and the apps present now, and shows it. */
    void menu();

    /** The menu that menu() shows, built afresh. */
    juce::PopupMenu menuItems();

    /** The icon for an update count: the letters "qm" in black on transparent, 44 x 36, with the
        badge dot at the top right when the count is above 0. */
    static juce::Image iconImage (int updateCount);

    /** The label: "quillmarkMusic Tonebay", and the waiting count when it is not 0. */
    static juce::String label (int updateCount);

    /** The installed app bundle with this name ("qmScore", "qmStudio"): the first folder of
        ~/Applications/quillmarkMusic, ~/Applications and /Applications that holds it, or the
        empty file. */
    static juce::File installedApp (const juce::String& name);

    /** The item's window in the tray, which trays and screen readers know it by. The item draws
        itself in a window of the tray layer's own, never on the toolkit's desktop, so this is
        that window rather than a toolkit window's (which would be null). */
    void* getNativeHandle() const;

    int updateCount() const noexcept { return updates; }
    int installCount() const noexcept { return installs; }

private:
    // The tip, once the pointer has rested on the item.
    void timerCallback() override;
    void hover (bool inside);
    void addAppEntry (juce::PopupMenu& m, const juce::String& name, const juce::String& sku);

    int updates = 0;
    int installs = 0;
    juce::Image icon;
    std::unique_ptr<qmPlatform::TrayIcon> tray;

    // The toolkit's tray icon has no tooltip on this desktop: the label shows in a window of its
    // own, which exists only while it is shown.
    std::unique_ptr<juce::Component> tip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MenuBarLauncher)
};
