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

        auto position = view.getPosition();
        if (wanted.getBottom() > view.getBottom())
            position.y = wanted.getBottom() - view.getHeight();
        if (wanted.getY() < position.y)
            position.y = wanted.getY();
        if (wanted.getRight() > view.getRight())
            position.x = wanted.getRight() - view.getWidth();
        if (wanted.getX() < position.x)
            position.x = wanted.getX();
        if (position != view.getPosition())
            viewport->setViewPosition (position);
    }
}
