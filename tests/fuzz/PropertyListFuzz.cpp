// Fuzzes the program's one property-list reader, XML and binary: whatever the bytes, it returns;
// the element tree it gives is nested no deeper than its bound plus the root "plist" element, a
// value's element and its text; a string it finds is in a tree with a dictionary at the top.

#include <platform/PropertyList.h>

#include <cstddef>
#include <cstdint>

namespace
{
int depthOf (const juce::XmlElement& element)
{
    int deepest = 0;
    for (auto* child : element.getChildIterator())
        deepest = juce::jmax (deepest, depthOf (*child));
    return deepest + 1;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const juce::MemoryBlock bytes (data, size);
    using qmPlatform::PropertyListForms;

    const auto tree = qmPlatform::propertyListTree (bytes, PropertyListForms::xmlOrBinary);
    if (tree != nullptr && depthOf (*tree) > qmPlatform::deepestPropertyList + 3)
        __builtin_trap();
    if (qmPlatform::propertyListTree (bytes, PropertyListForms::xmlOnly) != nullptr && tree == nullptr)
        __builtin_trap();

    juce::String identifier;
    if (qmPlatform::propertyListString (bytes, "CFBundleIdentifier", identifier)
        && (tree == nullptr || tree->getChildByName ("dict") == nullptr))
        __builtin_trap();
    return 0;
}
