// Fuzzes the program's one JSON reader: whatever the bytes, it returns, and what it accepts is
// nested no deeper than its bound.

#include <platform/Json.h>

#include <cstddef>
#include <cstdint>

namespace
{
int depthOf (const juce::var& value)
{
    int deepest = 0;
    if (const auto* array = value.getArray())
        for (const auto& item : *array)
            deepest = juce::jmax (deepest, depthOf (item));
    else if (auto* object = value.getDynamicObject())
        for (const auto& member : object->getProperties())
            deepest = juce::jmax (deepest, depthOf (member.value));
    else
        return 0;
    return deepest + 1;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::var parsed ("stale");
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    const auto result = qmPlatform::parseJson (text, parsed);

    if (result.failed() && ! parsed.isVoid())
        __builtin_trap();
    if (result.wasOk() && depthOf (parsed) > qmPlatform::deepestJson)
        __builtin_trap();
    if (qmPlatform::parseJson (data, size).isVoid() != parsed.isVoid())
        __builtin_trap();
    return 0;
}
