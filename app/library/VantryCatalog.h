#pragma once

#include <juce_core/juce_core.h>

/** The embedded preset catalog: for each of the maker's plug-ins whose factory presets were
    verified, the executable digests of the verified builds and the names of their presets.
    The catalog is fixed when the program is built; nothing fetches or changes it. */
namespace qmVantry
{
/** The embedded catalog, decoded as UTF-8 and parsed afresh on each call: one JSON object whose
    keys are catalog names (a bundle's file name without its extension). Void when it does not
    parse. Any thread. */
juce::var presetCatalog();

/** Whether the catalog entry (a member of the catalog, or void) holds at least one well-formed
    digest for `format`: "sha256" for "AAX"; "au_sha256", else any element of "au_sha256s", for
    "AU"; never for "VST3" or anything else. A well-formed digest is 64 hexadecimal digits of
    either case. Pure; any thread. */
bool hasCatalogHash (const juce::var& entry, const juce::String& format);

/** Whether `digest` (64 hexadecimal digits) equals, ignoring letter case, a well-formed catalog
    digest of the entry for `format`, by the same members as hasCatalogHash. Pure; any thread. */
bool matchesCatalogHash (const juce::var& entry, const juce::String& format, const juce::String& digest);
} // namespace qmVantry
