/*
 * Checks when installed library files count as complete, using small files and a small zip in a
 * temporary home. completeInventory() compares a folder with a list of paths, sizes and digests;
 * completeLibraryPresent() applies such a list from a manifest kept in the release cache;
 * contentComplete() uses the cached package or, once that is gone, the inventory saved from it.
 * Most refusals are set up so that everything but one condition holds, which ties the result to
 * that condition.
 */
#include <engine/release/ReleaseManifest.h>
#include <engine/status/ContentCompleteness.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/ContentInventory.h>
#include <engine/storage/DownloadCache.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/storage/StorageRules.h>

#include <support/Json.h>
#include <support/TempHome.h>
#include <support/ZipFixture.h>

namespace
{
using qmTestJson::object;

// One entry of a file list: a path relative to the library's root, the size in bytes and the
// SHA-256 as lower-case hex.
juce::var fileEntry (const juce::String& path, juce::int64 bytes, const juce::String& sha256)
{
    return object ({ { "path", path }, { "bytes", bytes }, { "sha256", sha256 } });
}

// Matches only a file of exactly these five bytes, so a fixture that added a line end would break
// the tests.
const juce::String helloDigest = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"; // "hello"

class ContentCompleteness : public TempHome
{
protected:
    juce::File cacheFolder (const juce::String& sku, const juce::String& version) const
    {
        return qmDelivery::releaseCache (sku, version);
    }
};
} // namespace

TEST_F (ContentCompleteness, AnInventoryChecksSizesAndDigestsOfEveryFile)
{
    const auto root = home.getChildFile ("Music/quillmark/Tessaloom/Zuvavuve");
    writeFile (root.getChildFile ("Drums/kick.wav"), "hello");
    const juce::var files (juce::Array<juce::var> { fileEntry ("Drums/kick.wav", 5, helloDigest) });

    // Starts with a text of its own to show that success leaves the caller's message alone.
    juce::String message = "untouched";
    EXPECT_TRUE (qmDelivery::completeInventory (root, files, message));
    EXPECT_EQ (message, "untouched");

    struct Case { const char* why; juce::var list; const char* message; };
    // The first three cases are well-formed lists whose file fails, and the message names that
    // file. The other four are refused for the form of the list or path, with no message. Both odd
    // paths lead to the real kick.wav with its true size and digest, so nothing but their form can
    // cause the refusal.
    const Case cases[] = {
        { "missing file", juce::Array<juce::var> { fileEntry ("Drums/snare.wav", 5, helloDigest) }, "The installed library is incomplete: Drums/snare.wav" },
        { "other size", juce::Array<juce::var> { fileEntry ("Drums/kick.wav", 6, helloDigest) }, "The installed library is incomplete: Drums/kick.wav" },
        { "altered", juce::Array<juce::var> { fileEntry ("Drums/kick.wav", 5, juce::String::repeatedString ("0", 64)) }, "The installed library is incomplete: Drums/kick.wav" },
        { "empty list", juce::Array<juce::var>(), "" },
        { "not a list", juce::var ("Drums/kick.wav"), "" },
        { "climbing path", juce::Array<juce::var> { fileEntry ("../Zuvavuve/Drums/kick.wav", 5, helloDigest) }, "" },
        { "absolute path", juce::Array<juce::var> { fileEntry (root.getChildFile ("Drums/kick.wav").getFullPathName(), 5, helloDigest) }, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.why);
        juce::String why;
        EXPECT_FALSE (qmDelivery::completeInventory (root, c.list, why));
        EXPECT_EQ (why, c.message);
    }

    // A link on the way, below or above the root, is refused without a message.
    const auto real = home.getChildFile ("real");
    writeFile (real.getChildFile ("kick.wav"), "hello");
    // The file behind the link has the right size and digest; only the link on the way to it can
    // make the checks below fail.
    writeLink (root.getChildFile ("Linked"), real.getFullPathName());
    juce::String why;
    EXPECT_FALSE (qmDelivery::completeInventory (root, juce::Array<juce::var> { fileEntry ("Linked/kick.wav", 5, helloDigest) }, why));
    EXPECT_FALSE (qmDelivery::completeInventory (root.getChildFile ("Linked"), juce::Array<juce::var> { fileEntry ("kick.wav", 5, helloDigest) }, why));
    EXPECT_EQ (why, "");
}

// Two digests must hold in turn: the manifest's own against the one in the release, then each
// listed file against the manifest.
TEST_F (ContentCompleteness, TheLibraryIsPresentWhileItsRetainedManifestHolds)
{
    const auto library = home.getChildFile ("Music/quillmark/Tessaloom/Zuvavuve");
    writeFile (library.getChildFile ("Pads/warm.wav"), "hello");
    const auto manifest = cacheFolder ("music-studio-core", "3.0.0").getChildFile ("factory-payload-manifest.json");
    writeFile (manifest, juce::JSON::toString (object ({ { "files", juce::Array<juce::var> { fileEntry ("Pads/warm.wav", 5, helloDigest) } } })));
    const auto digest = qmDelivery::fileChecksum (manifest);
    const auto release = [&] (const juce::String& version, const juce::String& sha) {
        return object ({ { "version", version }, { "factory_manifest_sha256", sha } }); };

    EXPECT_TRUE (qmDelivery::completeLibraryPresent (release ("3.0.0", digest)));
    EXPECT_FALSE (qmDelivery::completeLibraryPresent (release ("3.0.0", juce::String::repeatedString ("0", 64))));
    // No manifest was cached for 3.0.1, so the intact library alone does not suffice.
    EXPECT_FALSE (qmDelivery::completeLibraryPresent (release ("3.0.1", digest)));
    // The version comes from the unsigned account answer: never a path of its own.
    writeFile (cacheFolder ("music-studio-core", "x").getSiblingFile ("factory-payload-manifest.json"), manifest.loadFileAsString());
    // Used as a path, this version would step back out of its folder to the copy just written
    // beside it, whose digest matches. It must be refused for its form.
    EXPECT_FALSE (qmDelivery::completeLibraryPresent (release ("3.0.0/..", digest)));

    // Four bytes instead of the listed five: the manifest still matches, but the library no longer
    // does.
    ASSERT_TRUE (library.getChildFile ("Pads/warm.wav").replaceWithText ("hell"));
    EXPECT_FALSE (qmDelivery::completeLibraryPresent (release ("3.0.0", digest)));
}

TEST_F (ContentCompleteness, ContentIsCheckedAgainstThePackageThenTheInventory)
{
    juce::Array<qmDelivery::Content> content;
    // The first member is the folder inside the package, the second its destination below
    // support().
    content.add ({ "Content/Sounds", "Quillmark/Synth" });
    juce::Array<qmDelivery::Content> otherContent;
    otherContent.add ({ "Content/Other", "Quillmark/Synth" });
    const auto installed = qmDelivery::support().getChildFile ("Quillmark/Synth");
    const auto package = cacheFolder ("music-synth", "1.0.0").getChildFile ("package.zip");

    // Neither the folder: incomplete. The folder but neither package nor inventory: complete.
    EXPECT_FALSE (qmDelivery::contentComplete (content, package, "x"));
    ASSERT_TRUE (installed.createDirectory().wasOk());
    EXPECT_TRUE (qmDelivery::contentComplete (content, package, "x"));
    // With no content to install there is nothing that could be missing.
    EXPECT_TRUE (qmDelivery::contentComplete ({}, package, "x"));

    ASSERT_TRUE (package.getParentDirectory().createDirectory().wasOk());
    // AU/x lies outside Content/Sounds, so its absence from the installed folder must not count
    // against the content.
    ASSERT_TRUE (qmTestZip::write (package, { qmTestZip::folder ("Content/Sounds/"), qmTestZip::file ("Content/Sounds/a.wav", "hello"),
                                              qmTestZip::link ("Content/Sounds/latest.wav", "a.wav"), qmTestZip::file ("AU/x", "y") }));
    const auto digest = qmDelivery::fileChecksum (package);

    writeFile (installed.getChildFile ("a.wav"), "hello");
    EXPECT_FALSE (qmDelivery::contentComplete (content, package, digest)); // the link is missing
    writeLink (installed.getChildFile ("latest.wav"), "a.wav");
    EXPECT_TRUE (qmDelivery::contentComplete (content, package, digest));
    // The installed files still match the package, but a package with an unexpected digest cannot
    // vouch for them.
    EXPECT_FALSE (qmDelivery::contentComplete (content, package, juce::String::repeatedString ("0", 64)));
    EXPECT_FALSE (qmDelivery::contentComplete (otherContent, package, digest)); // nothing of it packed
    ASSERT_TRUE (installed.getChildFile ("a.wav").replaceWithText ("hell"));
    EXPECT_FALSE (qmDelivery::contentComplete (content, package, digest));
    // Puts the content back in order before its inventory is saved, so that the next refusals have
    // causes of their own.
    ASSERT_TRUE (installed.getChildFile ("a.wav").replaceWithText ("hello"));

    // With the package gone, the inventory saved beside it decides.
    ASSERT_TRUE (qmStorage::saveContentInventory (content, package, digest, qmDelivery::support()));
    ASSERT_TRUE (package.deleteFile());
    EXPECT_TRUE (qmDelivery::contentComplete (content, package, digest));
    // The inventory is tied to the digest of its package and does not answer for another one.
    EXPECT_FALSE (qmDelivery::contentComplete (content, package, juce::String::repeatedString ("0", 64)));
    ASSERT_TRUE (installed.getChildFile ("a.wav").deleteFile());
    EXPECT_FALSE (qmDelivery::contentComplete (content, package, digest));
}
