#include <engine/status/InstalledBundles.h>
#include <engine/release/ReleaseManifest.h>

#include <support/BinaryPropertyList.h>
#include <support/BundleFixture.h>
#include <support/TempHome.h>

namespace
{
using DamagedInfoPlist = TempHome;
} // namespace

// Binary Info.plists of a few kilobytes that stand for hundreds of millions of values, or for
// gigabytes of one shared string or data value, are refused as damaged before they are parsed:
// the scan passes over those bundles, wherever they lie, and goes on.
TEST_F (DamagedInfoPlist, AListThatExpandsPastItsBoundIsPassedOverByTheScan)
{
    const auto apps = systemRoot.getChildFile ("Applications");
    const auto vst3 = home.getChildFile ("Library/Audio/Plug-Ins/VST3");
    qmDelivery::Bundle good;
    good.identifier = "music.quillmark.good";
    good.version = "1.0.0";
    good.executable = "Good";
    qmTestBundle::make (apps.getChildFile ("Good.app"), good);

    using qmTestPlist::Object;
    const struct { const char* name; juce::File bundle; juce::MemoryBlock list; } cases[] = {
        { "arrays 20 levels deep, each holding the one below twice", apps.getChildFile ("Doubling20.app"), qmTestPlist::doubling (20) },
        { "arrays 27 levels deep, each holding the one below twice", apps.getChildFile ("Doubling27.app"), qmTestPlist::doubling (27) },
        { "a string named 3,000 times", apps.getChildFile ("SharedString.app"), qmTestPlist::sharedValue (Object::string, 30000, 3000) },
        { "data named 3,000 times", apps.getChildFile ("SharedData.app"), qmTestPlist::sharedValue (Object::data, 30000, 3000) },
        { "a UTF-16 string named 3,000 times", apps.getChildFile ("SharedUtf16.app"), qmTestPlist::sharedValue (Object::utf16, 30000, 3000) },
        { "a plug-in's string named 3,000 times", vst3.getChildFile ("Other.vst3"), qmTestPlist::sharedValue (Object::string, 30000, 3000) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto list = c.bundle.getChildFile ("Contents/Info.plist");
        ASSERT_TRUE (list.getParentDirectory().createDirectory());
        ASSERT_TRUE (list.replaceWithData (c.list.getData(), c.list.getSize()));
    }

    const auto found = qmDelivery::scan();
    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (found[0].file, apps.getChildFile ("Good.app"));
    EXPECT_EQ (found[0].identifier, "music.quillmark.good");
}
