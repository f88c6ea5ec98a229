/*
 * Supplies the dark colours, the button drawing and the two-coloured brand text. The constructor
 * registers colours that components fall back on when they have none of their own. Button drawing
 * starts from such a colour, adjusts it for the button's state, then fills and outlines one shared
 * area.
 */
#include "TonebayLook.h"

namespace
{
const juce::Colour buttonOutline { 0xff526276 };
const juce::Colour brandRed { 0xffe74349 };
constexpr float cornerSize = 7.0f;
} // namespace

TonebayLook::TonebayLook()
    : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::getDarkColourScheme())
{
    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xff10141b));
    setColour (juce::Label::textColourId, juce::Colour (0xffedf1f6));
    setColour (juce::TextButton::buttonColourId, juce::Colour (0xff26313f));
    setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xffb93542));
    setColour (juce::TextButton::textColourOffId, juce::Colour (0xffe5eaf1));
    setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff1b2430));
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff354253));
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff151d27));
    setColour (juce::TextEditor::outlineColourId, juce::Colour (0xff354253));
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (0xffdc5965));
    setColour (juce::TextEditor::textColourId, juce::Colour (0xffedf1f6));
    setColour (juce::ScrollBar::thumbColourId, juce::Colour (0xff62748a));
}

TonebayLook::~TonebayLook() = default;

// Insets by half a pixel on each side so that the one-pixel outline, centred on the edge, stays
// inside the button. A 100 x 30 button gives 0.5, 0.5, 99, 29. The sizes stop at 0 for a button
// narrower than one pixel.
juce::Rectangle<float> TonebayLook::buttonArea (juce::Rectangle<int> localBounds)
{
    const auto bounds = localBounds.toFloat();
    return { bounds.getX() + 0.5f, bounds.getY() + 0.5f,
             juce::jmax (0.0f, bounds.getWidth() - 1.0f), juce::jmax (0.0f, bounds.getHeight() - 1.0f) };
}

void TonebayLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                        bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto area = buttonArea (button.getLocalBounds());

    // The toggled-on colour comes from the button or this look, never from its parents.
    auto base = button.getToggleState()
                  ? (button.isColourSpecified (juce::TextButton::buttonOnColourId)
                         ? button.findColour (juce::TextButton::buttonOnColourId, false)
                         : findColour (juce::TextButton::buttonOnColourId))
                  : backgroundColour;

    // Both adjustments can apply: a button pressed under the pointer is brightened first and then
    // darkened.
    if (shouldDrawButtonAsHighlighted)
        base = base.brighter (0.13f);
    if (shouldDrawButtonAsDown)
        base = base.darker (0.12f);

    // Multiplying keeps a translucent base colour translucent in proportion when the button is
    // disabled.
    g.setColour (base.withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.4f));
    g.fillRoundedRectangle (area, cornerSize);

    // The true argument also counts focus held by a child of the button.
    g.setColour (buttonOutline.withAlpha (button.hasKeyboardFocus (true) ? 1.0f : 0.35f));
    g.drawRoundedRectangle (area, cornerSize, 1.0f);
}

// Takes 42 % of the button's height, kept between 12 and 15: a height of 24 gives 10.08 and so 12,
// 30 gives 12.6, and 40 gives 16.8 and so 15.
float TonebayLook::textButtonFontHeight (int buttonHeight)
{
    const float height = (float) buttonHeight * 0.42f;
    return height < 12.0f ? 12.0f : juce::jmin (height, 15.0f);
}

juce::Font TonebayLook::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    return juce::Font (textButtonFontHeight (buttonHeight), juce::Font::bold);
}

juce::AttributedString quillmarkBrandText (float height)
{
    const juce::Font font (height, juce::Font::bold);
    juce::AttributedString text;
    // The two runs join without a space, so they read as one word in two colours.
    text.append ("quillmark", font, juce::Colours::white);
    text.append ("Music", font, brandRed);
    text.setJustification (juce::Justification::left);
    return text;
}

void drawQuillmarkBrand (juce::Graphics& g, float x, float y, float height)
{
    // The box is taller than the font to leave room for the line: a height of 20 gives 29.
    quillmarkBrandText (height).draw (g, { x, y, 750.0f, height * 1.45f });
}
