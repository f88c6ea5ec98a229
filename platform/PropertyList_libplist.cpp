#include "PropertyList.h"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace qmPlatform
{
namespace
{
    struct FreePlist { void operator() (plist_t p) const { plist_free (p); } };

    // Info.plist files are a few kilobytes; anything this large is not one.
    constexpr size_t largestPropertyList = 1024 * 1024;

    bool declaresEntities (const juce::MemoryBlock& data)
    {
        static const char marker[] = "<!ENTITY";
        const auto* bytes = static_cast<const char*> (data.getData());
        const auto size = data.getSize();
        const auto length = sizeof (marker) - 1;
        for (size_t i = 0; i + length <= size; ++i)
            if (std::memcmp (bytes + i, marker, length) == 0)
                return true;
        return false;
    }
} // namespace

bool propertyListString (const juce::MemoryBlock& data, const char* key, juce::String& value)
{
    if (data.isEmpty() || data.getSize() > largestPropertyList || key == nullptr)
        return false;

    const auto* bytes = static_cast<const char*> (data.getData());
    const auto size = (uint32_t) data.getSize();

    // libplist's own XML reader resolves nothing from outside; entity declarations are refused
    // outright so that no text is ever substituted into a value.
    if (! plist_is_binary (bytes, size) && declaresEntities (data))
        return false;

    plist_t raw = nullptr;
    plist_from_memory (bytes, size, &raw);
    std::unique_ptr<void, FreePlist> root (raw);
    if (root == nullptr || plist_get_node_type (raw) != PLIST_DICT)
        return false;

    plist_t node = plist_dict_get_item (raw, key);
    if (node == nullptr || plist_get_node_type (node) != PLIST_STRING)
        return false;

    char* text = nullptr;
    plist_get_string_val (node, &text);
    if (text == nullptr)
        return false;
    value = juce::String::fromUTF8 (text);
    std::free (text);
    return true;
}
} // namespace qmPlatform
