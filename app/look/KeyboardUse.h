#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Keyboard use as desktop users expect it. Space presses the focused button (and so toggles a
    focused checkbox), as Return does; and whatever takes the keyboard focus inside a scrolling
    area (a page's frame, a list) is scrolled into view, so that Tab never moves onto something
    the user cannot see. Message thread. */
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

    /** A key listener for dialogs, which have no page around them: Space presses their focused
        button. Lives as long as the program. */
    static juce::KeyListener& inDialogs();

private:
    void globalFocusChanged (juce::Component* focused) override;

    juce::Component& area;

    JUCE_DECLARE_NON_COPYABLE (KeyboardUse)
};
