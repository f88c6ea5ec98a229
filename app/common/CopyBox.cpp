/*
 * Lets the user select and copy text that a parent label draws. layOut() repeats the label's own
 * text fitting to learn where each visible character lies, the mouse handlers turn positions into
 * character indices through those glyphs, and paint() redraws the selected ones in highlight
 * colours. The selection is a range of indices into text, and anchor is the end that stays put
 * while the other follows the mouse. Positions fit only while text equals what the label shows.
 * Code that reads the glyphs must call layOut() first, as they are rebuilt on demand.
 */
#include "CopyBox.h"

#include <limits>

namespace qmOpening
{
CopyBox::CopyBox()
{
    setWantsKeyboardFocus (true);
    setMouseCursor (juce::MouseCursor::IBeamCursor);
    // It draws no ring of its own: the look lays one over it while it holds the focus.
    setHasFocusOutline (true);
}

CopyBox::~CopyBox() = default;

void CopyBox::setText (const juce::String& newText)
{
    text = newText;
    // Indices into the old text mean nothing in the new one, so all three are reset, and the
    // address range has to be set again after this call. The glyphs wait for the next layOut(),
    // which notices the changed text.
    anchor = 0;
    selection = {};
    addressRange = {};
    repaint();
}

void CopyBox::setHighlightedRegion (juce::Range<int> region)
{
    // Clips the region to the text: with 10 characters, { 4, 20 } becomes { 4, 10 }.
    const auto kept = juce::Range<int> (0, text.length()).getIntersectionWith (region);
    if (kept == selection)
        return;
    selection = kept;
    repaint();
}

juce::String CopyBox::getHighlightedText() const
{
    return text.substring (selection.getStart(), selection.getEnd());
}

void CopyBox::copy()
{
    // With nothing selected the clipboard keeps what it had.
    if (! selection.isEmpty())
        juce::SystemClipboard::copyTextToClipboard (getHighlightedText());
}

void CopyBox::layOut()
{
    // Gathers everything the glyph positions depend on. An input left out of it could change
    // without the glyphs being rebuilt.
    Basis basis;
    auto* line = dynamic_cast<juce::Label*> (getParentComponent());
    if (line != nullptr)
    {
        // As the toolkit's look draws a label (Graphics::drawFittedText in its drawLabel).
        auto& look = line->getLookAndFeel();
        basis.text = text;
        basis.font = look.getLabelFont (*line);
        basis.area = look.getLabelBorderSize (*line).subtractedFrom (line->getLocalBounds());
        basis.justification = line->getJustificationType();
        // As many whole lines as fit, but at least one: an area 40 high with a font 15 high gives
        // 2.
        basis.lines = juce::jmax (1, (int) ((float) basis.area.getHeight() / basis.font.getHeight()));
        basis.squeeze = line->getMinimumHorizontalScale();
    }
    // Painting and every mouse move come through here, so unchanged inputs keep the glyphs already
    // made.
    if (basis == laidOut)
        return;
    laidOut = basis;
    glyphs.clear();
    if (line == nullptr || basis.text.isEmpty() || basis.area.isEmpty())
        return;

    juce::GlyphArrangement arrangement;
    const auto area = basis.area.toFloat();
    arrangement.addFittedText (basis.font, basis.text, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                               basis.justification, basis.lines, basis.squeeze);

    // The glyphs follow the characters in order; the white space where a line breaks has none,
    // and an ellipsis stands in for the characters of a cut-off end.
    auto character = basis.text.getCharPointer();
    int index = 0;
    for (int i = 0; i < arrangement.getNumGlyphs(); ++i)
    {
        const auto& glyph = arrangement.getGlyph (i);
        // If "ab cd" breaks after "ab", the glyphs are a, b, c and d: at c the space at index 2 is
        // passed over, and c gets index 3.
        while (! character.isEmpty() && *character != glyph.getCharacter() && character.isWhitespace())
        {
            ++character;
            ++index;
        }
        // From the first mismatch on, as at an ellipsis, the characters get no glyph. The mouse
        // cannot reach them, but selecting all still copies them.
        if (character.isEmpty() || *character != glyph.getCharacter())
            break;
        glyphs.push_back ({ index, glyph });
        ++character;
        ++index;
    }
}

int CopyBox::indexAt (juce::Point<float> point)
{
    layOut();
    if (glyphs.empty())
        return 0;

    // The line nearest to the point, then the nearest place between two glyphs on it.
    float nearest = std::numeric_limits<float>::max();
    float baseline = 0.0f;
    for (const auto& g : glyphs)
    {
        const auto top = g.glyph.getTop(), bottom = g.glyph.getBottom();
        // Zero while the point is within the glyph's height. The strict comparison below keeps the
        // first of two lines that are equally near.
        const float distance = point.y < top ? top - point.y : point.y > bottom ? point.y - bottom : 0.0f;
        if (distance < nearest)
        {
            nearest = distance;
            baseline = g.glyph.getBaselineY();
        }
    }
    int after = -1;
    for (const auto& g : glyphs)
    {
        // The baseline was copied from one of these glyphs, so the exact comparison matches at
        // least that one and the result cannot stay -1.
        if (g.glyph.getBaselineY() != baseline)
            continue;
        // The result is a place between characters. On a glyph from x 10 to 18, a point at 13
        // gives the place before it; a point at 15 goes on to the place after it.
        if (point.x < g.glyph.getLeft() + g.glyph.getBounds().getWidth() / 2.0f)
            return g.index;
        after = g.index + 1;
    }
    return after;
}

juce::Rectangle<float> CopyBox::glyphBounds (int index)
{
    layOut();
    for (const auto& g : glyphs)
        if (g.index == index)
            return g.glyph.getBounds();
    // Characters without a glyph, such as a space at a line break, have empty bounds.
    return {};
}

void CopyBox::paint (juce::Graphics& g)
{
    // The label below draws the text; this draws the selection over it, glyph by glyph.
    layOut();
    if (selection.isEmpty())
        return;
    // All backgrounds are filled before any glyph is drawn, so that no rectangle covers part of a
    // neighbouring letter.
    g.setColour (findColour (juce::TextEditor::highlightColourId));
    for (const auto& glyph : glyphs)
        if (selection.contains (glyph.index))
            g.fillRect (glyph.glyph.getBounds());
    g.setColour (findColour (juce::TextEditor::highlightedTextColourId));
    for (const auto& glyph : glyphs)
        if (selection.contains (glyph.index))
            glyph.glyph.draw (g);
}

void CopyBox::parentSizeChanged()
{
    // Covering the label exactly gives both components the same coordinates, which the glyph
    // positions rely on.
    if (auto* parent = getParentComponent())
        setBounds (parent->getLocalBounds());
}

void CopyBox::mouseDown (const juce::MouseEvent& e)
{
    // Leaves before the selection changes; otherwise the menu's "Copy" would find nothing
    // selected.
    if (e.mods.isPopupMenu())
        return showMenu();
    const int at = indexAt (e.position);
    // Shift keeps the anchor: with it at 3, a click at 8 selects { 3, 8 } and a click at 1 selects
    // { 1, 3 }. A plain click makes both ends equal and so clears the selection.
    if (! e.mods.isShiftDown())
        anchor = at;
    setHighlightedRegion (juce::Range<int>::between (anchor, at));
}

void CopyBox::mouseDrag (const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu())
        setHighlightedRegion (juce::Range<int>::between (anchor, indexAt (e.position)));
}

void CopyBox::mouseDoubleClick (const juce::MouseEvent& e)
{
    layOut();
    // The character whose glyph was clicked.
    int clicked = -1;
    // The place found lies beside the clicked character, so both neighbours are tried: a click on
    // the right half of glyph 4 gives 5, and candidate 4 contains the point.
    const int at = indexAt (e.position);
    for (const int candidate : { at, at - 1 })
        if (glyphBounds (candidate).getHorizontalRange().contains (e.position.x))
            clicked = candidate;
    if (clicked < 0)
        return;

    // The address whole, although it holds points, colons and slashes; otherwise the word.
    if (addressRange.contains (clicked))
        return setHighlightedRegion (addressRange);
    // The range test comes first, because the loops below step to -1 and to the text's length. In
    // "port 8080 open", a click on index 7 selects { 5, 9 }.
    const auto inWord = [this] (int i) { return i >= 0 && i < text.length() && juce::CharacterFunctions::isLetterOrDigit (text[i]); };
    if (! inWord (clicked))
        return;
    int start = clicked, end = clicked + 1;
    while (inWord (start - 1))
        --start;
    while (inWord (end))
        ++end;
    // A later shift-click then extends from the start of the word.
    anchor = start;
    setHighlightedRegion ({ start, end });
}

bool CopyBox::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress ('c', juce::ModifierKeys::commandModifier, 0)
        || key == juce::KeyPress (juce::KeyPress::insertKey, juce::ModifierKeys::ctrlModifier, 0))
    {
        copy();
        // Counts as handled even when nothing was selected, so the key does not travel on to the
        // parent.
        return true;
    }
    if (key == juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0))
    {
        anchor = 0;
        setHighlightedRegion ({ 0, text.length() });
        return true;
    }
    return false;
}

void CopyBox::focusGained (FocusChangeType) { repaint(); }
void CopyBox::focusLost (FocusChangeType) { repaint(); }

void CopyBox::showMenu()
{
    // Chosen by number, as the toolkit's own text boxes do.
    enum { copyEntry = 1, selectAllEntry };
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel());
    menu.addItem (copyEntry, TRANS ("Copy"), ! selection.isEmpty());
    menu.addItem (selectAllEntry, TRANS ("Select All"), text.isNotEmpty());
    // The menu returns at once and the callback comes later, when the box may be gone and the
    // pointer null. Dismissing the menu gives 0, which matches neither entry.
    menu.showMenuAsync (juce::PopupMenu::Options(), [self = juce::Component::SafePointer<CopyBox> (this)] (int chosen)
    {
        if (self == nullptr)
            return;
        if (chosen == copyEntry)
            self->copy();
        else if (chosen == selectAllEntry)
            self->setHighlightedRegion ({ 0, self->text.length() });
    });
}
} // namespace qmOpening
