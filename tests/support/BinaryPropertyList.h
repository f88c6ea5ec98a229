#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/** Binary property lists written by hand, object by object, so that tests can share objects
    between references and nest deeper than the library's own writer (which recurses per level)
    would go. */
namespace qmTestPlist
{
/** One object of the list: an array or dictionary referring to other objects by their index, an
    ASCII or UTF-16 string, or data. A dictionary's references are its keys, then its values. */
struct Object
{
    enum Kind { array, dictionary, string, utf16, data } kind = array;
    std::vector<int> references;
    std::string text;  ///< bytes as written, whatever they are (big-endian pairs for UTF-16)
};

/** The binary property list of `objects`, the first being the top object. */
juce::MemoryBlock binary (const std::vector<Object>& objects);

/** A top dictionary with "CFBundleIdentifier" = `identifier` and "Nested" = an array of
    `levels` levels, each holding the level below twice (the innermost empty): a few hundred bytes
    that stand for about 2^levels values. */
juce::MemoryBlock doubling (int levels, const juce::String& identifier = "music.quillmark.doubling");
/** A top dictionary with "CFBundleIdentifier" = `identifier` and "X" = an array that names one
    value of `kind` (a string, a UTF-16 string or data of `length` bytes, as stored) from
    `references` places: small on disk, `references` times `length` bytes once every reference is
    read. */
juce::MemoryBlock sharedValue (Object::Kind kind, size_t length, int references,
                               const juce::String& identifier = "music.quillmark.shared");
} // namespace qmTestPlist
