#include <engine/status/InstalledBundles.h>
#include <engine/release/ReleaseManifest.h>

#include <support/BinaryPropertyList.h>
#include <support/BundleFixture.h>
#include <support/TempHome.h>

namespace
{
using DamagedInfoPlist = TempHome;
} // namespace

// A few hundred bytes of binary Info.plist that stand for hundreds of millions of values are
// refused as damaged before they are parsed: the scan passes over the bundle and goes on.
TEST_F (DamagedInfoPlist, AListThatExpandsPastItsBoundIsPassedOverByTheScan)
{
    const auto apps = systemRoot.getChildFile ("Applications");
    qmDelivery::Bundle good;
    good.identifier = "music.quillmark.good";
    good.version = "1.0.0";
    good.executable = "Good";
    qmTestBundle::make (apps.getChildFile ("Good.app"), good);

    for (const int levels : { 20, 27 })
    {
        const auto list = apps.getChildFile ("Doubling" + juce::String (levels) + ".app/Contents/Info.plist");
        ASSERT_TRUE (list.getParentDirectory().createDirectory());
        const auto data = qmTestPlist::doubling (levels, "music.quillmark.doubling");
        ASSERT_TRUE (list.replaceWithData (data.getData(), data.getSize()));
    }

    const auto found = qmDelivery::scan();
    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (found[0].file, apps.getChildFile ("Good.app"));
    EXPECT_EQ (found[0].identifier, "music.quillmark.good");
}
