/*
 * Checks how XML and binary property lists are read: one string by key, several strings in one
 * parse, or the whole list as an element tree. Lists are built in memory by small helpers, by
 * libplist, by the `qmTestPlist` writer or byte by byte, because some shapes need a writer that
 * does not recurse or does not mind damage. Tables then pass each list to the readers. A refused
 * list shows as a false return with empty values, or as a null tree. The limits tested are the
 * size of the list, its nesting depth and the size its shared objects expand to.
 */
#include <platform/PropertyList.h>

#include <support/BinaryPropertyList.h>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace
{
// The length leaves out the terminating NUL, which would otherwise become part of the list. Text
// passed this way ends at its first NUL, so the case that needs one inside XML builds its block
// directly.
juce::MemoryBlock bytes (const juce::String& text) { return { text.toRawUTF8(), text.getNumBytesAsUTF8() }; }

const char* const header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

// `dict` is the inside of the top dictionary, keys and values only. Together with the plist
// element this puts each value at the third level of elements.
juce::MemoryBlock xml (const juce::String& dict)
{
    return bytes (juce::String (header) + "<plist version=\"1.0\"><dict>" + dict + "</dict></plist>\n");
}

juce::MemoryBlock binary()
{
    // The dictionary takes ownership of the nodes set in it, so freeing it at the end frees them
    // too. The buffer from `plist_to_bin` is separate and belongs to the caller: it is copied into
    // the block before it is released.
    plist_t dict = plist_new_dict();
    plist_dict_set_item (dict, "CFBundleIdentifier", plist_new_string ("music.quillmark.binary"));
    plist_dict_set_item (dict, "CFBundleVersion", plist_new_uint (7));
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin (dict, &data, &length);
    juce::MemoryBlock result (data, length);
    std::free (data);
    plist_free (dict);
    return result;
}
} // namespace

TEST (PropertyList, ReadsStringValuesOfXmlAndBinaryLists)
{
    const auto plain = xml (juce::CharPointer_UTF8 ("<key>CFBundleIdentifier</key><string>music.quillmark.caf\xc3\xa9</string>"
                                                    "<key>CFBundleVersion</key><integer>3</integer>"));
    // Resolving this entity would put the contents of a local file into the value. The list is
    // refused instead, and the value stays empty.
    const auto entityDeclared = bytes ("<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY id SYSTEM \"file:///etc/hostname\">]>"
                                       "<plist><dict><key>CFBundleIdentifier</key><string>&id;</string></dict></plist>");
    // Declared and never used: the library takes such a list by itself. (The ">" in the quoted
    // identifier ends the declaration early for the nesting check, which would otherwise refuse
    // the "<" inside it on its own.)
    const auto entityUnused = bytes ("<?xml version=\"1.0\"?><!DOCTYPE plist PUBLIC \"a>b\" [<!ENTITY id \"x\">]>"
                                     "<plist><dict><key>CFBundleIdentifier</key><string>music.quillmark.unused</string></dict></plist>");
    // The padding alone is 1,048,576 bytes, so the tags around it take the list past one MiB. The
    // wanted key comes first and is short, which shows that the size of the whole list decides.
    juce::MemoryBlock oversized = xml ("<key>CFBundleIdentifier</key><string>x</string><key>Padding</key><string>"
                                       + juce::String::repeatedString ("p", 1024 * 1024) + "</string>");

    // `found` means found as a string: an integer under the key gives the same answer as a missing
    // key, in both forms.
    const struct { const char* name; juce::MemoryBlock data; const char* key; bool found; const char* value; } cases[] = {
        { "xml string", plain, "CFBundleIdentifier", true, "music.quillmark.caf\xc3\xa9" },
        { "xml integer", plain, "CFBundleVersion", false, "" },
        { "xml missing key", plain, "CFBundleExecutable", false, "" },
        { "binary string", binary(), "CFBundleIdentifier", true, "music.quillmark.binary" },
        { "binary integer", binary(), "CFBundleVersion", false, "" },
        { "entity declared", entityDeclared, "CFBundleIdentifier", false, "" },
        { "entity declared, never used", entityUnused, "CFBundleIdentifier", false, "" },
        { "over one MiB", oversized, "CFBundleIdentifier", false, "" },
        { "array at the top", bytes (juce::String (header) + "<plist><array><string>a</string></array></plist>"), "CFBundleIdentifier", false, "" },
        { "not a property list", bytes ("CFBundleIdentifier=music"), "CFBundleIdentifier", false, "" },
        { "empty", juce::MemoryBlock(), "CFBundleIdentifier", false, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String value;
        EXPECT_EQ (qmPlatform::propertyListString (c.data, c.key, value), c.found);
        EXPECT_EQ (value, juce::String (juce::CharPointer_UTF8 (c.value)));
    }
}

TEST (PropertyList, ReadsSeveralKeysWithOneParse)
{
    // The empty string at the end tells a key found with an empty value from one that is not
    // found; the integer counts as not found.
    const auto several = xml ("<key>CFBundleIdentifier</key><string>music.quillmark.several</string>"
                              "<key>CFBundleVersion</key><integer>3</integer>"
                              "<key>CFBundleExecutable</key><string>Several</string>"
                              "<key>CFBundleShortVersionString</key><string></string>");
    // Each would be read by itself, were it not for what follows it.
    auto notUtf8 = xml ("<key>CFBundleIdentifier</key><string>music.quillmark.several</string>"
                        "<key>CFBundleExecutable</key><string>Several #</string>");
    // `#` holds the place of the damaged byte, which is put in once the text is a plain block of
    // bytes. 0xff occurs nowhere in UTF-8, and the `#` is the only one in this list, so
    // `std::find` hits the right spot.
    auto* raw = static_cast<char*> (notUtf8.getData());
    *std::find (raw, raw + notUtf8.getSize(), '#') = '\xff';
    // The plist element, the dictionary and 63 arrays make 65 levels, one more than is taken.
    const auto tooDeep = xml ("<key>CFBundleIdentifier</key><string>music.quillmark.several</string><key>Nested</key>"
                              + juce::String::repeatedString ("<array>", 63) + juce::String::repeatedString ("</array>", 63));

    // The `values` of each case follow the order of these keys; the loop below pairs them by
    // index.
    const char* const keys[] = { "CFBundleIdentifier", "CFBundleShortVersionString", "CFBundleVersion", "CFBundleExecutable", "Absent" };
    // For each key: "-" when it is not found, else its value.
    const struct { const char* name; juce::MemoryBlock data; bool read; std::vector<const char*> values; } cases[] = {
        { "xml", several, true, { "music.quillmark.several", "", "-", "Several", "-" } },
        { "binary", binary(), true, { "music.quillmark.binary", "-", "-", "-", "-" } },
        { "a string that is not UTF-8 after the ones asked for", notUtf8, false, { "-", "-", "-", "-", "-" } },
        { "nested too deep after the ones asked for", tooDeep, false, { "-", "-", "-", "-", "-" } },
        { "array at the top", bytes (juce::String (header) + "<plist><array><string>a</string></array></plist>"), false,
          { "-", "-", "-", "-", "-" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // What a reader found before is never left standing.
        std::vector<qmPlatform::PropertyListKey> asked;
        for (const auto* key : keys)
        {
            asked.emplace_back (key);
            asked.back().value = "stale";
            asked.back().found = true;
        }
        // The return value tells whether the list was read, not whether the keys were there: the
        // binary list gives true although four of the five are not found.
        EXPECT_EQ (qmPlatform::propertyListStrings (c.data, asked), c.read);
        for (size_t i = 0; i < asked.size(); ++i)
        {
            SCOPED_TRACE (keys[i]);
            const bool found = juce::String (c.values[i]) != "-";
            EXPECT_EQ (asked[i].found, found);
            EXPECT_EQ (asked[i].value, found ? juce::String (c.values[i]) : juce::String());

            // The same as a read of that key alone.
            juce::String alone;
            EXPECT_EQ (qmPlatform::propertyListString (c.data, keys[i], alone), found);
            EXPECT_EQ (alone, asked[i].value);
        }
    }
}

namespace
{
juce::String repeated (const char* part, int times) { return juce::String::repeatedString (part, times); }

// A binary property list of arrays nested `depth` deep, each holding the next (written by hand:
// the library's own writer recurses as deep as the list); `cycle` makes the innermost array hold
// the outermost again.
juce::MemoryBlock nestedBinary (int depth, bool cycle = false)
{
    // The layout is an eight-byte signature, the objects, a table of their offsets and a trailer
    // of 32 bytes. Objects refer to each other by index, so an array can name the next one before
    // it is written.
    juce::MemoryOutputStream out;
    out.write ("bplist00", 8);
    // Writes the highest byte first, as the format asks: 1 at width 4 uses the shifts 24, 16, 8
    // and 0 and gives 00 00 00 01.
    const auto bigEndian = [&out] (juce::uint64 value, int width)
    {
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
            out.writeByte ((char) ((value >> shift) & 0xff));
    };
    std::vector<juce::uint64> offsets;
    for (int i = 0; i < depth; ++i)
    {
        // Array i starts at 8 + 5 * i, because each one before it is a marker byte and a four-byte
        // reference. At depth 3 the offsets are 8, 13 and 18.
        offsets.push_back (out.getPosition());
        const bool last = i == depth - 1;
        // The high half of the marker says array and the low half holds the count: 0xa0 is empty,
        // 0xa1 has one member. The last array needs a member only when it closes the cycle.
        out.writeByte ((char) (last && ! cycle ? 0xa0 : 0xa1));
        if (! last)
            bigEndian ((juce::uint64) i + 1, 4);
        else if (cycle)
            bigEndian (0, 4);
    }
    const auto table = out.getPosition();
    for (const auto offset : offsets)
        bigEndian (offset, 4);
    for (int i = 0; i < 6; ++i)
        out.writeByte (0);
    // The widths of an offset and of a reference, which must match the 4 passed to `bigEndian`
    // above. Two bytes would not do: 100,000 arrays are more than 65,535 indexes can name.
    out.writeByte (4);
    out.writeByte (4);
    // The number of objects, the index of the top one and the position of the offset table. At
    // depth 100,000 the whole list takes 900,036 bytes, still under one MiB, so it is the depth
    // that gets it refused.
    bigEndian ((juce::uint64) depth, 8);
    bigEndian (0, 8);
    bigEndian (table, 8);
    return out.getMemoryBlock();
}
} // namespace

TEST (PropertyList, RefusesListsNestedTooDeepOrDamagedWithoutParsingThem)
{
    // A top array holding a chain of `chain` arrays and, after it, an array holding that chain's
    // first: the second path is one level deeper, and is walked after the chain was.
    const auto sharedDeep = [] (int chain)
    {
        // Object 0 is the top, 1 to `chain` are the chain, and `chain` + 1 is the second way in.
        // That way is `chain` + 2 deep: 64 for 62 and 65 for 63. The direct way is only 64 deep
        // for 63, so a walk that skipped objects it had already seen would accept the list.
        std::vector<qmTestPlist::Object> objects = { { qmTestPlist::Object::array, { 1, chain + 1 }, {} } };
        for (int i = 1; i <= chain; ++i)
            objects.push_back ({ qmTestPlist::Object::array, i < chain ? std::vector<int> { i + 1 } : std::vector<int> {}, {} });
        objects.push_back ({ qmTestPlist::Object::array, { 1 }, {} });
        return qmTestPlist::binary (objects);
    };

    const auto deepXml = [] (int levels)
    {
        // The plist element and the top dictionary are two levels of elements.
        return bytes (juce::String (header) + "<plist><dict><key>CFBundleIdentifier</key><string>music.quillmark.deep</string>"
                      "<key>Nested</key>" + repeated ("<array>", levels) + repeated ("</array>", levels) + "</dict></plist>");
    };
    // Several lists would fool a plain count of tags. With the closing tags in the comment
    // counted, that case would drop from 42 levels to 2 and climb back to 42, though 82 are open.
    // In the lists where each level holds the one below twice, the ways to the bottom double per
    // level: 2^15 is 32,768 but 2^20 is already 1,048,576, from a list of few objects. The XML
    // with a NUL gives its 60 bytes as a number, since the text would otherwise end at the NUL.
    const struct { const char* name; juce::MemoryBlock data; bool read; } cases[] = {
        { "elements 64 deep", deepXml (62), true },
        { "elements 65 deep", deepXml (63), false },
        { "40,000 nested arrays", deepXml (40000), false },
        { "dictionaries 65 deep", bytes ("<plist>" + repeated ("<dict><key>k</key>", 64) + "<string>x</string>"
                                         + repeated ("</dict>", 64) + "</plist>"), false },
        { "closing tags hidden in a comment", bytes ("<plist><dict>" + repeated ("<array>", 40) + "<!--" + repeated ("</array>", 40)
                                                     + "-->" + repeated ("<array>", 40) + "</plist>"), false },
        { "an element hidden in a quoted attribute", bytes ("<plist><dict><key>k</key><array x=\"/>\">" + repeated ("<array>", 70) + "</plist>"), false },
        // The library reads each as an array opened, where the first ">" would close it.
        { "70 elements opened in quoted attributes", bytes ("<plist>" + repeated ("<array x=\"/>\">", 70) + repeated ("</array>", 70) + "</plist>"),
          false },
        { "14 damaged bytes", juce::MemoryBlock ("<a><?x \xee?></a>", 14), false },
        { "processing instruction cut off", bytes ("<plist><dict><key>CFBundleIdentifier</key><string>a</string><?x \xee"), false },
        { "binary, arrays 64 deep", nestedBinary (64), true },
        { "binary, arrays 65 deep", nestedBinary (65), false },
        { "binary, arrays 100,000 deep", nestedBinary (100000), false },
        { "binary, arrays in a cycle", nestedBinary (3, true), false },
        { "binary, 15 levels each holding the one below twice", qmTestPlist::doubling (15), true },
        { "binary, 20 levels each holding the one below twice", qmTestPlist::doubling (20), false },
        { "binary, 27 levels each holding the one below twice", qmTestPlist::doubling (27), false },
        { "binary, 64 deep only through a shared object", sharedDeep (62), true },
        { "binary, 65 deep only through a shared object", sharedDeep (63), false },
        { "binary, trailer only", juce::MemoryBlock ("bplist00", 8), false },
        { "binary, a key holding NUL", [] {
              // "bplist00"; a dictionary of one member, its key "k\0y" and its value "v"; their
              // offsets; the trailer.
              const unsigned char list[] = { 'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xd1, 1, 2, 0x53, 'k', 0, 'y', 0x51, 'v',
                                             8, 11, 15, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 3,
                                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 17 };
              // The objects start at 8, 11 and 15 and the offset table at 17, which is the last
              // number of the trailer. An array of bytes has no terminator, so `sizeof` is the
              // exact length of the list.
              return juce::MemoryBlock (list, sizeof (list)); }(), false },
        { "XML holding NUL", juce::MemoryBlock ("<plist><dict><key>k</key><string>a\0b</string></dict></plist>", 60), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (qmPlatform::propertyListTree (c.data, qmPlatform::PropertyListForms::xmlOrBinary) != nullptr, c.read);
        juce::String value;
        // None of the lists has the key "Absent", so accepted and refused ones alike answer false.
        // The call takes the reader by key through the same shapes as the tree.
        EXPECT_FALSE (qmPlatform::propertyListString (c.data, "Absent", value));
    }

    // An XML list that is not UTF-8 is damaged; in a binary list, such a string reads as empty,
    // never past its end.
    static const char damaged[] = "<plist><dict><key>k\xf4</key><string>v\xe2\x82</string></dict></plist>";
    // One byte less than the array, to leave out the literal's terminating NUL. A NUL in XML is a
    // reason for refusal by itself and would hide the one tested here.
    EXPECT_EQ (qmPlatform::propertyListTree (juce::MemoryBlock (damaged, sizeof (damaged) - 1), qmPlatform::PropertyListForms::xmlOnly),
               nullptr);
    // A dictionary names its keys first and then its values, so 1 goes with 3 and 2 with 4. The
    // bytes 0xf4 and 0xe2 0x82 begin characters that are cut off, and 0xc0 0xae is an overlong
    // form, which UTF-8 does not allow.
    const auto damagedBinary = qmTestPlist::binary ({ { qmTestPlist::Object::dictionary, { 1, 2, 3, 4 }, {} },
                                                      { qmTestPlist::Object::string, {}, "k\xf4" },
                                                      { qmTestPlist::Object::string, {}, "s" },
                                                      { qmTestPlist::Object::string, {}, "v\xe2\x82" },
                                                      { qmTestPlist::Object::string, {}, "\xc0\xae" } });
    const auto damagedTree = qmPlatform::propertyListTree (damagedBinary, qmPlatform::PropertyListForms::xmlOrBinary);
    ASSERT_NE (damagedTree, nullptr);
    // The intact key "s" comes through while the three damaged strings turn empty; the members
    // keep their places and the list as a whole is still read.
    EXPECT_EQ (damagedTree->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               juce::String ("<plist><dict><key></key><string></string><key>s</key><string></string></dict></plist>"));

    juce::String value;
    // At the limit the value is still returned. In the deeper list the same key stands before the
    // nesting and is refused all the same, so the check covers the whole list and not just the
    // part up to the key.
    EXPECT_TRUE (qmPlatform::propertyListString (deepXml (62), "CFBundleIdentifier", value));
    EXPECT_EQ (value, "music.quillmark.deep");
    EXPECT_FALSE (qmPlatform::propertyListString (deepXml (40000), "CFBundleIdentifier", value));
}

TEST (PropertyList, RefusesBinaryListsWhoseSharedTextExpandsPastOneMebibyte)
{
    using qmTestPlist::Object;
    // A top dictionary whose keys and identifier hold 41 bytes, "X" naming `shared` from
    // `references` places through `levels` arrays that each hold the level below twice.
    const auto named = [] (const Object& shared, int references, int levels = 0)
    {
        // The 41 bytes are 18 for "CFBundleIdentifier", 1 for "X" and 22 for the identifier.
        // Reference 4, the value of "X", is whichever object is added next: the first level, or
        // the array of references when there are no levels.
        std::vector<Object> objects = { { Object::dictionary, { 1, 2, 3, 4 }, {} },
                                        { Object::string, {}, "CFBundleIdentifier" },
                                        { Object::string, {}, "X" },
                                        { Object::string, {}, "music.quillmark.shared" } };
        // While an object is being built, `objects.size()` is the index it will get, so adding 1
        // names the object that follows it. The order of these steps matters for that reason:
        // levels, then the array of references, then `shared`.
        for (int level = 0; level < levels; ++level)
            objects.push_back ({ Object::array, { (int) objects.size() + 1, (int) objects.size() + 1 }, {} });
        objects.push_back ({ Object::array, std::vector<int> ((size_t) references, (int) objects.size() + 1), {} });
        objects.push_back (shared);
        return qmTestPlist::binary (objects);
    };
    const auto text = [] (size_t length) { return Object { Object::string, {}, std::string (length, 't') }; };
    // A dictionary of `members` members whose keys are all one string and whose values another.
    const auto sharedKeys = [] (int members, size_t keyLength)
    {
        // Fills in the keys and then lets `resize` add the values: two members give { 1, 1, 2, 2
        // }.
        std::vector<int> references ((size_t) members, 1);
        references.resize ((size_t) members * 2, 2);
        return qmTestPlist::binary ({ { Object::dictionary, references, {} },
                                      { Object::string, {}, std::string (keyLength, 'k') },
                                      { Object::string, {}, "v" } });
    };

    // What counts is the text after each reference is written out. One more byte in the string
    // named five times gives 1,048,581, five over the limit. Ten doubling levels with two
    // references at the bottom name 1,000 bytes 2,048 times, which is 2,048,000. The 1,000 shared
    // keys come to 2,001,000 bytes with their values when 2,000 long, and to 1,001,000 when 1,000
    // long. That last list is read, yet has no identifier, hence the empty text.
    const struct { const char* name; juce::MemoryBlock data; bool read; const char* identifier; } cases[] = {
        // 41 + 5 * 209,707 = 1,048,576.
        { "a string named five times, 1 MiB in all", named (text (209707), 5), true, "music.quillmark.shared" },
        { "a string named five times, a byte more", named (text (209708), 5), false, "" },
        { "a 20,000-byte string named 1,000 times", qmTestPlist::sharedValue (Object::string, 20000, 1000), false, "" },
        { "20,000 bytes of data named 1,000 times", qmTestPlist::sharedValue (Object::data, 20000, 1000), false, "" },
        { "a UTF-16 string of 20,000 bytes named 1,000 times", qmTestPlist::sharedValue (Object::utf16, 20000, 1000), false, "" },
        { "a string reached through arrays that each hold the one below twice", named (text (1000), 2, 10), false, "" },
        { "a dictionary whose 1,000 keys are one 2,000-byte string", sharedKeys (1000, 2000), false, "" },
        { "a dictionary whose 1,000 keys are one 1,000-byte string", sharedKeys (1000, 1000), true, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Far below the largest list read at all: each is refused for what it expands to.
        EXPECT_LT (c.data.getSize(), (size_t) 256 * 1024);
        EXPECT_EQ (qmPlatform::propertyListTree (c.data, qmPlatform::PropertyListForms::xmlOrBinary) != nullptr, c.read);
        std::vector<qmPlatform::PropertyListKey> keys { "CFBundleIdentifier" };
        // The reader by key must reach the same verdict as the tree, even though the identifier
        // itself is short and not shared.
        EXPECT_EQ (qmPlatform::propertyListStrings (c.data, keys), c.read);
        EXPECT_EQ (keys[0].value, juce::String (c.identifier));
    }
}

TEST (PropertyList, GivesTheElementTreeOfTheXmlForm)
{
    const auto list = xml (juce::CharPointer_UTF8 ("<key>CFBundleIdentifier</key><string>caf\xc3\xa9 &amp; co</string>"
                                                   "<key>AudioComponents</key><array><dict><key>type</key><string>aumu</string></dict></array>"
                                                   "<key>Count</key><integer>3</integer><key>On</key><true/>"
                                                   "<key>Blob</key><data>AAEC</data><key>When</key><date>2024-05-01T12:30:00Z</date>"));
    const auto tree = qmPlatform::propertyListTree (list, qmPlatform::PropertyListForms::xmlOnly);
    ASSERT_NE (tree, nullptr);
    // The tree holds the elements but not the `version` attribute that `xml` puts on the plist
    // element. Writing it out turns é into `&#233;`, its code point 0xe9, and the ampersand back
    // into `&amp;`. Numbers, data and dates keep their text unchanged.
    EXPECT_EQ (tree->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               juce::String (juce::CharPointer_UTF8 ("<plist><dict><key>CFBundleIdentifier</key><string>caf&#233; &amp; co</string>"
                                                     "<key>AudioComponents</key><array><dict><key>type</key><string>aumu</string></dict></array>"
                                                     "<key>Count</key><integer>3</integer><key>On</key><true/>"
                                                     "<key>Blob</key><data>AAEC</data><key>When</key><date>2024-05-01T12:30:00Z</date>"
                                                     "</dict></plist>")));

    // Binary lists are read only where they are taken.
    EXPECT_EQ (qmPlatform::propertyListTree (binary(), qmPlatform::PropertyListForms::xmlOnly), nullptr);
    const auto fromBinary = qmPlatform::propertyListTree (binary(), qmPlatform::PropertyListForms::xmlOrBinary);
    // These two stop the test before a null pointer would be used in the check after them.
    ASSERT_NE (fromBinary, nullptr);
    ASSERT_NE (fromBinary->getChildByName ("dict"), nullptr);
    // Keys and values are siblings in this form, so two members make four children: a key and a
    // string, then a key and an integer.
    EXPECT_EQ (fromBinary->getChildByName ("dict")->getNumChildElements(), 4);
}
