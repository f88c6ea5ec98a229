/*
 * Turns a list of hand-made objects into the bytes of a binary property list, and builds two
 * object lists that stay small while standing for far more data. Both builders end in binary(),
 * which writes the objects in order, notes where each begins, then adds the offset table and the
 * trailer. References are plain list indexes, so moving an object within a builder changes what
 * the others refer to.
 */
#include "BinaryPropertyList.h"

namespace qmTestPlist
{
juce::MemoryBlock binary (const std::vector<Object>& objects)
{
    juce::MemoryOutputStream out;
    out.write ("bplist00", 8);
    // Most significant byte first: width 4 shifts by 24, 16, 8 and 0, so 0x0102 is written as 00
    // 00 01 02.
    const auto bigEndian = [&out] (juce::uint64 value, int width)
    {
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
            out.writeByte ((char) ((value >> shift) & 0xff));
    };
    // A kind's marker with its count: inline below 15, else as a following 4-byte integer.
    const auto marker = [&] (int kind, size_t count)
    {
        if (count < 15)
        {
            out.writeByte ((char) ((kind << 4) | (int) count));
            return;
        }
        out.writeByte ((char) ((kind << 4) | 0xf));
        // 0x1 marks an integer and 2 its size as a power of two, so four bytes follow. Data of 20
        // bytes starts 4f 12 00 00 00 14.
        out.writeByte ((char) 0x12);
        bigEndian (count, 4);
    };

    std::vector<juce::uint64> offsets;
    for (const auto& object : objects)
    {
        // Taken before the marker is written; the first object's offset is 8, just past the
        // header.
        offsets.push_back ((juce::uint64) out.getPosition());
        if (object.kind == Object::string || object.kind == Object::utf16 || object.kind == Object::data)
        {
            const bool utf16 = object.kind == Object::utf16;
            // UTF-16 is counted in two-byte units, so 40 bytes give 20; the text must have an even
            // length.
            marker (utf16 ? 0x6 : object.kind == Object::data ? 0x4 : 0x5, utf16 ? object.text.size() / 2 : object.text.size());
            out.write (object.text.data(), object.text.size());
            continue;
        }
        const bool dictionary = object.kind == Object::dictionary;
        // A dictionary counts pairs: the references 1, 2, 3, 4 give 2, with keys 1 and 2 and
        // values 3 and 4.
        marker (dictionary ? 0xd : 0xa, dictionary ? object.references.size() / 2 : object.references.size());
        for (const auto reference : object.references)
            bigEndian ((juce::uint64) reference, 4);
    }
    const auto table = (juce::uint64) out.getPosition();
    for (const auto offset : offsets)
        bigEndian (offset, 4);
    // The trailer is 32 bytes: six zeros, the widths of offsets and references (4 each, matching
    // the writes above), then the object count, the top object's index 0 and the table's position.
    for (int i = 0; i < 6; ++i)
        out.writeByte (0);
    out.writeByte (4);
    out.writeByte (4);
    bigEndian (objects.size(), 8);
    bigEndian (0, 8);
    bigEndian (table, 8);
    return out.getMemoryBlock();
}

juce::MemoryBlock doubling (int levels, const juce::String& identifier)
{
    // 0: the top dictionary; 1, 2: its keys; 3: the identifier; 4 on: the levels, outermost first.
    std::vector<Object> objects = {
        { Object::dictionary, { 1, 2, 3, 4 }, {} },
        { Object::string, {}, "CFBundleIdentifier" },
        { Object::string, {}, "Nested" },
        { Object::string, {}, identifier.toStdString() },
    };
    for (int level = 0; level < levels; ++level)
    {
        // The size is this level's own index, so one more names the level pushed next: the first
        // level is 4 and refers to 5 twice. The last level stays empty because nothing follows it.
        // At least one level is needed, since the top dictionary refers to object 4.
        const auto below = (int) objects.size() + 1;
        objects.push_back ({ Object::array, level + 1 < levels ? std::vector<int> { below, below } : std::vector<int> {}, {} });
    }
    return binary (objects);
}

juce::MemoryBlock sharedValue (Object::Kind kind, size_t length, int references, const juce::String& identifier)
{
    // 0: the top dictionary; 1, 2: its keys; 3: the identifier; 4: the array; 5: the shared value
    // (UTF-16 "a" for a string of that kind: no NUL character).
    std::string value (length, 'a');
    if (kind == Object::utf16)
        for (size_t i = 0; i < length; i += 2)
            value[i] = '\0';
    return binary ({ { Object::dictionary, { 1, 2, 3, 4 }, {} },
                     { Object::string, {}, "CFBundleIdentifier" },
                     { Object::string, {}, "X" },
                     { Object::string, {}, identifier.toStdString() },
                     { Object::array, std::vector<int> ((size_t) references, 5), {} },
                     { kind, {}, value } });
}
} // namespace qmTestPlist
