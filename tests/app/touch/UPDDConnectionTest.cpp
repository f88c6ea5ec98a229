#include "TouchFixture.h"

#include <atomic>
#include <thread>

#include <dlfcn.h>

namespace
{
using Bridge = juce::UPDDManager;

// While set, the loader refuses to pin a library (see dlopen below).
std::atomic<bool> refusePins { false };

int configurationCallbacks() { return fakeUpddRegistrations (qmUpdd::configurationEvents); }
int touchCallbacks() { return fakeUpddRegistrations (qmUpdd::digitiserEvents); }

class UPDDConnection : public TouchFixture
{
protected:
    void SetUp() override
    {
        TouchFixture::SetUp();
        installDriver();
        const juce::uint8 devices[] = { 7 };
        fakeUpddSetDevices (devices, 1);
    }

    void connect()
    {
        qmTouch::connectWindow (window);
        pump();
    }

    TouchWindow window { { 100, 100, 200, 150 } };
};
} // namespace

// The program's calls to the loader end here, as this executable defines the name; everything is
// handed on to the real loader except a pin while `refusePins` is set.
extern "C" void* dlopen (const char* file, int mode) noexcept
{
    using Loader = void* (*) (const char*, int);
    static const auto real = reinterpret_cast<Loader> (::dlsym (RTLD_NEXT, "dlopen"));
    if (refusePins && (mode & RTLD_NODELETE) != 0)
        return nullptr;
    return real (file, mode);
}

TEST_F (UPDDConnection, ConnectsOnceAndTakesTouchesWhileTheDriverRuns)
{
    connect();
    connect();

    EXPECT_EQ (fakeUpddCalls ("TBApiOpen"), 1);
    EXPECT_EQ (configurationCallbacks(), 1);
    EXPECT_EQ (touchCallbacks(), 1);
    EXPECT_EQ (fakeUpddCalls ("TBApiGetRelativeDevice"), 2); // device 7, then the end of the list
    EXPECT_EQ (fakeUpddCalls ("TBApiUnregisterEvent"), 0);

    Bridge::deleteInstance();
    EXPECT_EQ (configurationCallbacks(), 0);
    EXPECT_EQ (touchCallbacks(), 0);
}

TEST_F (UPDDConnection, TakesTouchesOnceTheDriverStartsLater)
{
    fakeUpddSetDriverRunning (0);
    connect();
    EXPECT_EQ (configurationCallbacks(), 1);
    EXPECT_EQ (touchCallbacks(), 0);

    fire ({ DriverEvent::configuration (qmUpdd::driverConnected) });
    fakeUpddWait();
    pump();
    EXPECT_EQ (touchCallbacks(), 1);
}

TEST_F (UPDDConnection, ReadsTheDevicesAgainOnlyWhenTheyChange)
{
    connect();

    const struct { juce::uint16 type; int reads; } cases[] = {
        { 4, 0 }, { 6, 2 }, { 7, 0 }, { 8, 0 }, { 9, 0 }, { 10, 0 }, { 11, 2 }, { 12, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type);
        const auto before = fakeUpddCalls ("TBApiGetRelativeDevice");
        fire ({ DriverEvent::configuration (c.type) });
        fakeUpddWait();
        pump();
        EXPECT_EQ (fakeUpddCalls ("TBApiGetRelativeDevice") - before, c.reads);
        EXPECT_EQ (touchCallbacks(), 1);
        EXPECT_EQ (configurationCallbacks(), 1);
    }
}

TEST_F (UPDDConnection, UnloadingStopsTouchesAtOnceAndForGood)
{
    connect();

    // The move after the unload event comes before the unload step reaches the message thread.
    fire ({ DriverEvent::touch (7, 1, 150, 150, true),
            DriverEvent::configuration (qmUpdd::driverUnloading),
            DriverEvent::touch (7, 1, 170, 160, true) });
    fakeUpddWait();

    const auto touches = Bridge::getInstance()->deviceData (7).touches;
    ASSERT_EQ (touches.size(), 1u);
    EXPECT_EQ (touches.begin()->second.position, juce::Point<int> (150, 150));

    pump();
    EXPECT_EQ (window.log, (std::vector<std::string> { "down 50,50 0.00" }));
    EXPECT_EQ (configurationCallbacks(), 0);
    EXPECT_EQ (touchCallbacks(), 0);

    const auto registrations = fakeUpddCalls ("TBApiRegisterEvent");
    connect();
    fire ({ DriverEvent::configuration (qmUpdd::driverConnected) });
    fakeUpddWait();
    pump();
    EXPECT_EQ (fakeUpddCalls ("TBApiRegisterEvent"), registrations);
}

TEST_F (UPDDConnection, RegistersNothingUntilTheLoadedLibraryIsPinned)
{
    ASSERT_TRUE (Bridge::getInstance()->isUsable());

    refusePins = true;
    connect();
    refusePins = false;
    EXPECT_EQ (fakeUpddCalls ("TBApiOpen"), 0);
    EXPECT_EQ (fakeUpddCalls ("TBApiRegisterEvent"), 0);

    // The next window tries again.
    connect();
    EXPECT_EQ (fakeUpddCalls ("TBApiOpen"), 1);
    EXPECT_EQ (configurationCallbacks(), 1);
    EXPECT_EQ (touchCallbacks(), 1);
}

TEST_F (UPDDConnection, PinsTheImageThatLoadedNotAnotherFile)
{
    // Two separate images: a copy in the program's folder, which loads first, and another in
    // the driver's folder.
    const auto bundled = systemRoot.getChildFile ("app/lib");
    const auto first = bundled.getChildFile (Bridge::libraryName);
    const auto other = driverFolder().getChildFile (Bridge::libraryName);
    ASSERT_TRUE (bundled.createDirectory());
    ASSERT_TRUE (other.deleteFile());
    ASSERT_TRUE (juce::File (qmTestPaths::fakeUpddLibrary).copyFileTo (first));
    ASSERT_TRUE (juce::File (qmTestPaths::fakeUpddLibrary).copyFileTo (other));

    {
        Bridge bridge ({ bundled, driverFolder() });
        ASSERT_EQ (bridge.libraryPath(), first.getFullPathName());
        bridge.ensureConnected();
    }

    // The connection's close call runs at exit from the first image, which must still be there.
    void* image = ::dlopen (first.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE (image, nullptr);
    const auto calls = reinterpret_cast<int (*) (const char*)> (::dlsym (image, "fakeUpddCalls"));
    ASSERT_NE (calls, nullptr);
    EXPECT_EQ (calls ("TBApiOpen"), 1);
    EXPECT_EQ (calls ("TBApiRegisterEvent"), 1);
    ::dlclose (image);

    EXPECT_EQ (::dlopen (other.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD), nullptr);
    EXPECT_EQ (fakeUpddCalls ("TBApiOpen"), 0);
}

TEST_F (UPDDConnection, AStepPostedByAnEarlierBridgeDoesNothing)
{
    fakeUpddSetDriverRunning (0);
    connect();
    fire ({ DriverEvent::configuration (qmUpdd::driverConnected) });
    fakeUpddWait();

    // The connect step is posted, but its bridge goes before it runs.
    Bridge::deleteInstance();
    ASSERT_NE (Bridge::getInstance(), nullptr);
    pump();

    EXPECT_EQ (touchCallbacks(), 0);
    EXPECT_EQ (fakeUpddCalls ("TBApiGetRelativeDevice"), 0);
}

TEST_F (UPDDConnection, ACallUnderwayWhenTheBridgeGoesFindsNothing)
{
    connect();

    // The driver has taken the callbacks and calls them after the bridge unregistered them.
    fire ({ DriverEvent::touch (7, 1, 150, 150, true), DriverEvent::configuration (qmUpdd::driverConnected) }, fakeUpddHeld);
    fakeUpddWaitHeld();
    Bridge::deleteInstance();
    fakeUpddRelease();
    EXPECT_EQ (fakeUpddWait(), 2);
    pump();

    EXPECT_TRUE (window.log.empty());
    EXPECT_EQ (touchCallbacks(), 0);
    EXPECT_EQ (fakeUpddCalls ("TBApiRegisterEvent"), 2);
}

TEST_F (UPDDConnection, DestructionWaitsForACallbackInsideTheBridge)
{
    connect();

    // The driver's thread is inside the touch callback, stopped at its first read of the event.
    fire ({ DriverEvent::touch (7, 1, 150, 150, true) }, fakeUpddHeldInside);
    fakeUpddWaitHeld();

    std::atomic<bool> released { false };
    std::thread releasing ([&released]
    {
        juce::Thread::sleep (300);
        released = true;
        fakeUpddRelease();
    });
    Bridge::deleteInstance();
    EXPECT_TRUE (released);
    releasing.join();

    EXPECT_EQ (fakeUpddWait(), 1);
    pump();
    EXPECT_TRUE (window.log.empty());
}
