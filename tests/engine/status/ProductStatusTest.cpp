/*
 * Checks how the program finds installed bundles on disk and judges them against the products an
 * account offers. scan() lists the bundles below the user's and the system's plug-in and
 * application folders, selectInstalledBundle() picks the one that stands for an offered bundle,
 * and inspect() combines versions, digests, content and interrupted installations into flags, a
 * text for the user and the formats to update. Catalog records and the search are then checked on
 * plain JSON. The tests build bundles below temporary roots, so what the scan finds depends only
 * on what each test installs.
 */
#include <engine/install/InterruptedInstallation.h>
#include <engine/release/ReleaseManifest.h>
#include <engine/status/CatalogRecords.h>
#include <engine/status/InstalledBundles.h>
#include <engine/status/ProductStatus.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/InstallPlaces.h>

#include <support/BundleFixture.h>
#include <support/FileStamps.h>
#include <support/Json.h>
#include <support/TempHome.h>

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

namespace
{
using qmTestJson::object;

// The bytes are an em dash in UTF-8 with a space on each side. They go through CharPointer_UTF8
// because a juce::String made from a plain char pointer expects ASCII.
const juce::String dash (juce::CharPointer_UTF8 (" \xe2\x80\x94 "));

class ProductStatus : public TempHome
{
protected:
    // The two roots keep user folders and system folders apart, so the same relative path can
    // exist in both, as Applications does.
    juce::File homePath (const juce::String& relative) const { return home.getChildFile (relative); }
    juce::File systemPath (const juce::String& relative) const { return systemRoot.getChildFile (relative); }

    // Installs a bundle with the given identifier and version; returns its executable's digest.
    juce::String install (const juce::File& folder, const juce::String& identifier, const juce::String& version = "1.2.3",
                          const juce::String& executableBytes = "binary")
    {
        qmDelivery::Bundle record;
        record.identifier = identifier;
        record.version = version;
        // The executable takes the bundle's name without its extension: Synth.component holds
        // Contents/MacOS/Synth, a path several tests build by hand.
        record.executable = folder.getFileNameWithoutExtension();
        return qmTestBundle::make (folder, record, executableBytes);
    }

    // Keeps the order of the scan, which the tests compare along with the paths.
    static juce::StringArray names (const std::vector<qmDelivery::LocalBundle>& found)
    {
        juce::StringArray result;
        for (const auto& b : found)
            result.add (b.file.getFullPathName());
        return result;
    }
};

// One bundle of a release. Without a digest the version alone decides whether the installed bundle
// is current; with one, equal versions must have equal digests too.
juce::var entry (const juce::String& format, const juce::String& path, const juce::String& identifier,
                 const juce::String& version, const juce::String& sha256 = {})
{
    return object ({ { "format", format }, { "path", path }, { "identifier", identifier }, { "version", version }, { "sha256", sha256 } });
}

// A product whose release is always 1.2.3. Bundles carry versions of their own, and those are what
// the installed ones are compared with, so an entry may offer 1.10.0 under this release.
juce::var product (const juce::String& sku, juce::Array<juce::var> bundles)
{
    return object ({ { "sku", sku }, { "name", "Test" }, { "release", object ({ { "version", "1.2.3" }, { "bundles", bundles } }) } });
}
} // namespace

TEST_F (ProductStatus, ScansTheSevenRootsInOrder)
{
    // Eleven bundles across the seven roots, in the order the scan must return them: user before
    // system for components and VST3, then AAX with its one permitted sub-folder, then
    // applications. H.app lies two folders down, the deepest level that is still searched.
    const juce::File places[] = {
        homePath ("Library/Audio/Plug-Ins/Components/A.component"),
        homePath ("Library/Audio/Plug-Ins/VST3/B.vst3"),
        systemPath ("Library/Audio/Plug-Ins/Components/C.component"),
        systemPath ("Library/Audio/Plug-Ins/VST3/D.vst3"),
        systemPath ("Library/Application Support/Avid/Audio/Plug-Ins/E.aaxplugin"),
        systemPath ("Library/Application Support/Avid/Audio/Plug-Ins/quillmark/F.aaxplugin"),
        homePath ("Applications/G.app"),
        homePath ("Applications/a/b/H.app"),         // names sort byte-wise: "a" before "quillmarkMusic"
        homePath ("Applications/quillmarkMusic/I.app"),
        systemPath ("Applications/J.app"),
        systemPath ("Applications/Suite/K.app"),
    };
    // Written in reverse, so that the order found is not the order written.
    for (int i = (int) std::size (places); --i >= 0;)
        install (places[i], "music.quillmark." + places[i].getFileNameWithoutExtension().toLowerCase());

    juce::StringArray expected;
    for (const auto& place : places)
        expected.add (place.getFullPathName());
    // Compared as one text, so that a failure shows the whole order at once.
    EXPECT_EQ (names (qmDelivery::scan()).joinIntoString ("\n"), expected.joinIntoString ("\n"));

    // Each Info.plist is read once (a scan of so few reads them all on the calling thread; asking
    // what it read reads some 100 bytes itself).
    juce::int64 plists = 0;
    for (const auto& place : places)
        plists += place.getChildFile ("Contents/Info.plist").getSize();
    // The difference of two counter readings covers one scan. Reading the lists a second time
    // would add their total size again, well beyond the tolerance of 200 bytes.
    const auto read = qmTestStamps::bytesRead();
    const auto found = qmDelivery::scan();
    EXPECT_NEAR ((double) (qmTestStamps::bytesRead() - read), (double) plists, 200.0);
    // The callback is asked whether to stop. A stopped scan returns nothing, so a partial list
    // cannot be mistaken for the full one.
    EXPECT_TRUE (qmDelivery::scan ([] { return true; }).empty()) << "a stopped scan goes on";

    EXPECT_EQ (found[0].name, "A.component");
    EXPECT_EQ (found[0].identifier, "music.quillmark.a");
    EXPECT_EQ (found[0].version, "1.2.3");
    EXPECT_EQ (found[0].executable, "A");
}

// Uses the access time of a folder as a witness: set it back, run the scan, and see whether it has
// moved.
TEST_F (ProductStatus, AStoppedScanListsNoFolderBelowItsRoots)
{
    // Listing a folder stamps its access time, once that time lies two days back (as the usual
    // "relatime" needs); a file system that stamps none cannot tell.
    const auto backdate = [] (const juce::File& folder)
    {
        // The access time goes back 172,800 seconds; UTIME_OMIT leaves the modification time as it
        // is.
        const timespec times[2] = { { ::time (nullptr) - 2 * 86400, 0 }, { 0, UTIME_OMIT } };
        return ::utimensat (AT_FDCWD, folder.getFullPathName().toRawUTF8(), times, 0) == 0;
    };
    const auto listed = [] (const juce::File& folder)
    {
        struct stat info {};
        // The limit of one day lies between the two states: a folder set back two days reads as
        // not listed, one just listed reads as listed.
        return ::stat (folder.getFullPathName().toRawUTF8(), &info) == 0 && info.st_atime > ::time (nullptr) - 86400;
    };
    const auto probe = homePath ("probe");
    ASSERT_TRUE (probe.createDirectory().wasOk());
    ASSERT_TRUE (backdate (probe));
    // The count is not needed, only the listing it causes. It shows whether this file system
    // stamps access times at all; without that the test could not fail and is skipped.
    probe.getNumberOfChildFiles (juce::File::findFilesAndDirectories);
    if (! listed (probe))
        GTEST_SKIP() << "this file system does not record when a folder is listed";

    // Other vendors' suites may hold thousands of folders: a stopped scan goes into none.
    const auto suite = homePath ("Applications/Suite");
    install (suite.getChildFile ("K.app"), "music.quillmark.k");
    // Set back only after the installation, so that nothing done while creating the bundle passes
    // for a listing by the scan.
    ASSERT_TRUE (backdate (suite));
    EXPECT_TRUE (qmDelivery::scan ([] { return true; }).empty());
    EXPECT_FALSE (listed (suite)) << "the stopped scan went on";

    // The counter-check: a scan that is allowed to finish finds the app and does stamp the folder,
    // so the check above was able to notice a listing.
    EXPECT_EQ (qmDelivery::scan().size(), 1u);
    EXPECT_TRUE (listed (suite));
}

// Each bundle is complete and has an identifier, and each lies in or below a scanned root. Only
// its name or place, as the case says, may keep it out of the result.
TEST_F (ProductStatus, ScanLeavesOutWhatIsNotAnInstalledBundle)
{
    const auto components = homePath ("Library/Audio/Plug-Ins/Components");
    const auto aax = systemPath ("Library/Application Support/Avid/Audio/Plug-Ins");
    const auto apps = homePath ("Applications");

    // The depth case continues the order test: an app in a/b is found, one in a/b/c is not.
    // Plug-ins are not looked for in sub-folders at all, except for AAX in the one brand folder.
    const struct { const char* why; juce::File place; } cases[] = {
        { "backup in its name", components.getChildFile ("Synth BackUp.component") },
        { "rollback in a folder's name", apps.getChildFile ("ROLLBACK/X.app") },
        { "disabled bundle", components.getChildFile ("Old.component.disabled") },
        { "disabled folder in capitals", apps.getChildFile ("Parked.DISABLED/X.app") },
        { "extension in other letter case", components.getChildFile ("Loud.COMPONENT") },
        { "a plug-in in a sub-folder", components.getChildFile ("Sub/Deep.component") },
        { "an app three folders down", apps.getChildFile ("a/b/c/Deep.app") },
        { "AAX in another brand's folder", aax.getChildFile ("other/X.aaxplugin") },
        { "a bundle inside a bundle", apps.getChildFile ("Outer.app/Contents/Inner.app") },
    };
    // The only bundle that must be found. It shows that the scan reached Applications, and that it
    // does not go into a bundle it has listed.
    install (apps.getChildFile ("Outer.app"), "music.quillmark.outer");
    for (const auto& c : cases)
        install (c.place, "music.quillmark.hidden");

    // A folder reached through a link is not entered, neither as "quillmark" nor in Applications.
    const auto elsewhere = home.getChildFile ("elsewhere");
    // The real folder lies outside the scanned roots, so these bundles could be found only by
    // following one of the two links.
    install (elsewhere.getChildFile ("quillmark/Linked.aaxplugin"), "music.quillmark.hidden");
    install (elsewhere.getChildFile ("Linked.app"), "music.quillmark.hidden");
    // The object is the target and the argument is the place of the link: AAX/quillmark leads to
    // elsewhere/quillmark.
    ASSERT_TRUE (elsewhere.getChildFile ("quillmark").createSymbolicLink (aax.getChildFile ("quillmark"), true));
    ASSERT_TRUE (elsewhere.createSymbolicLink (apps.getChildFile ("Linked"), true));

    // A bundle without an identifier is no bundle of anyone's.
    writeFile (components.getChildFile ("Anonymous.component/Contents/Info.plist"), "<plist><dict></dict></plist>");

    // The whole list is compared, so any hidden bundle that slips through is shown by its path.
    EXPECT_EQ (names (qmDelivery::scan()), juce::StringArray { apps.getChildFile ("Outer.app").getFullPathName() });
}

TEST_F (ProductStatus, SelectsTheInstalledBundleThatStandsForAProductBundle)
{
    const auto root = homePath ("Applications/quillmarkMusic");
    // Makes a record in memory only; version and executable are fillers, as the selection goes by
    // identifier, file name and place.
    auto at = [] (const juce::File& f, const char* id) { return qmDelivery::LocalBundle { f.getFileName(), id, "1", "x", f }; };
    // The positions matter: the expected values below are indexes into this list, counted from 0.
    const std::vector<qmDelivery::LocalBundle> installed {
        at (systemPath ("Applications/Synth.app"), "music.quillmark.synth"),
        at (root.getChildFile ("Synth.app"), "music.quillmark.synth"),
        at (systemPath ("Applications/qmCompose.app"), "music.quillmark.qmcompose"),
        at (root.getChildFile ("qmCompose.app"), "music.quillmark.qmcompose"),
        at (root.getChildFile ("qmScore.app"), "music.quillmark.qmcompose"),
        at (systemPath ("Applications/Other.app"), "music.quillmark.other"),
    };

    // An expected value of -1 means that no bundle is selected. In the fifth case qmCompose.app at
    // index 3 is exactly at the preferred place, yet qmScore.app at index 4 in the same folder
    // wins. In the last one no qmScore.app lies in the system's Applications, and qmCompose.app at
    // index 2 stands in for it.
    const struct { const char* why; const char* identifier; const char* fileName; juce::File preferred; int expected; } cases[] = {
        { "the one at the preferred place", "music.quillmark.synth", "Synth.app", root.getChildFile ("Synth.app"), 1 },
        { "else the first found", "music.quillmark.synth", "Synth.app", homePath ("elsewhere/Synth.app"), 0 },
        { "identifier must match", "music.quillmark.other", "Synth.app", root.getChildFile ("Synth.app"), -1 },
        { "file name must match", "music.quillmark.synth", "Synth 2.app", root.getChildFile ("Synth 2.app"), -1 },
        { "qmScore beside the preferred place wins", "music.quillmark.qmcompose", "qmCompose.app", root.getChildFile ("qmCompose.app"), 4 },
        { "either notation-app name counts", "music.quillmark.qmcompose", "qmScore.app", systemPath ("Applications/qmScore.app"), 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        const auto* selected = qmDelivery::selectInstalledBundle (installed, c.identifier, c.fileName, c.preferred);
        // The returned pointer points into the vector, so subtracting its start gives the index.
        // It is valid only while the vector lives and stays unchanged.
        EXPECT_EQ (selected == nullptr ? -1 : (int) (selected - installed.data()), c.expected);
    }
}

// Runs one set of installed bundles against differing offers, so each case changes only the
// product.
TEST_F (ProductStatus, InspectsEachBundleAgainstTheOfferedRelease)
{
    const auto au = homePath ("Library/Audio/Plug-Ins/Components");
    const auto vst3 = homePath ("Library/Audio/Plug-Ins/VST3");
    const auto apps = homePath ("Applications/quillmarkMusic");
    const auto digest = install (au.getChildFile ("Synth.component"), "music.quillmark.synth.au", "1.2.3");
    install (vst3.getChildFile ("Synth.vst3"), "music.quillmark.synth.vst3", "1.3.0");
    // An empty version and, on the next line, one without dots are both read from the Info.plist
    // as they stand.
    install (apps.getChildFile ("Synth.app"), "music.quillmark.synth.app", "");
    install (apps.getChildFile ("qmScore.app"), "music.quillmark.qmcompose", "123");
    const auto installed = qmDelivery::scan();

    // A well-formed digest that the installed executable does not have.
    const auto other = juce::String::repeatedString ("0", 64);
    struct Case
    {
        const char* why;
        juce::var product;
        // "installed" asks for at least one of the product's bundles, "fully" for all of them, and
        // "current" also that none is behind.
        bool installed, fully, current;
        juce::String details;
        // Formats whose installed bundle is to be replaced. A bundle that is not installed at all
        // adds none, as the case with AAX shows.
        juce::StringArray updateFormats;
    };
    // Versions compare number by number: 1.2.3 is older than 1.10.0 because 2 is less than 10,
    // although it would sort after it as text. A newer installed bundle counts as current and is
    // kept. For the notation app the bare 123 equals the offered 0.1.123 and is behind 0.1.124.
    // Equal versions are still out of date when the digests differ.
    const Case cases[] = {
        { "current with a matching digest", product ("music-synth", { entry ("AU", "AU/Synth.component", "music.quillmark.synth.au", "1.2.3", digest) }),
          true, true, true, "AU: Synth.component" + dash + "1.2.3", {} },
        { "newer installed is kept", product ("music-synth", { entry ("VST3", "VST3/Synth.vst3", "music.quillmark.synth.vst3", "1.2.0") }),
          true, true, true, "VST3: Synth.vst3" + dash + "1.3.0 (newer installed; kept)", {} },
        { "older installed", product ("music-synth", { entry ("AU", "AU/Synth.component", "music.quillmark.synth.au", "1.10.0") }),
          true, true, false, "AU: Synth.component" + dash + "1.2.3 (update required)", { "AU" } },
        { "equal versions, another digest", product ("music-synth", { entry ("AU", "AU/Synth.component", "music.quillmark.synth.au", "1.2.3", other) }),
          true, true, false, "AU: Synth.component" + dash + "1.2.3 (update required)", { "AU" } },
        { "installed version missing", product ("music-synth", { entry ("Standalone", "Standalone/Synth.app", "music.quillmark.synth.app", "1.2.0") }),
          true, true, false, "Standalone: Synth.app" + dash + " (update required)", {} },
        { "one of two not installed", product ("music-synth", { entry ("AU", "AU/Synth.component", "music.quillmark.synth.au", "1.2.3"),
                                                                entry ("AAX", "AAX/Synth.aaxplugin", "music.quillmark.synth.aax", "1.2.3") }),
          true, false, false, "AU: Synth.component" + dash + "1.2.3\nAAX: Synth.aaxplugin" + dash + "not installed", {} },
        { "notation app's bare version", product ("music-qmcompose", { entry ("Standalone", "Standalone/qmCompose.app", "music.quillmark.qmcompose", "0.1.123") }),
          true, true, true, "Standalone: qmScore.app" + dash + "123", {} },
        { "notation app behind", product ("music-qmcompose", { entry ("Standalone", "Standalone/qmCompose.app", "music.quillmark.qmcompose", "0.1.124") }),
          true, true, false, "Standalone: qmScore.app" + dash + "123 (update required)", { "Standalone" } },
        { "a release without bundles ignores bundle_metadata",
          object ({ { "sku", "music-synth" }, { "release", object ({ { "version", "1.2.3" } }) },
                    { "bundle_metadata", juce::Array<juce::var> { entry ("AU", "AU/Synth.component", "music.quillmark.synth.au", "1.2.3") } } }),
          false, false, false, "", {} },
        { "bundle_metadata without a release",
          object ({ { "sku", "music-synth" },
                    { "bundle_metadata", juce::Array<juce::var> { object ({ { "format", "AU" }, { "filename", "Synth.component" },
                                                                           { "identifier", "music.quillmark.synth.au" }, { "version", "1.2.3" } }) } } }),
          true, true, true, "AU: Synth.component" + dash + "1.2.3", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        // Called without a digest cache, so a comparison by digest reads the executable itself.
        const auto status = qmDelivery::inspect (c.product, installed);
        EXPECT_EQ (status.installed, c.installed);
        EXPECT_EQ (status.fullyInstalled, c.fully);
        EXPECT_EQ (status.current, c.current);
        EXPECT_EQ (status.details, c.details);
        EXPECT_EQ (status.updateFormats, c.updateFormats);
    }
}

// The versions are equal in all cases, so the digest decides. An executable that is no regular
// file of the bundle must count as out of date, and the check must return at all.
TEST_F (ProductStatus, AnExecutableThatCannotBeHashedIsNeverCurrent)
{
    const auto au = homePath ("Library/Audio/Plug-Ins/Components");
    const auto fifo = au.getChildFile ("Piped.component");
    install (fifo, "music.quillmark.piped");
    const auto piped = fifo.getChildFile ("Contents/MacOS/Piped");
    // The pipe needs the name free, since mkfifo() fails on an existing file. Opening a pipe to
    // read normally waits for a writer, and none comes here, so a careless open would hang the
    // test.
    ASSERT_TRUE (piped.deleteFile());
    ASSERT_EQ (::mkfifo (piped.getFullPathName().toRawUTF8(), 0600), 0);

    const auto endless = au.getChildFile ("Endless.component");
    install (endless, "music.quillmark.endless");
    const auto zeros = endless.getChildFile ("Contents/MacOS/Endless");
    ASSERT_TRUE (zeros.deleteFile());
    // Reading through this link would never reach an end, so hashing must refuse it before it
    // starts or stop on its own.
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (zeros, true));

    // An Info.plist naming an executable outside the bundle is not followed.
    const auto escaping = au.getChildFile ("Escaping.component");
    qmDelivery::Bundle record { "AU", "", "music.quillmark.escaping", "1.2.3", "../../../../../../etc/hostname", "" };
    writeFile (escaping.getChildFile ("Contents/Info.plist"),
               "<plist><dict><key>CFBundleIdentifier</key><string>music.quillmark.escaping</string>"
               "<key>CFBundleShortVersionString</key><string>1.2.3</string>"
               "<key>CFBundleExecutable</key><string>../../../../../../etc/hostname</string></dict></plist>");

    const auto installed = qmDelivery::scan();
    // The digest of the very file the bundle's path leads to. If the path were followed, the
    // digests would match and the bundle would wrongly count as current.
    const auto hostnameDigest = qmDelivery::fileChecksum (juce::File ("/etc/hostname"));
    const struct { const char* file; const char* identifier; juce::String digest; } cases[] = {
        { "Piped.component", "music.quillmark.piped", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "Endless.component", "music.quillmark.endless", juce::String::repeatedString ("a", 64) },
        { "Escaping.component", "music.quillmark.escaping", hostnameDigest },
    };
    // One cache serves all three cases. The second pass shows that remembering digests gives these
    // executables no way to become current.
    qmPlatform::DigestCache remembered;
    for (auto* digests : { (qmPlatform::DigestCache*) nullptr, &remembered })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.file) + (digests != nullptr ? " (digests remembered)" : ""));
            const auto status = qmDelivery::inspect (product ("music-x", { entry ("AU", juce::String ("AU/") + c.file, c.identifier, "1.2.3", c.digest) }),
                                                     installed, digests);
            EXPECT_TRUE (status.installed);
            EXPECT_FALSE (status.current);
            // Asking for an update of the format is how such a bundle gets replaced by a proper
            // one.
            EXPECT_EQ (status.updateFormats, juce::StringArray { "AU" });
        }
    }
}

// Compares bytes read before and after an inspection to tell whether the executable was hashed or
// its digest remembered.
TEST_F (ProductStatus, RemembersUnchangedExecutablesAndHashesChangedOnesAgain)
{
    const auto bundle = homePath ("Library/Audio/Plug-Ins/Components/Synth.component");
    // A size of 1 MiB makes reading the executable stand out from the small reads of the
    // Info.plist and of the counter.
    const auto digest = install (bundle, "music.quillmark.synth.au", "1.2.3", juce::String::repeatedString ("x", 1024 * 1024));
    const auto executable = bundle.getChildFile ("Contents/MacOS/Synth");
    const auto synth = product ("music-synth", { entry ("AU", "AU/Synth.component", "music.quillmark.synth.au", "1.2.3", digest) });
    qmTestStamps::waitUntilStampedInThePast (executable);

    qmPlatform::DigestCache remembered;
    // The first inspection has to read the executable and fills the cache; only after it is the
    // counter taken.
    EXPECT_TRUE (qmDelivery::inspect (synth, qmDelivery::scan(), &remembered).current);
    auto read = qmTestStamps::bytesRead();
    EXPECT_TRUE (qmDelivery::inspect (synth, qmDelivery::scan(), &remembered).current);
    // A new scan still reads the Info.plist, so the check asks for less than the executable's size
    // and not for zero.
    EXPECT_LT (qmTestStamps::bytesRead() - read, executable.getSize());

    // Size and times stay the same, so they alone cannot reveal this change. The remembered digest
    // must be dropped all the same.
    qmTestStamps::changeKeepingSizeAndTimes (executable);
    const auto status = qmDelivery::inspect (synth, qmDelivery::scan(), &remembered);
    EXPECT_FALSE (status.current);
    EXPECT_EQ (status.details, "AU: Synth.component" + dash + "1.2.3 (update required)");

    // Without a memory of digests every inspection reads the executable.
    read = qmTestStamps::bytesRead();
    EXPECT_FALSE (qmDelivery::inspect (synth, qmDelivery::scan()).current);
    // At least the full size, even though the file has not changed since the inspection before.
    EXPECT_GE (qmTestStamps::bytesRead() - read, executable.getSize());
}

// The bundle itself matches in version and digest, so the content is the only thing that can keep
// the product from being current.
TEST_F (ProductStatus, IncompleteContentAsksForARepair)
{
    const auto digest = install (homePath ("Library/Audio/Plug-Ins/Components/Synth.component"), "music.quillmark.synth.au");
    auto synth = product ("music-synth", { entry ("AU", "AU/Synth.component", "music.quillmark.synth.au", "1.2.3", digest) });
    // product() knows only bundles, so the content is added afterwards. The var shares its object
    // by reference, and the change is therefore visible through synth.
    synth["release"].getDynamicObject()->setProperty ("content", juce::Array<juce::var> {
        object ({ { "path", "Content/Sounds" }, { "destination", "Quillmark/Synth" } }) });

    // The destination folder is missing: the content is incomplete.
    const auto status = qmDelivery::inspect (synth, qmDelivery::scan());
    EXPECT_TRUE (status.installed);
    EXPECT_FALSE (status.fullyInstalled);
    EXPECT_FALSE (status.current);
    EXPECT_EQ (status.details, "AU: Synth.component" + dash + "1.2.3\nSound library / engine" + dash + "missing or incomplete. Choose Repair.");
    // The AU needs no replacement. A repair is asked for through the text and the flags, not
    // through the formats.
    EXPECT_TRUE (status.updateFormats.isEmpty());

    // Its folder exists and neither the package nor an inventory is cached: complete.
    ASSERT_TRUE (qmDelivery::support().getChildFile ("Quillmark/Synth").createDirectory().wasOk());
    EXPECT_TRUE (qmDelivery::inspect (synth, qmDelivery::scan()).current);
}

TEST_F (ProductStatus, AnInterruptedInstallationAsksForARepair)
{
    const auto digest = install (homePath ("Library/Audio/Plug-Ins/Components/Synth.component"), "music.quillmark.synth.au");
    const auto synth = product ("music-synth", { entry ("AU", "AU/Synth.component", "music.quillmark.synth.au", "1.2.3", digest) });
    // The starting point: without a record the product is current, so what follows is due to the
    // record alone.
    ASSERT_TRUE (qmDelivery::inspect (synth, qmDelivery::scan()).current);

    // Whatever the record holds, even when damaged, the product is not taken for whole.
    const auto record = qmDelivery::backupsRoot ("music-synth").getChildFile (qmDelivery::installationRecordName);
    // One record is valid but lists no changes, the other is cut off in the middle. The presence
    // of the file decides and not its content, since a damaged record may itself come from an
    // interruption.
    for (const char* text : { "{\"changes\": []}", "{\"chan" })
    {
        SCOPED_TRACE (text);
        writeFile (record, text);
        const auto status = qmDelivery::inspect (synth, qmDelivery::scan());
        EXPECT_TRUE (status.installed);
        // The bundle is present and matches, yet the product no longer counts as fully installed.
        EXPECT_FALSE (status.fullyInstalled);
        EXPECT_FALSE (status.current);
        EXPECT_EQ (status.details, "AU: Synth.component" + dash + "1.2.3\nLast installation" + dash + "interrupted. Choose Repair.");
        EXPECT_TRUE (status.updateFormats.isEmpty());
    }

    // Another product's record, or a sku that could name no folder, changes nothing.
    EXPECT_FALSE (qmDelivery::inspect (product ("music-other", {}), {}).details.contains ("interrupted"));
    // Records are placed in InstallBackups and in the folder above it. A sku of "" or ".." would
    // lead there if it were used as a part of the path, and would then report an interruption that
    // never happened.
    for (const char* folder : { "quillmark", "quillmark/InstallBackups" })
        writeFile (qmDelivery::support().getChildFile (folder).getChildFile (qmDelivery::installationRecordName), "{}");
    EXPECT_FALSE (qmDelivery::inspect (product ("..", {}), {}).details.contains ("interrupted"));
    EXPECT_FALSE (qmDelivery::inspect (product ("", {}), {}).details.contains ("interrupted"));

    ASSERT_TRUE (record.deleteFile());
    // With the record gone the product is current again; nothing else remembers the interruption.
    EXPECT_TRUE (qmDelivery::inspect (synth, qmDelivery::scan()).current);
}

// Looks at single names without touching the disk. "backup" and "rollback" count within a name,
// while "disabled" counts as a trailing extension and not as the first part of a name. "Back up"
// with a space is an ordinary name.
TEST (BackupNames, AreToldInAnyLetterCase)
{
    const struct { const char* name; bool backup; } cases[] = {
        { "Synth BackUp.component", true }, { "ROLLBACK", true }, { "Old.component.disabled", true },
        { "Old.component.DISABLED", true }, { "Old.Disabled", true }, { "Synth.component", false },
        { "disabled.component", false }, { "Back up", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (qmDelivery::inventoryBackupName (c.name), c.backup) << c.name;
}

// Version and digest of the app match, but no manifest is cached for its release, so its library
// cannot be confirmed.
TEST_F (ProductStatus, ADawWithoutItsCompleteLibraryNeedsItsStandaloneRepaired)
{
    const auto digest = install (homePath ("Applications/quillmarkMusic/qmStudio.app"), "com.quillmark.musicdaw");
    auto daw = product ("music-studio-core", { entry ("Standalone", "Standalone/qmStudio.app", "com.quillmark.musicdaw", "1.2.3", digest) });
    // These two members make the library part of the app's status; without them the bundle alone
    // would decide.
    daw["release"].getDynamicObject()->setProperty ("installer_kind", "qmstudio-complete-dmg-v1");
    daw["release"].getDynamicObject()->setProperty ("factory_manifest_sha256", juce::String::repeatedString ("b", 64));

    const auto status = qmDelivery::inspect (daw, qmDelivery::scan());
    EXPECT_FALSE (status.current);
    // Unlike missing content of other products, a missing library names the format of the app,
    // although the app itself is up to date.
    EXPECT_EQ (status.updateFormats, juce::StringArray { "Standalone" });
    EXPECT_TRUE (status.details.endsWith ("Sound library / engine" + dash + "missing or incomplete. Choose Repair."));
}

// The sentence depends on the sku, on the two access flags with their state, and on the benefit.
// Combinations that fit none of the sentences must give no text.
TEST_F (ProductStatus, TellsTheNotationAppsOnlineAccess)
{
    const auto access = [] (bool eligible, bool available, const char* state) {
        return object ({ { "eligible", eligible }, { "available", available }, { "state", state } }); };
    const auto benefit = [] (const char* status, int months, bool available) {
        return object ({ { "status", status }, { "included_months", months }, { "available", available } }); };

    // The number of months comes from the benefit: 12 gives "Your 12 months". A pending launch
    // with access not available says nothing, even with 6 months included, and neither does an
    // active access under another sku.
    const struct { const char* sku; juce::var access, benefit; const char* line; } cases[] = {
        { "music-qmcompose", access (true, true, "expired"), {}, "Your included qmScore Online access has ended." },
        { "music-qmcompose", access (true, true, "active"), {}, "Your qmScore Online access is active." },
        { "music-qmcompose", access (true, true, "pending_launch"), benefit ("", 12, false), "Your 12 months of qmScore Online will begin when the service launches." },
        { "music-qmcompose", {}, benefit ("in_development", 12, false), "qmScore Online: 12 months included with the one-time purchase. In development; not available yet." },
        { "music-qmcompose", access (true, false, "pending_launch"), benefit ("", 6, false), "" },
        { "music-other", access (true, true, "active"), {}, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        const auto p = object ({ { "sku", c.sku }, { "online_access", c.access }, { "online_benefit", c.benefit } });
        // These products have no release and nothing is installed, so the details hold this one
        // line or are empty.
        EXPECT_EQ (qmDelivery::inspect (p, {}).details, c.line);
    }
}

// "SCORE" matches a product named qmCompose, so the label shown for its sku is searched besides
// the name. An empty search text matches, which keeps the list whole before anything is typed.
TEST (CatalogSearch, MatchesTheLabelOrTheNameIgnoringCase)
{
    const auto notation = object ({ { "sku", "music-qmcompose" }, { "name", "qmCompose" } });
    const auto synth = object ({ { "sku", "music-synth" }, { "name", "Harrow Keys" } });
    EXPECT_TRUE (qmDelivery::catalogProductMatches (notation, "SCORE"));
    EXPECT_TRUE (qmDelivery::catalogProductMatches (notation, "compose"));
    EXPECT_TRUE (qmDelivery::catalogProductMatches (synth, "harrow"));
    EXPECT_FALSE (qmDelivery::catalogProductMatches (synth, "score"));
    EXPECT_TRUE (qmDelivery::catalogProductMatches (synth, ""));
}

TEST (CatalogRecords, MergeOwnedProductsWithTheirStatusInOrder)
{
    // Only music-b and music-d may appear. music-a is not owned, music-c does not say so and
    // counts as not owned, and music-e is owned but has no status.
    juce::Array<juce::var> products {
        object ({ { "sku", "music-a" }, { "name", "A" }, { "owned", false }, { "installer_available", true } }),
        object ({ { "sku", "music-b" }, { "name", "B" }, { "owned", true }, { "installer_available", true }, { "entitlement", "lifetime" } }),
        object ({ { "sku", "music-c" }, { "name", "C" }, { "installer_available", true } }),
        object ({ { "sku", "music-d" }, { "name", "D" }, { "owned", true }, { "installer_available", false } }),
        object ({ { "sku", "music-e" }, { "name", "E" }, { "owned", true } }),
    };
    // Statuses belong to products by position. Four of them for five products leave the last one
    // without a status; the flags not set below stay false.
    std::vector<qmDelivery::Status> statuses (4);
    statuses[1].installed = true;
    statuses[1].details = "AU: B.component" + dash + "1.0.0\nVST3: B.vst3" + dash + "not installed";
    statuses[3].installed = statuses[3].fullyInstalled = statuses[3].current = true;

    const auto records = accountCatalogRecords (products, statuses);
    // The id is the position in the full product list counted from 1, not in the result: music-b
    // is second and gets 2, music-d fourth and gets 4. Comparing the text also fixes the order of
    // the members and shows that a missing entitlement is written as null.
    EXPECT_EQ (juce::JSON::toString (records, true),
               juce::String (juce::CharPointer_UTF8 (
                   "[{\"id\": 2, \"sku\": \"music-b\", \"name\": \"B\", \"product_key\": \"music-b\", \"installed\": true, "
                   "\"fully_installed\": false, \"current\": false, \"installer_available\": true, "
                   "\"installation_details\": \"AU: B.component \\u2014 1.0.0\\nVST3: B.vst3 \\u2014 not installed\", \"entitlement\": \"lifetime\"}, "
                   "{\"id\": 4, \"sku\": \"music-d\", \"name\": \"D\", \"product_key\": \"music-d\", \"installed\": true, "
                   "\"fully_installed\": true, \"current\": true, \"installer_available\": false, \"installation_details\": \"\", \"entitlement\": null}]")));
    EXPECT_TRUE (records[1]["entitlement"].isVoid());
    // Without statuses the result is still an array, only an empty one, so a caller can go through
    // it without a special case.
    EXPECT_TRUE (accountCatalogRecords (products, {}).getArray()->isEmpty());
}
