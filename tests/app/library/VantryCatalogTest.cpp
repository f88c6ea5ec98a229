/*
 * Tests the preset catalog in two halves. The first builds small catalog entries by hand and runs
 * each through the digest rules: whether an entry holds a usable digest for a plug-in format, and
 * whether a computed digest matches it. The second reads the embedded catalog twice, as raw bytes
 * to check its encoding and layout, and as the parsed object to check its entries, preset lists
 * and digests. The digests gathered while walking the entries are counted and checked at the end,
 * so an edit to the catalog's data usually means changing the expected tables and totals here too.
 */
#include <library/VantryCatalog.h>

#include <support/Json.h>

#include <VantryPresets.h>

#include <gtest/gtest.h>

#include <set>

namespace
{
using qmTestJson::object;

// Both are well-formed and differ from each other. The cases below cut, lengthen or alter the
// first one to get malformed digests, and its letters make the upper-case variants really
// different text.
const juce::String digest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const juce::String other = "60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752";

juce::var array (std::initializer_list<juce::var> items) { return juce::Array<juce::var> (items); }

// Anything that is not an array, a missing member included, gives an empty list, so an entry
// without "au_presets" simply counts zero.
juce::StringArray texts (const juce::var& list)
{
    juce::StringArray result;
    if (const auto* items = list.getArray())
        for (const auto& item : *items)
            result.add (item.toString());
    return result;
}

// The members of one catalog entry in file order; "source", a free-text note, left out.
juce::StringArray membersOf (const juce::var& entry)
{
    // The entry must be an object, as its pointer is used unchecked; the caller asserts that
    // first.
    juce::StringArray names;
    for (const auto& member : entry.getDynamicObject()->getProperties())
        if (member.name.toString() != "source")
            names.add (member.name.toString());
    return names;
}
} // namespace

TEST (VantryCatalog, RulesAcceptOnlyWellFormedDigestsOfTheirFormat)
{
    const auto aax = object ({ { "sha256", digest } });
    const auto upper = object ({ { "sha256", digest.toUpperCase() }, { "au_sha256", digest.toUpperCase() } });
    const auto auOnly = object ({ { "au_sha256", digest }, { "presets", array ({ "A" }) } });
    // Only the last list element is well-formed: the single digest is plain text, 42 is a number
    // and the second string has 65 digits. The entry therefore has a digest, but matches nothing
    // except that last one.
    const auto listOnly = object ({ { "au_sha256", "not a digest" }, { "au_sha256s", array ({ 42, digest + "0", other }) } });
    // The list leaves out the single AU digest, so a match on the other one shows that the list
    // counts even beside a well-formed "au_sha256".
    const auto both = object ({ { "sha256", digest }, { "au_sha256", digest }, { "au_sha256s", array ({ other }) } });

    // "has" depends on the entry and format alone, "matches" on the computed digest too. A
    // 63-digit computed digest against a good AAX entry thus expects true, then false.
    const struct { const char* name; juce::var entry; const char* format; juce::String computed; bool has; bool matches; } cases[] = {
        { "no catalog entry", {}, "AAX", digest, false, false },
        { "not an object", digest, "AAX", digest, false, false },
        { "AAX digest", aax, "AAX", digest, true, true },
        { "AAX, another build", aax, "AAX", other, true, false },
        { "computed in upper case", aax, "AAX", digest.toUpperCase(), true, true },
        { "catalog in upper case", upper, "AU", digest, true, true },
        { "AAX digest is no AU digest", aax, "AU", digest, false, false },
        { "AU entry without AAX digest", auOnly, "AAX", digest, false, false },
        { "AU digest", auOnly, "AU", digest, true, true },
        { "malformed AU digest, list holds one", listOnly, "AU", other, true, true },
        { "list elements that are no digests", listOnly, "AU", digest, true, false },
        { "first list element", both, "AU", other, true, true },
        { "VST3 never", both, "VST3", digest, false, false },
        { "format names are exact", both, "aax", digest, false, false },
        { "63 digits", object ({ { "sha256", digest.dropLastCharacters (1) } }), "AAX", digest.dropLastCharacters (1), false, false },
        { "65 digits", object ({ { "sha256", digest + "a" } }), "AAX", digest + "a", false, false },
        { "a g among the digits", object ({ { "sha256", "g" + digest.substring (1) } }), "AAX", "g" + digest.substring (1), false, false },
        { "a number", object ({ { "sha256", 12345 } }), "AAX", "12345", false, false },
        { "computed digest malformed", aax, "AAX", digest.substring (1), true, false },
        { "empty list", object ({ { "au_sha256s", array ({}) } }), "AU", digest, false, false },
        { "list of no digests", object ({ { "au_sha256s", array ({ "", 7 }) } }), "AU", digest, false, false },
        { "list that is a string", object ({ { "au_sha256s", digest } }), "AU", digest, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (qmVantry::hasCatalogHash (c.entry, c.format), c.has);
        EXPECT_EQ (qmVantry::matchesCatalogHash (c.entry, c.format, c.computed), c.matches);
    }
}

TEST (VantryCatalog, EmbeddedCatalogHasTheCatalogsShape)
{
    const auto* bytes = VantryPresets::VantryPresets_json;
    const auto size = (size_t) VantryPresets::VantryPresets_jsonSize;
    ASSERT_GT (size, 3u);
    const std::string text (bytes, size);

    // UTF-8 without a byte-order mark, line feeds, two-space indentation, no escaped characters.
    EXPECT_NE (text.substr (0, 3), "\xef\xbb\xbf");
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (bytes, (int) size));
    EXPECT_EQ (text.find ('\r'), std::string::npos);
    EXPECT_EQ (text.find ('\t'), std::string::npos);
    EXPECT_EQ (text.find ("\\u"), std::string::npos);
    // Finding the raw UTF-8 bytes shows that such characters are really present and stored as
    // themselves; the search for escapes alone would also pass on plain ASCII text.
    EXPECT_NE (text.find ("\xe2\x80\x94"), std::string::npos);  // U+2014 EM DASH
    EXPECT_NE (text.find ("\xe2\x80\x99"), std::string::npos);  // U+2019 RIGHT SINGLE QUOTATION MARK
    // The difference in length is the leading white space: four spaces leave 0, three leave 1 and
    // fail.
    for (const auto& line : juce::StringArray::fromLines (juce::String::fromUTF8 (bytes, (int) size)))
        EXPECT_EQ ((line.length() - line.trimStart().length()) % 2, 0) << line;

    const auto catalog = qmVantry::presetCatalog();
    ASSERT_TRUE (catalog.isObject());
    juce::StringArray names;
    for (const auto& entry : catalog.getDynamicObject()->getProperties())
        names.add (entry.name.toString());
    EXPECT_EQ (names, juce::StringArray ({ "ZELK Tri 32", "The Snazzle Pal", "The Snazzle Pal Prototype",
                                           "Fennick Lane Lantern Lead", "Fennick Lane Quarry Bass" }));

    // Members are compared in order, so moving one within an entry fails as well as adding or
    // removing one.
    const struct { const char* name; juce::StringArray members; int presets; int auPresets; } entries[] = {
        { "ZELK Tri 32", { "sha256", "au_sha256", "presets" }, 64, 0 },
        { "The Snazzle Pal", { "sha256", "au_sha256", "au_sha256s", "presets", "au_presets" }, 42, 4 },
        { "The Snazzle Pal Prototype", { "au_sha256", "presets" }, 4, 0 },
        { "Fennick Lane Lantern Lead", { "sha256", "au_sha256", "presets" }, 6, 0 },
        { "Fennick Lane Quarry Bass", { "sha256", "au_sha256", "presets" }, 1, 0 },
    };
    juce::StringArray digests;
    for (const auto& e : entries)
    {
        SCOPED_TRACE (e.name);
        const auto entry = catalog[e.name];
        // Stops the test here, since membersOf would otherwise follow a null pointer.
        ASSERT_TRUE (entry.isObject());
        EXPECT_EQ (membersOf (entry), e.members);
        const auto presets = texts (entry["presets"]);
        const auto auPresets = texts (entry["au_presets"]);
        EXPECT_EQ (presets.size(), e.presets);
        EXPECT_EQ (auPresets.size(), e.auPresets);
        // A set drops repeats, so equal sizes mean no name occurs twice in one list. The same name
        // may stand in both lists.
        for (const auto* list : { &presets, &auPresets })
            EXPECT_EQ (std::set<juce::String> (list->begin(), list->end()).size(), (size_t) list->size());
        // The prototype has no "sha256"; without the check its missing value would add an empty
        // string and upset the digest totals.
        for (const auto* member : { "sha256", "au_sha256" })
            if (entry.hasProperty (member))
                digests.add (entry[member].toString());
        digests.addArray (texts (entry["au_sha256s"]));
    }

    EXPECT_EQ (texts (catalog["Fennick Lane Quarry Bass"]["presets"]), juce::StringArray ("Quarry Bass"));

    // The keyboard effect's Audio Unit build: four accepted digests, the first its own; four wah
    // presets, also among its presets and the whole list of its prototype.
    const auto snazzle = catalog["The Snazzle Pal"];
    const auto accepted = texts (snazzle["au_sha256s"]);
    ASSERT_EQ (accepted.size(), 4);
    EXPECT_EQ (accepted[0], snazzle["au_sha256"].toString());
    auto wah = texts (snazzle["au_presets"]);
    int lowland = 0, tidal = 0;
    for (const auto& name : wah)
    {
        // The suffix holds a non-ASCII dash, so it is passed explicitly as UTF-8; a plain char
        // literal is taken as ASCII by juce::String.
        lowland += name.endsWith (juce::CharPointer_UTF8 (" \xe2\x80\x94 LOWLAND WAH")) ? 1 : 0;
        tidal += name.endsWith (juce::CharPointer_UTF8 (" \xe2\x80\x94 TIDAL WAH")) ? 1 : 0;
        EXPECT_TRUE (texts (snazzle["presets"]).contains (name)) << name;
    }
    EXPECT_EQ (lowland, 2);
    EXPECT_EQ (tidal, 2);
    auto prototype = texts (catalog["The Snazzle Pal Prototype"]["presets"]);
    // Both lists are sorted so that only their contents count, not their order in the catalog.
    wah.sort (false);
    prototype.sort (false);
    EXPECT_EQ (prototype, wah);

    // Thirteen digests, twelve different, each 64 lower-case hexadecimal digits.
    EXPECT_EQ (digests.size(), 13);
    // By entry the digests number 2 + 6 + 1 + 2 + 2 = 13. One repeats because the keyboard
    // effect's "au_sha256" is also first in its own list, which leaves 12.
    EXPECT_EQ (std::set<juce::String> (digests.begin(), digests.end()).size(), 12u);
    for (const auto& d : digests)
        EXPECT_TRUE (d.length() == 64 && d.containsOnly ("0123456789abcdef")) << d;
}
