// Fuzzes the program's one property-list reader, XML and binary: whatever the bytes, it returns;
// the element tree it gives is nested no deeper than its bound plus the root "plist" element, a
// value's element and its text, and holds no more text in its strings, keys and data than the
// 1 MiB the reader takes of them can read as (a shared string, counted at every reference); a
// string it finds is in a tree with a dictionary at the top.

#include <platform/PropertyList.h>

#include <cstddef>
#include <cstdint>

namespace
{
// 1 MiB of strings, keys and data as stored, read as text: UTF-16 grows by half as UTF-8, data
// by a third as base64.
constexpr size_t mostText = 2 * 1024 * 1024;

int depthOf (const juce::XmlElement& element)
{
    int deepest = 0;
    for (auto* child : element.getChildIterator())
        deepest = juce::jmax (deepest, depthOf (*child));
    return deepest + 1;
}

size_t textOf (const juce::XmlElement& element)
{
    if (element.hasTagName ("string") || element.hasTagName ("key") || element.hasTagName ("data"))
        return element.getAllSubText().getNumBytesAsUTF8();
    size_t total = 0;
    for (auto* child : element.getChildIterator())
        total += textOf (*child);
    return total;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const juce::MemoryBlock bytes (data, size);
    using qmPlatform::PropertyListForms;

    const auto tree = qmPlatform::propertyListTree (bytes, PropertyListForms::xmlOrBinary);
    if (tree != nullptr && (depthOf (*tree) > qmPlatform::deepestPropertyList + 3 || textOf (*tree) > mostText))
        __builtin_trap();
    if (qmPlatform::propertyListTree (bytes, PropertyListForms::xmlOnly) != nullptr && tree == nullptr)
        __builtin_trap();

    juce::String identifier;
    if (qmPlatform::propertyListString (bytes, "CFBundleIdentifier", identifier)
        && (tree == nullptr || tree->getChildByName ("dict") == nullptr))
        __builtin_trap();
    return 0;
}
