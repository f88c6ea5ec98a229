#pragma once

#include "CopyBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** What the pages say when the system could not open an address for them: one sentence, the same
    on every page, that names the app that should have opened and gives the address to open by
    hand, so that nothing is reported as opened that was not; and the means to copy that address
    out of the line that shows it. */
namespace qmOpening
{
/** "Could not open your browser. Open this address yourself: " and the address; for a "mailto:"
    address the same with "your mail app". */
juce::String couldNotOpen (const juce::String& address);

/** Asks the opener in use to open `address`. Empty when it did, otherwise couldNotOpen (address).
    Message thread. */
juce::String openOrSayWhyNot (const juce::String& address);

/** Where the address of a couldNotOpen() sentence lies in `text` (which may say more before it):
    from after "Open this address yourself: " to the end, without trailing white space. Empty when
    `text` gives no such address. */
juce::Range<int> addressIn (const juce::String& text);

/** Makes the address that a line (a juce::Label, not owned, outliving this) gives to open by
    hand selectable and copyable. While the line gives one (addressIn), pressing the mouse on it,
    or reaching it with Tab, lays a box over it (CopyBox) that selects within the line's own
    drawn text, which stays where it is, the address selected: Ctrl+C copies it, a drag selects
    another part, a double-click on the address selects it whole, a right-click offers the box's
    menu (Copy, Select All). The box goes when another component of the program takes the
    keyboard focus; the line itself draws as before. Message thread. */
class CopyableLine : private juce::MouseListener,
                     private juce::Value::Listener,
                     private juce::FocusChangeListener
{
public:
    explicit CopyableLine (juce::Label& line);
    ~CopyableLine() override;

    /** The box over the line; visible while it is in use. */
    CopyBox& getBox() noexcept { return box; }

private:
    void show();
    void hide();
    void update();

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void valueChanged (juce::Value&) override;
    void globalFocusChanged (juce::Component* focused) override;

    juce::Label& line;
    CopyBox box;
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE (CopyableLine)
};
} // namespace qmOpening
