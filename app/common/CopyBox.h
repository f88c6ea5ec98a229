#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace qmOpening
{
/** A box laid over a label (its parent, which it fills) that makes the label's text selectable
    and copyable without moving it: it selects within the glyphs exactly where the label's look
    draws them (the same fitted lines, broken and squeezed as the label breaks and squeezes them)
    and draws only the selection over them. A press places the caret, a drag selects, a
    double-click selects a word, or the whole address when it lands in the one given
    (setAddress); Ctrl+C (Ctrl+Insert) copies the selection, Ctrl+A selects everything, a
    right-click offers Copy and Select All. Text the label cuts off with an ellipsis is selected
    and copied with the rest though it cannot be pointed at. Message thread. */
class CopyBox : public juce::Component
{
public:
    CopyBox();
    ~CopyBox() override;

    /** Takes the label's text, keeping no selection; the layout follows the label from now on. */
    void setText (const juce::String& text);
    const juce::String& getText() const noexcept { return text; }

    /** The characters of the address that a double-click selects whole; empty for none. */
    void setAddress (juce::Range<int> address) { addressRange = address; }

    /** The selection, in characters of the text. */
    juce::Range<int> getHighlightedRegion() const noexcept { return selection; }
    void setHighlightedRegion (juce::Range<int> region);
    juce::String getHighlightedText() const;

    /** Puts the selection on the clipboard; nothing when it is empty. */
    void copy();

    /** The character index of the caret place nearest to `point` (in this box). */
    int indexAt (juce::Point<float> point);

    /** Where the glyph of character `index` is drawn, in this box; empty when the label does not
        draw it (white space at a line break, or a part cut off). */
    juce::Rectangle<float> glyphBounds (int index);

    void paint (juce::Graphics&) override;
    void parentSizeChanged() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;

private:
    /** A drawn glyph and the character it shows. */
    struct Glyph
    {
        int index;
        juce::PositionedGlyph glyph;
    };

    /** Lays the text out as the label's look draws it, when something it depends on changed. */
    void layOut();
    void showMenu();

    juce::String text;
    juce::Range<int> selection;
    juce::Range<int> addressRange;
    int anchor = 0; // where a drag began

    std::vector<Glyph> glyphs;
    struct Basis
    {
        juce::String text;
        juce::Rectangle<int> area;
        juce::Font font;
        juce::Justification justification { juce::Justification::left };
        int lines = 0;
        float squeeze = 0.0f;

        bool operator== (const Basis& o) const
        {
            return text == o.text && area == o.area && font == o.font && justification == o.justification
                && lines == o.lines && squeeze == o.squeeze;
        }
    };
    Basis laidOut; // what `glyphs` were laid out from

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CopyBox)
};
} // namespace qmOpening
