#pragma once

#include "CatalogPanel.h"

/** One product in the Products page's list: a checkbox that selects it, its name and a line with
    whether the account owns it and how far it is installed. A click anywhere on the row makes it
    the product shown. Child component IDs: "checkbox", "name", "state". Message thread. */
class CatalogPanel::ProductRow : public juce::Component
{
public:
    explicit ProductRow (CatalogPanel& page);

    /** Shows the page's record `index` (an index that names no record shows an empty one). */
    void update (int index);

    /** The record index shown; -1 until update() is called. */
    int getIndex() const noexcept { return index; }

    /** The state line of a product: ownership, then how far it is installed. */
    static juce::String stateText (const juce::var& product, const qmDelivery::Status& status);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    CatalogPanel& page;
    int index = -1;
    juce::ToggleButton checkbox;
    juce::Label name;
    juce::Label state;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductRow)
};
