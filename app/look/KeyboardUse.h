#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keyboard use as desktop users expect it. Space presses the focused button (and so toggles a
    focused checkbox), as Return does; a chooser (juce::ComboBox) that takes the focus inside the
    area jumps by typed letters and by page (jumpInChooser); a list or scrolling frame that takes
    it gets the look's focus outline (juce::LookAndFeel::createFocusOutlineForComponent); and whatever takes the keyboard focus
    inside a scrolling area (a page's frame, a list) is scrolled into view, so that Tab never moves
    onto something the user cannot see. Message thread. */
class KeyboardUse : public juce::KeyListener, private juce::FocusChangeListener
{
public:
    /** Scrolls into view what takes the focus inside `area` (not owned, outlives this). Space works
        where this is added as a key listener (juce::Component::addKeyListener). */
    explicit KeyboardUse (juce::Component& area);
    ~KeyboardUse() override;

    /** Space without modifier keys presses the focused button when it is enabled. */
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override;

    /** Scrolls every viewport around `focused`, the innermost first, so that it shows: the whole
        row of a list or page it lies in when that fits in the view, otherwise the component. */
    static void scrollIntoView (juce::Component& focused);

    /** Presses `focused` when it is an enabled button and `key` is Space without modifier keys;
        true when it did. */
    static bool pressWithSpace (const juce::KeyPress& key, juce::Component* focused);

    /** Moves the selection of `box` for a jump key: a typed letter selects the next entry that
        starts with the letters typed so far (within a second of each other; the same letter again
        goes on to the next entry with it), Home and End the first and the last entry, Page Up and
        Page Down the entry chooserPage entries before or after. Disabled entries are passed over.
        True when `key` is a jump key (even when the selection stays), so that it goes no further. */
    static bool jumpInChooser (const juce::KeyPress& key, juce::ComboBox& box);

    /** The same for the focused chooser while its list is open: the list closes, the selection
        jumps and the list opens again at the entry chosen. False when no chooser's list is open
        or `key` is no jump key. */
    static bool jumpInOpenChooser (const juce::KeyPress& key);

    /** How many entries Page Up and Page Down move a chooser's selection. */
    static constexpr int chooserPage = 10;

    /** Makes the tabs of `bar` keyboard stops: Tab reaches each, Space and Return choose the
        focused one, Left and Right (Home, End) choose and focus the one beside it (the first, the
        last). Call once its tabs are added. */
    static void useTabsByKeyboard (juce::TabbedButtonBar& bar);

    /** A key listener for dialogs, which have no page around them: Space presses their focused
        button. Lives as long as the program. */
    static juce::KeyListener& inDialogs();

private:
    void globalFocusChanged (juce::Component* focused) override;

    juce::Component& area;

    JUCE_DECLARE_NON_COPYABLE (KeyboardUse)
};
