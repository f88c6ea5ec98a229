/*
 * Runs the program with the check option against a product laid out in a temporary home, then
 * compares its output, error output and exit code. A test builds a release, places it as
 * installed, wraps its manifest in an envelope file and passes the SKU and that file's path to the
 * program. The installation has to be in place, and any damage done to it, before the program
 * runs. Some tests then look at the disk to show that nothing was fetched, replaced or linked.
 */
#include <support/BundleFixture.h>
#include <support/Executable.h>
#include <support/InstallFixture.h>
#include <support/SignedManifest.h>
#include <support/TempHome.h>

#include <engine/release/ReleaseManifest.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/DownloadCache.h>
#include <engine/storage/InstallPlaces.h>

#include <sys/stat.h>

// "--check-installed-no-download": the installed product is verified against a signed release,
// and nothing is requested, downloaded or replaced.
namespace
{
// Compared with the complete output, so a single extra progress line makes a test fail.
const char* const passed = "PASS: installed product verified with no download or replacement\n";

class NoDownloadCheck : public TempHome
{
protected:
    // Picks a name not yet in use, so a second envelope written in the same test does not
    // overwrite the first, which the first test goes on using.
    juce::File writeEnvelope (const juce::var& envelope) const
    {
        const auto file = home.getNonexistentChildFile ("envelope", ".json");
        writeFile (file, juce::JSON::toString (envelope));
        return file;
    }

    // Passes the full path, so the result does not depend on the directory the program runs in.
    qmPlatform::ProcessResult check (const juce::String& sku, const juce::File& envelope) const
    {
        return runTonebay ({ "--check-installed-no-download", sku, envelope.getFullPathName() });
    }

    juce::File work() const { return home.getChildFile ("work"); }
};
} // namespace

TEST_F (NoDownloadCheck, PassesOnlyForAnInstalledCurrentProduct)
{
    const auto current = qmTestInstall::build (work(), {}, "2.0.0");
    const auto older = qmTestInstall::build (work(), {}, "1.0.0");
    qmTestInstall::placeInstalled (work(), current);
    const auto envelope = writeEnvelope (qmTestManifest::envelope (qmTestInstall::manifestOf (current)));

    auto r = check (current.sku, envelope);
    EXPECT_EQ (r.output, passed);
    EXPECT_EQ (r.errorOutput, "");
    EXPECT_EQ (r.exitCode, 0);

    const auto text = juce::JSON::toString (qmTestInstall::manifestOf (current));
    // The manifest is the same as in the passing case and only the key differs, so the refusal can
    // come from nothing but the signature. The size is counted in UTF-8 bytes, not characters.
    const auto foreign = qmTestManifest::envelopeOf (juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8()),
                                                     qmTestManifest::devKey ("foreign-key.pem"));
    r = check (current.sku, writeEnvelope (foreign));
    EXPECT_EQ (r.output, "FAIL: This installer could not be verified.\n");
    EXPECT_EQ (r.exitCode, 1);

    // The envelope is the one that passed above; it is refused because it describes another SKU
    // than the one asked for.
    r = check ("music-other", envelope);
    EXPECT_EQ (r.output, "FAIL: This installer could not be verified.\n");

    // Version 2.0.0 and its support folder have to be gone before 1.0.0 is placed, or remains of
    // the current release could decide the next result. Hence the assertions: a failed deletion
    // ends the test.
    for (const auto& b : current.bundles)
        ASSERT_TRUE (qmTestInstall::destinationOf (b).deleteRecursively());
    ASSERT_TRUE (qmDelivery::support().getChildFile ("Quillmark/Test Synth").deleteRecursively());
    qmTestInstall::placeInstalled (work(), older);
    // The envelope still describes 2.0.0 while 1.0.0 is installed, so the version on disk is what
    // changed the answer.
    r = check (current.sku, envelope);
    EXPECT_EQ (r.output, "FAIL: Installed release is not current; no installation attempted.\n");
    EXPECT_EQ (r.errorOutput, "");
    EXPECT_EQ (r.exitCode, 1);
}

TEST_F (NoDownloadCheck, StopsAtTheFirstPieceOfWorkAndChangesNothing)
{
    const auto current = qmTestInstall::build (work(), {}, "2.0.0");
    qmTestInstall::placeInstalled (work(), current);

    // Current by version and executable digest, but its seal no longer holds: the installer would
    // download and replace it.
    const auto bundle = qmTestInstall::destinationOf (current.bundles[0]);
    // A file added after sealing breaks the seal but leaves the executable as it was, so version
    // and digest still match.
    writeFile (bundle.getChildFile ("Contents/Resources/added.txt"), "not sealed");

    const auto r = check (current.sku, writeEnvelope (qmTestManifest::envelope (qmTestInstall::manifestOf (current))));
    // The text after the colon is the first progress message of the install work; the check ends
    // there with a failure instead of carrying the work out.
    EXPECT_EQ (r.output, "FAIL: Unexpected install work: Downloading Test Synth...\n");
    EXPECT_EQ (r.errorOutput, "");
    EXPECT_EQ (r.exitCode, 1);

    EXPECT_FALSE (qmDelivery::cacheFolder (current).getChildFile ("package.zip").exists());
    EXPECT_TRUE (qmTestInstall::pendingLeftovers (home, systemRoot).isEmpty());
    // A replaced bundle would no longer hold the added file, so its presence shows that the
    // damaged bundle was left in place.
    EXPECT_TRUE (bundle.getChildFile ("Contents/Resources/added.txt").existsAsFile());
    EXPECT_EQ (qmTestInstall::installedDigest (bundle, current.bundles[0]), current.bundles[0].sha256);
}

TEST_F (NoDownloadCheck, AnInventoryNestedTooDeepIsReadAsDamaged)
{
    const auto current = qmTestInstall::build (work(), {}, "2.0.0");
    qmTestInstall::placeInstalled (work(), current);
    // A parser that calls itself for each bracket could exhaust the stack on 60000 of them. The
    // expected message and exit code show that the program ends with its own answer, the same one
    // as for an outdated release.
    writeFile (qmDelivery::cacheFolder (current).getChildFile ("installed-content.json"),
               juce::String::repeatedString ("[", 60000));

    const auto r = check (current.sku, writeEnvelope (qmTestManifest::envelope (qmTestInstall::manifestOf (current))));
    EXPECT_EQ (r.output, "FAIL: Installed release is not current; no installation attempted.\n");
    EXPECT_EQ (r.errorOutput, "");
    EXPECT_EQ (r.exitCode, 1);
}

TEST_F (NoDownloadCheck, AnInstalledDawPassesWithoutTouchingApplications)
{
    // qmStudio as its complete installer leaves it: the app, the library and the retained manifest.
    qmDelivery::Release daw;
    daw.sku = "music-studio-core";
    daw.name = "qmStudio";
    daw.version = "3.0.0";
    // Gives 64 characters, the length of a SHA-256 in hex. No package with this digest is made in
    // the test, and the check passes without one.
    daw.sha256 = juce::String::repeatedString ("a", 64);
    daw.size = 1 << 20;
    daw.installerKind = qmDelivery::completeImageKind;
    daw.helperSha256 = juce::String::repeatedString ("b", 64);

    qmDelivery::Bundle app { "Standalone", "Standalone/qmStudio.app", "com.quillmark.musicdaw", "3.0.0", "qmStudio", {} };
    // The bundle is made first, which yields the executable's digest for the release, and sealed
    // afterwards, since a later change to its contents would break the seal.
    app.sha256 = qmTestBundle::make (qmDelivery::dawApp(), app, "daw");
    qmTestBundle::seal (qmDelivery::dawApp());
    daw.bundles.add (app);

    writeFile (qmDelivery::dawLibrary().getChildFile ("Pads/warm.wav"), "hello");
    const auto retained = qmDelivery::cacheFolder (daw).getChildFile ("factory-payload-manifest.json");
    // Size and digest describe the "hello" written above, five bytes; changing that text means
    // changing both.
    writeFile (retained, "{\"files\": [{\"path\": \"Pads/warm.wav\", \"bytes\": 5, \"sha256\": "
                         "\"2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824\"}]}");
    // Taken from the file as written, so the release names exactly the bytes on disk.
    daw.factoryManifestSha256 = qmDelivery::fileChecksum (retained);

    // Both Applications folders exist: a link could be made in either.
    ASSERT_TRUE (systemRoot.getChildFile ("Applications").createDirectory().wasOk());

    const auto r = check (daw.sku, writeEnvelope (qmTestManifest::envelope (qmTestInstall::manifestOf (daw))));
    EXPECT_EQ (r.output, passed);
    EXPECT_EQ (r.errorOutput, "");
    EXPECT_EQ (r.exitCode, 0);
    // The app is a folder, so existsAsFile is false even for a link to it; isSymbolicLink is what
    // would find such a link.
    EXPECT_FALSE (systemRoot.getChildFile ("Applications/qmStudio.app").existsAsFile() || systemRoot.getChildFile ("Applications/qmStudio.app").isSymbolicLink());
    EXPECT_FALSE (home.getChildFile ("Applications/qmStudio.app").isSymbolicLink());
}

TEST_F (NoDownloadCheck, ReadsOnlyTheRegularEnvelopeFileItNames)
{
    const auto current = qmTestInstall::build (work(), {}, "2.0.0");
    qmTestInstall::placeInstalled (work(), current);

    // A blank in the path: the argument arrives quoted.
    const auto blank = home.getChildFile ("with blank/envelope.json");
    writeFile (blank, juce::JSON::toString (qmTestManifest::envelope (qmTestInstall::manifestOf (current))));
    const auto fifo = home.getChildFile ("envelope.fifo");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so
    // the program has to look at the file type before it reads.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto large = home.getChildFile ("large.json");
    // 2 * 1024 * 1024 + 1 is 2097153 bytes, one more than 2 MiB and so the smallest size over the
    // limit.
    writeFile (large, juce::String::repeatedString (" ", 2 * 1024 * 1024 + 1));

    // The installed product is sound in each case, so the envelope path alone decides the result.
    // The home folder stands for a path that exists but is a directory.
    const struct { juce::File envelope; const char* output; int exitCode; } cases[] = {
        { blank, passed, 0 },
        { home.getChildFile ("missing.json"), "FAIL: The release envelope file does not exist.\n", 1 },
        { fifo, "FAIL: The release envelope file is not a regular file.\n", 1 },
        { home, "FAIL: The release envelope file is not a regular file.\n", 1 },
        { large, "FAIL: The release envelope file is larger than 2 MiB.\n", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.envelope.getFullPathName());
        const auto r = runTonebay ({ "--check-installed-no-download", current.sku, c.envelope.getFullPathName() }, 30000);
        EXPECT_EQ (r.output, c.output);
        EXPECT_EQ (r.errorOutput, "");
        EXPECT_EQ (r.exitCode, c.exitCode);
    }
}
