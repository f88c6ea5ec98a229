#include <common/Opening.h>
#include <look/TonebayLook.h>

#include <support/page/PageTest.h>

#include <gtest/gtest.h>

namespace
{
const juce::String shop ("https://127.0.0.1:47456/shop/");
const juce::String confirmation ("https://127.0.0.1:47456/sso/confirm/?code=7HQK-2M4P&session=5f0c2a9e4b7d4c31a8e6f2b90d13c7aa");

// A status line as the pages have one, between two buttons, with its copier.
struct Lines final : juce::Component
{
    Lines()
    {
        for (auto* c : std::initializer_list<juce::Component*> { &before, &line, &after })
            addAndMakeVisible (c);
        line.setFont (juce::Font (14.0f));
    }

    void resized() override
    {
        before.setBounds (10, 10, 100, 30);
        line.setBounds (10, 50, getWidth() - 20, lineHeight);
        after.setBounds (10, 60 + lineHeight, 100, 30);
    }

    int lineHeight = 24;
    juce::TextButton before { "Before" }, after { "After" };
    juce::Label line;
    qmOpening::CopyableLine copier { line };
};

class OpeningTest : public PageTest
{
protected:
    void SetUp() override
    {
        PageTest::SetUp();
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        juce::SystemClipboard::copyTextToClipboard ("nothing yet");
    }

    void TearDown() override
    {
        window.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        PageTest::TearDown();
    }

    // Shows the lines in a window that has the display's focus (without a window manager it may
    // come only after a moment), so that the box is not closed by the window losing it.
    void showFocused (Lines& lines, int width = 560)
    {
        show (lines, width, 200);
        window->toFront (true);
        ASSERT_TRUE (pumpUntil ([&] { return lines.getPeer()->isFocused(); }));
        pumpFor (300);
    }

    // A point of the line on the screen.
    juce::Point<int> at (Lines& lines, juce::Point<int> inLine)
    {
        return lines.line.localPointToGlobal (inLine);
    }

    void press (Lines& lines, juce::KeyPress key)
    {
        auto* peer = lines.getPeer();
        ASSERT_NE (peer, nullptr);
        peer->handleKeyPress (key);
        pumpFor (100);
    }

    juce::String selected (Lines& lines)
    {
        return lines.copier.getBox().getHighlightedText();
    }

    const juce::KeyPress copy { 'c', juce::ModifierKeys::commandModifier, 0 };
    TonebayLook look;
};
} // namespace

TEST_F (OpeningTest, SaysWhichAppCouldNotOpenAndWhereTheAddressLies)
{
    const struct
    {
        juce::String text, address;
    } cases[] = {
        { qmOpening::couldNotOpen (shop), shop },
        { qmOpening::couldNotOpen ("mailto:help@example.com"), "mailto:help@example.com" },
        { "Connection code: 7HQK-2M4P. Confirm this code in your browser. " + qmOpening::couldNotOpen (confirmation) + " ",
          confirmation },
        { "Opened in your browser. Return here to manage book access.", {} },
    };
    EXPECT_EQ (qmOpening::couldNotOpen (shop), "Could not open your browser. Open this address yourself: " + shop);
    EXPECT_EQ (qmOpening::couldNotOpen ("mailto:a@b.c"), "Could not open your mail app. Open this address yourself: mailto:a@b.c");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.toStdString());
        const auto range = qmOpening::addressIn (c.text);
        EXPECT_EQ (c.text.substring (range.getStart(), range.getEnd()), c.address);
    }
}

TEST_F (OpeningTest, APressOnTheLineSelectsTheAddressForCopying)
{
    // The Shop's one-line header and the sign-in line, whose long address wraps in a taller line.
    const struct
    {
        const char* what;
        juce::String text, address;
        int height;
    } cases[] = {
        { "one line", qmOpening::couldNotOpen (shop), shop, 24 },
        { "sign-in line", "Connection code: 7HQK-2M4P. Confirm this code in your browser. " + qmOpening::couldNotOpen (confirmation),
          confirmation, 60 },
    };
    Lines lines;
    showFocused (lines);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        lines.lineHeight = c.height;
        lines.resized();
        lines.line.setText (c.text, juce::dontSendNotification);
        pumpFor (100);
        juce::SystemClipboard::copyTextToClipboard ("nothing yet");

        auto& box = lines.copier.getBox();
        ASSERT_TRUE (click (display, at (lines, { 30, c.height / 2 })));
        ASSERT_TRUE (pumpUntil ([&] { return box.isVisible(); }));
        pumpFor (100);
        EXPECT_TRUE (box.hasKeyboardFocus (false));
        EXPECT_EQ (box.getText(), c.text) << "the sentence is kept";
        EXPECT_EQ (selected (lines), c.address);
        press (lines, copy);
        EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), c.address);

        // The box goes with the focus; the line is as it was.
        lines.before.grabKeyboardFocus();
        EXPECT_TRUE (pumpUntil ([&] { return ! box.isVisible(); }));
        EXPECT_EQ (lines.line.getText(), c.text);
    }
}

TEST_F (OpeningTest, TheTextStaysWhereTheLineDrawsItAndTheAddressIsTakenWhole)
{
    // The Account page's sign-in line: two lines of 15-pixel text, broken by the toolkit's label
    // so that the second begins a word before the address; in a narrow window squeezed as well.
    const auto text = "Connection code: 7HQK-2M4P. Confirm this code in your browser. " + qmOpening::couldNotOpen (confirmation);
    for (const int width : { 1200, 560 })
    {
        SCOPED_TRACE (width);
        Lines lines;
        lines.lineHeight = 34;
        lines.line.setFont (juce::Font (15.0f));
        lines.line.setText (text, juce::dontSendNotification);
        showFocused (lines, width);

        // Where the line draws its glyphs, as the toolkit draws a label.
        juce::GlyphArrangement drawn;
        const auto area = lines.line.getBorderSize().subtractedFrom (lines.line.getLocalBounds()).toFloat();
        drawn.addFittedText (lines.line.getFont(), text, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                             lines.line.getJustificationType(), 2, lines.line.getMinimumHorizontalScale());
        int https = 0;
        while (https < drawn.getNumGlyphs() && ! (drawn.getGlyph (https).getCharacter() == 'h' && drawn.getGlyph (https + 4).getCharacter() == 's'))
            ++https;
        ASSERT_LT (https, drawn.getNumGlyphs());
        const auto firstAddressGlyph = drawn.getGlyph (https).getBounds();
        const auto lastAddressGlyph = drawn.getGlyph (drawn.getNumGlyphs() - 1).getBounds();
        ASSERT_EQ (drawn.getGlyph (drawn.getNumGlyphs() - 1).getCharacter(), confirmation.getLastCharacter());

        // The text before the address is drawn the same with the box over it.
        const auto plain = lines.line.createComponentSnapshot (lines.line.getLocalBounds());
        ASSERT_TRUE (click (display, at (lines, firstAddressGlyph.getCentre().toInt())));
        ASSERT_TRUE (pumpUntil ([&] { return lines.copier.getBox().isVisible(); }));
        pumpFor (100);
        const auto boxed = lines.line.createComponentSnapshot (lines.line.getLocalBounds());
        for (int i = 0; i < https; ++i)
        {
            // Inside the glyph, and off the ring along the line's edges.
            const auto glyph = drawn.getGlyph (i).getBounds().getSmallestIntegerContainer().reduced (1, 0)
                                   .getIntersection (lines.line.getLocalBounds().reduced (3));
            if (! glyph.isEmpty())
            {
                ASSERT_EQ (sameShare (plain, boxed, glyph), 1.0) << "glyph " << i;
            }
        }

        // A drag from where "https" is drawn to the end selects the address; so does a
        // double-click on the middle of its host name, points and all.
        lines.before.grabKeyboardFocus();
        ASSERT_TRUE (pumpUntil ([&] { return ! lines.copier.getBox().isVisible(); }));
        const auto from = juce::Point<float> (firstAddressGlyph.getX() + 1.0f, firstAddressGlyph.getCentreY());
        const auto to = juce::Point<float> (lastAddressGlyph.getRight() + 2.0f, lastAddressGlyph.getCentreY());
        ASSERT_TRUE (drag (display, at (lines, from.toInt()), at (lines, to.toInt())));
        EXPECT_TRUE (pumpUntil ([&] { return selected (lines) == confirmation && ! lines.isMouseButtonDownAnywhere(); }))
            << selected (lines);
        lines.copier.getBox().setHighlightedRegion ({});
        const auto host = drawn.getGlyph (https + juce::String ("https://127.0.").length()).getBounds().getCentre();
        ASSERT_TRUE (doubleClick (display, at (lines, host.toInt())));
        EXPECT_TRUE (pumpUntil ([&] { return selected (lines) == confirmation; })) << selected (lines);
        press (lines, copy);
        EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), confirmation);
        window.reset();
    }
}

TEST_F (OpeningTest, ADragSelectsAndARightClickOffersCopy)
{
    Lines lines;
    lines.line.setText (qmOpening::couldNotOpen (shop), juce::dontSendNotification);
    showFocused (lines);

    // A drag over the start of the sentence selects that part, not the address.
    ASSERT_TRUE (drag (display, at (lines, { 3, 12 }), at (lines, { 120, 12 })));
    EXPECT_TRUE (pumpUntil ([&] { return selected (lines).startsWith ("Could") && ! lines.isMouseButtonDownAnywhere(); }));
    pumpFor (100);
    const auto dragged = selected (lines);
    EXPECT_TRUE (dragged.startsWith ("Could")) << dragged;
    EXPECT_FALSE (dragged.contains ("https")) << dragged;
    press (lines, copy);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), dragged);

    // A right-click selects the address again and opens the box's menu, where Copy copies it.
    lines.before.grabKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&] { return ! lines.copier.getBox().isVisible(); }));
    juce::SystemClipboard::copyTextToClipboard ("nothing yet");
    ASSERT_TRUE (rightClick (display, at (lines, { 200, 12 })));
    const auto entry = [] (const juce::String& text) -> juce::Component*
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* menu = juce::Desktop::getInstance().getComponent (i); menu != nullptr && menu->isVisible())
                for (auto* item : menu->getChildren())
                    if (auto* handler = item->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text)
                        return item;
        return nullptr;
    };
    ASSERT_TRUE (pumpUntil ([&] { return entry ("Copy") != nullptr && entry ("Select All") != nullptr; }));
    // The pointer onto Copy, which lights up, and Return.
    ASSERT_TRUE (movePointer (display, entry ("Copy")->getScreenBounds().getCentre()));
    ASSERT_TRUE (pumpUntil ([&] { return entry ("Copy")->getAccessibilityHandler()->getCurrentState().isFocused(); }));
    press (lines, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (pumpUntil ([] { return juce::SystemClipboard::getTextFromClipboard() == shop; }))
        << juce::SystemClipboard::getTextFromClipboard();
}

TEST_F (OpeningTest, TabReachesTheLineOnlyWhileItGivesAnAddress)
{
    Lines lines;
    showFocused (lines);
    auto& box = lines.copier.getBox();
    // Tab (or Shift+Tab) from `from`: what has the focus right after it. (Without a window
    // manager the window may lose the display's focus, and its component the focus with it: the
    // focus is taken again then; the box hides as soon as it loses the focus, so it is reached
    // again as a user reaches it, by Tab from the control before the line.)
    const auto pressTab = [&] (bool back)
    {
        lines.getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey, back ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys(), 0));
    };
    const auto tab = [&] (juce::Component& from, bool back = false) -> juce::Component*
    {
        bool focused = false;
        for (int attempt = 0; attempt < 3 && ! focused; ++attempt)
        {
            if (! from.hasKeyboardFocus (false))
            {
                if (&from == &box)
                {
                    lines.before.grabKeyboardFocus();
                    if (pumpUntil ([&] { return lines.before.hasKeyboardFocus (false); }, 20000))
                        pressTab (false);
                }
                else
                {
                    from.grabKeyboardFocus();
                }
            }
            focused = pumpUntil ([&] { return from.hasKeyboardFocus (false); }, 20000) && (pumpFor (100), from.hasKeyboardFocus (false));
        }
        EXPECT_TRUE (focused);
        pressTab (back);
        return juce::Component::getCurrentlyFocusedComponent();
    };

    lines.line.setText ("Sign in on the Account page, then choose Refresh to see your products.", juce::dontSendNotification);
    pumpFor (100);
    EXPECT_EQ (tab (lines.before), &lines.after);

    // The line takes the focus and hands it to the box over it, the address selected.
    lines.line.setText (qmOpening::couldNotOpen (shop), juce::dontSendNotification);
    pumpFor (100);
    EXPECT_EQ (tab (lines.before), &lines.line);
    ASSERT_TRUE (pumpUntil ([&] { return box.hasKeyboardFocus (false); }));
    EXPECT_EQ (selected (lines), shop);
    press (lines, copy);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), shop);

    // From the box, Tab goes on and Shift+Tab back past the line.
    EXPECT_EQ (tab (box), &lines.after);
    EXPECT_TRUE (pumpUntil ([&] { return ! box.isVisible(); }));
    EXPECT_EQ (tab (lines.before), &lines.line);
    ASSERT_TRUE (pumpUntil ([&] { return box.hasKeyboardFocus (false); }));
    EXPECT_EQ (tab (box, true), &lines.before);
}
