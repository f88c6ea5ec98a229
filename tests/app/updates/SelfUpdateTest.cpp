#include <support/DevServices.h>
#include <support/TempHome.h>
#include <support/TestPaths.h>

#include <engine/settings/Settings.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/InstallPlaces.h>
#include <engine/update/UpdateFeed.h>

#include <platform/BundleSeal.h>
#include <platform/NamedLock.h>
#include <platform/ProcessRunner.h>
#include <platform/TreeCopy.h>

#include <csignal>

// The application updating itself end to end: an installed copy of the development build's app
// folder, in a scratch home, runs against the stand-in services, which offer a newer signed build
// of the same sources. The program presses "Update" itself (TONEBAY_TEST_SELF_UPDATE) and reports
// what its user would see into a file.
namespace
{
const juce::String checking = juce::CharPointer_UTF8 ("status: Checking the signed update\xe2\x80\xa6");
const juce::String downloading = juce::CharPointer_UTF8 ("status: Downloading and verifying the update\xe2\x80\xa6");
const juce::String preparing = juce::CharPointer_UTF8 ("status: Preparing the update\xe2\x80\xa6");
const juce::String installing = juce::CharPointer_UTF8 ("status: Installing and reopening Tonebay\xe2\x80\xa6");

const juce::String feedPath = "/assets/updates/tonebay-" + qmUpdater::platform() + ".json";
const juce::String archivePath = "/assets/downloads/quillmarkMusic-Tonebay-1.0.12-" + qmUpdater::platform() + ".zip";

class SelfUpdate : public TempHome
{
protected:
    void SetUp() override
    {
        TempHome::SetUp();
        ASSERT_TRUE (services.start());
        installed = home.getChildFile ("Applications").getChildFile (qmUpdater::appFolderName);
        report = home.getSiblingFile ("report.txt");
        install();
    }

    void TearDown() override
    {
        waitForTheApp();
        TempHome::TearDown();
    }

    // A fresh installed copy of this build's app folder.
    void install()
    {
        ASSERT_TRUE (installed.deleteRecursively());
        ASSERT_TRUE (installed.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (qmPlatform::copyTree (juce::File (qmTestPaths::binaryDir).getChildFile (qmUpdater::appFolderName), installed));
    }

    juce::File program() const { return installed.getChildFile ("Contents/MacOS/quillmarkMusic Tonebay"); }

    juce::StringArray reported() const { return juce::StringArray::fromLines (report.loadFileAsString().trimEnd()); }

    // Starts the installed program as its user would, with `extra` in its environment, and waits
    // until `finished` holds for what it reported (and for itself); false after a minute.
    bool run (const std::function<bool (const juce::StringArray&, qmPlatform::LaunchedProcess&)>& finished,
              std::vector<std::pair<std::string, std::string>> extra = {})
    {
        auto environment = services.environment();
        environment.push_back ({ "TONEBAY_TEST_SELF_UPDATE", report.getFullPathName().toStdString() });
        environment.insert (environment.end(), extra.begin(), extra.end());
        app = std::make_unique<qmPlatform::LaunchedProcess>();
        if (! app->start ({ program().getFullPathName() }, environment))
            return false;

        for (const auto end = juce::Time::getMillisecondCounter() + 60000; juce::Time::getMillisecondCounter() < end;
             juce::Thread::sleep (20))
            if (finished (reported(), *app))
                return true;
        return false;
    }

    // Ends the program if it still runs, and waits until no program holds the instance lock of
    // the scratch home (the relaunched one quits by itself).
    void waitForTheApp()
    {
        if (app != nullptr && app->isRunning())
            app->signal (SIGKILL);
        const auto folder = home.getChildFile ("Library/Caches/quillmark/Tonebay");
        for (const auto end = juce::Time::getMillisecondCounter() + 60000; juce::Time::getMillisecondCounter() < end;
             juce::Thread::sleep (20))
            if ((app == nullptr || ! app->isRunning()) && qmPlatform::NamedLock (folder, "instance").isHeld())
                return;
        ADD_FAILURE() << "the program did not end";
    }

    // What "--check-tonebay-version" of the installed program prints.
    juce::String installedVersion() const
    {
        qmPlatform::ProcessOptions options;
        options.mergeErrorOutput = false;
        return qmPlatform::runProcess ({ program().getFullPathName(), "--check-tonebay-version" }, options).output;
    }

    bool sealIntact() const
    {
        return qmPlatform::runProcess ({ qmPlatform::bundleSealTool().getFullPathName(), "--verify", "--deep", "--strict",
                                         installed.getFullPathName() }).succeeded();
    }

    DevServices services;
    juce::File installed;
    juce::File report;
    std::unique_ptr<qmPlatform::LaunchedProcess> app;
};
} // namespace

TEST_F (SelfUpdate, TheInstalledAppReplacesItselfAndTheNewProgramStarts)
{
    ASSERT_EQ (installedVersion(), "1.0.11\n");
    // What an update killed while it wrote its record left.
    const auto leftover = qmDelivery::support().getChildFile ("quillmark/InstallBackups/tonebay/installation-under-way_temp3f9c2d10.json");
    ASSERT_TRUE (leftover.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (leftover.replaceWithText ("{"));

    ASSERT_TRUE (run ([] (const juce::StringArray& lines, qmPlatform::LaunchedProcess&) { return lines.contains ("started 1.0.12"); }))
        << reported().joinIntoString ("\n");
    waitForTheApp();

    EXPECT_EQ (reported(), juce::StringArray ("started 1.0.11", checking, downloading, downloading, preparing, installing,
                                              installing, "started 1.0.12"));
    EXPECT_EQ (installedVersion(), "1.0.12\n");
    EXPECT_TRUE (sealIntact());

    // The earlier app is kept as the one backup; the download is gone; nothing is left beside the app.
    const auto backups = qmDelivery::support().getChildFile ("quillmark/InstallBackups/tonebay");
    const auto index = juce::JSON::parse (backups.getChildFile ("rollback-index.json").loadFileAsString());
    const juce::File backup (index[juce::Identifier (installed.getFullPathName())].toString());
    EXPECT_EQ (qmDelivery::property (backup, "CFBundleShortVersionString"), "1.0.11");
    EXPECT_FALSE (qmDelivery::support().getChildFile ("quillmark/InstallerCache/tonebay/1.0.12").exists());
    EXPECT_EQ (installed.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    EXPECT_FALSE (leftover.exists());

    // Once it is the newest, the feed offers nothing more.
    report.deleteFile();
    ASSERT_TRUE (run ([] (const juce::StringArray& lines, qmPlatform::LaunchedProcess&) { return lines.size() >= 3; }));
    EXPECT_EQ (reported(), juce::StringArray ("started 1.0.12", checking,
                                              "alert: You're up to date. Tonebay 1.0.12 is the newest version available."));
}

TEST_F (SelfUpdate, RefusesATamperedArchiveAWrongSignatureAndAnOlderVersion)
{
    const struct { const char* name; juce::String path; const char* fault; const char* parameters; juce::StringArray lines; } rows[] = {
        { "tampered archive", archivePath, "tampered", "{}",
          { "started 1.0.11", checking, downloading, downloading,
            "alert: Installer download verification failed. Nothing was installed." } },
        { "wrong signature", feedPath, "bad-signature", "{}",
          { "started 1.0.11", checking, downloading, downloading,
            "alert: The update's signature is not valid. Tonebay was not changed." } },
        { "older version", feedPath, "version", "{\"version\": \"1.0.10\"}",
          { "started 1.0.11", checking, "alert: You're up to date. Tonebay 1.0.11 is the newest version available." } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        report = home.getSiblingFile (juce::String (row.name) + ".txt");
        ASSERT_TRUE (services.fault (row.path, row.fault, juce::JSON::parse (row.parameters)));

        EXPECT_TRUE (run ([] (const juce::StringArray& lines, qmPlatform::LaunchedProcess&)
                          { return lines[lines.size() - 1].startsWith ("alert: "); }));
        waitForTheApp();

        EXPECT_EQ (reported(), row.lines);
        EXPECT_EQ (installedVersion(), "1.0.11\n");
        EXPECT_TRUE (sealIntact());
        EXPECT_FALSE (qmDelivery::support().getChildFile ("quillmark/InstallBackups/tonebay").exists());
        ASSERT_TRUE (services.resetFaults());
    }
}

TEST_F (SelfUpdate, AKillDuringTheSwapLeavesTheOldOrTheNewAppAndTheNextCheckTidiesUp)
{
    const struct { const char* step; const char* version; } rows[] = {
        { "unpacked", "1.0.11\n" },
        { "staged", "1.0.11\n" },      // the new copy lies beside the installed app
        { "exchanged", "1.0.12\n" },   // swapped in; the old one lies where the copy was
        { "moved", "1.0.12\n" },       // the old one is in its backup
        { "swapped", "1.0.12\n" },
        { "verified", "1.0.12\n" },
        { "retained", "1.0.12\n" },    // the old one is in the rollback index
    };
    const auto beside = [this]
    {
        return installed.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false).size() - 1;
    };
    const auto cache = [] { return qmDelivery::support().getChildFile ("quillmark/InstallerCache/tonebay/1.0.12"); };
    const auto record = [] { return qmDelivery::support().getChildFile ("quillmark/InstallBackups/tonebay/installation-under-way.json"); };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.step);
        install();
        report = home.getSiblingFile (juce::String (row.step) + ".txt");

        EXPECT_TRUE (run ([] (const juce::StringArray&, qmPlatform::LaunchedProcess& program) { return ! program.isRunning(); },
                          { { "TONEBAY_TEST_CRASH_AT", row.step } }));
        waitForTheApp();
        EXPECT_FALSE (reported().joinIntoString ("\n").contains ("alert: "));
        if (juce::String (row.step) != "unpacked")  // the swap begins after the last status
        {
            EXPECT_EQ (reported()[reported().size() - 1], installing);
        }
        EXPECT_EQ (installedVersion(), row.version);
        EXPECT_TRUE (sealIntact());

        // The next check finishes what the killed one left, and updates when it still can.
        report = home.getSiblingFile (juce::String (row.step) + "-again.txt");
        EXPECT_TRUE (run ([] (const juce::StringArray& lines, qmPlatform::LaunchedProcess&)
                          { return lines[lines.size() - 1].startsWith ("alert: ") || lines.indexOf ("started 1.0.12") > 0; }));
        waitForTheApp();
        EXPECT_EQ (installedVersion(), "1.0.12\n");
        EXPECT_TRUE (sealIntact());
        EXPECT_EQ (beside(), 0) << "something was left beside the app";
        EXPECT_FALSE (cache().exists()) << "the download or an unpacked copy was left";
        EXPECT_FALSE (record().exists());

        // The earlier app is kept as the one backup.
        const auto index = juce::JSON::parse (record().getSiblingFile ("rollback-index.json").loadFileAsString());
        EXPECT_EQ (qmDelivery::property (juce::File (index[juce::Identifier (installed.getFullPathName())].toString()),
                                         "CFBundleShortVersionString"), "1.0.11");
    }
}
