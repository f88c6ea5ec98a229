#pragma once

#include "UPDDApi.h"

#include <platform/SharedLibrary.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <map>

namespace juce
{
/** The bridge from the optional touch-screen driver to the toolkit's input.

    When the driver's client library is installed, the bridge loads it, registers for the
    driver's configuration and digitiser events, folds the digitiser events into one touch table
    per device and hands each completed report to the message thread, which finds the window
    under the point where each touch began and feeds it the touch as input. Without the library
    the bridge is unusable and does nothing; the application has the mouse alone.

    The toolkit's Linux windowing refuses touch-type input sources, so here the first touch
    (touch index 0) is delivered as the mouse, with its pressure, and further fingers are not
    delivered.

    One process-wide instance, created on first use and deleted at shutdown. The driver calls the
    two static callbacks on a thread of its own; everything else runs on the message thread.
*/
class UPDDManager : public DeletedAtShutdown
{
public:
    /** The key of one touch; ordered by its five bytes in this order. */
    struct TouchIdentifier
    {
        uint8 device = 0;
        uint8 stylus = 0;
        uint8 contactKey1 = 0;
        uint8 contactKey2 = 0;
        uint8 pen = 0; ///< 1 for a pen; the bridge takes only finger events, so always 0

        bool operator< (const TouchIdentifier& other) const noexcept;
        bool operator== (const TouchIdentifier& other) const noexcept;
    };

    enum TouchState { none = 0, began = 1, moved = 2, ended = 3, stationary = 4 };

    /** One live touch. */
    struct TouchData
    {
        Point<int> position;     ///< latest position, screen coordinates
        Point<int> lastPosition; ///< position before the latest event
        int state = none;
        int lastState = none;
        float pressure = 0.0f;   ///< 0 to 1
        int touchIndex = -1;     ///< the toolkit touch index of this touch; -1 until assigned
    };

    using TouchTable = std::map<TouchIdentifier, TouchData>;

    /** Driver-side state of one device, under `lock`. */
    struct UPDDDeviceData
    {
        TouchTable touches;
        bool changed = false; ///< a touch began, moved or ended since the table was last handed over
        int minPressure = 0;
        int maxPressure = 127;
    };

    /** Window-side state of one device, message thread only. */
    struct JUCEDeviceData
    {
        /** The top-level component under the point where each touch began; empty when none. */
        std::map<TouchIdentifier, WeakReference<Component>> beganOn;
    };

    /** Where the driver's client library is looked for. */
    struct Locations
    {
        File bundledFolder; ///< the application's own library folder, tried first
        File driverFolder;  ///< the driver's folder; without it nothing is loaded
    };

    /** The client library's file name, in either folder. */
    static constexpr const char* libraryName = "libupddapi.7.0.0.dylib";

    /** Loads the library from defaultLocations(). Message thread. */
    UPDDManager();

    /** Loads the library from the given folders. The driver's callbacks reach only the
        process-wide instance; this is for checking what loads. Message thread. */
    explicit UPDDManager (const Locations& locations);

    /** Stops taking events, unregisters from the driver and waits until no driver callback is
        inside the bridge any more, then releases the library. Message thread. */
    ~UPDDManager() override;

    /** "lib" beside the executable, and "/Library/Application Support/UPDD" under the system root. */
    static Locations defaultLocations();

    /** The library and all seven entry points are present. */
    bool isUsable() const noexcept;

    /** The library file that loaded; empty when none did. */
    String libraryPath() const { return library.path(); }

    /** This instance's number; each new instance gets the next one, the first 1. */
    uint64 getGeneration() const noexcept { return generation; }

    /** Connects to the driver once: pins the loaded library, opens the process's connection to
        the driver (once per process), registers the configuration callback and, when the driver
        runs, posts the step that registers the touch callback. Does nothing when unusable,
        already connected, or stopped. When pinning fails nothing is registered, so a later call
        tries again. Message thread. */
    void ensureConnected();

    /** The callbacks given to the driver: each forwards to the process-wide instance, if there is
        one, without creating it. Driver thread. */
    static void upddConfigurationEventStatic (std::uint64_t context, _PointerEvent* event);
    static void upddTouchEventStatic (std::uint64_t context, _PointerEvent* event);

    /** Acts on a configuration event: connect, unload, or re-read the devices. Driver thread. */
    void upddConfigurationEvent (const _PointerEvent* event);

    /** Folds one digitiser event into its device's touch table and, at the end of a report with
        changes, posts a copy of the table to the message thread. Driver thread. */
    void upddTouchEvent (const _PointerEvent* event);

    /** Reads the device list and each device's pressure range from the driver. Message thread. */
    void updateDevices();

    /** The smallest touch index that no touch of any device holds. Call with `lock` held. */
    int findNextUnusedTouchId() const;

    /** Feeds the touches of one posted table to the windows where they began. Message thread. */
    void postDeviceTouchesToContainers (uint8 device, TouchTable touches);

    /** The top-level component of the component under a screen point, in the front-most visible
        desktop window that contains the point; null when there is none. Message thread. */
    static Component* findTopLevelComponentContainingPoint (Point<int> screenPosition);

    /** A copy of one device's driver-side state (defaults for an unknown device). Any thread. */
    UPDDDeviceData deviceData (uint8 device) const;

    JUCE_DECLARE_SINGLETON (UPDDManager, false)

private:
    void loadUPDDAPI (const Locations& locations);
    void unregisterCallbacks();
    void postConnectStep();
    void postUnloadStep();
    void postDevicesStep();
    static UPDDManager* currentWithGeneration (uint64 posted);

    CriticalSection lock;
    qmPlatform::SharedLibrary library;
    qmUpdd::OpenFunction apiOpen = nullptr;
    qmUpdd::CloseFunction apiClose = nullptr;
    qmUpdd::IsDriverConnectedFunction apiIsDriverConnected = nullptr;
    qmUpdd::RegisterEventFunction apiRegisterEvent = nullptr;
    qmUpdd::UnregisterEventFunction apiUnregisterEvent = nullptr;
    qmUpdd::GetRelativeDeviceFunction apiGetRelativeDevice = nullptr;
    qmUpdd::GetSettingAsIntFunction apiGetSettingAsInt = nullptr;
    std::atomic<bool> configurationRegistered { false };
    std::atomic<bool> touchRegistered { false };
    std::atomic<bool> driverUnloading { false };
    std::atomic<bool> shuttingDown { false };
    const uint64 generation;
    std::map<uint8, UPDDDeviceData> upddDevices;
    std::map<uint8, JUCEDeviceData> juceDevices;

    static std::atomic<uint64> nextGeneration;

    JUCE_DECLARE_NON_COPYABLE (UPDDManager)
};
} // namespace juce

namespace qmTouch
{
/** Connects the touch-screen bridge for a window that has its native peer: a window of the
    application calls it once it is on the desktop (after addToDesktop or setVisible). The first
    call creates the bridge; later calls cost nothing once connected. Message thread. */
void connectWindow (const juce::Component& window);
} // namespace qmTouch
