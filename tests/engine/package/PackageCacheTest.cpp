/*
 * Checks how downloadPackage ends when its cache folder or the file in it cannot be written. The
 * fixture supplies a small release, a set amount of free space and a scripted HTTP transport. From
 * the recorded requests a test can tell whether the failure came before or after the network was
 * used; it then compares the message and looks for files left behind.
 */
#include <support/FakeTransport.h>
#include <support/FixedVolumeSpace.h>
#include <support/TempHome.h>

#include <engine/package/PackageDownload.h>
#include <engine/release/ReleaseManifest.h>
#include <engine/storage/DownloadCache.h>
#include <engine/storage/InstallPlaces.h>

#include <sys/resource.h>

// Where a download goes: the release's cache folder, and the file it is saved to.
namespace
{
class PackageCache : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        release.sku = "music-test-synth";
        release.name = "Test Synth";
        release.version = "1.2.3";
        release.downloadUrl = "https://127.0.0.1:1/wp-json/quillmark-delivery/v1/download?product=music-test-synth&version=1.2.3";
        release.sha256 = juce::String::repeatedString ("a", 64);
        release.size = 1000;
        // Ample room for the 1000-byte package, so the free-space rule does not end these
        // downloads first; halving the maximum leaves headroom for adding to it.
        volume.set (std::numeric_limits<juce::int64>::max() / 2);
    }

    bool download()
    {
        message = {};
        return qmDelivery::downloadPackage (release, "token-1", message, {}, {});
    }

    qmDelivery::Release release;
    juce::String message;
    FixedVolumeSpace volume;
    FakeTransport transport;
    // Declared after transport because members are destroyed in reverse order and this one refers
    // to it.
    qmPlatform::ScopedHttpTransport scripted { transport };
};
} // namespace

TEST_F (PackageCache, NeverPreparesACacheFolderThatIsNoFolderOrLiesBehindALink)
{
    const auto cache = qmDelivery::cacheFolder (release);
    const auto elsewhere = home.getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());

    const struct { const char* name; juce::File place; bool link; } cases[] = {
        { "the cache folder is a file", cache, false },
        { "the cache folder is a link", cache, true },
        { "a folder above it is a link", qmDelivery::installerCache(), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The cases reuse one path as a file and then as a link, so what the previous one made
        // must go first.
        qmDelivery::support().deleteRecursively();
        if (c.link)
            writeLink (c.place, elsewhere.getFullPathName());
        else
            writeFile (c.place, "not a folder");

        EXPECT_FALSE (download());
        EXPECT_EQ (message, "Could not prepare installer cache.");
        EXPECT_TRUE (transport.requests.empty());
        EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

TEST_F (PackageCache, SaysSoWhenTheDownloadCannotBeSaved)
{
    FakeTransport::Answer package;
    package.generatedSize = release.size;
    transport.answer (package);

    // No file can be opened while the download runs.
    rlimit files {};
    ASSERT_EQ (::getrlimit (RLIMIT_NOFILE, &files), 0);
    // The hard limit stays as it was, since an unprivileged process could not raise the soft limit
    // back above a lowered one.
    const rlimit none { 0, files.rlim_max };
    ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &none), 0);
    // Kept in a variable and checked after the limit is restored: listing the cache folder below
    // needs a descriptor too.
    const bool downloaded = download();
    ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &files), 0);

    EXPECT_FALSE (downloaded);
    EXPECT_EQ (message, "Could not save the installer.");
    EXPECT_EQ (transport.requests.size(), 1u);
    EXPECT_EQ (qmDelivery::cacheFolder (release).getNumberOfChildFiles (juce::File::findFiles), 0);
}
