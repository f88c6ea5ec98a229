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
    if (focused != nullptr && area.isParentOf (focused))
        scrollIntoView (*focused);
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
