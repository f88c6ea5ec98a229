#include <look/TonebayLook.h>

#include <support/page/PageTest.h>

#include <gtest/gtest.h>

namespace
{
class TonebayLookTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    TonebayLook look;

    // Paints a button's background into a transparent image and reads the colour at its centre.
    juce::Colour centreOf (juce::TextButton& button, bool highlighted, bool down)
    {
        button.setSize (120, 40);
        button.setLookAndFeel (&look);
        juce::Image image (juce::Image::ARGB, 120, 40, true);
        {
            juce::Graphics g (image);
            look.drawButtonBackground (g, button, button.findColour (juce::TextButton::buttonColourId), highlighted, down);
        }
        button.setLookAndFeel (nullptr);
        return image.getPixelAt (60, 20);
    }
};

void expectNear (juce::Colour actual, juce::Colour expected)
{
    SCOPED_TRACE ("actual " + actual.toDisplayString (true).toStdString() + ", expected " + expected.toDisplayString (true).toStdString());
    EXPECT_NEAR (actual.getRed(), expected.getRed(), 2);
    EXPECT_NEAR (actual.getGreen(), expected.getGreen(), 2);
    EXPECT_NEAR (actual.getBlue(), expected.getBlue(), 2);
    EXPECT_NEAR (actual.getAlpha(), expected.getAlpha(), 2);
}
} // namespace

TEST_F (TonebayLookTest, SetsThePalette)
{
    const struct { int id; juce::uint32 argb; } cases[] = {
        { juce::ResizableWindow::backgroundColourId, 0xff10141b },
        { juce::Label::textColourId, 0xffedf1f6 },
        { juce::TextButton::buttonColourId, 0xff26313f },
        { juce::TextButton::buttonOnColourId, 0xffb93542 },
        { juce::TextButton::textColourOffId, 0xffe5eaf1 },
        { juce::TextButton::textColourOnId, 0xffffffff },
        { juce::ComboBox::backgroundColourId, 0xff1b2430 },
        { juce::ComboBox::outlineColourId, 0xff354253 },
        { juce::TextEditor::backgroundColourId, 0xff151d27 },
        { juce::TextEditor::outlineColourId, 0xff354253 },
        { juce::TextEditor::focusedOutlineColourId, 0xffdc5965 },
        { juce::TextEditor::textColourId, 0xffedf1f6 },
        { juce::ScrollBar::thumbColourId, 0xff62748a },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (c.id).toStdString());
        EXPECT_EQ (look.findColour (c.id).getARGB(), c.argb);
    }
}

TEST_F (TonebayLookTest, SizesButtonTextFromTheButtonHeight)
{
    const struct { int height; float font; } cases[] = {
        { 36, 15.0f }, { 32, 13.44f }, { 30, 12.6f }, { 24, 12.0f }, { 10, 12.0f }, { 200, 15.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.height);
        juce::TextButton button;
        const auto font = look.getTextButtonFont (button, c.height);
        EXPECT_NEAR (font.getHeight(), c.font, 0.001f);
        EXPECT_TRUE (font.isBold());
    }
}

TEST_F (TonebayLookTest, FillsTheButtonAreaHalfAPixelIn)
{
    EXPECT_EQ (TonebayLook::buttonArea ({ 0, 0, 100, 30 }), juce::Rectangle<float> (0.5f, 0.5f, 99.0f, 29.0f));
    EXPECT_EQ (TonebayLook::buttonArea ({ 0, 0, 1, 1 }), juce::Rectangle<float> (0.5f, 0.5f, 0.0f, 0.0f));
}

TEST_F (TonebayLookTest, FillsButtonsByStateAndToggle)
{
    const juce::Colour normal (0xff26313f), toggled (0xffb93542);

    juce::TextButton plain;
    expectNear (centreOf (plain, false, false), normal);
    expectNear (centreOf (plain, true, false), normal.brighter (0.13f));
    expectNear (centreOf (plain, true, true), normal.brighter (0.13f).darker (0.12f));

    juce::TextButton on;
    on.setToggleState (true, juce::dontSendNotification);
    expectNear (centreOf (on, false, false), toggled);
    expectNear (centreOf (on, true, false), toggled.brighter (0.13f));

    // A colour on the parent is never asked for the toggled-on fill.
    juce::Component parent;
    parent.setColour (juce::TextButton::buttonOnColourId, juce::Colours::green);
    parent.addChildComponent (on);
    expectNear (centreOf (on, false, false), toggled);
    parent.removeChildComponent (&on);

    juce::TextButton disabled;
    disabled.setEnabled (false);
    expectNear (centreOf (disabled, false, false), normal.withMultipliedAlpha (0.4f));
}

TEST_F (TonebayLookTest, DrawsTheWordMarkInTwoColours)
{
    const auto text = quillmarkBrandText (28.0f);
    ASSERT_EQ (text.getNumAttributes(), 2);
    EXPECT_EQ (text.getText(), "quillmarkMusic");
    EXPECT_EQ (text.getAttribute (0).colour, juce::Colours::white);
    EXPECT_EQ (text.getAttribute (1).colour, juce::Colour (0xffe74349));
    EXPECT_EQ (text.getAttribute (1).range, juce::Range<int> (9, 14));
    EXPECT_TRUE (text.getAttribute (0).font.isBold());
    EXPECT_FLOAT_EQ (text.getAttribute (1).font.getHeight(), 28.0f);
    EXPECT_EQ (text.getJustification(), juce::Justification (juce::Justification::left));
}

namespace
{
// Dialogs are windows of their own: they need the test's display.
class TonebayLookDialog : public PageTest
{
protected:
    TonebayLook look;
};
} // namespace

TEST_F (TonebayLookDialog, ItsIconStandsWholeBesideItsText)
{
    // The uninstall confirmation's kind of box: a warning, a title, a long message, two buttons.
    std::unique_ptr<juce::AlertWindow> box (look.createAlertWindow (
        "Uninstall qmScore?", "Move this app to Trash on this Mac?\n\n/home/user/Applications/quillmarkMusic/qmScore.app\n\n"
                              "Your documents, settings, sound libraries and plug-ins stay where they are. You can restore "
                              "the app from the Trash.",
        "Move to Trash", "Cancel", {}, juce::MessageBoxIconType::WarningIcon, 2, nullptr));
    box->setLookAndFeel (&look);
    const auto image = box->createComponentSnapshot (box->getLocalBounds());
    box->setLookAndFeel (nullptr);

    // The icon's pixels are the red ones (the text is white on the dark box).
    juce::Rectangle<int> icon;
    bool found = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto c = image.getPixelAt (x, y); c.getRed() > c.getGreen() + 40 && c.getRed() > c.getBlue() + 40)
            {
                icon = found ? icon.getUnion ({ x, y, 1, 1 }) : juce::Rectangle<int> (x, y, 1, 1);
                found = true;
            }
    ASSERT_TRUE (found);
    // Whole: away from the box's edges, as large as it is drawn; beside the text, which starts at x 81.
    EXPECT_GE (icon.getX(), 8) << icon.toString();
    EXPECT_GE (icon.getY(), 8) << icon.toString();
    EXPECT_GE (icon.getWidth(), 48) << icon.toString();
    EXPECT_LE (icon.getRight(), 80) << icon.toString();
    EXPECT_EQ (icon.getIntersection (TonebayLook::alertIconArea().getSmallestIntegerContainer().expanded (1)), icon);
}
