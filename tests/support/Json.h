#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

namespace qmTestJson
{
/** A JSON object with the members in the order given. */
inline juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto made = std::make_unique<juce::DynamicObject>();
    for (const auto& [key, value] : members)
        made->setProperty (key, value);
    return juce::var (made.release());
}
} // namespace qmTestJson
