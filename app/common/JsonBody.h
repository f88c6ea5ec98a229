#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <memory>
#include <utility>

/** A JSON object whose members are the pairs, set in list order, so that they also iterate and
    are written in that order (request bodies, records). No pairs give an empty object. Any
    thread. */
inline juce::var jsonBody (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto made = std::make_unique<juce::DynamicObject>();
    for (const auto& [key, value] : members)
        made->setProperty (key, value);
    return juce::var (made.release());
}
