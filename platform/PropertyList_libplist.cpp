#include "PropertyList.h"

#include "Utf8.h"

#include <plist/plist.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

namespace qmPlatform
{
namespace
{
    struct FreePlist { void operator() (plist_t p) const { plist_free (p); } };
    using Plist = std::unique_ptr<void, FreePlist>;

    // Info.plist files are a few kilobytes; anything this large is not one.
    constexpr size_t largestPropertyList = 1024 * 1024;

    bool declaresEntities (const juce::MemoryBlock& data)
    {
        static const char marker[] = "<!ENTITY";
        return memmem (data.getData(), data.getSize(), marker, sizeof (marker) - 1) != nullptr;
    }

    /* Whether the elements of an XML text nest at most deepestPropertyList deep, counted so that
       no reader finds them deeper: an element opens at every "<" but those of "</", "<?" and
       "<!", and stays open unless its tag ends with "/>". Comments, declarations, processing
       instructions and character data sections are passed over up to their end, and refused when
       they hold a "<" (where readers could disagree on their end); so is a tag with an unpaired
       quotation mark. */
    bool xmlNestingWithin (const char* text, size_t size)
    {
        // The C library's searches: a scan runs over the Info.plists of thousands of bundles.
        const auto find = [text, size] (size_t from, const char* what) -> size_t
        {
            const auto* found = static_cast<const char*> (memmem (text + from, size - from, what, std::strlen (what)));
            return found != nullptr ? (size_t) (found - text) : size;
        };
        const auto holdsOpening = [text] (size_t from, size_t to)
        {
            return std::memchr (text + from, '<', to - from) != nullptr;
        };

        int depth = 0;
        for (size_t i = 0; i < size; ++i)
        {
            const auto* opening = static_cast<const char*> (std::memchr (text + i, '<', size - i));
            if (opening == nullptr)
                break;
            i = (size_t) (opening - text);
            if (i + 1 >= size)
                return false;

            const char* ending = nullptr;
            if (text[i + 1] == '?')
                ending = "?>";
            else if (size - i >= 4 && std::memcmp (text + i, "<!--", 4) == 0)
                ending = "-->";
            else if (size - i >= 9 && std::memcmp (text + i, "<![CDATA[", 9) == 0)
                ending = "]]>";
            else if (text[i + 1] == '!')
                ending = ">";
            if (ending != nullptr)
            {
                const auto end = find (i + 2, ending);
                if (end == size || holdsOpening (i + 1, end))
                    return false;
                i = end + std::strlen (ending) - 1;
                continue;
            }

            const auto end = find (i + 1, ">");
            if (end == size || holdsOpening (i + 1, end))
                return false;
            int quotes = 0, apostrophes = 0;
            for (auto j = i + 1; j < end; ++j)
            {
                quotes += text[j] == '"' ? 1 : 0;
                apostrophes += text[j] == '\'' ? 1 : 0;
            }
            if (quotes % 2 != 0 || apostrophes % 2 != 0)
                return false;

            if (text[i + 1] == '/')
                depth = juce::jmax (0, depth - 1);
            else if (text[end - 1] != '/' && ++depth > deepestPropertyList)
                return false;
            i = end;
        }
        return true;
    }

    std::uint64_t bigEndian (const unsigned char* bytes, size_t width)
    {
        std::uint64_t value = 0;
        for (size_t i = 0; i < width; ++i)
            value = (value << 8) | bytes[i];
        return value;
    }

    /* The most values a binary property list may stand for. The library builds a value of its
       own for every reference, so an object referred to from several places is built once per
       path to it, and lists that hold their level below twice, level on level, build twice as much
       per level. Info.plist files hold a few hundred values; a list that shares no container
       stands for fewer values than it has bytes, so only sharing runs past this. (XML lists build
       one value per element: their size bounds them.) */
    std::uint64_t mostBinaryValues (size_t size) { return juce::jmax ((std::uint64_t) 100000, (std::uint64_t) size); }

    /* The most bytes of strings, keys and data a binary property list may stand for, each
       counted as stored at every reference: the library copies a shared one once per path to
       it, so that one long string named from many places costs gigabytes. A list that shares
       nothing holds fewer such bytes than the largest list read at all, so only sharing runs
       past this; Info.plist files hold a few kilobytes of them. */
    constexpr std::uint64_t mostBinaryBytes = largestPropertyList;

    /* Whether the arrays, sets and dictionaries of a binary property list nest at most
       deepestPropertyList deep along every path of references from the top object, and the
       values reached along all those paths number at most mostBinaryValues and hold at most
       mostBinaryBytes of strings, keys and data. A list whose tables do not hold together, whose
       references come round to an object again, or whose strings hold a NUL character, is
       refused. */
    bool binaryShapeWithin (const unsigned char* bytes, size_t size)
    {
        constexpr size_t headerSize = 8, trailerSize = 32;
        if (size < headerSize + trailerSize)
            return false;
        const auto* trailer = bytes + size - trailerSize;
        const size_t offsetWidth = trailer[6], referenceWidth = trailer[7];
        const auto count = bigEndian (trailer + 8, 8), top = bigEndian (trailer + 16, 8), table = bigEndian (trailer + 24, 8);
        if (offsetWidth < 1 || offsetWidth > 8 || referenceWidth < 1 || referenceWidth > 8 || top >= count
            || table < headerSize || table >= size - trailerSize || count > (size - trailerSize - table) / offsetWidth)
            return false;

        // The objects a container refers to, and the bytes a string or data object holds; false
        // when the object cannot be read.
        const auto references = [&] (std::uint64_t object, bool& container, std::uint64_t& held, std::vector<std::uint64_t>& found)
        {
            found.clear();
            held = 0;
            const auto at = bigEndian (bytes + table + object * offsetWidth, offsetWidth);
            if (at < headerSize || at >= table)
                return false;
            const auto kind = bytes[at] >> 4;
            container = kind == 0xA || kind == 0xB || kind == 0xC || kind == 0xD;
            const bool text = kind == 0x5 || kind == 0x6, data = kind == 0x4;
            if (! container && ! text && ! data)
                return true;

            std::uint64_t members = bytes[at] & 0xF, next = at + 1;
            if (members == 0xF)
            {
                if (next >= table || (bytes[next] >> 4) != 1 || (bytes[next] & 0xF) > 3)
                    return false;
                const size_t width = (size_t) 1 << (bytes[next] & 0xF);
                if (next + 1 + width > table)
                    return false;
                members = bigEndian (bytes + next + 1, width);
                next += 1 + width;
            }
            if (text || data)
            {
                const std::uint64_t width = kind == 0x6 ? 2 : 1;
                if (members > (table - next) / width)
                    return false;
                held = members * width;
                // The library aborts on reading a string that holds a NUL character.
                for (std::uint64_t k = 0; text && k < members; ++k)
                    if (bigEndian (bytes + next + k * width, (size_t) width) == 0)
                        return false;
                return true;
            }

            const auto refs = kind == 0xD ? 2 : 1;
            if (members > (table - next) / referenceWidth / (std::uint64_t) refs)
                return false;
            for (std::uint64_t k = 0; k < members * (std::uint64_t) refs; ++k)
            {
                const auto reference = bigEndian (bytes + next + k * referenceWidth, referenceWidth);
                if (reference >= count)
                    return false;
                found.push_back (reference);
            }
            return true;
        };

        // Depth-first from the top object; `height` keeps, for each finished object, the most
        // containers on a path down from it, and `values` and `held` the values it stands for
        // and the bytes they hold (itself and all below it, as often as they are reached), so
        // that shared objects are walked once.
        enum : unsigned char { unseen, open, finished };
        std::vector<unsigned char> state ((size_t) count, unseen);
        std::vector<int> height ((size_t) count, 0);
        std::vector<std::uint64_t> values ((size_t) count, 1), held ((size_t) count, 0);
        const auto most = mostBinaryValues (size);
        struct Frame { std::uint64_t object; std::vector<std::uint64_t> children; size_t next; int below; std::uint64_t values, held; };
        std::vector<Frame> path;

        // Counts `more` values holding `moreBytes` (each at most its bound) under the innermost
        // open container; false past either bound, before a sum could wrap. (A top object that
        // is no container holds fewer bytes than the list.)
        const auto reach = [&] (std::uint64_t more, std::uint64_t moreBytes)
        {
            if (path.empty())
                return true;
            path.back().values += more;
            path.back().held += moreBytes;
            return path.back().values <= most && path.back().held <= mostBinaryBytes;
        };

        const auto enter = [&] (std::uint64_t object)
        {
            bool container = false;
            std::uint64_t bytesHeld = 0;
            std::vector<std::uint64_t> children;
            if (! references (object, container, bytesHeld, children))
                return false;
            if (! container)
            {
                state[object] = finished;
                held[object] = bytesHeld;
                return reach (1, bytesHeld);
            }
            if ((int) path.size() + 1 > deepestPropertyList)
                return false;
            state[object] = open;
            path.push_back ({ object, std::move (children), 0, 0, 1, 0 });
            return true;
        };

        if (! enter (top))
            return false;
        while (! path.empty())
        {
            auto& frame = path.back();
            if (frame.next == frame.children.size())
            {
                const auto object = frame.object;
                const auto own = frame.below + 1;
                const auto reached = frame.values, reachedBytes = frame.held;
                state[object] = finished;
                height[object] = own;
                values[object] = reached;
                held[object] = reachedBytes;
                path.pop_back();
                if (! path.empty())
                    path.back().below = juce::jmax (path.back().below, own);
                if (! reach (reached, reachedBytes))
                    return false;
                continue;
            }
            const auto child = frame.children[frame.next++];
            if (state[child] == open)
                return false;
            if (state[child] == finished)
            {
                if ((int) path.size() + height[child] > deepestPropertyList)
                    return false;
                frame.below = juce::jmax (frame.below, height[child]);
                if (! reach (values[child], held[child]))
                    return false;
                continue;
            }
            if (! enter (child))
                return false;
        }
        return true;
    }

    // The parsed property list, or null when the reader refuses the data or cannot parse it.
    Plist read (const juce::MemoryBlock& data, PropertyListForms forms)
    {
        if (data.isEmpty() || data.getSize() > largestPropertyList)
            return nullptr;

        const auto* bytes = static_cast<const char*> (data.getData());
        const auto size = (uint32_t) data.getSize();
        if (plist_is_binary (bytes, size))
        {
            if (forms == PropertyListForms::xmlOnly
                || ! binaryShapeWithin (static_cast<const unsigned char*> (data.getData()), data.getSize()))
                return nullptr;
        }
        // libplist's own XML reader resolves nothing from outside; entity declarations are
        // refused outright so that no text is ever substituted into a value. No XML holds a NUL
        // character, and the library aborts on reading a string that does. Text that is not
        // UTF-8 is a damaged list.
        else if (std::memchr (bytes, 0, data.getSize()) != nullptr || ! isUtf8 (bytes, data.getSize())
                 || declaresEntities (data) || ! xmlNestingWithin (bytes, data.getSize()))
        {
            return nullptr;
        }

        plist_t raw = nullptr;
        plist_from_memory (bytes, size, &raw);
        return Plist (raw);
    }

    /* The text of `length` bytes, when they are UTF-8: the toolkit reads a damaged sequence past
       its end. */
    bool textOf (const char* text, size_t length, juce::String& value)
    {
        if (text == nullptr || length > (size_t) INT_MAX || ! isUtf8 (text, length))
            return false;
        value = juce::String::fromUTF8 (text, (int) length);
        return true;
    }

    // A string node's text; empty when it is not UTF-8.
    juce::String stringText (plist_t node)
    {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr (node, &length);
        juce::String value;
        textOf (text, (size_t) length, value);
        return value;
    }

    // The XML element of one value; its nesting was bounded when the data was read.
    std::unique_ptr<juce::XmlElement> element (plist_t node)
    {
        const auto withText = [] (const char* tag, const juce::String& text)
        {
            auto made = std::make_unique<juce::XmlElement> (tag);
            made->addTextElement (text);
            return made;
        };

        switch (plist_get_node_type (node))
        {
            case PLIST_DICT:
            {
                auto dict = std::make_unique<juce::XmlElement> ("dict");
                plist_dict_iter iterator = nullptr;
                plist_dict_new_iter (node, &iterator);
                for (;;)
                {
                    char* key = nullptr;
                    plist_t value = nullptr;
                    plist_dict_next_item (node, iterator, &key, &value);
                    if (value == nullptr)
                    {
                        std::free (key);
                        break;
                    }
                    juce::String name;
                    textOf (key, key != nullptr ? std::strlen (key) : 0, name);
                    std::free (key);
                    dict->addChildElement (withText ("key", name).release());
                    dict->addChildElement (element (value).release());
                }
                std::free (iterator);
                return dict;
            }
            case PLIST_ARRAY:
            {
                auto array = std::make_unique<juce::XmlElement> ("array");
                for (uint32_t i = 0; i < plist_array_get_size (node); ++i)
                    array->addChildElement (element (plist_array_get_item (node, i)).release());
                return array;
            }
            case PLIST_STRING:
                return withText ("string", stringText (node));
            case PLIST_BOOLEAN:
            {
                uint8_t truth = 0;
                plist_get_bool_val (node, &truth);
                return std::make_unique<juce::XmlElement> (truth != 0 ? "true" : "false");
            }
            case PLIST_UINT:
            {
                uint64_t number = 0;
                plist_get_uint_val (node, &number);
                return withText ("integer", juce::String (number));
            }
            case PLIST_REAL:
            {
                double number = 0;
                plist_get_real_val (node, &number);
                return withText ("real", juce::String (number));
            }
            case PLIST_DATE:
            {
                int32_t seconds = 0, microseconds = 0;
                plist_get_date_val (node, &seconds, &microseconds);
                // Property-list dates count seconds from 2001-01-01T00:00:00Z.
                const auto unixSeconds = (std::time_t) seconds + 978307200;
                std::tm parts {};
                char text[32] = {};
                if (gmtime_r (&unixSeconds, &parts) != nullptr)
                    std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%SZ", &parts);
                return withText ("date", text);
            }
            case PLIST_DATA:
            {
                char* bytes = nullptr;
                uint64_t length = 0;
                plist_get_data_val (node, &bytes, &length);
                const auto text = juce::Base64::toBase64 (bytes, (size_t) length);
                std::free (bytes);
                return withText ("data", text);
            }
            case PLIST_UID:
            case PLIST_NONE:
            default:
                return std::make_unique<juce::XmlElement> ("string");
        }
    }
} // namespace

bool propertyListStrings (const juce::MemoryBlock& data, std::vector<PropertyListKey>& keys)
{
    for (auto& key : keys)
    {
        key.value.clear();
        key.found = false;
    }
    const auto root = read (data, PropertyListForms::xmlOrBinary);
    if (root == nullptr || plist_get_node_type (root.get()) != PLIST_DICT)
        return false;

    for (auto& key : keys)
    {
        if (key.key == nullptr)
            continue;
        plist_t node = plist_dict_get_item (root.get(), key.key);
        if (node == nullptr || plist_get_node_type (node) != PLIST_STRING)
            continue;
        uint64_t length = 0;
        const char* text = plist_get_string_ptr (node, &length);
        key.found = textOf (text, (size_t) length, key.value);
    }
    return true;
}

bool propertyListString (const juce::MemoryBlock& data, const char* key, juce::String& value)
{
    if (key == nullptr)
        return false;
    std::vector<PropertyListKey> keys { key };
    if (! propertyListStrings (data, keys) || ! keys[0].found)
        return false;
    value = std::move (keys[0].value);
    return true;
}

std::unique_ptr<juce::XmlElement> propertyListTree (const juce::MemoryBlock& data, PropertyListForms forms)
{
    const auto root = read (data, forms);
    if (root == nullptr)
        return nullptr;
    auto plist = std::make_unique<juce::XmlElement> ("plist");
    plist->addChildElement (element (root.get()).release());
    return plist;
}
} // namespace qmPlatform
