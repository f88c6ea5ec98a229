#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** The one reader of property lists the program has (Info.plist files of any vendor's bundles).
    Every read refuses, before the parser sees the data, a list larger than 1 MiB, an XML list
    that is not UTF-8 or declares entities, one nested deeper than deepestPropertyList and a
    binary one whose shared objects, counted at every reference, stand for more than 100,000
    values (or more than its size in bytes) or hold more than 1 MiB of strings, keys and data; no
    DTD or external entity is ever fetched or expanded. */
namespace qmPlatform
{
/** The deepest nesting of arrays and dictionaries (and, in the XML form, of elements) a property
    list may have. Info.plist files nest a few levels; the parser recurses once per level. */
inline constexpr int deepestPropertyList = 64;

/** One key of the top-level dictionary a reader of several keys looks for, and what it found. */
struct PropertyListKey
{
    PropertyListKey() = default;
    PropertyListKey (const char* name) : key (name) {}  // so that a list of keys reads as their names

    const char* key = nullptr;
    juce::String value;  ///< the key's string value; empty unless found
    bool found = false;  ///< whether the key is there and its value is a string
};

/** The string values of several keys in the top-level dictionary of a property list held in
    memory, XML or binary, with one parse (and one pass of each bound): each key is found, with
    its value, exactly when propertyListString() would find it alone. False, with no key found,
    when the data is not a property list the reader accepts or its top value is not a
    dictionary. Any thread. */
bool propertyListStrings (const juce::MemoryBlock& data, std::vector<PropertyListKey>& keys);

/** The string value of `key` in the top-level dictionary of a property list held in memory,
    XML or binary. False when the data is not a property list the reader accepts, or the value is
    missing or not a string; `value` is then left as it was. Any thread. */
bool propertyListString (const juce::MemoryBlock& data, const char* key, juce::String& value);

/** Which forms of property list a reader takes. */
enum class PropertyListForms { xmlOnly, xmlOrBinary };

/** The property list held in memory as the element tree of its XML form: a root "plist" element
    whose one child is the top-level value; a dictionary is a "dict" element holding, for each
    member in order, a "key" element with the key's text followed by the value's element; an
    array is an "array" element; strings, integers, reals, dates and data are "string",
    "integer", "real", "date" and "data" elements holding their text (data as base64); truth
    values are empty "true" and "false" elements. Null when the data is not a property list the
    reader accepts, or is binary and only XML is taken. Any thread. */
std::unique_ptr<juce::XmlElement> propertyListTree (const juce::MemoryBlock& data, PropertyListForms forms);
} // namespace qmPlatform
