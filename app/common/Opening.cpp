/*
 * Builds the sentence shown when an address could not be opened, finds the address in it again,
 * and drives the CopyBox laid over the label that shows it. Mouse presses and keyboard focus lead
 * to show(), while focus moving elsewhere or a text without an address leads to hide(). The
 * visibility of the box is the shared state: update() derives the line's Tab stop from it.
 */
#include "Opening.h"

#include <platform/Opener.h>

namespace qmOpening
{
namespace
{
// Written by couldNotOpen() and searched for by addressIn(), so both must use the same text.
const juce::String addressLead (". Open this address yourself: ");
} // namespace

juce::String couldNotOpen (const juce::String& address)
{
    return juce::String ("Could not open ") + (address.startsWith ("mailto:") ? "your mail app" : "your browser")
           + addressLead + address;
}

juce::String openOrSayWhyNot (const juce::String& address)
{
    return qmPlatform::openAddress (address) ? juce::String() : couldNotOpen (address);
}

juce::Range<int> addressIn (const juce::String& text)
{
    // The last occurrence counts, since other text may come before the sentence. For a bare
    // browser sentence the lead is found at 27 and is 30 characters long, so the address starts at
    // 57.
    const int lead = text.lastIndexOf (addressLead);
    if (lead < 0)
        return {};
    const int start = lead + addressLead.length();
    const int end = start + text.substring (start).trimEnd().length();
    return { start, juce::jmax (start, end) };
}

CopyableLine::CopyableLine (juce::Label& shown) : line (shown)
{
    // Added hidden; show() makes it visible.
    line.addChildComponent (box);
    line.addMouseListener (this, false);
    line.getTextValue().addListener (this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    update();
}

CopyableLine::~CopyableLine()
{
    // The line outlives this object, so what the constructor registered with it and the desktop is
    // undone here.
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    line.getTextValue().removeListener (this);
    line.removeMouseListener (this);
    line.removeChildComponent (&box);
}

void CopyableLine::update()
{
    const bool hasAddress = ! addressIn (line.getText()).isEmpty();
    // A Tab stop while it gives an address; not while the box stands over it, so that Shift+Tab
    // from the box moves on instead of landing on the line again.
    line.setWantsKeyboardFocus (hasAddress && ! box.isVisible());
    // A new address replaces the old one in an open box, and is selected afresh.
    if (box.isVisible() && hasAddress && box.getText() != line.getText())
        show();
}

void CopyableLine::show()
{
    const auto text = line.getText();
    const auto address = addressIn (text);
    if (address.isEmpty())
        return;

    box.setBounds (line.getLocalBounds());
    box.setText (text);
    box.setAddress (address);
    // Must follow setText(), which drops the selection.
    box.setHighlightedRegion (address);
    box.setVisible (true);
    line.setWantsKeyboardFocus (false);
    if (! box.hasKeyboardFocus (false))
        box.grabKeyboardFocus();
}

void CopyableLine::hide()
{
    // Hidden first, because update() gives the Tab stop back only when the box is not visible.
    box.setVisible (false);
    update();
}

void CopyableLine::mouseDown (const juce::MouseEvent& e)
{
    dragging = false;
    if (e.eventComponent != &line || addressIn (line.getText()).isEmpty())
        return;
    show();
    if (e.mods.isPopupMenu())
        box.mouseDown (e.getEventRelativeTo (&box));
}

void CopyableLine::mouseDrag (const juce::MouseEvent& e)
{
    // The press selected the address; a drag selects from where it began instead.
    if (e.eventComponent != &line || ! box.isVisible() || e.mods.isPopupMenu())
        return;
    if (! dragging)
    {
        dragging = true;
        // The first drag event replays the press at its original position, so that the box starts
        // its selection there.
        box.mouseDown (e.withNewPosition (e.mouseDownPosition).getEventRelativeTo (&box));
    }
    box.mouseDrag (e.getEventRelativeTo (&box));
}

void CopyableLine::mouseUp (const juce::MouseEvent& e)
{
    if (e.eventComponent == &line && dragging && box.isVisible())
        box.mouseUp (e.getEventRelativeTo (&box));
    dragging = false;
}

void CopyableLine::valueChanged (juce::Value&)
{
    if (box.isVisible() && addressIn (line.getText()).isEmpty())
        hide();
    update();
}

void CopyableLine::globalFocusChanged (juce::Component* focused)
{
    // No focus at all: the window is in the background, and the box stays for its return.
    if (focused == &line)
        show();
    else if (focused != nullptr && focused != &box && box.isVisible())
        hide();
}
} // namespace qmOpening
