#include <learning/LearningView.h>
#include <look/KeyboardUse.h>
#include <look/TonebayLook.h>
#include <look/TonebayTheme.h>

#include <app/look/LookPageTest.h>
#include <support/page/PageTest.h>
#include <support/page/ScreenProbe.h>

#include <gtest/gtest.h>

#include <cmath>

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

namespace
{
// The contrast of two opaque colours as the web's accessibility guidelines define it.
double contrast (juce::Colour a, juce::Colour b)
{
    const auto luminance = [] (juce::Colour c)
    {
        const auto linear = [] (juce::uint8 v)
        {
            const double x = v / 255.0;
            return x <= 0.04045 ? x / 12.92 : std::pow ((x + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
    };
    const auto la = luminance (a), lb = luminance (b);
    return (juce::jmax (la, lb) + 0.05) / (juce::jmin (la, lb) + 0.05);
}

// The window's ground under the controls, as the pages have it.
struct Ground final : juce::Component
{
    Ground() { setWantsKeyboardFocus (true); }

    void paint (juce::Graphics& g) override { g.fillAll (findColour (juce::ResizableWindow::backgroundColourId)); }
};

class TonebayLookRings : public LookPageTest
{
};
} // namespace

TEST_F (TonebayLookTest, ChoosesARingColourThatStandsOutFromItsGround)
{
    const struct
    {
        juce::uint32 ground, ring;
    } cases[] = {
        { 0xff10141b, TonebayLook::accentColour }, // the window
        { 0xff26313f, TonebayLook::accentColour }, // a button
        { 0xffb93542, 0xffffffff },                // a toggled-on button, red like the accent
        { 0xffe34f60, 0xff000000 },                // the accent itself
        { 0xffffffff, TonebayLook::accentColour },
        { 0x00000000, TonebayLook::accentColour }, // nothing: the window shows through
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (c.ground).toStdString());
        const auto ring = TonebayLook::focusRingColour (juce::Colour (c.ground));
        EXPECT_EQ (ring, juce::Colour (c.ring));
        EXPECT_GE (contrast (ring, juce::Colour (0xff10141b).overlaidWith (juce::Colour (c.ground))), 3.0);
    }
}

TEST_F (TonebayLookRings, EveryControlThatHoldsTheFocusShowsATwoPixelRingOnItsGround)
{
    Ground content;
    KeyboardUse keyboard (content);
    juce::TextButton plain ("Plain"), lit ("Lit");
    lit.setToggleState (true, juce::dontSendNotification);
    juce::ToggleButton checkbox ("AU");
    juce::ComboBox chooser;
    chooser.addItem ("Default preset", 1);
    chooser.setSelectedId (1);
    juce::TextEditor search, details;
    details.setReadOnly (true);
    details.setMultiLine (true);
    details.setText ("Details");
    juce::ListBox list;
    juce::Viewport frame;
    Ground framed;
    framed.setSize (400, 900);
    frame.setViewedComponent (&framed, false);
    juce::TabbedComponent tabs (juce::TabbedButtonBar::TabsAtTop);
    tabs.addTab ("Software", juce::Colour (0xff242b35), new juce::Component(), true);
    tabs.addTab ("Courses & content", juce::Colour (0xff242b35), new juce::Component(), true);
    KeyboardUse::useTabsByKeyboard (tabs.getTabbedButtonBar());
    auto& tab = *tabs.getTabbedButtonBar().getTabButton (0);
    // The Books & courses page's "Sign in to learning" box, with its field.
    juce::AlertWindow dialog ("Sign in to learning", "Paste the sign-in link.", juce::MessageBoxIconType::NoIcon);
    dialog.addTextEditor ("link", {}, "Email sign-in link", false);
    auto& link = *dialog.getTextEditor ("link");
    const juce::Rectangle<int> dialogBounds (20, 420, dialog.getWidth(), dialog.getHeight());

    const struct
    {
        const char* what;
        juce::Component& control;
        juce::Rectangle<int> bounds;
        juce::Component* focused = nullptr; // what in the control takes the focus, when not the control
    } cases[] = {
        { "button", plain, { 20, 20, 140, 36 } },
        { "toggled-on button", lit, { 180, 20, 140, 36 } },
        { "checkbox", checkbox, { 340, 20, 80, 30 } },
        { "chooser", chooser, { 20, 80, 240, 34 } },
        { "search box", search, { 280, 80, 240, 34 } },
        { "read-only details box", details, { 20, 140, 240, 80 } },
        { "list", list, { 280, 140, 240, 120 } },
        { "scrolling frame", frame, { 20, 280, 240, 120 } },
        { "tab", tabs, { 280, 280, 300, 120 } },
        { "text box in a dialog", dialog, dialogBounds, &link },
    };
    for (const auto& c : cases)
    {
        content.addAndMakeVisible (c.control);
        c.control.setBounds (c.bounds);
    }
    show (content, juce::jmax (600, dialogBounds.getRight() + 20), dialogBounds.getBottom() + 20);

    // The window may lose the display's focus meanwhile (no window manager), and its component
    // the focus with it: the focus is taken again then.
    const auto focus = [] (juce::Component& c)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            if (! c.hasKeyboardFocus (false))
                c.grabKeyboardFocus();
            // The ring of a list or a frame comes after the focus, from the desktop's next message.
            if (pumpUntil ([&] { return c.hasKeyboardFocus (false); }, 20000) && (pumpFor (100), c.hasKeyboardFocus (false)))
                return true;
        }
        return false;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& focused = &c.control == &tabs ? static_cast<juce::Component&> (tab) : c.focused != nullptr ? *c.focused : c.control;
        // Where the ring lies: along the edges of the control, of a tab its drawn area; left
        // edge, half-way down, in the window's pixels (the ring of a list or a frame is laid
        // over it by a component of its own).
        const auto area = content.getLocalArea (&focused, &c.control == &tabs ? tab.getActiveArea() : focused.getLocalBounds());
        const auto edge = [&]
        {
            return content.createComponentSnapshot ({ area.getX(), area.getCentreY(), 6, 1 });
        };
        ASSERT_TRUE (focus (content));
        const auto before = edge();
        ASSERT_TRUE (focus (focused));
        const auto after = edge();

        const auto ring = after.getPixelAt (0, 0), inside = after.getPixelAt (2, 0);
        EXPECT_NE (before.getPixelAt (0, 0), ring) << "no ring before the focus";
        EXPECT_EQ (after.getPixelAt (1, 0), ring) << "2 pixels wide";
        EXPECT_GE (contrast (ring, inside), 3.0) << ring.toDisplayString (true) << " on " << inside.toDisplayString (true);
    }
}

TEST_F (TonebayLookRings, AWebPageThatHoldsTheKeyboardShowsARingAroundIt)
{
    // The Books & courses page's portal after its buttons; the page is another program's window,
    // which only the screen shows.
    Ground content;
    juce::TextButton homeButton ("Books & Courses");
    LearningView portal ("Test", false);
    content.addAndMakeVisible (homeButton);
    content.addAndMakeVisible (portal);
    homeButton.setBounds (20, 20, 155, 36);
    portal.setBounds (20, 80, 400, 240);
    show (content, 600, 400);
    portal.loadHtml ("<!DOCTYPE html><p>Book access</p>", services.address ("/learn/book-access/book.html"));
    ASSERT_TRUE (pumpUntil ([&] { return portal.isPageShown(); }));

    ScreenProbe probe (display);
    const auto bounds = portal.getScreenBounds();
    const auto ring = TonebayLook::focusRingColour (content.findColour (juce::ResizableWindow::backgroundColourId));
    const auto edge = [&] { return std::make_pair (probe.pixel (bounds.getX(), bounds.getCentreY()), probe.pixel (bounds.getX() + 1, bounds.getCentreY())); };
    const auto inPortal = [&] { return portal.isParentOf (juce::Component::getCurrentlyFocusedComponent()); };
    const auto tabFromHome = [&]
    {
        // Without a window manager the window may lose the display's focus, and its component the
        // focus with it: the focus is taken again then.
        for (int attempt = 0; attempt < 3 && ! inPortal(); ++attempt)
        {
            homeButton.grabKeyboardFocus();
            if (pumpUntil ([&] { return homeButton.hasKeyboardFocus (false); }, 20000))
                content.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
            pumpUntil (inPortal, 20000);
        }
        return inPortal();
    };

    // Tab reaches the page: a ring 2 pixels wide around it, in the space the view leaves.
    EXPECT_NE (edge().first, ring);
    ASSERT_TRUE (tabFromHome());
    EXPECT_TRUE (pumpUntil ([&] { return edge() == std::make_pair (ring, ring); })) << edge().first.toDisplayString (true);

    // The ring goes with the focus.
    homeButton.grabKeyboardFocus();
    EXPECT_TRUE (pumpUntil ([&] { return edge().first == qmTonebayTheme::underPageColour; })) << edge().first.toDisplayString (true);
}

TEST_F (TonebayLookRings, AfterAChoiceFromAMenuTheNextClickAndTheKeysReachTheirBox)
{
    // The Products page's search and filter boxes, on a display without a window manager.
    Ground content;
    juce::TextEditor search;
    juce::ComboBox filter;
    for (int id = 1; id <= 5; ++id)
        filter.addItem ("Filter " + juce::String (id), id);
    filter.setSelectedId (2);
    content.addAndMakeVisible (search);
    content.addAndMakeVisible (filter);
    search.setBounds (20, 20, 260, 34);
    filter.setBounds (300, 20, 160, 34);
    show (content, 600, 400);
    window->toFront (true);
    ASSERT_TRUE (pumpUntil ([&] { return content.getPeer()->isFocused(); }));
    pumpFor (200);

    const auto menu = []() -> juce::Component*
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* c = juce::Desktop::getInstance().getComponent (i); c != nullptr && c->isVisible()
                && dynamic_cast<juce::DocumentWindow*> (c) == nullptr)
                return c;
        return nullptr;
    };
    ASSERT_TRUE (click (display, filter.localPointToGlobal (filter.getLocalBounds().getCentre())));
    ASSERT_TRUE (pumpUntil ([&] { return filter.isPopupActive() && menu() != nullptr; }));
    pumpFor (300);
    // The fourth of five entries, by the mouse.
    const auto list = menu()->getScreenBounds();
    ASSERT_TRUE (click (display, { list.getCentreX(), list.getY() + list.getHeight() * 7 / 10 }));
    ASSERT_TRUE (pumpUntil ([&] { return ! filter.isPopupActive(); }));
    EXPECT_EQ (filter.getSelectedId(), 4);
    pumpFor (300);

    ASSERT_TRUE (click (display, search.localPointToGlobal (search.getLocalBounds().getCentre())));
    ASSERT_TRUE (typeText (display, "abc"));
    EXPECT_TRUE (pumpUntil ([&] { return search.getText() == "abc"; })) << search.getText();
    pumpFor (300);
    EXPECT_TRUE (search.hasKeyboardFocus (false));
    EXPECT_EQ (search.getText(), "abc");
    EXPECT_EQ (filter.getSelectedId(), 4);
}
