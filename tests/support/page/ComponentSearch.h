#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <stdexcept>

/** The first component of type T with the component id `id` under `root` (root included,
    depth first), or null. */
template <typename T = juce::Component>
T* findById (juce::Component& root, const juce::String& id)
{
    if (root.getComponentID() == id)
        if (auto* found = dynamic_cast<T*> (&root))
            return found;
    for (auto* child : root.getChildren())
        if (auto* found = findById<T> (*child, id))
            return found;
    return nullptr;
}

/** The component of type T with the component id `id` under `root`; throws, which fails the
    test, when there is none. */
template <typename T = juce::Component>
T& componentById (juce::Component& root, const juce::String& id)
{
    if (auto* found = findById<T> (root, id))
        return *found;
    throw std::runtime_error (("no component " + id).toStdString());
}

/** The modal component in front (a dialog shown with enterModalState), as T, or null. */
template <typename T = juce::Component>
T* frontModal()
{
    return dynamic_cast<T*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
}
