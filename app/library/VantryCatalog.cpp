#include "VantryCatalog.h"

#include <VantryPresets.h>

#include <platform/Json.h>

namespace qmVantry
{
namespace
{
    bool wellFormed (const juce::String& digest)
    {
        return digest.length() == 64 && digest.containsOnly ("0123456789abcdefABCDEF");
    }

    // A member that is not a string reads as empty text, which is never well-formed.
    juce::String text (const juce::var& entry, const char* member)
    {
        const auto& value = entry[member];
        return value.isString() ? value.toString() : juce::String();
    }

    // Whether `accept` takes one of the entry's digests for `format`: "sha256" for AAX; for AU
    // "au_sha256", then the string elements of "au_sha256s".
    template <typename Accept>
    bool anyDigest (const juce::var& entry, const juce::String& format, Accept&& accept)
    {
        if (! entry.isObject())
            return false;
        if (format == "AAX")
            return accept (text (entry, "sha256"));
        if (format != "AU")
            return false;
        if (accept (text (entry, "au_sha256")))
            return true;
        if (const auto* further = entry["au_sha256s"].getArray())
            for (const auto& digest : *further)
                if (digest.isString() && accept (digest.toString()))
                    return true;
        return false;
    }
} // namespace

juce::var presetCatalog()
{
    const auto text = juce::String::fromUTF8 (VantryPresets::VantryPresets_json, VantryPresets::VantryPresets_jsonSize);
    const auto parsed = qmPlatform::parseJson (text);
    return parsed.isObject() ? parsed : juce::var();
}

bool hasCatalogHash (const juce::var& entry, const juce::String& format)
{
    return anyDigest (entry, format, wellFormed);
}

bool matchesCatalogHash (const juce::var& entry, const juce::String& format, const juce::String& digest)
{
    return wellFormed (digest)
        && anyDigest (entry, format, [&digest] (const juce::String& candidate)
                      {
                          return wellFormed (candidate) && candidate.equalsIgnoreCase (digest);
                      });
}
} // namespace qmVantry
