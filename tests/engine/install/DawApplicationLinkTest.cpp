#include <support/TempHome.h>

#include <engine/install/CompleteImage.h>
#include <engine/release/ReleaseManifest.h>
#include <engine/storage/InstallPlaces.h>

#include <filesystem>

// The DAW's Applications link: made where nothing lies, never replacing an item.
using DawApplicationLink = TempHome;

TEST_F (DawApplicationLink, NeverReplacesAnItem)
{
    namespace fs = std::filesystem;
    const auto app = home.getChildFile ("Applications/quillmarkMusic/qmStudio.app");
    ASSERT_TRUE (app.createDirectory().wasOk());
    const fs::path appPath = app.getFullPathName().toStdString();
    const fs::path system = systemRoot.getChildFile ("Applications").getFullPathName().toStdString();
    const fs::path user = home.getChildFile ("Applications").getFullPathName().toStdString();

    // No system Applications folder: the user's gets the link.
    EXPECT_EQ (qmStudioApplicationLink::ensure (appPath, system, user), user / "qmStudio.app");
    EXPECT_EQ (fs::read_symlink (user / "qmStudio.app"), appPath);
    EXPECT_EQ (qmStudioApplicationLink::ensure (appPath, system, user), user / "qmStudio.app"); // kept as it is

    // A real app already in the system folder is left alone; a relative link that points at the
    // app is accepted; a link elsewhere is left alone too.
    writeFile (systemRoot.getChildFile ("Applications/qmStudio.app/Contents/Info.plist"), "x");
    EXPECT_FALSE (qmStudioApplicationLink::ensureAt (appPath, system / "qmStudio.app"));
    EXPECT_TRUE (systemRoot.getChildFile ("Applications/qmStudio.app/Contents/Info.plist").existsAsFile());

    const fs::path relative = home.getChildFile ("Relative").getFullPathName().toStdString();
    fs::create_directories (relative);
    fs::create_symlink ("../Applications/quillmarkMusic/qmStudio.app", relative / "qmStudio.app");
    EXPECT_TRUE (qmStudioApplicationLink::ensureAt (appPath, relative / "qmStudio.app"));
    fs::create_symlink ("/elsewhere/qmStudio.app", relative / "Other.app");
    EXPECT_FALSE (qmStudioApplicationLink::ensureAt (appPath, relative / "Other.app"));
    EXPECT_EQ (fs::read_symlink (relative / "Other.app"), "/elsewhere/qmStudio.app");

    // No folder to put it in, and the app missing: nothing is made.
    EXPECT_FALSE (qmStudioApplicationLink::ensureAt (appPath, home.getChildFile ("Nowhere/qmStudio.app").getFullPathName().toStdString()));
    EXPECT_TRUE (qmStudioApplicationLink::ensure (appPath / "missing.app", system, user).empty());
}

TEST_F (DawApplicationLink, IsMadeAlsoWithoutAProgressFunction)
{
    ASSERT_TRUE (qmDelivery::dawApp().createDirectory().wasOk());
    const auto link = home.getChildFile ("Applications/qmStudio.app");
    qmDelivery::Release daw;
    daw.sku = qmDelivery::dawSku;
    daw.installerKind = qmDelivery::completeImageKind;

    // No system Applications folder here: the user's gets the link.
    qmDelivery::reportQmStudioLocation (daw, {});
    EXPECT_EQ (link.getLinkedTarget(), qmDelivery::dawApp());

    juce::StringArray lines;
    qmDelivery::reportQmStudioLocation (daw, [&lines] (juce::String line) { lines.add (line); });
    EXPECT_EQ (lines, juce::StringArray ("qmStudio is available in " + home.getChildFile ("Applications").getFullPathName() + "."));
}
