/*
 * Builds ZIP packages and bundles in a temporary home and checks how the engine validates, unpacks
 * and verifies them. The shared release record names one bundle and one content folder, and the
 * good entries make a package that fits it; many cases add something to that package or spoil it.
 * The fixture turns each result into one string, "untouched" for success and the error text
 * otherwise. Where the listing itself is in order, a different unpacker or altered bytes make the
 * disk disagree with it, so that the checks after unpacking are reached. The last tests check a
 * bundle's identity and seal, first alone and then inside a package.
 */
#include <support/BundleFixture.h>
#include <support/TempHome.h>
#include <support/ZipFixture.h>

#include <engine/package/PackageVerification.h>
#include <engine/release/ReleaseManifest.h>

#include <platform/FileSystem.h>
#include <platform/ZipListing.h>

using qmTestZip::Entry;

namespace
{
// Tests compare these texts whole, so a change of wording in the engine has to be repeated here.
const char* const invalidArchive = "Invalid installer archive.";
const char* const unsafeArchive = "Unsafe installer archive. Nothing was installed.";
const char* const invalidLink = "Invalid installer link.";
const char* const externalLink = "External installer link rejected.";
const char* const leavingLink = "Installer link leaves its product folder.";
const char* const throughLink = "Installer archive writes through a symbolic link.";
const char* const contentsDiffer = "Installer contents differ from the signed release.";

// Serves both as the bundle's path in a package and as its path below a staging or source folder,
// so one string finds it in either place.
const juce::String synth = "AU/Synth.component";

// Entries of the test packages belong under the bundle path or under Content/Sounds, the first
// half of the content pair. A link under Extras, which is in neither, is refused.
qmDelivery::Release release()
{
    qmDelivery::Release r;
    r.bundles.add (qmTestBundle::record (synth));
    r.content.add ({ "Content/Sounds", "Quillmark/Test Synth" });
    return r;
}

// A well-formed package: a bundle with a link inside it and one content folder.
std::vector<Entry> goodEntries()
{
    // Other tests pick these entries by position: 0 is the bundle folder, 3 the sound file and 4
    // the link beside it. Inserting or reordering entries changes what those tests pack. The sound
    // file has mode 0, and the unpacking test expects it on disk as 0644.
    return { qmTestZip::folder (synth + "/"),
             qmTestZip::file (synth + "/Contents/MacOS/Test", "binary", 0755),
             qmTestZip::link (synth + "/Contents/Current", "MacOS/Test"),
             qmTestZip::file ("Content/Sounds/a.wav", "12345", 0),
             qmTestZip::link ("Content/Sounds/latest", "a.wav") };
}

// Takes the first list by value, so the caller's list stays as it was. The additions come last,
// after the entries they may clash with.
std::vector<Entry> with (std::vector<Entry> entries, const std::vector<Entry>& more)
{
    entries.insert (entries.end(), more.begin(), more.end());
    return entries;
}

// Stands in for an unpacker that guesses the format from the first bytes: of a tar archive
// followed by a ZIP archive it unpacks the tar, whatever the ZIP lists.
struct FormatGuessing final : qmPlatform::ZipUnpacker
{
    // The list of entries is ignored, so a difference between it and the disk can be noticed only
    // by the checks that extractVerified makes after unpacking.
    bool unpack (const juce::File& archive, const juce::File& folder, const std::vector<qmPlatform::ZipEntry>&,
                 juce::String& error) override
    {
        return qmDelivery::command ({ "/usr/bin/bsdtar", "-x", "--no-same-owner", "-f", archive.getFullPathName(),
                                      "-C", folder.getFullPathName() }, error);
    }
};

class DeliveryPackage : public TempHome
{
protected:
    // Calls that keep the default name write to the same path. A test that still needs an earlier
    // package must name the next one, as the last test does with planted.zip and evil.zip.
    juce::File zip (const std::vector<Entry>& entries, const juce::String& name = "package.zip")
    {
        const auto file = home.getChildFile (name);
        EXPECT_TRUE (qmTestZip::write (file, entries));
        return file;
    }

    juce::String validate (const juce::File& package)
    {
        // The comparison below ties the result to this marker: success must leave the message
        // alone and failure must replace it. A returned "untouched" therefore means that the
        // package was accepted.
        juce::String message = "untouched";
        const bool valid = qmDelivery::validateArchive (package, release(), message);
        EXPECT_EQ (valid, message == "untouched");
        return message;
    }

    // Works like validate, with the same marker. The default cancel is an empty function, which
    // extractVerified has to accept as "never cancelled".
    juce::String extract (const juce::File& package, const juce::File& destination,
                          const std::function<bool()>& cancel = {})
    {
        juce::String message = "untouched";
        const bool done = qmDelivery::extractVerified (package, release(), destination, message, cancel);
        EXPECT_EQ (done, message == "untouched");
        return message;
    }
};
} // namespace

TEST_F (DeliveryPackage, CommandReportsOutputExitCodesAndItsOwnFailures)
{
    // A failing exit code or a signal gives false but keeps what the program printed. A timeout
    // does not: "started" is printed at once, yet after 300 ms of the 30 second sleep the output
    // is the timeout message alone.
    const struct { const char* name; juce::StringArray commandLine; int limitMs; bool ok; const char* output; } cases[] = {
        { "both streams", { "/bin/sh", "-c", "printf out; printf ' err' >&2" }, 5000, true, "out err" },
        { "UTF-8 locale", { "/bin/sh", "-c", "printf \"$LC_ALL\"" }, 5000, true, "C.UTF-8" },
        { "exit code", { "/bin/sh", "-c", "printf 'no good'; exit 3" }, 5000, false, "no good" },
        { "killed by a signal", { "/bin/sh", "-c", "printf dying; kill -KILL $$" }, 5000, false, "dying" },
        { "missing tool", { "/nonexistent/qm-tool", "--verify" }, 5000, false, "Could not start verification" },
        { "hangs", { "/bin/sh", "-c", "printf started; sleep 30" }, 300, false, "Verification timed out" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Starts with old text, so each case also shows that the output is replaced and not
        // appended to.
        juce::String output = "old";
        EXPECT_EQ (qmDelivery::command (c.commandLine, output, c.limitMs), c.ok);
        EXPECT_EQ (output, c.output);
    }
}

// Cases built on goodEntries() differ from an accepted package only by the added entries, so the
// message is owed to those. Writing through a link is refused whichever of the two is listed
// first, and also when the path differs from the link in case or by a doubled slash.
TEST_F (DeliveryPackage, ValidateArchiveAppliesEveryEntryRule)
{
    // Links made here lie in the bundle's Contents folder, and targets count from the folder
    // holding the link. For a link directly in Contents, ".." is the bundle folder itself, "../.."
    // is AU and "../../.." is the top of the package. The first is already refused: a target must
    // lie inside the bundle, not be the bundle.
    auto link = [] (const juce::String& name, const juce::String& target) { return qmTestZip::link (synth + "/Contents/" + name, target); };
    auto file = [] (const juce::String& name) { return qmTestZip::file (synth + "/Contents/" + name); };
    // Three entries of this size make 12884901885 bytes, three short of 12 GiB (12884901888). A
    // fourth entry "abc" reaches the limit exactly and is accepted; "abcd" goes one byte over.
    constexpr juce::int64 most32 = 4294967295;

    // Links have to be followed one by one, not cancelled as text. With a/b/up pointing to "..",
    // the target "up/../../.." of a/b/esc reads as if it ended in Contents. Followed, up leads to
    // Contents/a, and the three steps up then reach Contents, the bundle and AU, which is outside.
    // By contrast "up/MacOS/../b" ends in Contents/a/b and is accepted. The names with a zero byte
    // pass their length to std::string, as the constructor would otherwise stop at that byte.
    const struct { const char* name; std::vector<Entry> entries; const char* message; } cases[] = {
        { "a good package", goodEntries(), "untouched" },
        { "no entries", {}, invalidArchive },
        { "zip slip", with (goodEntries(), { qmTestZip::file ("../evil") }), unsafeArchive },
        { "climbing out of a bundle", with (goodEntries(), { qmTestZip::file (synth + "/../../evil") }), unsafeArchive },
        { "absolute name", with (goodEntries(), { qmTestZip::file ("/etc/evil") }), unsafeArchive },
        { "backslash", with (goodEntries(), { qmTestZip::file (synth + "/a\\b") }), unsafeArchive },
        // A name with backslashes and no "/" is read, and unpacked, as a "/"-separated path.
        { "backslashes climbing out", with (goodEntries(), { qmTestZip::file ("x\\..\\..\\evil") }), unsafeArchive },
        { "colon", with (goodEntries(), { qmTestZip::file ("AU/a:b") }), unsafeArchive },
        { "names differing in case", with (goodEntries(), { qmTestZip::file (synth + "/contents/macos/test") }), unsafeArchive },
        { "one place named twice", with (goodEntries(), { qmTestZip::file (synth + "//Contents/MacOS/Test") }), unsafeArchive },
        // Whoever opens a FIFO waits for a writer; devices and sockets have no place in a bundle.
        { "a FIFO", with (goodEntries(), { qmTestZip::special (synth + "/Contents/Resources/pipe", 010000) }), unsafeArchive },
        { "a character device", with (goodEntries(), { qmTestZip::special (synth + "/Contents/Resources/tty", 020000) }), unsafeArchive },
        { "a block device", with (goodEntries(), { qmTestZip::special (synth + "/Contents/Resources/disk", 060000) }), unsafeArchive },
        { "a socket", with (goodEntries(), { qmTestZip::special (synth + "/Contents/Resources/socket", 0140000) }), unsafeArchive },
        { "a regular file's type given", with (goodEntries(), { qmTestZip::special (synth + "/Contents/Resources/file", 0100000) }), "untouched" },
        // libarchive reads the name up to the zero byte, other tools otherwise.
        { "a name holding a zero byte", with (goodEntries(), { qmTestZip::rawNamed (std::string ("Content/Sounds/a\0b", 18)) }),
          invalidArchive },
        { "set-user-ID", with (goodEntries(), { qmTestZip::file (synth + "/Contents/MacOS/Helper", "x", 04755) }), unsafeArchive },
        { "set-group-ID", with (goodEntries(), { qmTestZip::file (synth + "/Contents/MacOS/Helper", "x", 02755) }), unsafeArchive },
        { "exactly 12 GiB", { qmTestZip::claimed ("Content/Sounds/1", most32), qmTestZip::claimed ("Content/Sounds/2", most32),
                              qmTestZip::claimed ("Content/Sounds/3", most32), qmTestZip::file ("Content/Sounds/4", "abc") }, "untouched" },
        { "one byte over 12 GiB", { qmTestZip::claimed ("Content/Sounds/1", most32), qmTestZip::claimed ("Content/Sounds/2", most32),
                                    qmTestZip::claimed ("Content/Sounds/3", most32), qmTestZip::file ("Content/Sounds/4", "abcd") }, unsafeArchive },
        { "link text too long", { link ("Long", juce::String::repeatedString ("a/", 2049)) }, invalidLink },
        { "link text holding a zero byte", { qmTestZip::rawLink (synth + "/Contents/link", std::string ("Info.plist\0junk", 15)) }, invalidLink },
        { "absolute link", { link ("Passwd", "/etc/passwd") }, externalLink },
        { "link with backslash", { link ("Back", "..\\..") }, externalLink },
        { "link with colon", { link ("Colon", "c:x") }, externalLink },
        { "link climbing out", { link ("Up", "../../../etc") }, leavingLink },
        { "link to its own bundle folder", { link ("Self", "..") }, leavingLink },
        { "link into another bundle", { link ("Other", "../../Other.component/x") }, leavingLink },
        { "link outside every folder", { qmTestZip::link ("Extras/l", "x") }, leavingLink },
        { "a link then a file through it", { link ("L", "MacOS"), file ("L/x") }, throughLink },
        { "a file through a link named in other case", { link ("L", "MacOS"), file ("l/x") }, throughLink },
        { "a file through a link, doubled slash", { link ("L", "MacOS"), qmTestZip::file (synth + "//Contents/L/x") }, throughLink },
        { "a file through a link, listed first", { file ("L/x"), link ("L", "MacOS") }, throughLink },
        { "chained links that escape", { link ("a/b/up", ".."), link ("a/b/esc", "up/../../..") }, leavingLink },
        { "chained links that escape the unpack folder", { link ("a/b/up", ".."), link ("a/b/far", "up/../../../../../../etc") }, leavingLink },
        { "links in a loop", { link ("p", "q"), link ("q", "p") }, leavingLink },
        { "chained links that stay inside", { link ("a/b/up", ".."), link ("a/b/ok", "up/MacOS/../b") }, "untouched" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (validate (zip (c.entries)), c.message);
    }

    const auto truncated = home.getChildFile ("truncated.zip");
    // A ZIP archive keeps its directory at the end, so one cut short can no longer be listed. It
    // gets the same message as a file that does not exist.
    ASSERT_TRUE (qmTestZip::writeTruncated (truncated, goodEntries(), 200));
    EXPECT_EQ (validate (truncated), invalidArchive);
    EXPECT_EQ (validate (home.getChildFile ("missing.zip")), invalidArchive);
}

TEST_F (DeliveryPackage, ValidateArchiveReadsZip64AndLimitsTheEntryCount)
{
    std::vector<Entry> many;
    // The count in the classic ZIP end record has 16 bits and stops at 65535, so 100000 entries
    // need the ZIP64 records. That number is also the limit: it is accepted, and the one added
    // below is refused. The good entries are left out to keep the count exact, and the index keeps
    // names distinct, since duplicates are refused.
    for (int i = 0; i < 100000; ++i)
        many.push_back (qmTestZip::file ("Content/Sounds/" + juce::String (i), ""));
    EXPECT_EQ (validate (zip (many)), "untouched");

    many.push_back (qmTestZip::file ("Content/Sounds/one-too-many", ""));
    EXPECT_EQ (validate (zip (many)), invalidArchive);
}

TEST_F (DeliveryPackage, ExtractVerifiedUnpacksExactlyWhatTheArchiveLists)
{
    const auto staging = home.getChildFile ("staging");
    ASSERT_EQ (extract (zip (goodEntries()), staging), "untouched");

    int bits = 0;
    ASSERT_TRUE (qmPlatform::permissionBits (staging.getChildFile (synth + "/Contents/MacOS/Test"), bits));
    EXPECT_EQ (bits, 0755);
    ASSERT_TRUE (qmPlatform::permissionBits (staging.getChildFile ("Content/Sounds/a.wav"), bits));
    // The archive gives this file mode 0, which must not become a file that nobody can read.
    EXPECT_EQ (bits, 0644);
    EXPECT_EQ (staging.getChildFile ("Content/Sounds/a.wav").loadFileAsString(), "12345");
    EXPECT_EQ (qmPlatform::linkTarget (staging.getChildFile (synth + "/Contents/Current")), "MacOS/Test");

    // Entries that give no Unix mode (made on MS-DOS or Windows, read-only or not) are unpacked 0644.
    const auto dos = home.getChildFile ("dos");
    ASSERT_EQ (extract (zip ({ qmTestZip::dosFile ("Content/Sounds/b.wav", "b"), qmTestZip::dosFile ("Content/Sounds/c.wav", "c", 0x21) },
                             "dos.zip"), dos), "untouched");
    for (const auto* name : { "Content/Sounds/b.wav", "Content/Sounds/c.wav" })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (qmPlatform::permissionBits (dos.getChildFile (name), bits));
        EXPECT_EQ (bits, 0644);
    }

    // A name in UTF-8 lands on disk as it is.
    const juce::String accented (juce::CharPointer_UTF8 ("Content/Sounds/\xc3\xa9t\xc3\xa9.wav"));
    // The bytes C3 A9 are é, so the file is été.wav. It is looked up with the string that named
    // the entry, so a name decoded as anything but UTF-8 would not be found.
    ASSERT_EQ (extract (zip (with (goodEntries(), { qmTestZip::file (accented, "e") }), "utf8.zip"), home.getChildFile ("utf8")), "untouched");
    EXPECT_TRUE (home.getChildFile ("utf8").getChildFile (accented).existsAsFile());
}

TEST_F (DeliveryPackage, ExtractVerifiedUnpacksOnlyTheZipOfATarFollowedByAZip)
{
    // The tar part holds other bytes of the same size, more files and a link leading out.
    const auto good = goodEntries();
    std::vector<Entry> tar { good[0], qmTestZip::file (synth + "/Contents/MacOS/Test", "BINARY", 0755),
                             qmTestZip::link (synth + "/Contents/Current", "../../../.."),
                             qmTestZip::file ("Content/Sounds/a.wav", "54321"), qmTestZip::file ("Content/Sounds/extra.wav", "x") };
    const auto package = home.getChildFile ("poly.zip");
    ASSERT_TRUE (qmTestZip::writeTarThenZip (package, tar, good));

    const auto staging = home.getChildFile ("staging");
    ASSERT_EQ (extract (package, staging), "untouched");
    // "BINARY" and "54321" from the tar are as long as the ZIP's contents, so a size check could
    // not tell them apart and the text itself is compared. The extra file is listed only in the
    // tar and must not appear.
    EXPECT_EQ (staging.getChildFile (synth + "/Contents/MacOS/Test").loadFileAsString(), "binary");
    EXPECT_EQ (qmPlatform::linkTarget (staging.getChildFile (synth + "/Contents/Current")), "MacOS/Test");
    EXPECT_EQ (staging.getChildFile ("Content/Sounds/a.wav").loadFileAsString(), "12345");
    EXPECT_FALSE (staging.getChildFile ("Content/Sounds/extra.wav").exists());
}

TEST_F (DeliveryPackage, ExtractVerifiedRefusesWhatTheUnpackerWroteDifferently)
{
    FormatGuessing unpacker;
    // Puts the guessing unpacker in place for this scope. The unpacker is declared first, so it is
    // still there when this object is destroyed.
    const qmPlatform::ScopedZipUnpacker guessing (unpacker);

    // Gives the tar's entries: those of the ZIP without the ones whose names occur in replace,
    // then the replacements, then the additions. Replacing Contents/Current in the good entries
    // leaves positions 0, 1, 3 and 4 in order and puts the new Current last.
    auto tarEntries = [] (const std::vector<Entry>& zipEntries, const std::vector<Entry>& replace, const std::vector<Entry>& more)
    {
        std::vector<Entry> result;
        for (const auto& e : zipEntries)
        {
            bool replaced = false;
            for (const auto& r : replace)
                replaced = replaced || r.name == e.name;
            if (! replaced)
                result.push_back (e);
        }
        result.insert (result.end(), replace.begin(), replace.end());
        result.insert (result.end(), more.begin(), more.end());
        return result;
    };

    const auto good = goodEntries();
    // Each tar departs from the ZIP in a way that a different check has to catch. The link left
    // out becomes an ordinary file holding the link's text, so something does exist at that path.
    // The missing folder takes the whole bundle with it, and the directory is what gets reported.
    // The short file has four bytes where the ZIP lists five.
    const struct { const char* name; std::vector<Entry> tar; const char* message; } cases[] = {
        { "an extra file", tarEntries (good, {}, { qmTestZip::file (synth + "/Contents/MacOS/Extra", "x") }), unsafeArchive },
        { "a link left out", tarEntries (good, { qmTestZip::file (synth + "/Contents/Current", "MacOS/Test") }, {}), "Installer link was not restored." },
        { "a link leading out", tarEntries (good, { qmTestZip::link (synth + "/Contents/Current", "../../../..") }, {}), leavingLink },
        { "a folder left out", { good[3], good[4] }, "Installer directory is missing." },
        { "a short file", tarEntries (good, { qmTestZip::file ("Content/Sounds/a.wav", "1234") }, {}),
          "An installer file was incomplete. Nothing was installed." },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A number for each case keeps its package and staging folder apart from what earlier
        // cases left behind.
        const auto package = home.getChildFile ("poly" + juce::String (++n) + ".zip");
        ASSERT_TRUE (qmTestZip::writeTarThenZip (package, c.tar, good));
        // The ZIP part is the same good package each time, so validation accepts it and the
        // refusal below has to come from comparing the unpacked files with the listing.
        EXPECT_EQ (validate (package), "untouched");
        EXPECT_EQ (extract (package, home.getChildFile ("staging" + juce::String (n))), c.message);
    }
}

TEST_F (DeliveryPackage, ExtractVerifiedNeverChangesFilesBehindAnUnlistedLink)
{
    FormatGuessing unpacker;
    const qmPlatform::ScopedZipUnpacker guessing (unpacker);

    // The unpacker makes the bundle's Contents folder a link to files that happen to match.
    const auto outside = home.getChildFile ("outside");
    // Laid out like the bundle's Contents folder, with the same bytes and the same link target. A
    // check that followed the link would find the listed paths in order, so the link itself has to
    // be noticed.
    writeFile (outside.getChildFile ("MacOS/Test"), "binary");
    // Differs from the 0755 that the archive lists for this file. If extraction set modes through
    // the link before noticing it, the comparison at the end would show 0755.
    ASSERT_TRUE (qmPlatform::setPermissionBits (outside.getChildFile ("MacOS/Test"), 0600));
    writeLink (outside.getChildFile ("Current"), "MacOS/Test");

    const auto good = goodEntries();
    const auto package = home.getChildFile ("poly.zip");
    ASSERT_TRUE (qmTestZip::writeTarThenZip (package, { good[0], qmTestZip::link (synth + "/Contents", outside.getFullPathName()),
                                                        good[3], good[4] }, good));
    EXPECT_EQ (extract (package, home.getChildFile ("staging")), unsafeArchive);

    int bits = 0;
    ASSERT_TRUE (qmPlatform::permissionBits (outside.getChildFile ("MacOS/Test"), bits));
    EXPECT_EQ (bits, 0600);
}

TEST_F (DeliveryPackage, ExtractVerifiedRefusesAFileWhoseBytesDoNotMatchItsCrc)
{
    const auto package = zip ({ qmTestZip::file ("Content/Sounds/a.wav", "hello world") });
    juce::MemoryBlock bytes;
    ASSERT_TRUE (package.loadFileAsData (bytes));
    auto* data = static_cast<char*> (bytes.getData());
    // Relies on the contents standing uncompressed in the archive. The assertion below stops the
    // test if they are not found, before anything is written through the pointer.
    const auto at = std::search (data, data + bytes.getSize(), "hello", "hello" + 5);
    ASSERT_NE (at, data + bytes.getSize());
    *at = 'j';
    // The file now reads "jello world" with its length unchanged, so sizes still agree and only
    // the checksum gives it away.
    ASSERT_TRUE (package.replaceWithData (bytes.getData(), bytes.getSize()));

    // Validation does not compare the data with its checksum, so the damage shows only on
    // unpacking.
    EXPECT_EQ (validate (package), "untouched");
    EXPECT_EQ (extract (package, home.getChildFile ("staging")),
               "Could not unpack the installer safely: Content/Sounds/a.wav: the unpacked bytes do not match the archive's CRC-32");
}

TEST_F (DeliveryPackage, ExtractVerifiedStopsWhenCancelled)
{
    const auto package = zip (goodEntries());
    const auto before = home.getChildFile ("before");
    // A request to cancel that is already there takes effect before the staging folder is created.
    EXPECT_EQ (extract (package, before, [] { return true; }), "Cancelled.");
    EXPECT_FALSE (before.exists());

    // Turning true while unpacking takes effect right after, leaving the staging folder.
    int asked = 0;
    const auto after = home.getChildFile ("after");
    // The first question is answered false (1 > 1) and lets unpacking begin; the second is
    // answered true (2 > 1). The files are on disk by then, and extractVerified does not remove
    // them, so clearing the folder falls to its caller.
    EXPECT_EQ (extract (package, after, [&asked] { return ++asked > 1; }), "Cancelled.");
    EXPECT_TRUE (after.getChildFile ("Content/Sounds/a.wav").existsAsFile());

    // No folder can be created below an ordinary file, which makes preparing the staging folder
    // fail.
    writeFile (home.getChildFile ("a-file"), "");
    EXPECT_EQ (extract (package, home.getChildFile ("a-file/staging")), "Could not prepare extraction.");
    EXPECT_EQ (extract (home.getChildFile ("missing.zip"), home.getChildFile ("x")), invalidArchive);
}

TEST_F (DeliveryPackage, VerifyBundleChecksIdentityDigestSealAndTeam)
{
    // Fills in the record passed to it and returns the bundle's folder. The files are made before
    // they are sealed, so whatever a case changes afterwards breaks the seal. Cases that need a
    // valid seal over changed contents call seal again.
    auto sealedBundle = [this] (const juce::String& name, qmDelivery::Bundle& record)
    {
        const auto folder = home.getChildFile (name).getChildFile (synth);
        record = qmTestBundle::record (synth);
        record.sha256 = qmTestBundle::make (folder, record);
        qmTestBundle::seal (folder);
        return folder;
    };
    auto codeFailure = [] (const juce::File& folder, const juce::String& detail)
    {
        return "Code signature verification failed for " + synth + ": " + folder.getFullPathName() + ": " + detail;
    };

    qmDelivery::Bundle record;
    const auto good = sealedBundle ("good", record);
    juce::String message = "untouched";
    EXPECT_TRUE (qmDelivery::verifyBundle (good, record, message));
    EXPECT_EQ (message, "untouched");

    // Each copy departs from the matching record while the bundle stays intact, so a refusal is
    // owed to the record and not to the seal.
    auto otherIdentifier = record;
    otherIdentifier.identifier = "music.quillmark.other";
    auto otherVersion = record;
    otherVersion.version = "1.2.4";
    auto otherDigest = record;
    otherDigest.sha256 = juce::String::repeatedString ("0", 64);
    auto noDigest = record;
    noDigest.executable = "Missing";
    noDigest.sha256 = "";

    // Only receives the records of the spoiled bundles. The table checks them against the first
    // bundle's record, which fits because they are all built from the same data; they pass the
    // identity checks and fail at the signature.
    qmDelivery::Bundle r;
    const auto added = sealedBundle ("added", r);
    writeFile (added.getChildFile ("Contents/MacOS/unsealed.txt"), "x");
    const auto changed = sealedBundle ("changed", r);
    // A space after the end leaves the property list's values as they were, so identifier and
    // version still match and only the seal can notice.
    writeFile (changed.getChildFile ("Contents/Info.plist"), changed.getChildFile ("Contents/Info.plist").loadFileAsString() + " ");
    const auto removed = sealedBundle ("removed", r);
    writeFile (removed.getChildFile ("Contents/Resources/gone.txt"), "x");
    // Sealed again with the extra file in place, so that the seal lists it when it is deleted
    // below.
    qmTestBundle::seal (removed);
    ASSERT_TRUE (removed.getChildFile ("Contents/Resources/gone.txt").deleteFile());
    const auto tampered = sealedBundle ("tampered", r);
    const auto sealFile = tampered.getChildFile ("Contents/_CodeSignature/CodeResources");
    // Changes one letter inside the signed payload, so the signature no longer fits the text it
    // covers.
    writeFile (sealFile, sealFile.loadFileAsString().replaceFirstOccurrenceOf ("\"payload\": \"ey", "\"payload\": \"eX"));
    const auto unsealed = home.getChildFile ("unsealed").getChildFile (synth);
    qmTestBundle::make (unsealed, record);
    const auto otherTeam = sealedBundle ("team", r);
    qmTestBundle::seal (otherTeam, "ZZ9PLURAL9");
    const auto longerTeam = sealedBundle ("longer-team", r);
    // The right team with one letter added. A check that only searched for the team within the
    // text would accept it.
    qmTestBundle::seal (longerTeam, juce::String (qmDelivery::signingTeam) + "X");
    const auto escaping = sealedBundle ("escaping", r);
    // From Contents the three steps lead to the bundle, to AU and to the folder above it, outside
    // the bundle. Sealing comes after the link is made, so the refusal is owed to its destination
    // and not to an unsealed addition.
    writeLink (escaping.getChildFile ("Contents/Outside"), "../../..");
    qmTestBundle::seal (escaping);
    writeLink (home.getChildFile ("linked"), good.getParentDirectory().getFullPathName());

    // Nothing but the seal itself may lie in the seal folder, and neither of them as a link.
    const auto plantedProgram = sealedBundle ("planted-program", r);
    ASSERT_TRUE (juce::File ("/bin/true").copyFileTo (plantedProgram.getChildFile ("Contents/_CodeSignature/helper")));
    const auto plantedLink = sealedBundle ("planted-link", r);
    writeLink (plantedLink.getChildFile ("Contents/_CodeSignature/etc"), "/etc");
    const auto linkedSealFolder = sealedBundle ("linked-seal-folder", r);
    ASSERT_TRUE (linkedSealFolder.getChildFile ("Contents/_CodeSignature").moveFileTo (home.getChildFile ("seal-folder")));
    // The moved folder still holds the genuine seal and can be read through the link, so only
    // looking at the link itself tells the difference. The next case does the same with the seal
    // file alone.
    writeLink (linkedSealFolder.getChildFile ("Contents/_CodeSignature"), home.getChildFile ("seal-folder").getFullPathName());
    const auto linkedSeal = sealedBundle ("linked-seal", r);
    ASSERT_TRUE (linkedSeal.getChildFile ("Contents/_CodeSignature/CodeResources").moveFileTo (home.getChildFile ("seal")));
    writeLink (linkedSeal.getChildFile ("Contents/_CodeSignature/CodeResources"), home.getChildFile ("seal").getFullPathName());

    // For a seal that is intact but made by another team, the message carries this description of
    // the signature instead of a reason. The long team name in the table is signingTeam with an X
    // added, so it has to change along with that constant.
    auto details = [] (const juce::File& folder, const juce::String& team)
    {
        return "Executable=" + folder.getFullPathName() + "/Contents/MacOS/Test\nIdentifier=music.quillmark.test.au\n"
               "Format=bundle\nSealed Resources files=4\nTeamIdentifier=" + team;
    };

    const struct { const char* name; juce::File folder; qmDelivery::Bundle record; juce::String message; } cases[] = {
        { "wrong identifier", good, otherIdentifier, contentsDiffer },
        { "wrong version", good, otherVersion, contentsDiffer },
        { "wrong executable digest", good, otherDigest, contentsDiffer },
        { "executable missing with no digest given", good, noDigest, contentsDiffer },
        { "bundle reached through a link", home.getChildFile ("linked").getChildFile (synth), record, contentsDiffer },
        { "missing bundle", home.getChildFile ("nowhere.component"), record, contentsDiffer },
        { "unsealed file added", added, record, codeFailure (added, "file added: Contents/MacOS/unsealed.txt") },
        { "sealed file changed", changed, record, codeFailure (changed, "file modified: Contents/Info.plist") },
        { "sealed file removed", removed, record, codeFailure (removed, "file missing: Contents/Resources/gone.txt") },
        { "tampered seal", tampered, record, codeFailure (tampered, "invalid signature (code or signature have been modified)") },
        { "no seal at all", unsealed, record, codeFailure (unsealed, "code object is not signed at all") },
        { "link leaving the bundle", escaping, record, codeFailure (escaping, "invalid destination for symbolic link in bundle: Contents/Outside") },
        { "program planted beside the seal", plantedProgram, record, codeFailure (plantedProgram, "file added: Contents/_CodeSignature/helper") },
        { "link planted beside the seal", plantedLink, record, codeFailure (plantedLink, "file added: Contents/_CodeSignature/etc") },
        { "seal folder linked from elsewhere", linkedSealFolder, record, codeFailure (linkedSealFolder, "file modified: Contents/_CodeSignature") },
        { "seal linked from elsewhere", linkedSeal, record,
          codeFailure (linkedSeal, "file modified: Contents/_CodeSignature/CodeResources") },
        { "another team", otherTeam, record, "Code signature verification failed for " + synth + ": " + details (otherTeam, "ZZ9PLURAL9") },
        { "the team as part of a longer name", longerTeam, record,
          "Code signature verification failed for " + synth + ": " + details (longerTeam, "K4NB7XQ2PDX") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String m = "untouched";
        EXPECT_FALSE (qmDelivery::verifyBundle (c.folder, c.record, m));
        EXPECT_EQ (m, c.message);
    }
}

TEST_F (DeliveryPackage, VerifyContentsChecksEveryBundleAndLeavesNoScratchFolder)
{
    // The scratch folder is created below TMPDIR, so pointing that at an empty folder of the
    // test's own lets it count what is left behind.
    const auto tmp = home.getChildFile ("tmp");
    ASSERT_TRUE (tmp.createDirectory().wasOk());
    ::setenv ("TMPDIR", tmp.getFullPathName().toRawUTF8(), 1);

    // A sealed bundle, packed.
    const auto source = home.getChildFile ("source").getChildFile (synth);
    auto r = release();
    // getReference is needed to store the digest, as the array's index operator returns a copy.
    // Sealing follows, once the bundle's files are in place.
    r.bundles.getReference (0).sha256 = qmTestBundle::make (source, r.bundles[0]);
    qmTestBundle::seal (source);
    const auto package = zip (with (qmTestBundle::packed (source, synth), { qmTestZip::file ("Content/Sounds/a.wav", "12345") }));

    juce::String message = "untouched";
    EXPECT_TRUE (qmDelivery::verifyContents (package, r, message));
    EXPECT_EQ (message, "untouched");
    EXPECT_EQ (tmp.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0);

    // A file planted in the seal folder of the packed bundle.
    const auto planted = zip (with (qmTestBundle::packed (source, synth),
                                    { qmTestZip::file (synth + "/Contents/_CodeSignature/helper", "\x7f" "ELF"),
                                      qmTestZip::file ("Content/Sounds/a.wav", "12345") }), "planted.zip");
    // The literal above is split because the compiler would read "\x7fE" as one longer hexadecimal
    // escape. The bundle packed around the helper is still the sealed one, so the addition is all
    // there is to refuse.
    EXPECT_FALSE (qmDelivery::verifyContents (planted, r, message));
    // The scratch folder's name goes on after this prefix with a part the test cannot know, so the
    // message is compared by its beginning and its end.
    EXPECT_TRUE (message.startsWith ("Code signature verification failed for " + synth + ": " + tmp.getFullPathName()
                                     + "/quillmark-content-check-")) << message;
    EXPECT_TRUE (message.endsWith ("/" + synth + ": file added: Contents/_CodeSignature/helper")) << message;
    EXPECT_EQ (tmp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // The package is the one accepted above; only the expected digest changes, so the refusal
    // comes from the bundle's identity and not from its seal.
    r.bundles.getReference (0).sha256 = juce::String::repeatedString ("0", 64);
    EXPECT_FALSE (qmDelivery::verifyContents (package, r, message));
    EXPECT_EQ (message, contentsDiffer);
    EXPECT_EQ (tmp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);

    // This one is refused for its entry names, the same way validateArchive refuses it, and must
    // leave nothing behind either.
    EXPECT_FALSE (qmDelivery::verifyContents (zip ({ qmTestZip::file ("../evil") }, "evil.zip"), r, message));
    EXPECT_EQ (message, unsafeArchive);
    EXPECT_EQ (tmp.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
