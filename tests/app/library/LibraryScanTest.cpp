/*
 * Tests the scan that finds the maker's plug-in bundles, checks their executables against a
 * catalog of hashes and collects their presets. The tests build small bundles in a temporary home
 * and system root, run the scan, and mostly compare its entries as lines of text made by
 * describe(). The scan's flag chooses the pass: false gives bundles with their built-in presets,
 * true adds preset files. Further tests cover damaged property lists, links, Audio Unit identities
 * and the remembered hashes of unchanged executables.
 */
#include <library/VantryCatalog.h>
#include <library/VantryLibraryScan.h>

#include <support/DevServices.h>
#include <support/FileStamps.h>
#include <support/Json.h>
#include <support/TempHome.h>

#include <engine/install/Installer.h>
#include <engine/install/PrototypeMigration.h>
#include <engine/release/ReleaseManifest.h>
#include <engine/services/DeliveryService.h>
#include <engine/settings/Settings.h>
#include <engine/storage/InstallPlaces.h>

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>
#include <plist/plist.h>

#include <cstdlib>

namespace
{
using qmTestJson::object;

// Two bundles below replace this address by its exact text, quotes included. If it changes here,
// it must change there too, or the replacement silently does nothing.
const char* const header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

juce::var list (std::initializer_list<juce::var> items) { return juce::Array<juce::var> (items); }
juce::StringArray strings (std::initializer_list<juce::String> items) { return juce::StringArray (items); }

juce::String dot() { return juce::String (juce::CharPointer_UTF8 ("  \xc2\xb7  ")); }
// Written out in full instead of using the library's own suffix function, so that a change of the
// shown text is noticed here.
juce::String builtIn (const juce::String& name) { return name + dot() + "Built-in"; }
juce::String presetFile (const juce::String& name) { return name + dot() + "Preset file"; }

juce::String sha256Of (const juce::String& text)
{
    // Hashes the UTF-8 bytes without the terminating null, which is what an executable holding
    // just this text contains.
    return juce::SHA256 (text.toRawUTF8(), text.getNumBytesAsUTF8()).toHexString();
}

// The values go in unescaped, which lets a test pass an entity such as "&zero;" through. What is
// passed as `more` must be complete key and value pairs, as it lands directly inside the
// dictionary.
juce::String plistText (const juce::String& identifier, const juce::String& executable, const juce::String& more = {})
{
    return juce::String (header) + "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>" + identifier + "</string>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>" + executable + "</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>1.2.3</string>\n" + more + "</dict>\n</plist>\n";
}

juce::String instrument (const juce::String& type, const juce::String& subtype, const juce::String& manufacturer)
{
    return "<dict><key>type</key><string>" + type + "</string><key>subtype</key><string>" + subtype
           + "</string><key>manufacturer</key><string>" + manufacturer + "</string></dict>";
}

juce::String components (const juce::String& dicts) { return "<key>AudioComponents</key><array>" + dicts + "</array>"; }

// For contents that are not valid text, such as a binary property list or a broken UTF-8 sequence.
void writeBytes (const juce::File& file, const juce::MemoryBlock& data)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
}

// A bundle whose Info.plist holds `plist` and whose executable "Main" holds `executable`.
void makeBundle (const juce::File& bundle, const juce::String& plist, const juce::String& executable = "build")
{
    writeFile (bundle.getChildFile ("Contents/Info.plist"), plist);
    // The file is named Main whatever the property list says, so a bundle can name an executable
    // that is not this one.
    writeFile (bundle.getChildFile ("Contents/MacOS/Main"), executable);
}

juce::MemoryBlock binaryPlist (const char* identifier)
{
    plist_t dict = plist_new_dict();
    // The dictionary takes ownership of each value set in it, so freeing the dictionary at the end
    // frees the strings too. The data from plist_to_bin is a separate allocation; MemoryBlock
    // copies it before it is freed.
    plist_dict_set_item (dict, "CFBundleIdentifier", plist_new_string (identifier));
    plist_dict_set_item (dict, "CFBundleExecutable", plist_new_string ("Main"));
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin (dict, &data, &length);
    juce::MemoryBlock result (data, length);
    std::free (data);
    plist_free (dict);
    return result;
}

// One line for each entry, in scan order, such as "VST3 Beta 1.2.3 unverified  []". An empty
// identity leaves two spaces before the bracket, so the expected texts need both.
juce::StringArray describe (const juce::Array<qmVantry::Entry>& entries)
{
    juce::StringArray lines;
    for (const auto& e : entries)
        lines.add (e.format + " " + e.name + " " + e.version + (e.verified ? " verified " : " unverified ") + e.auIdentifier
                   + " [" + e.presets.joinIntoString ("|") + "]");
    return lines;
}

class LibraryScan : public TempHome
{
protected:
    // The system folders lie under the test's system root and the user folders under its home, so
    // no plug-ins of the real machine appear in the results.
    juce::File aaxFolder() const { return qmSettings::systemPath ("/Library/Application Support/Avid/Audio/Plug-Ins"); }
    juce::File systemComponents() const { return qmSettings::systemPath ("/Library/Audio/Plug-Ins/Components"); }
    juce::File systemVst3() const { return qmSettings::systemPath ("/Library/Audio/Plug-Ins/VST3"); }
    juce::File userComponents() const { return home.getChildFile ("Library/Audio/Plug-Ins/Components"); }
    juce::File userVst3() const { return home.getChildFile ("Library/Audio/Plug-Ins/VST3"); }
};
} // namespace

TEST_F (LibraryScan, ListsTheMakersBundlesFolderByFolderAndVerifiesThem)
{
    // Alpha's single Audio Unit hash is malformed and its list starts with a useless value, yet
    // the second list item has to verify the build. Escape lists the hash of Alpha's executable,
    // so nothing but the path rule can keep it unverified.
    const auto catalog = object ({
        { "Alpha", object ({ { "sha256", sha256Of ("alpha aax") },
                             { "au_sha256", "malformed" },
                             { "au_sha256s", list ({ "x", sha256Of ("alpha au") }) },
                             { "presets", list ({ "A1", "A2" }) },
                             { "au_presets", list ({ juce::String (juce::CharPointer_UTF8 ("A \xe2\x80\x94 WAH")) }) } }) },
        { "Beta", object ({ { "sha256", sha256Of ("beta aax") }, { "presets", list ({ "B1" }) } }) },
        { "Escape", object ({ { "au_sha256", sha256Of ("alpha au") }, { "presets", list ({ "E1" }) } }) },
    });
    const auto maker = [] (const char* id) { return plistText (id, "Main"); };
    // "Alph" in ASCII codes is 41 6c 70 68, which gives the middle part of alphaId below.
    const auto alphaInstrument = components (instrument ("aumu", "Alph", "Qmrk"));

    // The installer's AAX folder, then the AAX folder itself.
    makeBundle (qmDelivery::rootFor ("AAX").getChildFile ("Alpha.aaxplugin"), maker ("music.quillmark.alpha.aax"), "alpha aax");
    // The link leads to the installer's copy, which the scan has already listed, so Alpha must
    // appear once among the AAX entries.
    writeLink (aaxFolder().getChildFile ("Alpha.aaxplugin"), "quillmark/Alpha.aaxplugin");
    // The contents differ from the hash in the catalog: the bundle is still listed, because of its
    // identifier, but unverified and without the preset B1.
    makeBundle (aaxFolder().getChildFile ("Beta.aaxplugin"), maker ("com.quillmark.beta"), "another beta build");
    makeBundle (aaxFolder().getChildFile ("Foreign.aaxplugin"), maker ("com.example.foreign"));
    // The maker's prefix has to end at a dot, so "music.quillmarkish" does not count as the
    // maker's.
    makeBundle (aaxFolder().getChildFile ("Lookalike.aaxplugin"), maker ("music.quillmarkish.lookalike"));
    // The identifier is the maker's, but the list is in the binary format, and the expected result
    // has no entry for it.
    writeBytes (aaxFolder().getChildFile ("Binary.aaxplugin/Contents/Info.plist"), binaryPlist ("music.quillmark.binary"));
    // A DTD that names a device is never opened; a property list that declares entities, or refers
    // to one it does not declare, is refused.
    makeBundle (aaxFolder().getChildFile ("Dtd.aaxplugin"),
                plistText ("music.quillmark.dtd", "Main").replace ("\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"", "\"/dev/zero\""));
    makeBundle (aaxFolder().getChildFile ("Entity.aaxplugin"),
                "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY id SYSTEM \"/dev/zero\">]>"
                "<plist><dict><key>CFBundleIdentifier</key><string>music.quillmark.&id;</string></dict></plist>");
    // Here the DTD names the device and the entity is not declared in the file itself. The bundle
    // is dropped; looking the entity up would mean reading the device, which never ends.
    makeBundle (aaxFolder().getChildFile ("Zero.aaxplugin"),
                plistText ("music.quillmark.&zero;", "Main").replace ("\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"", "\"/dev/zero\""));
    writeFile (aaxFolder().getChildFile ("Plain.aaxplugin"), "a file, not a bundle");

    // The identifier is matched without regard to case. The hash matches the second item of the
    // catalog's list, so the entry shows the catalog's Audio Unit presets.
    makeBundle (systemComponents().getChildFile ("Alpha.component"), plistText ("MUSIC.QUILLMARK.alpha.au", "Main", alphaInstrument), "alpha au");
    // Its executable's name leads out of its bundle, to a build the catalog lists.
    makeBundle (systemComponents().getChildFile ("Escape.component"),
                plistText ("music.quillmark.escape", "../../../Alpha.component/Contents/MacOS/Main", alphaInstrument), "alpha au");
    // Holds the very bytes of the AAX build in the catalog, and still has to be unverified as a
    // VST3.
    makeBundle (systemVst3().getChildFile ("Alpha.vst3"), maker ("music.quillmark.alpha.vst3"), "alpha aax");

    // The same plug-in in the user's folder is an entry of its own; copies in two places are not
    // merged.
    makeBundle (userComponents().getChildFile ("Alpha.component"), plistText ("music.quillmark.alpha.au", "Main", alphaInstrument), "alpha au");
    makeBundle (userComponents().getChildFile ("Effect.component"),
                plistText ("music.quillmark.effect", "Main", components (instrument ("aufx", "Efct", "Qmrk"))));
    makeBundle (userVst3().getChildFile ("gamma.vst3"), maker ("music.quillmark.gamma"));
    // A leading dot does not hide a bundle, and the extension may be in capitals.
    makeBundle (userVst3().getChildFile (".Hidden.VST3"), maker ("music.quillmark.hidden"));
    makeBundle (userVst3().getChildFile ("Beta.vst3"), maker ("music.quillmark.beta.vst3"));
    // Built from a full path because getChildFile takes a name that starts with "~" as an absolute
    // path and would leave this folder.
    makeBundle (juce::File (userVst3().getFullPathName() + "/~tilde.vst3"), maker ("music.quillmark.tilde"));

    const auto alphaId = "au:61756d75:416c7068:516d726b";
    const auto wah = builtIn (juce::CharPointer_UTF8 ("A \xe2\x80\x94 WAH"));
    // The order is part of the result: AAX, then the system's Audio Units and VST3s, then the
    // user's, each folder sorted by name. Foreign, Lookalike, Binary, Entity, Zero and Plain are
    // absent.
    EXPECT_EQ (describe (qmVantry::scanLibrary (false, catalog)), strings ({
        "AAX Alpha 1.2.3 verified  [" + builtIn ("A1") + "|" + builtIn ("A2") + "]",
        "AAX Beta 1.2.3 unverified  []",
        "AAX Dtd 1.2.3 unverified  []",
        "AU Alpha 1.2.3 verified " + juce::String (alphaId) + " [" + wah + "]",
        "AU Escape 1.2.3 unverified " + juce::String (alphaId) + " []",
        "VST3 Alpha 1.2.3 unverified  []",
        "AU Alpha 1.2.3 verified " + juce::String (alphaId) + " [" + wah + "]",
        "AU Effect 1.2.3 unverified  []",
        "VST3 .Hidden 1.2.3 unverified  []",
        "VST3 Beta 1.2.3 unverified  []",
        "VST3 gamma 1.2.3 unverified  []",
        "VST3 ~tilde 1.2.3 unverified  []",
    }));

    // Without a catalog nothing is verified; without maker bundles nothing is listed.
    for (const auto& entry : qmVantry::scanLibrary (false, {}))
        EXPECT_FALSE (entry.verified) << entry.name;
    // The entry points at the real bundle in the installer's folder, not at the link to it.
    EXPECT_EQ (qmVantry::scanLibrary (false, catalog)[0].bundle, qmDelivery::rootFor ("AAX").getChildFile ("Alpha.aaxplugin"));
    home.getChildFile ("Library").deleteRecursively();
    systemRoot.getChildFile ("Library").deleteRecursively();
    EXPECT_TRUE (qmVantry::scanLibrary (true, catalog).isEmpty());
}

TEST_F (LibraryScan, SkipsAnotherVendorsDamagedPropertyListAndEnds)
{
    juce::String cutOff ("<plist><dict><key>CFBundleIdentifier</key><string>com.example.x</string><?x ");
    cutOff = cutOff.paddedRight (' ', 73);
    // The byte 0xee opens a three-byte UTF-8 sequence that the data does not complete. In the
    // second case it is the very last byte, so a decoder that trusts it would read past the end.
    const struct { const char* name; juce::MemoryBlock plist; } cases[] = {
        { "14 damaged bytes", juce::MemoryBlock ("<a><?x \xee?></a>", 14) },
        { "74 bytes ending inside a processing instruction", [&] { juce::MemoryBlock b (cutOff.toRawUTF8(), 73); b.append ("\xee", 1); return b; }() },
        { "40,000 nested arrays", [] {
              // A parser that calls itself once for each level would need 40,000 nested calls here
              // and could exhaust the stack.
              const auto text = juce::String (header) + "<plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>com.example.deep</string>"
                                + juce::String::repeatedString ("<array>", 40000) + juce::String::repeatedString ("</array>", 40000)
                                + "</dict></plist>";
              return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()); }() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Guards the table itself: the second case depends on its exact length, 73 bytes and one
        // more, and a small edit of the text could change that unnoticed.
        ASSERT_EQ (c.plist.getSize() == 74, juce::String (c.name).startsWith ("74"));
        home.getChildFile ("Library").deleteRecursively();
        // Both folders get the damaged list, so the scan has to get over it in each of them.
        writeBytes (userComponents().getChildFile ("Other.component/Contents/Info.plist"), c.plist);
        writeBytes (userVst3().getChildFile ("Other.vst3/Contents/Info.plist"), c.plist);
        // The name sorts after Other, so with folders read in order of name this bundle is reached
        // after the damaged one. Finding it shows that the scan went on.
        makeBundle (userComponents().getChildFile ("Zelk.component"), plistText ("music.quillmark.zelk", "Main"));
        makeBundle (userVst3().getChildFile ("Zelk.vst3"), plistText ("music.quillmark.zelk", "Main"));

        EXPECT_EQ (describe (qmVantry::scanLibrary (true, {})),
                   strings ({ "AU Zelk 1.2.3 unverified  []", "VST3 Zelk 1.2.3 unverified  []" }));
    }
}

TEST_F (LibraryScan, AddsPresetFilesOfTheFormatOnceEach)
{
    // There is no list for the Audio Unit alone, so its built-in presets come from the general
    // one.
    const auto catalog = object ({ { "Alpha", object ({ { "au_sha256", sha256Of ("alpha au") },
                                                        { "presets", list ({ "Warm" }) } }) } });
    // Of these three files the Audio Unit takes Shared; the two .tfx files are another format's
    // and must appear in neither entry.
    const auto settings = home.getChildFile ("Documents/Pro Tools/Plug-In Settings/Alpha");
    writeFile (settings.getChildFile ("Session.tfx"), "");
    writeFile (settings.getChildFile ("Nested/Deep.TFX"), "");
    writeFile (settings.getChildFile ("Shared.aupreset"), "");

    const auto au = userComponents().getChildFile ("Alpha.component");
    makeBundle (au, plistText ("music.quillmark.alpha", "Main"), "alpha au");
    const auto resources = au.getChildFile ("Contents/Resources");
    // Has the name of a built-in preset. Both are listed, since the suffix tells the two apart.
    writeFile (resources.getChildFile ("Warm.aupreset"), "");
    writeFile (resources.getChildFile (".Hidden.aupreset"), "");
    writeFile (resources.getChildFile ("notes.txt"), "");
    // The same name in "Presets" and "presets" has to be listed once, whether or not the file
    // system treats them as one folder.
    writeFile (resources.getChildFile ("Presets/Bright.aupreset"), "");
    writeFile (resources.getChildFile ("presets/Bright.aupreset"), "");
    // Subfolders are searched too, and the extension is matched without regard to case.
    writeFile (resources.getChildFile ("presets/More/Dark.AUPRESET"), "");
    // A link back up the tree is followed once, not without end.
    writeLink (resources.getChildFile ("Presets/Loop"), "..");
    // This link stays inside the bundle, so it counts, under its own name: "Linked" is listed
    // beside "Warm".
    writeLink (resources.getChildFile ("Presets/Linked.aupreset"), "../Warm.aupreset");
    // Links out of the bundle are not followed: they may lead anywhere, up to "/".
    const auto elsewhere = home.getChildFile ("elsewhere");
    writeFile (elsewhere.getChildFile ("Outside.aupreset"), "");
    writeLink (resources.getChildFile ("Presets/Everything"), elsewhere.getFullPathName());
    writeLink (resources.getChildFile ("presets/Out.aupreset"), elsewhere.getChildFile ("Outside.aupreset").getFullPathName());

    const auto vst3 = userVst3().getChildFile ("Alpha.vst3");
    makeBundle (vst3, plistText ("music.quillmark.alpha", "Main"));
    writeFile (vst3.getChildFile ("Contents/Resources/Presets/One.vstpreset"), "");
    writeFile (vst3.getChildFile ("Contents/Resources/Presets/Two.fxp"), "");
    // Not a VST3 preset format, so it is left out, while .vstpreset and .fxp are taken.
    writeFile (vst3.getChildFile ("Contents/Resources/Presets/Three.aupreset"), "");
    writeFile (elsewhere.getChildFile ("Far.vstpreset"), "");
    // Here the presets folder itself is the link that leaves the bundle, so Far must not be
    // listed.
    writeLink (vst3.getChildFile ("Contents/Resources/presets"), elsewhere.getFullPathName());

    const auto entries = qmVantry::scanLibrary (true, catalog);
    ASSERT_EQ (entries.size(), 2);

    auto au0 = entries[0].presets;
    ASSERT_GE (au0.size(), 1);
    // Built-in presets come before preset files. The files are sorted before they are compared,
    // because their order depends on how the folders are read.
    EXPECT_EQ (au0[0], builtIn ("Warm"));
    au0.remove (0);
    au0.sort (false);
    EXPECT_EQ (au0, strings ({ presetFile (".Hidden"), presetFile ("Bright"), presetFile ("Dark"), presetFile ("Linked"),
                                         presetFile ("Shared"), presetFile ("Warm") }));

    auto vst = entries[1].presets;
    vst.sort (false);
    EXPECT_EQ (vst, strings ({ presetFile ("One"), presetFile ("Two") }));

    // The first pass leaves preset files out.
    EXPECT_EQ (qmVantry::scanLibrary (false, catalog)[0].presets, juce::StringArray (builtIn ("Warm")));
    EXPECT_TRUE (qmVantry::scanLibrary (false, catalog)[1].presets.isEmpty());
}

TEST (LibraryScanRules, DerivesTheAudioUnitInstrumentIdentity)
{
    const auto wrap = [] (const juce::String& dict) { return juce::String (header) + "<plist version=\"1.0\"><dict>" + dict + "</dict></plist>"; };
    const auto good = instrument ("aumu", "Zt32", "Qmrk");
    // Each code must be exactly four printable ASCII characters, written as hexadecimal: Z, t, 3
    // and 2 give 5a743332. A space is allowed, so "Two " gives 54776f20, while a tab or an
    // accented letter leaves the identity empty. Tags match in any case, but the key
    // AudioComponents must be spelled exactly.
    const struct { const char* name; juce::String plist; const char* identity; } cases[] = {
        { "instrument", wrap (components (good)), "au:61756d75:5a743332:516d726b" },
        { "effect", wrap (components (instrument ("aufx", "Zt32", "Qmrk"))), "" },
        { "three-character manufacturer", wrap (components (instrument ("aumu", "Zt32", "Qmr"))), "" },
        { "character beyond ASCII", wrap (components (instrument ("aumu", juce::CharPointer_UTF8 ("Zt3\xc3\xa9"), "Qmrk"))), "" },
        { "control character", wrap (components (instrument ("aumu", "Zt3&#9;", "Qmrk"))), "" },
        { "first usable one", wrap (components (instrument ("aufx", "Efct", "Qmrk") + "<string>x</string>" + instrument ("aumu", "Two ", "Qmrk"))),
          "au:61756d75:54776f20:516d726b" },
        { "a dictionary, not an array", wrap ("<key>AudioComponents</key>" + good), "" },
        { "the key is the last child", wrap ("<key>AudioComponents</key>"), "" },
        { "the key in other case", wrap ("<key>audioComponents</key><array>" + good + "</array>"), "" },
        { "tags in other case", juce::String (header) + "<plist><DICT><Key>AudioComponents</Key><ARRAY>"
                                    "<Dict><KEY>type</KEY><string>aumu</string><KEY>subtype</KEY><string>Zt32</string>"
                                    "<KEY>manufacturer</KEY><String>Qmrk</String></Dict></ARRAY></DICT></plist>",
          "au:61756d75:5a743332:516d726b" },
        { "no dictionary", juce::String (header) + "<plist><array/></plist>", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto root = juce::XmlDocument (c.plist).getDocumentElement();
        // The damaged cases are wrong in content, not in syntax: each must parse, since the
        // element is dereferenced in the next step.
        ASSERT_NE (root, nullptr);
        EXPECT_EQ (qmVantry::auIdentifier (*root), c.identity);
    }
}

TEST_F (LibraryScan, ShowsAPlugInInstalledFromTheStandInAsVerifiedWithItsPresets)
{
    DevServices services;
    ASSERT_TRUE (services.start());
    // Directs this process to the started services, so it has to come before the release is
    // requested.
    services.useForThisProcess();

    auto body = object ({ { "product", "music-the-snazzle-pal" } });
    juce::String message;
    const auto answer = qmDelivery::request ("release", body, DevServices::staffToken, message);
    qmDelivery::Release release;
    ASSERT_TRUE (qmDelivery::parse (answer["manifest"], "music-the-snazzle-pal", release, message)) << message;
    ASSERT_TRUE (qmDelivery::install (release, DevServices::staffToken, message, {}, false, {}, {})) << message;

    const auto catalog = qmVantry::presetCatalog();
    // Turns a catalog list into the texts the scan shows for it, in the same order. The value must
    // be an array.
    const auto builtIns = [] (const juce::var& list)
    {
        juce::StringArray names;
        for (const auto& name : *list.getArray())
            names.add (builtIn (name.toString()));
        return names;
    };
    const auto snazzle = catalog["The Snazzle Pal"];

    // Called without a catalog, so the scan uses its own default, unlike the tests above that pass
    // theirs.
    const auto entries = qmVantry::scanLibrary (true);
    // One product, one entry for each format. No preset files were added, so even this second pass
    // has to match the catalog's lists exactly.
    ASSERT_EQ (entries.size(), 3);
    EXPECT_EQ (entries[0].format, "AAX");
    EXPECT_EQ (entries[0].bundle, qmDelivery::rootFor ("AAX").getChildFile ("The Snazzle Pal.aaxplugin"));
    EXPECT_TRUE (entries[0].verified);
    EXPECT_EQ (entries[0].presets, builtIns (snazzle["presets"]));
    EXPECT_EQ (entries[1].format, "AU");
    EXPECT_EQ (entries[1].version, "1.0.0");
    EXPECT_TRUE (entries[1].verified);
    EXPECT_EQ (entries[1].auIdentifier, "au:61756d75:536e7a70:516d726b");
    EXPECT_EQ (entries[1].presets, builtIns (snazzle["au_presets"]));
    EXPECT_EQ (entries[2].format, "VST3");
    EXPECT_FALSE (entries[2].verified);
    EXPECT_TRUE (entries[2].presets.isEmpty());

    // The development catalog lists the prototype build that the installer knows.
    EXPECT_EQ (catalog["The Snazzle Pal Prototype"]["au_sha256"].toString(), qmDelivery::snazzlePrototypeSha256);
}

TEST_F (LibraryScan, RemembersUnchangedExecutablesAndHashesChangedOnesAgain)
{
    // Six characters 150,000 times make 900,000 bytes, so that reading the executable stands out
    // clearly from the small property list a scan reads anyway.
    const auto build = juce::String::repeatedString ("alpha ", 150000);
    const auto catalog = object ({ { "Alpha", object ({ { "sha256", sha256Of (build) } }) } });
    const auto bundle = qmDelivery::rootFor ("AAX").getChildFile ("Alpha.aaxplugin");
    makeBundle (bundle, plistText ("music.quillmark.alpha.aax", "Main"), build);
    const auto executable = bundle.getChildFile ("Contents/MacOS/Main");
    // A file's times reveal a later change only once they lie behind the clock, so the first scan
    // must not run while the file is still brand new.
    qmTestStamps::waitUntilStampedInThePast (executable);

    EXPECT_EQ (describe (qmVantry::scanLibrary (false, catalog)), strings ({ "AAX Alpha 1.2.3 verified  []" }));
    // Taken after the first scan, which had to read the whole executable to hash it, so the
    // difference covers the second scan alone.
    const auto read = qmTestStamps::bytesRead();
    EXPECT_EQ (describe (qmVantry::scanLibrary (false, catalog)), strings ({ "AAX Alpha 1.2.3 verified  []" }));
    // The second scan may read a little, such as the property list, but less than the executable's
    // size, which rules out hashing it again in full.
    EXPECT_LT (qmTestStamps::bytesRead() - read, executable.getSize());

    // With size and modification times as before, these alone cannot reveal the change. The scan
    // still has to hash the file again, and the new hash is not in the catalog.
    qmTestStamps::changeKeepingSizeAndTimes (executable);
    EXPECT_EQ (describe (qmVantry::scanLibrary (false, catalog)), strings ({ "AAX Alpha 1.2.3 unverified  []" }));
}
