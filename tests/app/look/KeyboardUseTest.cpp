#include <look/KeyboardUse.h>
#include <look/TonebayLook.h>
#include <updates/TonebayUpdatesPanel.h>

#include <app/look/LookPageTest.h>
#include <support/page/PageTest.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace
{
struct ScrollCase
{
    const char* what;
    juce::Rectangle<int> focused; // in the scrolled content, 600 x 1000
    int from, to;                 // the view's top before and after, in a view 380 high
};

void PrintTo (const ScrollCase& c, std::ostream* out)
{
    *out << c.what;
}

class KeyboardUseScrolling : public ::testing::TestWithParam<ScrollCase>
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};
} // namespace

TEST_P (KeyboardUseScrolling, ShowsTheFocusedComponentWithTheLeastScrolling)
{
    const auto& c = GetParam();
    juce::Viewport viewport;
    juce::Component content, focused;
    content.setSize (600, 1000);
    content.addAndMakeVisible (focused);
    focused.setBounds (c.focused);
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (false, false);
    viewport.setSize (600, 380);
    viewport.setViewPosition (0, c.from);

    KeyboardUse::scrollIntoView (focused);
    EXPECT_EQ (viewport.getViewPositionY(), c.to);
}

INSTANTIATE_TEST_SUITE_P (Cases, KeyboardUseScrolling, ::testing::Values (
    ScrollCase { "below the view: its bottom at the view's bottom", { 0, 500, 600, 40 }, 0, 160 },
    ScrollCase { "above the view: its top at the view's top", { 0, 10, 600, 40 }, 200, 10 },
    ScrollCase { "in the view already", { 0, 100, 600, 40 }, 0, 0 },
    // Taller than the view (a page's web view below its tabs): it shows in part, and scrolling
    // to its top would only hide what lies above it.
    ScrollCase { "taller than the view and showing in part", { 0, 25, 600, 600 }, 0, 0 },
    ScrollCase { "taller than the view and all below it", { 0, 500, 600, 450 }, 0, 500 },
    ScrollCase { "taller than the view and all above it", { 0, 0, 600, 450 }, 600, 70 }));

namespace
{
const char* const words[] = { "Alto", "Bass", "Chorus", "Delay", "Echo", "Flanger", "Glide", "Harp", "Idle", "Jazz",
                              "Kick", "Lead", "Mallet", "Noise", "Organ", "Pad", "Quartet", "Reed", "Strings", "Tape",
                              "Uke", "Vox", "Wah", "Xylo", "Yodel", "Zither" };

// A plug-in chooser as large as a big library makes it: 2,006 entries, a-z, "Chorus 2 (AU)" and on.
void fill (juce::ComboBox& box)
{
    for (int i = 0; i < 2006; ++i)
        box.addItem (juce::String (words[i * 26 / 2006]) + " " + juce::String (i) + " (AU)", i + 1);
    box.setSelectedItemIndex (0, juce::dontSendNotification);
}

int firstWith (const juce::ComboBox& box, const juce::String& start, int skip = 0)
{
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText (i).startsWith (start) && skip-- == 0)
            return i;
    return -1;
}

struct JumpCase
{
    const char* what;
    int from;
    const char* keys; // one character a key: a letter as typed, H Home, E End, D Page Down, U Page Up
    std::function<int (const juce::ComboBox&)> to;
};

void PrintTo (const JumpCase& c, std::ostream* out)
{
    *out << c.what;
}

juce::KeyPress keyFor (char k)
{
    switch (k)
    {
        case 'H': return juce::KeyPress (juce::KeyPress::homeKey);
        case 'E': return juce::KeyPress (juce::KeyPress::endKey);
        case 'D': return juce::KeyPress (juce::KeyPress::pageDownKey);
        case 'U': return juce::KeyPress (juce::KeyPress::pageUpKey);
        default: return juce::KeyPress ((int) k, {}, (juce::juce_wchar) k);
    }
}

class KeyboardUseChooser : public ::testing::TestWithParam<JumpCase>
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};
} // namespace

TEST_P (KeyboardUseChooser, JumpsByTypedLettersAndByPage)
{
    const auto& c = GetParam();
    juce::ComboBox box;
    fill (box);
    box.setItemEnabled (firstWith (box, "Delay") + 1, false);
    box.setSelectedItemIndex (c.from, juce::dontSendNotification);
    int changes = 0;
    box.onChange = [&] { ++changes; };
    for (const char* k = c.keys; *k != 0; ++k)
        EXPECT_TRUE (KeyboardUse::jumpInChooser (keyFor (*k), box)) << *k;
    EXPECT_EQ (box.getSelectedItemIndex(), c.to (box)) << box.getText();
    EXPECT_EQ (changes > 0, box.getSelectedItemIndex() != c.from) << "the page hears of each new choice";
}

INSTANTIATE_TEST_SUITE_P (Cases, KeyboardUseChooser, ::testing::Values (
    JumpCase { "Home: the first", 900, "H", [] (auto&) { return 0; } },
    JumpCase { "End: the last", 3, "E", [] (auto&) { return 2005; } },
    JumpCase { "Page Down: ten on", 3, "D", [] (auto&) { return 13; } },
    JumpCase { "Page Down near the end: the last", 2000, "D", [] (auto&) { return 2005; } },
    JumpCase { "Page Up: ten back", 500, "UU", [] (auto&) { return 480; } },
    JumpCase { "Page Up near the start: the first", 4, "U", [] (auto&) { return 0; } },
    JumpCase { "a letter: the first entry with it", 0, "s", [] (auto& b) { return firstWith (b, "Strings"); } },
    JumpCase { "a capital letter alike", 0, "S", [] (auto& b) { return firstWith (b, "Strings"); } },
    JumpCase { "the same letter again: the next with it", 0, "ccc", [] (auto& b) { return firstWith (b, "Chorus", 2); } },
    JumpCase { "letters typed together: the entry that starts with them", 0, "ta", [] (auto& b) { return firstWith (b, "Tape"); } },
    JumpCase { "a word with a space and digits", 0, "chorus 2", [] (auto& b) { return firstWith (b, "Chorus 2"); } },
    JumpCase { "letters that match nothing: the last one alone", 0, "zx", [] (auto& b) { return firstWith (b, "Xylo"); } },
    JumpCase { "from the end the search starts again at the top", 2005, "a", [] (auto&) { return 0; } },
    JumpCase { "a disabled entry is passed over", 0, "d", [] (auto& b) { return firstWith (b, "Delay", 1); } },
    JumpCase { "a move by page starts a new word", 0, "cHc", [] (auto& b) { return firstWith (b, "Chorus"); } }));

TEST (KeyboardUseChooserKeys, LeavesOtherKeysToTheChooser)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::ComboBox box;
    fill (box);
    for (const auto& key : { juce::KeyPress (juce::KeyPress::downKey), juce::KeyPress (juce::KeyPress::upKey),
                             juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '),
                             juce::KeyPress (juce::KeyPress::tabKey), juce::KeyPress ('c', juce::ModifierKeys::ctrlModifier, 'c') })
    {
        SCOPED_TRACE (key.getTextDescription().toStdString());
        EXPECT_FALSE (KeyboardUse::jumpInChooser (key, box));
        EXPECT_EQ (box.getSelectedItemIndex(), 0);
    }
}

namespace
{
class KeyboardUseKeys : public LookPageTest
{
protected:
    // A key as the window receives it while `target` has the focus: to the focused component,
    // then up through its parents. The component that has the focus right after it. (Without a
    // window manager the window may lose the display's focus, and its component the focus with
    // it: the focus is taken again then.)
    juce::Component* key (juce::Component& target, const juce::KeyPress& k)
    {
        bool focused = false;
        for (int attempt = 0; attempt < 3 && ! focused; ++attempt)
        {
            if (! target.hasKeyboardFocus (false))
                target.grabKeyboardFocus();
            focused = pumpUntil ([&] { return target.hasKeyboardFocus (false); }, 20000) && (pumpFor (100), target.hasKeyboardFocus (false));
        }
        EXPECT_TRUE (focused) << target.getName();
        auto* peer = target.getPeer();
        if (peer == nullptr)
            return nullptr;
        peer->handleKeyPress (k);
        auto* after = juce::Component::getCurrentlyFocusedComponent();
        pumpFor (100);
        return after;
    }
};

// A page as the home window shows one: a frame that scrolls, its keys on the window around it.
struct Home final : juce::Component
{
    Home()
    {
        addKeyListener (&keyboard);
        addAndMakeVisible (frame);
        page.setSize (560, 1200);
        page.addAndMakeVisible (chooser);
        chooser.setBounds (20, 20, 400, 32);
        frame.setViewedComponent (&page, false);
    }

    ~Home() override { removeKeyListener (&keyboard); }

    void resized() override { frame.setBounds (getLocalBounds()); }

    KeyboardUse keyboard { *this };
    juce::Viewport frame;
    juce::Component page;
    juce::ComboBox chooser;
};
} // namespace

TEST_F (KeyboardUseKeys, AFocusedChooserJumpsInThePageAlsoWithItsListOpen)
{
    Home shell;
    fill (shell.chooser);
    show (shell, 600, 400);
    shell.chooser.grabKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&] { return shell.chooser.hasKeyboardFocus (false); }));
    pumpFor (100);

    // Page Down moves the choice, not the page around it.
    key (shell.chooser, juce::KeyPress (juce::KeyPress::pageDownKey));
    EXPECT_EQ (shell.chooser.getSelectedItemIndex(), 10);
    EXPECT_EQ (shell.frame.getViewPositionY(), 0);
    key (shell.chooser, juce::KeyPress (juce::KeyPress::endKey));
    EXPECT_EQ (shell.chooser.getSelectedItemIndex(), 2005);
    key (shell.chooser, juce::KeyPress ('k', {}, 'k'));
    EXPECT_EQ (shell.chooser.getText(), shell.chooser.getItemText (firstWith (shell.chooser, "Kick")));

    // With its list open: the list closes, the choice jumps, and the list opens again.
    shell.chooser.showPopup();
    ASSERT_TRUE (pumpUntil ([&] { return shell.chooser.isPopupActive() && juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
    pumpFor (200);
    key (shell.chooser, juce::KeyPress ('w', {}, 'w'));
    EXPECT_EQ (shell.chooser.getSelectedItemIndex(), firstWith (shell.chooser, "Wah"));
    EXPECT_TRUE (pumpUntil ([&] { return shell.chooser.isPopupActive() && juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0; }));
    pumpFor (200);
    EXPECT_TRUE (shell.chooser.isPopupActive()) << "open again";
    key (shell.chooser, juce::KeyPress (juce::KeyPress::homeKey));
    EXPECT_EQ (shell.chooser.getSelectedItemIndex(), 0);
    juce::PopupMenu::dismissAllActiveMenus();
    pumpFor (200);
}

TEST_F (KeyboardUseKeys, TheUpdatesPageTabsAreChosenByKeyboard)
{
    TonebayUpdatesPanel updates;
    show (updates, 800, 560);
    auto& bar = findById<juce::TabbedComponent> (updates, "tabs")->getTabbedButtonBar();
    auto& software = *bar.getTabButton (0);
    auto& courses = *bar.getTabButton (1);

    // Tab from the page reaches the tabs first, one stop each.
    updates.grabKeyboardFocus();
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &software);
    EXPECT_EQ (key (software, juce::KeyPress (juce::KeyPress::tabKey)), &courses);
    EXPECT_EQ (bar.getCurrentTabIndex(), 0) << "Tab only moves";

    // Space and Return choose the focused tab.
    key (courses, juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '));
    EXPECT_EQ (bar.getCurrentTabIndex(), 1);
    key (software, juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (bar.getCurrentTabIndex(), 0);

    // Left and Right choose and focus the tab beside; from either end they go round.
    const struct
    {
        int code, tab;
    } moves[] = { { juce::KeyPress::rightKey, 1 }, { juce::KeyPress::rightKey, 0 }, { juce::KeyPress::leftKey, 1 },
                  { juce::KeyPress::homeKey, 0 }, { juce::KeyPress::endKey, 1 } };
    for (const auto& m : moves)
    {
        auto& from = *bar.getTabButton (bar.getCurrentTabIndex());
        EXPECT_EQ (key (from, juce::KeyPress (m.code)), bar.getTabButton (m.tab)) << m.code;
        EXPECT_EQ (bar.getCurrentTabIndex(), m.tab) << m.code;
    }
}
