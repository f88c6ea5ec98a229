// qm-devpresets: writes the preset catalog that development builds embed.
//
//   qm-devpresets packages.json VantryPresets.json
//
// The maker's catalog lists the executable digests of its verified plug-in builds and their
// factory preset names; neither is ours to have. This one has the same entries, members and list
// lengths, with placeholder preset names, and as digests the SHA-256 of the executables that the
// stand-in services build (packages.json, written by qm-devpackages), so that a plug-in installed
// from the stand-in shows as verified. The file is rewritten only when its text changes.

#include <engine/common/OneLineJson.h>

#include <juce_core/juce_core.h>

#include <cstdio>
#include <map>
#include <vector>

namespace
{
// Recognised by release builds, which refuse to embed this catalog.
const char* const source = "Development catalog: digests of the stand-in services' builds and placeholder preset names.";

bool fail (const juce::String& what)
{
    std::fprintf (stderr, "qm-devpresets: %s\n", what.toRawUTF8());
    return false;
}

juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

juce::StringArray numbered (const juce::String& stem, int count, int digits)
{
    juce::StringArray names;
    for (int i = 1; i <= count; ++i)
        names.add (stem + " " + juce::String (i).paddedLeft ('0', digits));
    return names;
}

// The four wah presets of the keyboard effect: two of each wah, as the page expects them.
juce::StringArray wahPresets()
{
    return { utf8 ("Placeholder Wah 1 \xe2\x80\x94 LOWLAND WAH"), utf8 ("Placeholder Wah 2 \xe2\x80\x94 LOWLAND WAH"),
             utf8 ("Placeholder Wah 3 \xe2\x80\x94 TIDAL WAH"), utf8 ("Placeholder Wah 4 \xe2\x80\x94 TIDAL WAH") };
}

struct Shape
{
    juce::String name;           ///< catalog name: the bundle's file name without extension
    bool aax = false;            ///< "sha256": the AAX build's digest
    bool au = false;             ///< "au_sha256": the Audio Unit build's digest
    bool furtherAu = false;      ///< "au_sha256s": that digest, then the earlier accepted builds'
    juce::StringArray presets;
    juce::StringArray auPresets; ///< written only when not empty
};

std::vector<Shape> shapes()
{
    auto zelk = numbered ("ZELK Placeholder", 64, 2);
    zelk.set (1, utf8 ("ZELK Placeholder 02 (Builder\xe2\x80\x99s Pick)"));
    auto snazzle = numbered ("Snazzle Placeholder", 38, 2);
    snazzle.addArray (wahPresets());

    return {
        { "ZELK Tri 32", true, true, false, zelk, {} },
        { "The Snazzle Pal", true, true, true, snazzle, wahPresets() },
        { "The Snazzle Pal Prototype", false, true, false, wahPresets(), {} },
        { "Fennick Lane Lantern Lead", true, true, false, numbered ("Lantern Placeholder", 6, 1), {} },
        { "Fennick Lane Quarry Bass", true, true, false, { "Quarry Bass" }, {} },
    };
}

// Digests of the stand-in's builds by format and catalog name ("AU/ZELK Tri 32").
struct Digests
{
    std::map<juce::String, juce::String> current;
    std::map<juce::String, juce::StringArray> earlier;
};

juce::String keyOf (const juce::String& path)
{
    return path.upToFirstOccurrenceOf ("/", true, false)
           + path.fromFirstOccurrenceOf ("/", false, false).upToLastOccurrenceOf (".", false, false);
}

Digests digestsOf (const juce::var& packages)
{
    Digests digests;
    if (auto* products = packages["products"].getDynamicObject())
    {
        for (const auto& product : products->getProperties())
        {
            if (const auto* bundles = product.value["bundles"].getArray())
                for (const auto& bundle : *bundles)
                    digests.current[keyOf (bundle["path"].toString())] = bundle["sha256"].toString();
            if (const auto* builds = product.value["earlier_builds"].getArray())
                for (const auto& build : *builds)
                    digests.earlier[keyOf (build["path"].toString())].add (build["sha256"].toString());
        }
    }
    return digests;
}

void writeList (juce::String& out, const char* key, const juce::StringArray& items)
{
    out << "    " << qmJson::oneLine (key) << ": [\n";
    for (int i = 0; i < items.size(); ++i)
        out << "      " << qmJson::oneLine (items[i]) << (i + 1 < items.size() ? ",\n" : "\n");
    out << "    ]";
}

bool catalogText (const Digests& digests, juce::String& out)
{
    const auto digest = [&] (const juce::String& key, juce::String& value)
    {
        const auto found = digests.current.find (key);
        value = found != digests.current.end() ? found->second : juce::String();
        return value.length() == 64 || fail ("the stand-in builds no " + key);
    };

    const auto all = shapes();
    out = "{\n";
    for (size_t i = 0; i < all.size(); ++i)
    {
        const auto& shape = all[i];
        juce::StringArray members;
        juce::String aax, au;
        if (shape.aax)
        {
            if (! digest ("AAX/" + shape.name, aax))
                return false;
            members.add ("    \"sha256\": " + qmJson::oneLine (aax));
        }
        if (shape.au)
        {
            if (! digest ("AU/" + shape.name, au))
                return false;
            members.add ("    \"au_sha256\": " + qmJson::oneLine (au));
        }
        if (shape.furtherAu)
        {
            const auto found = digests.earlier.find ("AU/" + shape.name);
            if (found == digests.earlier.end() || found->second.size() != 3)
                return fail ("the stand-in lists no three earlier Audio Unit builds of " + shape.name);
            juce::StringArray accepted { au };
            accepted.addArray (found->second);
            juce::String list;
            writeList (list, "au_sha256s", accepted);
            members.add (list);
        }
        juce::String presets;
        writeList (presets, "presets", shape.presets);
        members.add (presets);
        if (! shape.auPresets.isEmpty())
        {
            juce::String auPresets;
            writeList (auPresets, "au_presets", shape.auPresets);
            members.add (auPresets);
        }
        members.add ("    \"source\": " + qmJson::oneLine (source));

        out << "  " << qmJson::oneLine (shape.name) << ": {\n"
            << members.joinIntoString (",\n") << "\n  }" << (i + 1 < all.size() ? ",\n" : "\n");
    }
    out << "}\n";
    return true;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 3)
    {
        std::fputs ("usage: qm-devpresets packages.json VantryPresets.json\n", stderr);
        return 2;
    }

    const auto here = juce::File::getCurrentWorkingDirectory();
    const auto packages = juce::JSON::parse (here.getChildFile (juce::CharPointer_UTF8 (argv[1])));
    const auto target = here.getChildFile (juce::CharPointer_UTF8 (argv[2]));

    juce::String text;
    if (! catalogText (digestsOf (packages), text))
        return 1;

    // Rewriting an unchanged catalog would rebuild everything that embeds it.
    const juce::MemoryBlock bytes (text.toRawUTF8(), text.getNumBytesAsUTF8());
    juce::MemoryBlock existing;
    if (target.loadFileAsData (existing) && existing == bytes)
        return 0;

    if (! target.getParentDirectory().createDirectory().wasOk() || ! target.replaceWithData (bytes.getData(), bytes.getSize()))
        return fail ("cannot write " + target.getFullPathName()), 1;
    return 0;
}
