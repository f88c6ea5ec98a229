#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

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

/** The modal component in front (a dialog shown with enterModalState), as T, or null. */
template <typename T = juce::Component>
T* frontModal()
{
    return dynamic_cast<T*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
}
