#pragma once

#include <engine/status/ProductStatus.h>

#include <juce_gui_basics/juce_gui_basics.h>

/** One product in the Products page's list: a checkbox that selects it, its name and a line with
    whether the account owns it and how far it is installed. A click anywhere on the row makes it
    the product shown. Child component IDs: "checkbox", "name", "state". Message thread. */
class ProductRow : public juce::Component
{
public:
    /** What a row shows and where its clicks go: the page that lists it. */
    struct List
    {
        virtual ~List() = default;
        /** The record at `index` and its status; empty ones when the index names none. */
        virtual juce::var recordAt (int index) const = 0;
        virtual const qmDelivery::Status& statusAt (int index) const = 0;
        virtual bool isSelected (const juce::String& sku) const = 0;
        /** True while a job is pending or running: the checkbox is off. */
        virtual bool isBusy() const = 0;
        /** The product shown in the page's details, drawn as the current row. */
        virtual bool isShown (const juce::String& sku) const = 0;
        /** A click on the checkbox. */
        virtual void tick (const juce::String& sku, bool ticked) = 0;
        /** A click elsewhere on the row. */
        virtual void choose (const juce::String& sku) = 0;
        /** The product's name as the page writes it. */
        virtual juce::String nameOf (const juce::var& product) const = 0;
    };

    explicit ProductRow (List& list);

    /** Shows the list's record `index` (an index that names no record shows an empty one). */
    void update (int index);

    /** The record index shown; -1 until update() is called. */
    int getIndex() const noexcept { return index; }

    /** The state line of a product: ownership, then how far it is installed. */
    static juce::String stateText (const juce::var& product, const qmDelivery::Status& status);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    List& list;
    int index = -1;
    juce::ToggleButton checkbox;
    juce::Label name;
    juce::Label state;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductRow)
};
