/*
 * Runs qmDelivery::installProduct against a FakeTransport loaded with signed manifests, so the
 * outcome depends on scripted answers. A test queues one release answer for each call, makes the
 * call through the fixture, then compares the release, the message and the progress lines it left
 * behind. The requests recorded by the transport accumulate over a test, so their number and
 * position show whether a download followed the release request.
 */
#include <support/FakeTransport.h>
#include <support/FixedVolumeSpace.h>
#include <support/InstallFixture.h>
#include <support/SignedManifest.h>
#include <support/TempHome.h>

#include <engine/install/ProductInstall.h>
#include <engine/release/ReleaseManifest.h>

// Installing one product of the account: the release request, its verification, the refusal of
// the DAW's complete disk image, and the installer, against a scripted delivery service.
namespace
{
class ProductInstall : public TempHome
{
protected:
    // The delivery service's answer to "release": the manifest, signed.
    void answerRelease (const juce::var& manifest)
    {
        auto answer = std::make_unique<juce::DynamicObject>();
        answer->setProperty ("success", true);
        answer->setProperty ("manifest", qmTestManifest::envelope (manifest));
        transport.answer (jsonAnswer (200, juce::JSON::toString (juce::var (answer.release())).toStdString()));
    }

    bool installProduct (const qmDelivery::ProductRequest& request)
    {
        // Results are cleared before each call, so a later call in the same test cannot pass on
        // lines or a release left by an earlier one. The transport's request list is not cleared.
        lines.clear();
        message = {};
        release = {};
        return qmDelivery::installProduct (request, "token-1", release, message, [this] (juce::String line) { lines.add (line); }, {});
    }

    FakeTransport transport;
    // Declared after transport, which it refers to: members are destroyed in reverse order, so the
    // transport outlives this scope.
    qmPlatform::ScopedHttpTransport scripted { transport };
    qmDelivery::Release release;
    juce::String message;
    juce::StringArray lines;
};
} // namespace

TEST_F (ProductInstall, RefusesTheDawsCompleteImageOnlyWhenAskedTo)
{
    auto manifest = qmTestManifest::valid (qmDelivery::dawSku, 1);
    auto* m = manifest.getDynamicObject();
    m->setProperty ("name", "qmStudio");
    m->setProperty ("installer_kind", qmDelivery::completeImageKind);
    m->setProperty ("helper_sha256", juce::String::repeatedString ("b", 64));
    m->setProperty ("factory_manifest_sha256", juce::String::repeatedString ("c", 64));

    qmDelivery::ProductRequest request;
    request.sku = qmDelivery::dawSku;
    request.refuseCompleteImage = true;
    answerRelease (manifest);
    EXPECT_FALSE (installProduct (request));
    EXPECT_EQ (message, "Use the Tonebay window to install qmStudio and its complete factory library.");
    // The refusal comes after the release was read, so its name is filled in although nothing was
    // downloaded.
    EXPECT_EQ (release.name, "qmStudio");
    EXPECT_EQ (lines, juce::StringArray());
    ASSERT_EQ (transport.requests.size(), 1u);
    EXPECT_TRUE (transport.requests[0].url.endsWith ("/wp-json/quillmark-delivery/v1/release"));

    // The window's batch lets the installer have it: its download is the next request.
    FixedVolumeSpace volume;
    volume.set (std::numeric_limits<juce::int64>::max() / 2);
    request.refuseCompleteImage = false;
    answerRelease (manifest);
    EXPECT_FALSE (installProduct (request));
    ASSERT_GE (transport.requests.size(), 3u);
    // Index 0 is the refused call's release request and index 1 this call's own, so index 2 is the
    // download. No answer was queued for it, and the call is expected to fail.
    EXPECT_EQ (transport.requests[2].url, release.downloadUrl);
    EXPECT_EQ (lines[0], "Downloading qmStudio...");
}

TEST_F (ProductInstall, HandsTheFormatsAndTheRepairToTheInstaller)
{
    const auto work = home.getChildFile ("work");
    const auto offered = qmTestInstall::build (work, {}, "1.0.0");
    qmTestInstall::placeInstalled (work, offered);
    // With the offered release both installed and cached, the first call finds nothing to do and
    // the repair needs no download.
    qmTestInstall::cache (work, offered);

    qmDelivery::ProductRequest request;
    request.sku = offered.sku;
    answerRelease (qmTestInstall::manifestOf (offered));
    ASSERT_TRUE (installProduct (request)) << message;
    EXPECT_EQ (lines, juce::StringArray ("Already installed and verified."));
    EXPECT_EQ (release.version, "1.0.0");

    request.formats = { "AAX" };
    answerRelease (qmTestInstall::manifestOf (offered));
    EXPECT_FALSE (installProduct (request));
    EXPECT_EQ (message, "No selected formats are available for this product.");

    request.formats = { "VST3" };
    request.repair = true;
    answerRelease (qmTestInstall::manifestOf (offered));
    ASSERT_TRUE (installProduct (request)) << message;
    EXPECT_EQ (lines, juce::StringArray ("Verifying Test Synth...", "Installing Test Synth...",
                                         "Installed. Restart your audio host to load the product."));
    EXPECT_EQ (transport.requests.size(), 3u);  // three releases, no download
}
