#include <support/FakeTransport.h>
#include <support/InstallFixture.h>
#include <support/TempHome.h>

#include <engine/install/Installer.h>
#include <engine/install/InterruptedInstallation.h>
#include <engine/release/ReleaseManifest.h>
#include <engine/storage/DownloadCache.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/storage/StorageRules.h>

// What is installed, verified against a release by the installer's own steps before any work, and
// nothing else: no request, no download, no change.
namespace
{
using qmDelivery::InstalledState;

class InstalledVerification : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        work = home.getChildFile ("work");
        offered = qmTestInstall::build (work, {}, "1.0.0");
        qmTestInstall::placeInstalled (work, offered);
    }

    InstalledState verify (const juce::StringArray& formats = {})
    {
        message = "untouched";
        return qmDelivery::verifyInstalled (offered, formats, message);
    }

    juce::File work;
    qmDelivery::Release offered;
    juce::String message;
    FakeTransport transport;
    qmPlatform::ScopedHttpTransport noNetwork { transport };
};
} // namespace

TEST_F (InstalledVerification, FindsNothingToDoOrTheFirstWorkOfAnInstallation)
{
    EXPECT_EQ (verify(), InstalledState::verified);
    EXPECT_EQ (message, "untouched");

    // The AU plug-in's seal no longer holds: the installer would download the package, or, with
    // the package in the cache, go straight to verifying it.
    const auto au = qmTestInstall::destinationOf (offered.bundles[0]);
    writeFile (au.getChildFile ("Contents/Resources/added.txt"), "not sealed");
    EXPECT_EQ (verify(), InstalledState::needsWork);
    EXPECT_EQ (message, "Downloading Test Synth...");
    EXPECT_EQ (verify ({ "VST3" }), InstalledState::verified);

    qmTestInstall::cache (work, offered);
    EXPECT_EQ (verify(), InstalledState::needsWork);
    EXPECT_EQ (message, "Verifying Test Synth...");

    // Nothing was asked for, replaced or left beside the products.
    EXPECT_TRUE (transport.requests.empty());
    EXPECT_TRUE (au.getChildFile ("Contents/Resources/added.txt").existsAsFile());
    EXPECT_EQ (qmTestInstall::pendingLeftovers (home, systemRoot), juce::StringArray());
    EXPECT_TRUE (qmDelivery::cacheFolder (offered).getChildFile ("package.zip").existsAsFile());
}

TEST_F (InstalledVerification, RefusesWhatTheInstallerWouldRefuse)
{
    {
        const qmStorage::SerialInstall other;
        EXPECT_EQ (verify(), InstalledState::refused);
        EXPECT_EQ (message, "Another installation is already running. Please let it finish.");
    }

    auto older = offered;
    older.version = "0.9.0";
    for (auto& bundle : older.bundles)
        bundle.version = "0.9.0";
    EXPECT_EQ (qmDelivery::verifyInstalled (older, {}, message), InstalledState::refused);
    EXPECT_EQ (message, "Kept the installed AU version 1.0.0 of Test Synth. The offered version is 0.9.0. Choose other "
                        "formats or wait for a matching release. Nothing was replaced.");

    EXPECT_EQ (verify ({ "AAX" }), InstalledState::refused);
    EXPECT_EQ (message, "No selected formats are available for this product.");
}

TEST_F (InstalledVerification, LeavesAnInterruptedInstallationToTheInstaller)
{
    // An interrupted installation whose staged copy still lies beside the AU plug-in: sizes and
    // seals may all check out, yet only an installation may finish what it left.
    const auto au = qmTestInstall::destinationOf (offered.bundles[0]);
    const auto staged = au.getSiblingFile (au.getFileName() + ".quillmark-pending-" + juce::String::repeatedString ("ab", 16));
    writeFile (staged.getChildFile ("Contents/Info.plist"), "staged copy");
    const auto record = qmDelivery::backupsRoot (offered.sku).getChildFile (qmDelivery::installationRecordName);
    auto change = std::make_unique<juce::DynamicObject>();
    change->setProperty ("target", au.getFullPathName());
    change->setProperty ("staged", staged.getFullPathName());
    change->setProperty ("existed", true);
    auto written = std::make_unique<juce::DynamicObject>();
    written->setProperty ("changes", juce::Array<juce::var> { juce::var (change.release()) });
    const auto text = juce::JSON::toString (juce::var (written.release()));
    writeFile (record, text);

    EXPECT_EQ (verify(), InstalledState::needsWork);
    EXPECT_EQ (message, "Downloading Test Synth...");
    EXPECT_EQ (record.loadFileAsString(), text);
    EXPECT_TRUE (staged.isDirectory());
}
