#include "ProductRow.h"

namespace
{
const juce::Colour rowColour (0xff1d2937);
const juce::Colour currentRowColour (0xff303d50);
} // namespace

CatalogPanel::ProductRow::ProductRow (CatalogPanel& owner) : page (owner)
{
    checkbox.setComponentID ("checkbox");
    name.setComponentID ("name");
    state.setComponentID ("state");
    name.setFont (juce::Font (16.0f, juce::Font::bold));
    state.setFont (juce::Font (13.0f));
    state.setMinimumHorizontalScale (1.0f);
    // A click on the text selects the row.
    name.setInterceptsMouseClicks (false, false);
    state.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (checkbox);
    addAndMakeVisible (name);
    addAndMakeVisible (state);

    checkbox.onClick = [this]
    {
        const auto product = page.recordAt (index);
        if (product.isObject())
            page.tick (product["sku"].toString(), checkbox.getToggleState());
    };
}

void CatalogPanel::ProductRow::update (int recordIndex)
{
    index = recordIndex;
    const auto product = page.recordAt (index);
    const auto sku = product["sku"].toString();
    const auto shownName = displayName (product);
    setComponentID ("row-" + sku);
    checkbox.setToggleState (page.selection.count (sku) > 0, juce::dontSendNotification);
    checkbox.setEnabled ((bool) product.getProperty ("owned", false) && ! page.isBusy());
    checkbox.setTitle ("Select " + shownName);
    name.setText (shownName, juce::dontSendNotification);
    state.setText (stateText (product, page.statusAt (index)), juce::dontSendNotification);
    repaint();
}

juce::String CatalogPanel::ProductRow::stateText (const juce::var& product, const qmDelivery::Status& status)
{
    juce::String text ((bool) product.getProperty ("owned", false) ? "Owned" : "Not purchased");
    text << "  " << juce::String (juce::CharPointer_UTF8 ("\xc2\xb7")) << "  ";
    if (status.fullyInstalled)
        text << (status.current ? juce::String ("Installed")
                                : juce::String (juce::CharPointer_UTF8 ("Installed \xe2\x80\x94 update required")));
    else
        text << (status.installed ? "Partly installed" : "Not installed");
    return text;
}

void CatalogPanel::ProductRow::paint (juce::Graphics& g)
{
    const bool current = index >= 0 && page.recordAt (index)["sku"].toString() == page.currentSku;
    g.setColour (current ? currentRowColour : rowColour);
    const auto inset = juce::jmin (3, getWidth() / 2, getHeight() / 2);
    g.fillRoundedRectangle (getLocalBounds().reduced (inset).toFloat(), 5.0f);
}

void CatalogPanel::ProductRow::resized()
{
    checkbox.setBounds (8, 12, 32, 42);
    name.setBounds (44, 5, juce::jmax (0, getWidth() - 54), 28);
    state.setBounds (44, 34, juce::jmax (0, getWidth() - 54), 42);
}

void CatalogPanel::ProductRow::mouseDown (const juce::MouseEvent&)
{
    const auto product = page.recordAt (index);
    if (! product.isObject())
        return;
    page.currentSku = product["sku"].toString();
    page.showingResults = false;
    page.updateControls();
    page.list.repaint();
}
