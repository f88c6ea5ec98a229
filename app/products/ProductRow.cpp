/*
 * Draws one line of the product list and passes its clicks back to the list. The row stores just a
 * record index; update() sets it, and clicks and painting look the record up again through the
 * list, so a row can be given another record at any time. Ticking the checkbox and choosing the
 * row are separate paths, to tick() and to choose().
 */
#include "ProductRow.h"

#include "ProductRecord.h"

namespace
{
const juce::Colour rowColour (0xff1d2937);
const juce::Colour currentRowColour (0xff303d50);
} // namespace

ProductRow::ProductRow (List& owner) : list (owner)
{
    checkbox.setComponentID ("checkbox");
    name.setComponentID ("name");
    state.setComponentID ("state");
    name.setFont (juce::Font (16.0f, juce::Font::bold));
    state.setFont (juce::Font (13.0f));
    // A scale of 1 keeps a long state line from being squeezed horizontally to fit.
    state.setMinimumHorizontalScale (1.0f);
    // A click on the text selects the row.
    name.setInterceptsMouseClicks (false, false);
    state.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (checkbox);
    addAndMakeVisible (name);
    addAndMakeVisible (state);

    checkbox.onClick = [this]
    {
        // Looked up at the click, since update() may have changed the index since construction; an
        // index without a record does nothing.
        const auto product = list.recordAt (index);
        if (product.isObject())
            list.tick (product["sku"].toString(), checkbox.getToggleState());
    };
}

void ProductRow::update (int recordIndex)
{
    index = recordIndex;
    const auto product = list.recordAt (index);
    const auto sku = product["sku"].toString();
    const auto shownName = list.nameOf (product);
    setComponentID ("row-" + sku);
    // Without a notification, so that showing a selection does not come back to the list as a
    // click.
    checkbox.setToggleState (list.isSelected (sku), juce::dontSendNotification);
    checkbox.setEnabled ((bool) product.getProperty ("owned", false) && ! list.isBusy());
    checkbox.setTitle ("Select " + shownName);
    name.setText (shownName, juce::dontSendNotification);
    state.setText (stateText (product, list.statusAt (index)), juce::dontSendNotification);
    repaint();
}

juce::String ProductRow::stateText (const juce::var& product, const qmDelivery::Status& status)
{
    juce::String text ((bool) product.getProperty ("owned", false) ? "Owned" : "Not purchased");
    text << "  " << qmProductRecord::middleDot << "  ";
    if (status.fullyInstalled)
        text << (status.current ? juce::String ("Installed")
                                : juce::String (juce::CharPointer_UTF8 ("Installed \xe2\x80\x94 update required")));
    else
        text << (status.installed ? "Partly installed" : "Not installed");
    return text;
}

void ProductRow::paint (juce::Graphics& g)
{
    // The index is still -1 before the first update(), and such a row is not drawn as current.
    const bool current = index >= 0 && list.isShown (list.recordAt (index)["sku"].toString());
    g.setColour (current ? currentRowColour : rowColour);
    // Half the size caps the inset, so a tiny row shrinks to nothing instead of getting a negative
    // size: 4 pixels high gives an inset of 2.
    const auto inset = juce::jmin (3, getWidth() / 2, getHeight() / 2);
    g.fillRoundedRectangle (getLocalBounds().reduced (inset).toFloat(), 5.0f);
}

void ProductRow::resized()
{
    checkbox.setBounds (8, 12, 32, 42);
    // 54 is the 44 pixels to the left of the text plus a margin of 10 on the right.
    name.setBounds (44, 5, juce::jmax (0, getWidth() - 54), 28);
    state.setBounds (44, 34, juce::jmax (0, getWidth() - 54), 42);
}

void ProductRow::mouseDown (const juce::MouseEvent&)
{
    const auto product = list.recordAt (index);
    if (product.isObject())
        list.choose (product["sku"].toString());
}
