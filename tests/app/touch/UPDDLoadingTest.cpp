/*
 * Checks which library file a bridge loads, and when it counts as usable. The main test lays out a
 * bundled folder and a driver folder for each case, builds a bridge on them and compares its
 * usability and reported path. The others cover the default folders and a window that connects
 * when no driver is installed. Calls into the driver are counted to show that none of this reaches
 * it.
 */
#include "TouchFixture.h"

namespace
{
using Bridge = juce::UPDDManager;

class UPDDLoading : public TouchFixture
{
protected:
    // Places what a case names in a folder: nothing, a link to a built library, or a file that
    // is no library at all.
    void place (const juce::File& folder, const juce::String& what)
    {
        // The built libraries are linked, not copied: a copy would load as a separate image with
        // its own counters, and driverCalls() would miss its calls.
        const auto file = folder.getChildFile (Bridge::libraryName);
        if (what == "full")
            writeLink (file, qmTestPaths::fakeUpddLibrary);
        else if (what == "partial")
            writeLink (file, qmTestPaths::fakeUpddPartialLibrary);
        else if (what == "garbage")
            writeFile (file, "not a library");
    }
};

const char* const entryPoints[] = { "TBApiOpen", "TBApiClose", "TBApiIsDriverConnectedNoDispatch",
                                    "TBApiRegisterEvent", "TBApiUnregisterEvent", "TBApiGetRelativeDevice",
                                    "TBApiGetSettingAsInt" };

int driverCalls()
{
    int calls = 0;
    for (auto* name : entryPoints)
        calls += fakeUpddCalls (name);
    return calls;
}
} // namespace

// The driver's folder decides first: without it even a complete bundled library stays unloaded.
// After that the bundled folder comes before the driver's. A file that can't be loaded passes the
// search on, but a partial library that loads ends it, so "partial" with "full" is unusable and
// still reports the bundled path.
TEST_F (UPDDLoading, LoadsTheFirstLibraryFoundAndNeedsAllSevenEntryPoints)
{
    const struct
    {
        bool driverFolderExists;
        const char* bundled;
        const char* driver;
        bool usable;
        const char* loadedFrom;
    } cases[] = {
        { false, "full", "", false, "" },
        { true, "", "full", true, "driver" },
        { true, "full", "full", true, "bundled" },
        { true, "garbage", "full", true, "driver" },
        { true, "partial", "full", false, "bundled" },
        { true, "", "partial", false, "driver" },
        { true, "garbage", "garbage", false, "" },
        { true, "", "", false, "" },
    };

    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("driver folder ") + (c.driverFolderExists ? "yes" : "no") + ", bundled "
                      + c.bundled + ", driver " + c.driver);

        // Folders of its own for each case: the loader knows a path it has loaded by its name.
        const auto bundled = systemRoot.getChildFile ("case" + juce::String (++n) + "/lib");
        // Uses the number raised just above, so both folders of a case share it.
        const auto driver = systemRoot.getChildFile ("case" + juce::String (n) + "/UPDD");
        ASSERT_TRUE (bundled.createDirectory());
        // The case without this folder also names no driver library, so place() does not create it
        // later.
        if (c.driverFolderExists)
        {
            ASSERT_TRUE (driver.createDirectory());
        }
        place (bundled, c.bundled);
        place (driver, c.driver);

        const Bridge bridge ({ bundled, driver });

        EXPECT_EQ (bridge.isUsable(), c.usable);
        const juce::String from (c.loadedFrom);
        const auto expected = from == "bundled" ? bundled.getChildFile (Bridge::libraryName).getFullPathName()
                            : from == "driver"  ? driver.getChildFile (Bridge::libraryName).getFullPathName()
                                                : juce::String();
        EXPECT_EQ (bridge.libraryPath(), expected);
    }

    // Loading alone calls none of the seven entry points, even where the library is usable.
    EXPECT_EQ (driverCalls(), 0);
}

TEST_F (UPDDLoading, LooksBesideTheProgramAndInTheDriverFolderUnderTheSystemRoot)
{
    const auto locations = Bridge::defaultLocations();
    const auto program = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    EXPECT_EQ (locations.bundledFolder, program.getSiblingFile ("lib"));
    // Below the test's own root, so a driver installed on the machine plays no part.
    EXPECT_EQ (locations.driverFolder, systemRoot.getChildFile ("Library/Application Support/UPDD"));
}

TEST_F (UPDDLoading, WithoutTheDriverFolderTheWindowConnectsNothing)
{
    // Nothing has called installDriver() here, so the driver's folder is absent.
    TouchWindow window ({ 100, 100, 200, 150 });
    qmTouch::connectWindow (window);
    qmTouch::connectWindow (window);
    pump();

    // Connecting still creates the shared bridge, which stays unusable until tear-down deletes it.
    auto* bridge = Bridge::getInstanceWithoutCreating();
    ASSERT_NE (bridge, nullptr);
    EXPECT_FALSE (bridge->isUsable());
    EXPECT_EQ (driverCalls(), 0);
}
