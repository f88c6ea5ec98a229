#include <platform/PropertyList.h>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>

namespace
{
juce::MemoryBlock bytes (const juce::String& text) { return { text.toRawUTF8(), text.getNumBytesAsUTF8() }; }

const char* const header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

juce::MemoryBlock xml (const juce::String& dict)
{
    return bytes (juce::String (header) + "<plist version=\"1.0\"><dict>" + dict + "</dict></plist>\n");
}

juce::MemoryBlock binary()
{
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
    const auto entityDeclared = bytes ("<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY id SYSTEM \"file:///etc/hostname\">]>"
                                       "<plist><dict><key>CFBundleIdentifier</key><string>&id;</string></dict></plist>");
    juce::MemoryBlock oversized = xml ("<key>CFBundleIdentifier</key><string>x</string><key>Padding</key><string>"
                                       + juce::String::repeatedString ("p", 1024 * 1024) + "</string>");

    const struct { const char* name; juce::MemoryBlock data; const char* key; bool found; const char* value; } cases[] = {
        { "xml string", plain, "CFBundleIdentifier", true, "music.quillmark.caf\xc3\xa9" },
        { "xml integer", plain, "CFBundleVersion", false, "" },
        { "xml missing key", plain, "CFBundleExecutable", false, "" },
        { "binary string", binary(), "CFBundleIdentifier", true, "music.quillmark.binary" },
        { "binary integer", binary(), "CFBundleVersion", false, "" },
        { "entity declared", entityDeclared, "CFBundleIdentifier", false, "" },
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
