#include "VantryCatalog.h"

#include <VantryPresets.h>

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

    const juce::Array<juce::var>* furtherAuDigests (const juce::var& entry)
    {
        return entry["au_sha256s"].getArray();
    }
} // namespace

juce::var presetCatalog()
{
    const auto text = juce::String::fromUTF8 (VantryPresets::VantryPresets_json, VantryPresets::VantryPresets_jsonSize);
    const auto parsed = juce::JSON::parse (text);
    return parsed.isObject() ? parsed : juce::var();
}

bool hasCatalogHash (const juce::var& entry, const juce::String& format)
{
    if (! entry.isObject())
        return false;
    if (format == "AAX")
        return wellFormed (text (entry, "sha256"));
    if (format != "AU")
        return false;
    if (wellFormed (text (entry, "au_sha256")))
        return true;
    if (const auto* further = furtherAuDigests (entry))
        for (const auto& digest : *further)
            if (digest.isString() && wellFormed (digest.toString()))
                return true;
    return false;
}

bool matchesCatalogHash (const juce::var& entry, const juce::String& format, const juce::String& digest)
{
    if (! entry.isObject() || ! wellFormed (digest))
        return false;

    const auto matches = [&digest] (const juce::String& candidate)
    {
        return wellFormed (candidate) && candidate.equalsIgnoreCase (digest);
    };

    if (format == "AAX")
        return matches (text (entry, "sha256"));
    if (format != "AU")
        return false;
    if (matches (text (entry, "au_sha256")))
        return true;
    if (const auto* further = furtherAuDigests (entry))
        for (const auto& candidate : *further)
            if (candidate.isString() && matches (candidate.toString()))
                return true;
    return false;
}
} // namespace qmVantry
