#include "TonebayLook.h"

#include "KeyboardUse.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cmath>

namespace
{
const juce::Colour buttonOutline { 0xff526276 };
const juce::Colour brandRed { 0xffe74349 };
constexpr float cornerSize = 7.0f;

// The ring lies inside the bounds, so that no parent clips it.
void drawFocusRing (juce::Graphics& g, juce::Rectangle<int> bounds, float corner, juce::Colour ground)
{
    g.setColour (TonebayLook::focusRingColour (ground));
    g.drawRoundedRectangle (bounds.toFloat().reduced (TonebayLook::focusRingWidth / 2.0f), corner,
                            TonebayLook::focusRingWidth);
}

// The ground that shows around a control without one of its own: the window's.
juce::Colour windowGround (juce::Component& c)
{
    return c.findColour (juce::ResizableWindow::backgroundColourId);
}

// A list or a scrolling frame, which draws no ring itself, gets its ring from a component laid
// over its edges; a component that another program's window covers (a web page), around them.
struct RingOver final : juce::FocusOutline::OutlineWindowProperties
{
    RingOver (juce::Colour listGround, int outside) : ground (listGround), around (outside) {}

    juce::Rectangle<int> getOutlineBounds (juce::Component& c) override { return c.getScreenBounds().expanded (around); }

    void drawOutline (juce::Graphics& g, int width, int height) override
    {
        drawFocusRing (g, { width, height }, 0.0f, ground);
    }

    juce::Colour ground;
    int around;
};

// Without a window manager, a click into a menu gives the menu's window the display's focus, and
// when the menu goes the focus falls to the screen's root: the program's window has lost it, and
// gives it back to the component that had it only when the display reports its return, after
// the next click into the window, so that this click and the keys after it end up there. So the
// window takes the focus back as soon as the menu has gone, for the component that had it.
struct FocusBackAfterMenu final : juce::ComponentListener
{
    explicit FocusBackAfterMenu (juce::Component& menu) : focused (juce::Component::getCurrentlyFocusedComponent())
    {
        menu.addComponentListener (this);
    }

    void componentBeingDeleted (juce::Component& menu) override
    {
        menu.removeComponentListener (this);
        juce::MessageManager::callAsync ([was = focused]
        {
            if (was == nullptr || ! was->isShowing())
                return;
            if (auto* peer = was->getPeer(); peer != nullptr && ! peer->isFocused())
            {
                was->getTopLevelComponent()->toFront (true);
                was->grabKeyboardFocus();
            }
        });
        delete this;
    }

    juce::Component::SafePointer<juce::Component> focused;
};

// Jumps in long choosers while their list is open: the key goes to the list's window, which knows
// only Up, Down, Return and Escape.
struct JumpsInOpenChoosers final : juce::KeyListener
{
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override
    {
        return KeyboardUse::jumpInOpenChooser (key);
    }
};
} // namespace

juce::Colour TonebayLook::focusRingColour (juce::Colour ground)
{
    // Contrast as the web's accessibility guidelines define it; 3:1 is their least for outlines.
    const auto luminance = [] (juce::Colour c)
    {
        const auto linear = [] (juce::uint8 v)
        {
            const double x = v / 255.0;
            return x <= 0.04045 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
    };
    const auto contrast = [&] (juce::Colour a, juce::Colour b)
    {
        const auto la = luminance (a), lb = luminance (b);
        return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
    };
    const auto opaqueGround = juce::Colour (0xff10141b).overlaidWith (ground);
    const juce::Colour accent (accentColour);
    if (contrast (accent, opaqueGround) >= 3.0)
        return accent;
    return contrast (juce::Colours::white, opaqueGround) >= contrast (juce::Colours::black, opaqueGround)
             ? juce::Colours::white
             : juce::Colours::black;
}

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
    // The selected tab reads white, the others muted (the pages' subtitle colour).
    setColour (juce::TabbedButtonBar::frontTextColourId, juce::Colours::white);
    setColour (juce::TabbedButtonBar::tabTextColourId, juce::Colour (0xff9eafc2));
}

TonebayLook::~TonebayLook() = default;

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

    // The ring keeps its colour while the pointer is over the button or presses it.
    const auto ringGround = base;
    if (shouldDrawButtonAsHighlighted)
        base = base.brighter (0.13f);
    if (shouldDrawButtonAsDown)
        base = base.darker (0.12f);

    g.setColour (base.withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.4f));
    g.fillRoundedRectangle (area, cornerSize);

    if (button.hasKeyboardFocus (true))
        return drawFocusRing (g, button.getLocalBounds(), cornerSize, ringGround);
    g.setColour (buttonOutline.withAlpha (0.35f));
    g.drawRoundedRectangle (area, cornerSize, 1.0f);
}

void TonebayLook::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                                    bool shouldDrawButtonAsDown)
{
    juce::LookAndFeel_V4::drawToggleButton (g, button, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    if (button.hasKeyboardFocus (true))
        drawFocusRing (g, button.getLocalBounds(), 4.0f, windowGround (button));
}

void TonebayLook::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                                int buttonW, int buttonH, juce::ComboBox& box)
{
    juce::LookAndFeel_V4::drawComboBox (g, width, height, isButtonDown, buttonX, buttonY, buttonW, buttonH, box);
    if (box.hasKeyboardFocus (true))
        drawFocusRing (g, { width, height }, 3.0f, box.findColour (juce::ComboBox::backgroundColourId));
}

void TonebayLook::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // Read-only boxes hold the focus too (their text can be selected and copied), and show it
    // alike; so do the boxes of dialogs.
    if (editor.isEnabled() && editor.hasKeyboardFocus (true))
        return drawFocusRing (g, { width, height }, 0.0f, editor.findColour (juce::TextEditor::backgroundColourId));
    juce::LookAndFeel_V4::drawTextEditorOutline (g, width, height, editor);
}

std::unique_ptr<juce::FocusOutline> TonebayLook::createFocusOutlineForComponent (juce::Component& component)
{
    const auto ground = dynamic_cast<juce::ListBox*> (&component) != nullptr
                          ? component.findColour (juce::ListBox::backgroundColourId)
                          : windowGround (component);
    const int around = dynamic_cast<juce::XEmbedComponent*> (&component) != nullptr ? (int) std::ceil (focusRingWidth) : 0;
    return std::make_unique<juce::FocusOutline> (std::make_unique<RingOver> (ground, around));
}

void TonebayLook::preparePopupMenuWindow (juce::Component& window)
{
    static JumpsInOpenChoosers jumps;
    window.addKeyListener (&jumps);
    new FocusBackAfterMenu (window); // deletes itself with the window

}

juce::Rectangle<float> TonebayLook::alertIconArea()
{
    // The toolkit draws the text from x 81 and y 30; the icon, 52 pixels, is centred in the
    // column before it, its top level with the title's.
    return { 15.0f, 30.0f, 52.0f, 52.0f };
}

void TonebayLook::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                juce::TextLayout& textLayout)
{
    if (alert.getAlertType() == juce::MessageBoxIconType::NoIcon)
        return juce::LookAndFeel_V4::drawAlertBox (g, alert, textArea, textLayout);

    // The toolkit's box, with its icon moved from under the top-left corner and the title to a
    // place of its own.
    constexpr float boxCorner = 4.0f;
    constexpr int iconColumn = 80;
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), boxCorner, 2.0f);
    const auto bounds = alert.getLocalBounds().reduced (1);
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), boxCorner);

    const auto area = alertIconArea();
    const bool warning = alert.getAlertType() == juce::MessageBoxIconType::WarningIcon;
    juce::Path icon;
    if (warning)
        icon.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(), area.getBottom());
    else
        icon.addEllipse (area);
    icon = icon.createPathWithRoundedCorners (5.0f);
    const auto character = warning ? '!' : alert.getAlertType() == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText ({ area.getHeight() * 0.7f, juce::Font::bold }, juce::String::charToString ((juce::juce_wchar) character),
                          area.getX(), area.getY() + area.getHeight() * 0.15f, area.getWidth(), area.getHeight() * 0.85f,
                          juce::Justification::centred, false);
    glyphs.createPath (icon);
    icon.setUsingNonZeroWinding (false);
    g.setColour (warning ? juce::Colour (0x66ff2a00) : juce::Colour (0xff00b0b9).withAlpha (0.4f));
    g.fillPath (icon);

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    textLayout.draw (g, juce::Rectangle<int> (bounds.getX() + iconColumn, 30, bounds.getWidth(),
                                              bounds.getHeight() - getAlertWindowButtonHeight() - 20)
                            .toFloat());
}

void TonebayLook::drawTabButton (juce::TabBarButton& button, juce::Graphics& g, bool isMouseOver, bool isMouseDown)
{
    juce::LookAndFeel_V4::drawTabButton (button, g, isMouseOver, isMouseDown);
    if (button.hasKeyboardFocus (false))
        drawFocusRing (g, button.getActiveArea(), 0.0f, button.getTabBackgroundColour());
    if (! button.isFrontTab())
        return;

    auto bar = button.getActiveArea();
    switch (button.getTabbedButtonBar().getOrientation())
    {
        case juce::TabbedButtonBar::TabsAtTop: bar = bar.removeFromBottom (selectedTabBarDepth); break;
        case juce::TabbedButtonBar::TabsAtBottom: bar = bar.removeFromTop (selectedTabBarDepth); break;
        case juce::TabbedButtonBar::TabsAtLeft: bar = bar.removeFromRight (selectedTabBarDepth); break;
        case juce::TabbedButtonBar::TabsAtRight: bar = bar.removeFromLeft (selectedTabBarDepth); break;
        default: break;
    }
    g.setColour (juce::Colour (accentColour));
    g.fillRect (bar);
}

juce::AlertWindow* TonebayLook::createAlertWindow (const juce::String& title, const juce::String& message,
                                                   const juce::String& button1, const juce::String& button2,
                                                   const juce::String& button3, juce::MessageBoxIconType iconType,
                                                   int numButtons, juce::Component* associatedComponent)
{
    auto* window = juce::LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3, iconType,
                                                            numButtons, associatedComponent);
    window->addKeyListener (&KeyboardUse::inDialogs());
    return window;
}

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
    text.append ("quillmark", font, juce::Colours::white);
    text.append ("Music", font, brandRed);
    text.setJustification (juce::Justification::left);
    return text;
}

void drawQuillmarkBrand (juce::Graphics& g, float x, float y, float height)
{
    quillmarkBrandText (height).draw (g, { x, y, 750.0f, height * 1.45f });
}
