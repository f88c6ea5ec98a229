/*
 * Turns values of each JSON kind into text with qmJson::oneLine and compares the result byte for
 * byte, then has JUCE's own reader take the strings back.
 */
#include <engine/common/OneLineJson.h>

#include <support/Json.h>

#include <gtest/gtest.h>

#include <limits>

TEST (Json, WritesOneLineThatKeepsUtf8AndEscapesOnlyWhatJsonRequires)
{
    using qmTestJson::object;
    // Names the encoding, because a juce::String made from a plain char pointer expects ASCII.
    const auto text = [] (const char* utf8) { return juce::var (juce::String (juce::CharPointer_UTF8 (utf8))); };

    // -9007199254740993 lies just outside what a double holds exactly, so it shows that 64-bit
    // integers are not passed through one. The literal after \x07 is split because the a would
    // otherwise be read as another hexadecimal digit. Byte 7f is written as it is; only characters
    // below 20 hexadecimal need an escape.
    const struct { const char* name; juce::var value; const char* json; } cases[] = {
        { "void", {}, "null" },
        { "booleans", juce::Array<juce::var> ({ true, false }), "[true, false]" },
        { "integers", juce::Array<juce::var> ({ 42, (juce::int64) -9007199254740993LL }), "[42, -9007199254740993]" },
        { "fraction", 1.5, "1.5" },
        { "not a number", std::numeric_limits<double>::quiet_NaN(), "null" },
        { "infinity", std::numeric_limits<double>::infinity(), "null" },
        { "empty text", "", "\"\"" },
        { "quotation mark and backslash", "say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\"" },
        { "named control characters", "\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\"" },
        { "other control characters", text ("\x01\x07" "a\x1f\x7f"), "\"\\u0001\\u0007a\\u001f\x7f\"" },
        { "characters beyond ASCII", text ("caf\xc3\xa9 \xe2\x80\x94 it\xe2\x80\x99s \xf0\x9f\x8e\xb9 /"),
          "\"caf\xc3\xa9 \xe2\x80\x94 it\xe2\x80\x99s \xf0\x9f\x8e\xb9 /\"" },
        { "nested, members in order", object ({ { "b", 1 }, { "a", object ({ { "c", {} } }) }, { "k\"ey", juce::Array<juce::var>() } }),
          "{\"b\": 1, \"a\": {\"c\": null}, \"k\\\"ey\": []}" },
        { "empty object", object ({}), "{}" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto written = qmJson::oneLine (c.value);
        EXPECT_EQ (std::string (written.toRawUTF8()), std::string (c.json));
        // Texts read back unchanged by a JSON reader.
        if (c.value.isString())
        {
            // Wrapped in an array, so the reader gets a container at the top level and the text is
            // its first element.
            EXPECT_EQ (juce::JSON::parse ("[" + written + "]")[0].toString(), c.value.toString());
        }
    }
}
