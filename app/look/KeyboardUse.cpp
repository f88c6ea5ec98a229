#include "KeyboardUse.h"

namespace
{
struct SpaceInDialogs final : juce::KeyListener
{
    bool keyPressed (const juce::KeyPress& key, juce::Component*) override
    {
        return KeyboardUse::pressWithSpace (key, juce::Component::getCurrentlyFocusedComponent());
    }
};

// On the chooser itself, so that the keys are taken before a scrolling page around it uses them.
struct ChooserJumps final : juce::KeyListener
{
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override
    {
        auto* box = dynamic_cast<juce::ComboBox*> (origin);
        return box != nullptr && KeyboardUse::jumpInChooser (key, *box);
    }

    static ChooserJumps& instance()
    {
        static ChooserJumps listener;
        return listener;
    }
};

struct TabKeys final : juce::KeyListener
{
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override
    {
        auto* tab = dynamic_cast<juce::TabBarButton*> (origin);
        if (tab == nullptr || key.getModifiers().isAnyModifierKeyDown())
            return false;
        auto& bar = tab->getTabbedButtonBar();
        const int count = bar.getNumTabs();
        const int code = key.getKeyCode();
        int index = tab->getIndex();
        if (code == juce::KeyPress::leftKey || code == juce::KeyPress::upKey)
            index = (index + count - 1) % count;
        else if (code == juce::KeyPress::rightKey || code == juce::KeyPress::downKey)
            index = (index + 1) % count;
        else if (code == juce::KeyPress::homeKey)
            index = 0;
        else if (code == juce::KeyPress::endKey)
            index = count - 1;
        else if (code != juce::KeyPress::spaceKey && code != juce::KeyPress::returnKey)
            return false;
        bar.setCurrentTabIndex (index);
        if (auto* chosen = bar.getTabButton (index))
            chosen->grabKeyboardFocus();
        return true;
    }
};

// What has been typed into a chooser: the letters and when the last came.
struct Typed
{
    juce::Component::SafePointer<juce::Component> box;
    juce::String letters;
    juce::uint32 at = 0;
};

Typed& typed()
{
    static Typed t;
    return t;
}

// The index of the entry that `key` jumps to from `current` among `count` entries, -1 when
// `key` is no jump key; `current` when nothing fits.
int jumpTarget (const juce::KeyPress& key, juce::ComboBox& box, int current)
{
    const int count = box.getNumItems();
    const auto enabled = [&box] (int i) { return box.isItemEnabled (box.getItemId (i)); };
    const auto firstFrom = [&] (int from, int step)
    {
        for (int i = from; i >= 0 && i < count; i += step)
            if (enabled (i))
                return i;
        return -1;
    };
    const auto modifiers = key.getModifiers();
    if (modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown())
        return -1;

    // Letters typed into another chooser, or before a move by other keys, start no word here.
    auto& t = typed();
    if (t.box != &box)
        t = Typed { &box, {}, 0 };
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::homeKey || code == juce::KeyPress::endKey || code == juce::KeyPress::pageUpKey
        || code == juce::KeyPress::pageDownKey)
        t.letters.clear();
    const auto orCurrent = [current] (int i) { return i >= 0 ? i : current; };
    if (code == juce::KeyPress::homeKey)
        return orCurrent (firstFrom (0, 1));
    if (code == juce::KeyPress::endKey)
        return orCurrent (firstFrom (count - 1, -1));
    if (code == juce::KeyPress::pageDownKey)
    {
        const int to = juce::jmin (count - 1, juce::jmax (current, 0) + KeyboardUse::chooserPage);
        return orCurrent (firstFrom (to, -1) > current ? firstFrom (to, -1) : firstFrom (to, 1));
    }
    if (code == juce::KeyPress::pageUpKey)
    {
        const int to = juce::jmax (0, current - KeyboardUse::chooserPage);
        return orCurrent (current < 0 || firstFrom (to, 1) < current ? firstFrom (to, 1) : firstFrom (to, -1));
    }

    const auto character = key.getTextCharacter();
    const auto now = juce::Time::getMillisecondCounter();
    if (now - t.at > 1000)
        t.letters.clear();
    if (character < ' ' || (character == ' ' && t.letters.isEmpty()))
        return -1;
    t.at = now;

    // The same letter again goes on to the next entry with it.
    const bool repeated = t.letters.length() == 1 && t.letters[0] == character;
    if (! repeated)
        t.letters << juce::String::charToString (character);
    const auto find = [&] (const juce::String& prefix, int start)
    {
        for (int n = 0; n < count; ++n)
        {
            const int i = (start + n) % count;
            if (enabled (i) && box.getItemText (i).startsWithIgnoreCase (prefix))
                return i;
        }
        return -1;
    };
    const int from = juce::jmax (current, 0);
    int found = find (t.letters, t.letters.length() == 1 ? (current + 1) % juce::jmax (count, 1) : from);
    if (found < 0 && t.letters.length() > 1)
    {
        // Letters that match no entry start a new search with the last one.
        t.letters = juce::String::charToString (character);
        found = find (t.letters, (current + 1) % juce::jmax (count, 1));
    }
    return orCurrent (found);
}
} // namespace

KeyboardUse::KeyboardUse (juce::Component& scrolled) : area (scrolled)
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

KeyboardUse::~KeyboardUse()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

bool KeyboardUse::pressWithSpace (const juce::KeyPress& key, juce::Component* focused)
{
    auto* button = dynamic_cast<juce::Button*> (focused);
    if (button == nullptr || ! button->isEnabled() || key.getKeyCode() != juce::KeyPress::spaceKey
        || key.getModifiers().isAnyModifierKeyDown())
        return false;
    button->triggerClick();
    return true;
}

juce::KeyListener& KeyboardUse::inDialogs()
{
    static SpaceInDialogs listener;
    return listener;
}

bool KeyboardUse::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    return pressWithSpace (key, juce::Component::getCurrentlyFocusedComponent());
}

void KeyboardUse::globalFocusChanged (juce::Component* focused)
{
    if (focused == nullptr || ! area.isParentOf (focused))
        return;
    if (auto* box = dynamic_cast<juce::ComboBox*> (focused))
        box->addKeyListener (&ChooserJumps::instance());
    // Lists and scrolling frames draw no ring of their own: the look lays one over them. (The
    // desktop asks for it right after telling its listeners of the new focus.)
    if (dynamic_cast<juce::ListBox*> (focused) != nullptr || dynamic_cast<juce::Viewport*> (focused) != nullptr)
        focused->setHasFocusOutline (true);
    scrollIntoView (*focused);
}

bool KeyboardUse::jumpInChooser (const juce::KeyPress& key, juce::ComboBox& box)
{
    if (box.getNumItems() == 0)
        return false;
    const int current = box.indexOfItemId (box.getSelectedId());
    const int target = jumpTarget (key, box, current);
    if (target < 0)
        return false;
    if (target != current)
        box.setSelectedItemIndex (target, juce::sendNotificationSync);
    return true;
}

bool KeyboardUse::jumpInOpenChooser (const juce::KeyPress& key)
{
    auto* box = dynamic_cast<juce::ComboBox*> (juce::Component::getCurrentlyFocusedComponent());
    if (box == nullptr || ! box->isPopupActive())
        return false;
    const int current = box->indexOfItemId (box->getSelectedId());
    const int target = jumpTarget (key, *box, current);
    if (target < 0)
        return false;
    if (target == current)
        return true;

    // The closing list tells the box so by a message of its own; the list opens again after it.
    box->hidePopup();
    box->setSelectedItemIndex (target, juce::sendNotificationSync);
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<juce::ComboBox> (box)]
    {
        if (safe != nullptr && safe->isShowing() && ! safe->isPopupActive())
            safe->showPopup();
    });
    return true;
}

void KeyboardUse::useTabsByKeyboard (juce::TabbedButtonBar& bar)
{
    static TabKeys keys;
    // The bar stays a group for accessibility, but no longer hides its tabs from Tab.
    bar.setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    for (int i = 0; i < bar.getNumTabs(); ++i)
        if (auto* tab = bar.getTabButton (i))
        {
            tab->setWantsKeyboardFocus (true);
            tab->addKeyListener (&keys);
        }
}

void KeyboardUse::scrollIntoView (juce::Component& focused)
{
    for (auto* viewport = focused.findParentComponentOfClass<juce::Viewport>(); viewport != nullptr;
         viewport = viewport->findParentComponentOfClass<juce::Viewport>())
    {
        auto* viewed = viewport->getViewedComponent();
        if (viewed == nullptr || ! viewed->isParentOf (&focused))
            continue;

        // The row: the child of the viewed component that holds the focused one.
        juce::Component* row = &focused;
        while (row->getParentComponent() != viewed)
            row = row->getParentComponent();

        const auto view = viewport->getViewArea();
        auto wanted = viewed->getLocalArea (row, row->getLocalBounds());
        if (wanted.getHeight() > view.getHeight() || wanted.getWidth() > view.getWidth())
            wanted = viewed->getLocalArea (&focused, focused.getLocalBounds());

        // Along each axis: all of it with the least scrolling; what is larger than the view only
        // when none of it shows (scrolling to its start would hide what lies before it).
        const auto along = [] (int start, int end, int viewStart, int viewSize)
        {
            if (end - start <= viewSize)
                return juce::jmin (start, juce::jmax (viewStart, end - viewSize));
            if (end <= viewStart)
                return end - viewSize;
            if (start >= viewStart + viewSize)
                return start;
            return viewStart;
        };
        const juce::Point<int> position (along (wanted.getX(), wanted.getRight(), view.getX(), view.getWidth()),
                                         along (wanted.getY(), wanted.getBottom(), view.getY(), view.getHeight()));
        if (position != view.getPosition())
            viewport->setViewPosition (position);
    }
}
