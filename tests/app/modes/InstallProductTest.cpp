/*
 * Installs products through the real program and checks both what it prints and what it leaves on
 * disk. The base fixture starts a keyring and the services and signs in; its tests fetch the same
 * release in this process, so that the records they check against come from the service itself.
 * The crash fixture adds an older installation with a backup, lets the program be killed at a
 * named step, examines what is left and then installs again. One test calls the installer directly
 * instead, with scripted answers, and another checks only the comparison of versions.
 */
#include <support/BundleFixture.h>
#include <support/DevServices.h>
#include <support/Executable.h>
#include <support/FakeTransport.h>
#include <support/InstallFixture.h>
#include <support/PrivateKeyring.h>
#include <support/SignedManifest.h>
#include <support/TempHome.h>

#include <engine/install/InterruptedInstallation.h>
#include <engine/package/PackageVerification.h>
#include <engine/release/ReleaseManifest.h>
#include <engine/services/AccountService.h>
#include <engine/services/DeliveryService.h>
#include <engine/status/InstalledBundles.h>
#include <engine/status/ProductStatus.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/storage/StorageRules.h>

#include <modes/InstallModes.h>

#include <platform/TokenStore.h>

#include <csignal>
#include <sys/stat.h>

// "--install-product" and "--check-install-versions": the program installing against the stand-in
// services, with the session token in a keyring of the test's own.
namespace
{
const char* const downloadPath = "/wp-json/quillmark-delivery/v1/download";

class InstallProduct : public TempHome
{
protected:
    // The order matters: the keyring needs the temporary home, and the token can be saved only
    // once the keyring runs. A failed assertion here keeps the test body from running.
    void SetUp() override
    {
        TempHome::SetUp();
        ASSERT_TRUE (keyring.start (home));
        ASSERT_TRUE (services.start());
        services.useForThisProcess();
        ASSERT_TRUE (qmPellar::saveTonebayToken (DevServices::staffToken));
    }

    // Asks for the release as staff and parses the manifest for this product. A failure is
    // recorded but does not stop the test, and the release returned may then have no bundles, so
    // callers assert the count before they index into it.
    qmDelivery::Release release (const juce::String& sku) const
    {
        auto body = std::make_unique<juce::DynamicObject>();
        body->setProperty ("product", sku);
        juce::String error;
        const auto answer = qmDelivery::request ("release", juce::var (body.release()), DevServices::staffToken, error);
        qmDelivery::Release r;
        EXPECT_TRUE (qmDelivery::parse (answer["manifest"], sku, r, error)) << error;
        return r;
    }

    // An earlier build of the bundle at its destination, sealed; its record.
    qmDelivery::Bundle placeEarlier (qmDelivery::Bundle record, const juce::String& version) const
    {
        // The old bundle is removed first, so that none of its files stay behind in the new one.
        // The record is a copy, which leaves the caller's offered record as it was, and it takes
        // the digest of the build just made. Version and path are part of the contents, so builds
        // of different versions or items differ.
        const auto destination = qmTestInstall::destinationOf (record);
        destination.deleteRecursively();
        record.version = version;
        record.sha256 = qmTestBundle::make (destination, record, "earlier build " + version + " of " + record.path);
        qmTestBundle::seal (destination);
        return record;
    }

    // The offered and the earlier record of an item share one destination, so whichever of them
    // verifies tells which build lies there. The reason for a failure is dropped.
    static bool verifies (const qmDelivery::Bundle& record)
    {
        juce::String ignored;
        return qmDelivery::verifyBundle (qmTestInstall::destinationOf (record), record, ignored);
    }

    // Standard output as lines, the download's percentage lines left out.
    static juce::StringArray lines (const qmPlatform::ProcessResult& r)
    {
        // The em dash (U+2014) tells the two kinds of line apart: "Downloading Zelk Tri32..." has
        // none and stays, while the line ending in "100%" has one and goes. Any other message with
        // such a dash would be dropped as well.
        juce::StringArray result;
        for (const auto& line : juce::StringArray::fromLines (juce::String::fromUTF8 (r.output.data(), (int) r.output.size())))
            if (line.isNotEmpty() && ! line.containsChar (0x2014))
                result.add (line);
        return result;
    }

    // The count runs over the whole test, not over the last run of the program, so a test with
    // several runs compares totals or takes a difference.
    int requestsTo (const juce::String& path) const { return services.requestsTo (path).size(); }

    PrivateKeyring keyring;
    DevServices services;
};
} // namespace

TEST_F (InstallProduct, InstallsRepairsAndRollsBackAgainstTheServices)
{
    const auto zelk = release ("music-zelk-tri32");
    // The code below relies on the order of the bundles too: entry 0 is the AU plug-in and entry 1
    // the VST3 plug-in.
    ASSERT_EQ (zelk.bundles.size(), 4);
    const auto earlierAU = placeEarlier (zelk.bundles[0], "2.4.0");

    // An update of the AU plug-in and a fresh installation of the other three.
    const auto installed = runTonebay ({ "--install-product", "music-zelk-tri32" });
    EXPECT_EQ (lines (installed), juce::StringArray ("Downloading Zelk Tri32...", "Verifying Zelk Tri32...", "Installing Zelk Tri32...",
                                                     "Installed. Restart your audio host to load the product.",
                                                     "PASS: Zelk Tri32 2.4.1 is installed and verified."));
    // Looked for in the raw output, because lines() leaves the percentage lines out.
    EXPECT_TRUE (juce::String (installed.output).contains (juce::String (juce::CharPointer_UTF8 ("Downloading Zelk Tri32 \xe2\x80\x94 100%\n"))));
    EXPECT_EQ (installed.errorOutput, "");
    EXPECT_EQ (installed.exitCode, 0);
    for (const auto& bundle : zelk.bundles)
        EXPECT_TRUE (verifies (bundle)) << bundle.path;
    const auto backups = qmDelivery::support().getChildFile ("quillmark/InstallBackups/music-zelk-tri32");
    const auto index = juce::JSON::parse (backups.getChildFile ("rollback-index.json").loadFileAsString());
    // The index maps the full path of a destination to the path of its backup. Taking the digest
    // of that backup with the earlier record shows that the 2.4.0 build itself was kept, not just
    // that a folder was made.
    const auto auBackup = juce::File (index[juce::Identifier (qmTestInstall::destinationOf (zelk.bundles[0]).getFullPathName())].toString());
    EXPECT_EQ (qmTestInstall::installedDigest (auBackup, earlierAU), earlierAU.sha256);

    // Nothing to do: no download.
    const auto again = runTonebay ({ "--install-product", "music-zelk-tri32" });
    EXPECT_EQ (lines (again), juce::StringArray ("Already installed and verified.", "PASS: Zelk Tri32 2.4.1 is installed and verified."));
    // One download in total, the one of the first run.
    EXPECT_EQ (requestsTo (downloadPath), 1);

    // A damaged plug-in is repaired; only it is replaced.
    const auto vst3 = qmTestInstall::destinationOf (zelk.bundles[1]);
    // Only the executable changes. Identifier and version still match the offered release, so
    // comparing versions would find nothing to repair; it takes a check of the contents.
    writeFile (vst3.getChildFile ("Contents/MacOS/" + zelk.bundles[1].executable), "damaged");
    const auto repaired = runTonebay ({ "--install-product", "music-zelk-tri32" });
    EXPECT_EQ (repaired.exitCode, 0) << repaired.output;
    EXPECT_TRUE (verifies (zelk.bundles[1]));
    // Two entries: the AU plug-in from the update and the VST3 plug-in from this repair. The other
    // two bundles were installed where nothing lay before and have not been replaced since, so
    // they have no backup.
    EXPECT_EQ (juce::JSON::parse (backups.getChildFile ("rollback-index.json").loadFileAsString()).getDynamicObject()->getProperties().size(), 2);

    // The AU plug-in is new again and the VST3 plug-in damaged, but the installation cannot be
    // recorded where its backups go: nothing moves, and the installation says why.
    const auto au = qmTestInstall::destinationOf (zelk.bundles[0]);
    au.deleteRecursively();
    writeFile (vst3.getChildFile ("Contents/MacOS/" + zelk.bundles[1].executable), "damaged");
    backups.deleteRecursively();
    // With a plain file in place of the folder, nothing can be created beneath it, whatever rights
    // the user has. The folder has to be deleted first, since a file cannot be written over it.
    writeFile (backups, "not a folder");
    const auto rolledBack = runTonebay ({ "--install-product", "music-zelk-tri32" });
    // The three lines before the failure show that the package was already downloaded and verified
    // when the record could not be written.
    EXPECT_EQ (lines (rolledBack).joinIntoString ("\n"),
               "Downloading Zelk Tri32...\nVerifying Zelk Tri32...\nInstalling Zelk Tri32...\n"
               "FAIL: Permission is required to change " + backups.getChildFile ("installation-under-way.json").getFullPathName()
                   + ". Nothing was replaced.");
    EXPECT_EQ (rolledBack.exitCode, 1);
    EXPECT_FALSE (au.exists());
    EXPECT_EQ (vst3.getChildFile ("Contents/MacOS/" + zelk.bundles[1].executable).loadFileAsString(), "damaged");
    EXPECT_EQ (qmTestInstall::pendingLeftovers (home, systemRoot), juce::StringArray());
}

TEST_F (InstallProduct, PrintsEachDownloadProgressLineOnce)
{
    // The package arrives in small pieces, so that several reads fall within one percent.
    auto pieces = std::make_unique<juce::DynamicObject>();
    // Several pieces share one percent if the package is large enough: at 102400 bytes one percent
    // is 1024 bytes, which is two pieces of 512.
    pieces->setProperty ("chunk", 512);
    pieces->setProperty ("delay_ms", 1);
    ASSERT_TRUE (services.fault (downloadPath, "trickle", juce::var (pieces.release())));

    const auto r = runTonebay ({ "--install-product", "music-zelk-tri32" });
    EXPECT_EQ (r.exitCode, 0) << r.output;
    juce::StringArray progress;
    for (const auto& line : juce::StringArray::fromLines (juce::String::fromUTF8 (r.output.data(), (int) r.output.size())))
        if (line.containsChar (0x2014))
            progress.add (line);

    // A single line could not repeat itself, so the comparison below would prove nothing without
    // this check. It also makes the index of the last line valid.
    ASSERT_GT (progress.size(), 1) << r.output;
    auto distinct = progress;
    // Keeps the first of equal lines and their order, with upper and lower case told apart. The
    // two texts therefore match only if no line came twice, whether in a row or later: 1%, 1%, 2%
    // would shrink to 1%, 2%.
    distinct.removeDuplicates (false);
    EXPECT_EQ (progress.joinIntoString ("\n"), distinct.joinIntoString ("\n"));
    EXPECT_EQ (progress[progress.size() - 1], juce::String (juce::CharPointer_UTF8 ("Downloading Zelk Tri32 \xe2\x80\x94 100%")));
}

TEST_F (InstallProduct, RefusesWithTheSentenceOfTheFirstFailingStep)
{
    // "music-" has 6 characters, and 94 more make 100, the longest identifier that still reaches
    // the service. With one more letter it is refused without a request.
    const juce::String hundred = "music-" + juce::String::repeatedString ("a", 94);
    // An empty arrange function means that the case needs no preparation. The number of release
    // requests shows how far the run came: 0 for a refusal before the service was asked for the
    // release, 1 for a refusal after it.
    const struct { const char* name; juce::String sku; std::function<void (DevServices&)> arrange; const char* output; int releaseRequests; }
    cases[] = {
        { "upper-case letter", "Music-zelk-tri32", {}, "FAIL: Invalid product identifier.\n", 0 },
        { "underscore", "music_zelk", {}, "FAIL: Invalid product identifier.\n", 0 },
        { "101 characters", hundred + "a", {}, "FAIL: Invalid product identifier.\n", 0 },
        { "100 characters", hundred, {}, "FAIL: This product is not available.\n", 1 },
        { "not signed in", "music-zelk-tri32", [] (DevServices&) { qmPellar::forgetTonebayToken(); },
          "FAIL: Sign in to Tonebay before installing.\n", 0 },
        { "not owned", "music-harrow-keys", [] (DevServices&) { qmPellar::saveTonebayToken (DevServices::customerToken); },
          "FAIL: This product is not in your account.\n", 1 },
        { "damaged signature", "music-zelk-tri32",
          [] (DevServices& s) { s.fault ("/wp-json/quillmark-delivery/v1/release", "bad-signature"); },
          "FAIL: This installer could not be verified.\n", 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Two of the cases remove or replace the token, so each case starts by signing in as staff
        // again.
        ASSERT_TRUE (qmPellar::saveTonebayToken (DevServices::staffToken));
        const auto before = requestsTo ("/wp-json/quillmark-delivery/v1/release");
        if (c.arrange)
            c.arrange (services);

        const auto r = runTonebay ({ "--install-product", c.sku });
        EXPECT_EQ (r.output, c.output);
        EXPECT_EQ (r.errorOutput, "");
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (requestsTo ("/wp-json/quillmark-delivery/v1/release") - before, c.releaseRequests);
    }
    // Covers all the cases above: none of them got as far as a download.
    EXPECT_EQ (requestsTo (downloadPath), 0);

    // While another installation holds the lock, nothing is downloaded or changed.
    const qmStorage::SerialInstall other;
    ASSERT_TRUE (other.entered);
    const auto locked = runTonebay ({ "--install-product", "music-zelk-tri32" });
    EXPECT_EQ (locked.output, "FAIL: Another installation is already running. Please let it finish.\n");
    EXPECT_EQ (requestsTo (downloadPath), 0);
    // Not even the folder for AU plug-ins was created, by this run or by the refused ones before
    // it.
    EXPECT_FALSE (qmDelivery::rootFor ("AU").exists());
}

using InstallProductScripted = TempHome;

TEST_F (InstallProductScripted, LeavesTheDawsCompleteImageToTheWindow)
{
    // The delivery service offers qmStudio's complete disk image, signed.
    auto manifest = qmTestManifest::valid (qmDelivery::dawSku, 1);
    // These fields are set before the envelope is built around the manifest. The two digests are
    // just 64 hexadecimal digits each, the form of a SHA-256 value.
    manifest.getDynamicObject()->setProperty ("installer_kind", qmDelivery::completeImageKind);
    manifest.getDynamicObject()->setProperty ("helper_sha256", juce::String::repeatedString ("b", 64));
    manifest.getDynamicObject()->setProperty ("factory_manifest_sha256", juce::String::repeatedString ("c", 64));
    auto answer = std::make_unique<juce::DynamicObject>();
    answer->setProperty ("success", true);
    answer->setProperty ("manifest", qmTestManifest::envelope (manifest));
    FakeTransport transport;
    transport.answer (jsonAnswer (200, juce::JSON::toString (juce::var (answer.release())).toStdString()));
    // The transport and the token store are replaced in this process only, which is why the test
    // calls installProduct directly and does not start the program. Each scoped object is declared
    // after what it refers to, so it is destroyed first.
    const qmPlatform::ScopedHttpTransport scripted (transport);
    qmPlatform::MemoryTokenStore keyring;
    const qmPlatform::ScopedTokenStore signedIn (keyring);
    ASSERT_TRUE (qmPellar::saveTonebayToken ("session"));

    juce::String message;
    EXPECT_FALSE (qmLaunch::installProduct (qmDelivery::dawSku, message));
    EXPECT_EQ (message, "Use the Tonebay window to install qmStudio and its complete factory library.");
    EXPECT_EQ (transport.requests.size(), 1u);  // the release alone: nothing downloaded
}

using InstallVersionsCheck = TempHome;

TEST_F (InstallVersionsCheck, AllowsOrBlocksOneFormat)
{
    const auto description = home.getChildFile ("release.json");
    // A plain JSON object without an envelope is enough for this mode. Both formats are offered at
    // 2.4.1, so the two outcomes differ only by what is installed.
    writeFile (description, "{\"name\": \"Zelk Tri32\", \"bundles\": ["
                            "{\"format\": \"AU\", \"path\": \"AU/Zelk Tri32.component\", \"identifier\": \"music.quillmark.zelk-tri32.au\", \"version\": \"2.4.1\"},"
                            "{\"format\": \"VST3\", \"path\": \"VST3/Zelk Tri32.vst3\", \"identifier\": \"music.quillmark.zelk-tri32.vst3\", \"version\": \"2.4.1\"}]}");
    auto record = qmTestBundle::record ("AU/Zelk Tri32.component");
    record.identifier = "music.quillmark.zelk-tri32.au";
    // Newer than the offered 2.4.1, so AU must be blocked. No VST3 plug-in is placed, and with
    // nothing to go back from, that format is allowed.
    record.version = "3.0.0";
    qmTestBundle::make (qmTestInstall::destinationOf (record), record);

    // The same description where a blank is in the path (the argument arrives quoted), and files
    // that describe no release at all: none of them may pass for a release without bundles.
    const auto blank = home.getChildFile ("with blank/release.json");
    ASSERT_TRUE (blank.getParentDirectory().createDirectory().wasOk() && description.copyFileTo (blank));
    const auto fifo = home.getChildFile ("release.fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto notJson = home.getChildFile ("not-json.json");
    writeFile (notJson, "name: Zelk Tri32");
    // {"bundles": []} padded with blanks to the limit, and one byte more.
    const auto atLimit = home.getChildFile ("at-limit.json"), overLimit = home.getChildFile ("over-limit.json");
    // The text {"bundles": []} has 15 characters, so 2097152 - 15 blanks give exactly 2 MiB and
    // 2097152 - 14 give 2097153 bytes. At the limit the file is read and, offering no bundle,
    // allowed.
    writeFile (atLimit, "{\"bundles\": []}" + juce::String::repeatedString (" ", 2 * 1024 * 1024 - 15));
    writeFile (overLimit, "{\"bundles\": []}" + juce::String::repeatedString (" ", 2 * 1024 * 1024 - 14));

    const char* const kept = "BLOCKED: Kept the installed AU version 3.0.0 of Zelk Tri32. The offered version is 2.4.1. "
                              "Choose other formats or wait for a matching release. Nothing was replaced.\n";
    // A blocked format and an unusable description both end with exit code 2, whereas a failed
    // --install-product ends with 1.
    const struct { juce::StringArray arguments; const char* output; int exitCode; } cases[] = {
        { { "--check-install-versions", description.getFullPathName(), "AU" }, kept, 2 },
        { { "--check-install-versions", description.getFullPathName(), "VST3" }, "ALLOWED: \n", 0 },
        { { "--check-install-versions", blank.getFullPathName(), "AU" }, kept, 2 },
        { { "--check-install-versions", atLimit.getFullPathName(), "AU" }, "ALLOWED: \n", 0 },
        { { "--check-install-versions", home.getChildFile ("missing.json").getFullPathName(), "AU" },
          "BLOCKED: The release description file does not exist.\n", 2 },
        { { "--check-install-versions", fifo.getFullPathName(), "AU" }, "BLOCKED: The release description file is not a regular file.\n", 2 },
        { { "--check-install-versions", notJson.getFullPathName(), "AU" }, "BLOCKED: The release description file is not a JSON object.\n", 2 },
        { { "--check-install-versions", overLimit.getFullPathName(), "AU" }, "BLOCKED: The release description file is larger than 2 MiB.\n", 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        const auto r = runTonebay (c.arguments, 30000);
        EXPECT_EQ (r.output, c.output);
        EXPECT_EQ (r.errorOutput, "");
        EXPECT_EQ (r.exitCode, c.exitCode);
    }
}

//==============================================================================
namespace
{
// An installation killed at one of its steps, over an earlier build of every item and a backup
// kept by an installation before that. The earlier samples have the size of the new ones, so that
// only the record of the installation under way can tell an interrupted library from a whole one.
class InstallCrash : public InstallProduct, public ::testing::WithParamInterface<const char*>
{
protected:
    static constexpr int sampleSize = 1048576;  // what the stand-in's package holds

    void SetUp() override
    {
        InstallProduct::SetUp();
        offered = release ("music-harrow-keys");
        ASSERT_EQ (offered.content.size(), 1);
        // Filled in the order of offered.bundles, so the same index names the old and the new
        // build of one item. The crash test relies on this.
        for (const auto& bundle : offered.bundles)
            earlier.add (placeEarlier (bundle, "1.2.0"));
        for (int i = 1; i <= 3; ++i)
        {
            const auto sample = content().getChildFile ("Sample " + juce::String (i) + ".bin");
            // The repeated text is far longer than needed and is cut to size: "earlier sample 1 "
            // has 17 characters, and the file gets the first 1048576. The number in the text gives
            // each sample a digest of its own.
            writeFile (sample, juce::String::repeatedString ("earlier sample " + juce::String (i) + " ", sampleSize).substring (0, sampleSize));
            ASSERT_EQ (sample.getSize(), sampleSize);
        }
        earlierContent = contentDigests();

        // The backup an installation of 1.1.0 kept for the AU plug-in.
        kept = backups().getChildFile ("0123456789abcdef0123456789abcdef/0");
        auto older = offered.bundles[0];
        older.version = "1.1.0";
        qmTestBundle::make (kept, older, "older build");
        auto index = std::make_unique<juce::DynamicObject>();
        index->setProperty (qmTestInstall::destinationOf (offered.bundles[0]).getFullPathName(), kept.getFullPathName());
        writeFile (backups().getChildFile ("rollback-index.json"), juce::JSON::toString (juce::var (index.release())));
    }

    // Valid only once SetUp has fetched the release and found its one content item.
    juce::File content() const { return qmDelivery::support().getChildFile (offered.content[0].destination); }
    juce::File backups() const { return qmDelivery::support().getChildFile ("quillmark/InstallBackups/music-harrow-keys"); }

    // The digests always come in the order of the sample numbers, so two states of the library can
    // be compared as a whole. A library with one new and two earlier samples equals neither the
    // old list nor the new one.
    juce::StringArray contentDigests() const
    {
        juce::StringArray digests;
        for (int i = 1; i <= 3; ++i)
            digests.add (qmDelivery::fileChecksum (content().getChildFile ("Sample " + juce::String (i) + ".bin")));
        return digests;
    }

    // Every backup the rollback index names is there.
    void expectIndexedBackupsPresent() const
    {
        const auto index = juce::JSON::parse (backups().getChildFile ("rollback-index.json").loadFileAsString());
        // Text that is not a JSON object gives a null pointer here, which the loop below would
        // follow.
        ASSERT_NE (index.getDynamicObject(), nullptr);
        for (const auto& entry : index.getDynamicObject()->getProperties())
            EXPECT_TRUE (juce::File (entry.value.toString()).isDirectory()) << entry.value.toString();
    }

    // The product as the account's status shows it.
    qmDelivery::Status status() const
    {
        juce::String error;
        // Both the account's answer and the scan of the disk are made anew on each call, so the
        // result describes the moment of the call.
        const auto answer = qmDelivery::request ("account", juce::var (new juce::DynamicObject()), DevServices::staffToken, error);
        if (const auto* products = answer["products"].getArray())
            for (const auto& product : *products)
                if (product["sku"].toString() == offered.sku)
                    return qmDelivery::inspect (product, qmDelivery::scan());
        // Recorded without ASSERT, which cannot be used in a function that returns a value.
        ADD_FAILURE() << "no account product " << offered.sku << ": " << error;
        return {};
    }

    // Nothing of an installation lies outside the rollback index: no staged copy beside a
    // destination or in the cache, no record of an installation under way, and every backup
    // named by the index.
    void expectNothingOutsideTheIndex() const
    {
        EXPECT_EQ (qmTestInstall::pendingLeftovers (home, systemRoot), juce::StringArray());
        EXPECT_EQ (qmDelivery::support().findChildFiles (juce::File::findDirectories, true, "stage-*").size(), 0);
        EXPECT_FALSE (qmDelivery::installationUnderWay (offered.sku));

        juce::StringArray named;
        const auto index = juce::JSON::parse (backups().getChildFile ("rollback-index.json").loadFileAsString());
        // If the index cannot be read, the list stays empty and each backup found below is
        // reported.
        if (auto* object = index.getDynamicObject())
            for (const auto& entry : object->getProperties())
                named.add (entry.value.toString());
        for (const auto& item : backups().findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        {
            // The index is the one file allowed directly in this folder; whatever else lies there
            // must be a folder of backups. Links are not followed, so a link is judged by its own
            // path.
            if (item.getFileName() == "rollback-index.json")
                continue;
            EXPECT_TRUE (item.isDirectory()) << item.getFullPathName();
            for (const auto& backup : item.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
                EXPECT_TRUE (named.contains (backup.getFullPathName())) << backup.getFullPathName();
        }
    }

    // Each earlier item, bundles and samples, is the backup the index keeps for its destination.
    void expectEarlierItemsIndexed() const
    {
        const auto index = juce::JSON::parse (backups().getChildFile ("rollback-index.json").loadFileAsString());
        // A destination without an entry gives an empty text. A juce::File must be built from an
        // absolute path, so such a destination gets an empty File instead.
        const auto backupOf = [&index] (const juce::File& target)
        {
            const auto path = index[juce::Identifier (target.getFullPathName())].toString();
            return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
        };
        for (const auto& bundle : earlier)
        {
            juce::String ignored;
            EXPECT_TRUE (qmDelivery::verifyBundle (backupOf (qmTestInstall::destinationOf (bundle)), bundle, ignored)) << bundle.path;
        }
        juce::StringArray samples;
        // The samples are backed up as one item: the index names the content folder, and the files
        // are looked up inside its backup.
        for (int i = 1; i <= 3; ++i)
            samples.add (qmDelivery::fileChecksum (backupOf (content()).getChildFile ("Sample " + juce::String (i) + ".bin")));
        EXPECT_EQ (samples, earlierContent);
    }

    // The earlier build of a replaced bundle still lies in a backup or beside its destination.
    bool earlierKept (const qmDelivery::Bundle& record) const
    {
        // A kill can leave the old bundle in either place, so both are searched: the backups at
        // any depth, and the folders beside the destination whose names mark them as pending. Most
        // candidates are just inner folders of a bundle and fail the digest comparison, which
        // spares them the full check.
        const auto destination = qmTestInstall::destinationOf (record);
        auto candidates = backups().findChildFiles (juce::File::findDirectories, true, "*", juce::File::FollowSymlinks::no);
        candidates.addArray (destination.getParentDirectory().findChildFiles (juce::File::findDirectories, false,
                                                                              destination.getFileName() + ".quillmark-pending-*"));
        for (const auto& candidate : candidates)
        {
            juce::String ignored;
            if (qmTestInstall::installedDigest (candidate, record) == record.sha256 && qmDelivery::verifyBundle (candidate, record, ignored))
                return true;
        }
        return false;
    }

    qmDelivery::Release offered;
    juce::Array<qmDelivery::Bundle> earlier;
    juce::StringArray earlierContent;
    juce::File kept;
};

// GoogleTest accepts only letters, digits and underscores in these names, and they must be unique.
// Other characters are dropped and the next letter becomes a capital: "recorded-changes" gives
// "RecordedChanges" and "exchanged#3" gives "Exchanged3". Two steps that differ only in such
// characters would clash.
std::string stepName (const ::testing::TestParamInfo<const char*>& info)
{
    juce::String name;
    bool upper = true;
    for (auto c : juce::String (info.param))
    {
        if (! juce::CharacterFunctions::isLetterOrDigit (c))
        {
            upper = true;
            continue;
        }
        name += juce::String::charToString (upper ? juce::CharacterFunctions::toUpperCase (c) : c);
        upper = false;
    }
    return name.toStdString();
}
} // namespace

TEST_P (InstallCrash, LeavesEachItemOldOrNewAndASecondInstallationSucceeds)
{
    ::setenv ("TONEBAY_TEST_CRASH_AT", GetParam(), 1);
    // The program inherits the variable from this process. It is set for this run alone, since the
    // second installation has to run to its end.
    const auto crashed = runTonebay ({ "--install-product", "music-harrow-keys" });
    ::unsetenv ("TONEBAY_TEST_CRASH_AT");
    // Proves that the step was reached. A misspelt step would let the installation finish, and the
    // checks below would then pass without a crash.
    ASSERT_EQ (crashed.signal, SIGKILL) << crashed.output;

    int newBundles = 0;
    for (int i = 0; i < offered.bundles.size(); ++i)
    {
        // The two expectations read as one rule: the destination holds a complete new or a
        // complete earlier build, and where it is new, the earlier one must still exist somewhere.
        const bool isNew = verifies (offered.bundles[i]);
        newBundles += isNew ? 1 : 0;
        EXPECT_TRUE (isNew || verifies (earlier[i])) << offered.bundles[i].path;
        EXPECT_TRUE (! isNew || earlierKept (earlier[i])) << offered.bundles[i].path;
    }
    // Contents and status have to be taken before the second installation changes them. They are
    // judged further down, because the digests of the new samples are known only after it.
    const auto crashedContent = contentDigests();
    const auto crashedStatus = status();
    expectIndexedBackupsPresent();

    const auto second = runTonebay ({ "--install-product", "music-harrow-keys" });
    EXPECT_EQ (second.exitCode, 0) << second.output;
    for (const auto& bundle : offered.bundles)
        EXPECT_TRUE (verifies (bundle)) << bundle.path;
    const auto newContent = contentDigests();
    EXPECT_TRUE (crashedContent == earlierContent || crashedContent == newContent) << crashedContent.joinIntoString (" ");
    expectIndexedBackupsPresent();
    expectNothingOutsideTheIndex();
    expectEarlierItemsIndexed();
    EXPECT_TRUE (status().current) << status().details;

    // What the kill left was current and verified, or is reported as needing a repair; only the
    // whole earlier release may say no more than that it needs an update.
    const bool allNew = newBundles == offered.bundles.size() && crashedContent == newContent;
    const bool allEarlier = newBundles == 0 && crashedContent == earlierContent;
    EXPECT_TRUE (! crashedStatus.current || allNew) << crashedStatus.details;
    EXPECT_TRUE (crashedStatus.current || allEarlier || crashedStatus.details.contains ("Choose Repair.")) << crashedStatus.details;
}

// Runs once and without a parameter, so the fixture's SetUp must not call GetParam.
TEST_F (InstallCrash, ARollbackIndexNestedTooDeepIsSetAsideAndTheInstallationSucceeds)
{
    // Replaces the index that SetUp wrote. A parser that calls itself for each bracket would go
    // 60000 levels deep.
    writeFile (backups().getChildFile ("rollback-index.json"), juce::String::repeatedString ("[", 60000));

    const auto r = runTonebay ({ "--install-product", "music-harrow-keys" });
    EXPECT_EQ (r.exitCode, 0) << r.output;
    EXPECT_EQ (backups().findChildFiles (juce::File::findFiles, false, "rollback-index.damaged-*.json").size(), 1);
    expectIndexedBackupsPresent();
    // Checked on its own here: the damaged index set aside is a file in the backup folder, which
    // expectNothingOutsideTheIndex does not allow.
    EXPECT_FALSE (qmDelivery::installationUnderWay ("music-harrow-keys"));
    EXPECT_TRUE (status().current) << status().details;
}

// Each value is handed to the program as it stands, so it must match a step name the program
// knows. Renaming a step there means changing it here as well.
INSTANTIATE_TEST_SUITE_P (EveryStep, InstallCrash,
                          ::testing::Values ("downloading", "downloaded", "unpacked", "staged", "recorded-changes", "exchanged",
                                             "moved", "exchanged#3", "moved#3", "moved#4", "swapped", "verified", "retained",
                                             "recorded"),
                          stepName);
