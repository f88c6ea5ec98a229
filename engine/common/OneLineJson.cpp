/*
 * Turns a juce::var tree into JSON text by a recursive walk. oneLine starts the walk with an empty
 * std::string, and append adds to that one buffer at each level, handing text values and member
 * names to appendString for quoting. The finished bytes become a juce::String only at the end.
 */
#include "OneLineJson.h"

#include <cmath>
#include <string>

namespace qmJson
{
namespace
{
    // Works on the UTF-8 bytes: the bytes that need escaping are all below 0x80, and no byte of
    // a multi-byte sequence is, so every other byte is copied as it stands.
    void appendString (std::string& out, const juce::String& text)
    {
        static const char hex[] = "0123456789abcdef";
        out += '"';
        for (auto* c = text.toRawUTF8(); *c != 0; ++c)
        {
            // Where char is signed, a byte from 0x80 up would be negative without this cast, pass
            // the test below 0x20 and index hex out of range.
            const auto byte = static_cast<unsigned char> (*c);
            switch (byte)
            {
                case '"':  out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (byte < 0x20)
                    {
                        out += "\\u00";
                        out += hex[byte >> 4];
                        out += hex[byte & 15];
                    }
                    else
                    {
                        out += static_cast<char> (byte);
                    }
            }
        }
        out += '"';
    }

    // Nested values recurse, so a value must not contain itself. An object with member a holding 1
    // and true becomes {"a": [1, true]}; empty containers give [] and {}.
    void append (std::string& out, const juce::var& value)
    {
        if (value.isBool())
        {
            out += (bool) value ? "true" : "false";
        }
        else if (value.isInt() || value.isInt64())
        {
            out += std::to_string ((juce::int64) value);
        }
        else if (value.isDouble())
        {
            const auto number = (double) value;
            // JSON has no notation for NaN or infinity.
            out += std::isfinite (number) ? juce::JSON::toString (value).toStdString() : "null";
        }
        else if (value.isString())
        {
            appendString (out, value.toString());
        }
        else if (const auto* array = value.getArray())
        {
            out += '[';
            for (int i = 0; i < array->size(); ++i)
            {
                if (i > 0)
                    out += ", ";
                append (out, array->getReference (i));
            }
            out += ']';
        }
        else if (auto* object = value.getDynamicObject())
        {
            out += '{';
            bool first = true;
            for (const auto& member : object->getProperties())
            {
                if (! first)
                    out += ", ";
                first = false;
                appendString (out, member.name.toString());
                out += ": ";
                append (out, member.value);
            }
            out += '}';
        }
        else
        {
            out += "null";
        }
    }
} // namespace

juce::String oneLine (const juce::var& value)
{
    std::string out;
    append (out, value);
    // fromUTF8 decodes multi-byte characters, which the plain char constructor would not.
    return juce::String::fromUTF8 (out.data(), (int) out.size());
}
} // namespace qmJson
