#include "UPDDManager.h"

#include <engine/settings/Settings.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <tuple>
#include <type_traits>

namespace juce
{
namespace
{
    // Driver callbacks hold the reading side while they are inside the bridge; a bridge being
    // destroyed takes the writing side after unregistering, so it waits for any call already
    // running and later calls find no instance. It is never destroyed: a driver thread may call
    // in while the process exits.
    std::shared_mutex& callbackGate()
    {
        static auto* gate = std::make_unique<std::shared_mutex>().release();
        return *gate;
    }

    template <typename Value>
    Value read (const _PointerEvent* event, std::size_t offset)
    {
        Value value;
        std::memcpy (&value, reinterpret_cast<const char*> (event) + offset, sizeof (value));
        return value;
    }

    // Device handles are bytes, so no driver has more than 255 devices; the bound keeps a driver
    // that never answers 0 from holding the message thread.
    constexpr int maximumDevices = 256;
} // namespace

JUCE_IMPLEMENT_SINGLETON (UPDDManager)

std::atomic<uint64> UPDDManager::nextGeneration { 0 };

bool UPDDManager::TouchIdentifier::operator< (const TouchIdentifier& other) const noexcept
{
    return std::tie (device, stylus, contactKey1, contactKey2, pen)
         < std::tie (other.device, other.stylus, other.contactKey1, other.contactKey2, other.pen);
}

bool UPDDManager::TouchIdentifier::operator== (const TouchIdentifier& other) const noexcept
{
    return std::tie (device, stylus, contactKey1, contactKey2, pen)
        == std::tie (other.device, other.stylus, other.contactKey1, other.contactKey2, other.pen);
}

UPDDManager::UPDDManager() : UPDDManager (defaultLocations()) {}

UPDDManager::UPDDManager (const Locations& locations) : generation (++nextGeneration)
{
    loadUPDDAPI (locations);
}

UPDDManager::~UPDDManager()
{
    if (! shuttingDown.exchange (true) && isUsable())
        unregisterCallbacks();

    {
        const std::unique_lock<std::shared_mutex> writer (callbackGate());
        clearSingletonInstance();
    }

    // A connected bridge pinned the library: it stays mapped for the driver's own thread and
    // for the close call at exit.
    library.close();
}

UPDDManager::Locations UPDDManager::defaultLocations()
{
    const auto executable = File::getSpecialLocation (File::currentExecutableFile);
    return { executable.getParentDirectory().getChildFile ("lib"),
             qmSettings::systemPath ("/Library/Application Support/UPDD") };
}

bool UPDDManager::isUsable() const noexcept
{
    return library.isOpen() && apiOpen != nullptr && apiClose != nullptr && apiIsDriverConnected != nullptr
        && apiRegisterEvent != nullptr && apiUnregisterEvent != nullptr && apiGetRelativeDevice != nullptr
        && apiGetSettingAsInt != nullptr;
}

void UPDDManager::loadUPDDAPI (const Locations& locations)
{
    if (! locations.driverFolder.isDirectory())
        return;

    const bool opened = (locations.bundledFolder != File()
                            && library.open (locations.bundledFolder.getChildFile (libraryName).getFullPathName()))
                     || library.open (locations.driverFolder.getChildFile (libraryName).getFullPathName());
    if (! opened)
        return;

    const auto next = [this] (auto& entryPoint, const char* name)
    {
        entryPoint = reinterpret_cast<std::remove_reference_t<decltype (entryPoint)>> (library.symbol (name));
        return entryPoint != nullptr;
    };

    // In this order, stopping at the first one that is missing.
    const bool complete = next (apiOpen, "TBApiOpen")
                       && next (apiClose, "TBApiClose")
                       && next (apiIsDriverConnected, "TBApiIsDriverConnectedNoDispatch")
                       && next (apiRegisterEvent, "TBApiRegisterEvent")
                       && next (apiUnregisterEvent, "TBApiUnregisterEvent")
                       && next (apiGetRelativeDevice, "TBApiGetRelativeDevice")
                       && next (apiGetSettingAsInt, "TBApiGetSettingAsInt");
    ignoreUnused (complete);
}

void UPDDManager::ensureConnected()
{
    const ScopedLock sl (lock);

    if (! isUsable() || driverUnloading || configurationRegistered || shuttingDown)
        return;

    // The close call runs at exit from the image whose entry points are used, and the driver
    // calls back into code of that image's making: pin that very image before letting the
    // driver call in. Without the pin nothing is registered, and the next window tries again.
    if (! library.pin())
        return;

    qmPlatform::runOncePerProcess ("quillmark_UPDD_process_connection_v1", [this] { apiOpen(); return true; });
    qmPlatform::runOncePerProcess ("quillmark_UPDD_process_cleanup_v1", [this] { return qmPlatform::runAtProcessExit (apiClose); });

    apiRegisterEvent (0, 0, qmUpdd::configurationEvents, &UPDDManager::upddConfigurationEventStatic);
    configurationRegistered = true;

    if (apiIsDriverConnected() != 0)
        postConnectStep();
}

UPDDManager* UPDDManager::currentWithGeneration (uint64 posted)
{
    auto* current = getInstanceWithoutCreating();
    return current != nullptr && current->generation == posted ? current : nullptr;
}

void UPDDManager::postConnectStep()
{
    MessageManager::callAsync ([posted = generation]
    {
        auto* bridge = currentWithGeneration (posted);
        if (bridge == nullptr || bridge->shuttingDown || bridge->driverUnloading)
            return;

        bridge->updateDevices();

        const ScopedLock sl (bridge->lock);
        if (! bridge->touchRegistered.exchange (true))
            bridge->apiRegisterEvent (0, 0, qmUpdd::digitiserEvents, &UPDDManager::upddTouchEventStatic);
    });
}

void UPDDManager::postUnloadStep()
{
    MessageManager::callAsync ([posted = generation]
    {
        auto* bridge = currentWithGeneration (posted);
        if (bridge == nullptr || bridge->shuttingDown.exchange (true) || ! bridge->isUsable())
            return;

        bridge->unregisterCallbacks();
    });
}

void UPDDManager::postDevicesStep()
{
    MessageManager::callAsync ([posted = generation]
    {
        if (auto* bridge = currentWithGeneration (posted); bridge != nullptr && ! bridge->shuttingDown)
            bridge->updateDevices();
    });
}

void UPDDManager::unregisterCallbacks()
{
    bool touchWasRegistered = false;
    bool configurationWasRegistered = false;
    {
        const ScopedLock sl (lock);
        touchWasRegistered = touchRegistered.exchange (false);
        configurationWasRegistered = configurationRegistered.exchange (false);
    }

    // Outside the lock: a driver may wait in these for a callback that is waiting for the lock.
    if (touchWasRegistered)
        apiUnregisterEvent (&UPDDManager::upddTouchEventStatic);
    if (configurationWasRegistered)
        apiUnregisterEvent (&UPDDManager::upddConfigurationEventStatic);
}

void UPDDManager::upddConfigurationEventStatic (std::uint64_t, _PointerEvent* event)
{
    const std::shared_lock<std::shared_mutex> reader (callbackGate());
    if (auto* bridge = getInstanceWithoutCreating(); bridge != nullptr && event != nullptr)
        bridge->upddConfigurationEvent (event);
}

void UPDDManager::upddTouchEventStatic (std::uint64_t, _PointerEvent* event)
{
    const std::shared_lock<std::shared_mutex> reader (callbackGate());
    if (auto* bridge = getInstanceWithoutCreating(); bridge != nullptr && event != nullptr)
        bridge->upddTouchEvent (event);
}

void UPDDManager::upddConfigurationEvent (const _PointerEvent* event)
{
    if (shuttingDown)
        return;

    switch (read<uint16> (event, qmUpdd::offset::configurationType))
    {
        case qmUpdd::driverConnected:
            postConnectStep();
            break;

        case qmUpdd::driverUnloading:
            driverUnloading = true;
            postUnloadStep();
            break;

        case qmUpdd::devicesChanged:
        case qmUpdd::devicesChangedToo:
            postDevicesStep();
            break;

        default:
            break;
    }
}

void UPDDManager::updateDevices()
{
    const ScopedLock sl (lock);

    if (! isUsable())
        return;

    for (int index = 0; index < maximumDevices; ++index)
    {
        const auto handle = apiGetRelativeDevice (index);
        if (handle == 0)
            break;

        auto& device = upddDevices[handle];
        device.minPressure = 0;
        device.maxPressure = 127;

        int ignoreMaximum = 0;
        if (apiGetSettingAsInt (handle, "ignore_maxz", &ignoreMaximum) != 0 && ignoreMaximum == 1)
            continue;

        int value = 0;
        if (apiGetSettingAsInt (handle, "minpressure", &value) != 0 && value > 0)
            device.minPressure = value;

        value = 0;
        if (apiGetSettingAsInt (handle, "maxpressure", &value) != 0 && value > 0)
            device.maxPressure = value;
    }
}

void UPDDManager::upddTouchEvent (const _PointerEvent* event)
{
    namespace offset = qmUpdd::offset;

    if (read<uint64> (event, offset::eventType) != qmUpdd::digitiserEvents
        || read<uint8> (event, offset::digitiserType) != qmUpdd::touchDigitiser
        || read<uint8> (event, offset::skip) != 0
        || driverUnloading || shuttingDown)
        return;

    const auto deviceHandle = read<uint8> (event, offset::device);

    const ScopedLock sl (lock);

    auto& device = upddDevices[deviceHandle];
    const TouchIdentifier key { deviceHandle,
                                read<uint8> (event, offset::stylus),
                                read<uint8> (event, offset::contactKey1),
                                read<uint8> (event, offset::contactKey2),
                                uint8 (read<uint8> (event, offset::digitiserType) == qmUpdd::penDigitiser ? 1 : 0) };

    const bool found = device.touches.count (key) != 0;
    auto& touch = device.touches[key];

    touch.lastPosition = touch.position;
    touch.lastState = touch.state;
    touch.position = { read<int32> (event, offset::x), read<int32> (event, offset::y) };

    // The range's minimum is subtracted but the scale is the maximum alone, so a raw value
    // below the minimum or near the maximum leaves 0..1: clamp it.
    if (read<uint16> (event, offset::hasPressure) == 0)
        touch.pressure = 0.0f;
    else
        touch.pressure = (float) jlimit (0.0, 1.0, ((double) read<uint32> (event, offset::pressure) - device.minPressure)
                                                       / (double) device.maxPressure);

    if (touch.touchIndex == -1)
        touch.touchIndex = findNextUnusedTouchId();

    const bool touching = (read<uint8> (event, offset::touching) & 1) != 0;

    if (! found && touching)
    {
        touch.state = began;
        device.changed = true;
    }
    else if (found && ! touching)
    {
        touch.state = ended;
        device.changed = true;
    }
    else if (! found)
    {
        // The release of a contact the bridge had no entry for.
        device.touches.erase (key);
    }
    else if ((touch.lastState == began || touch.lastState == moved || touch.lastState == stationary)
             && touch.position == touch.lastPosition)
    {
        touch.state = stationary;
    }
    else
    {
        touch.state = moved;
        device.changed = true;
    }

    if (read<uint16> (event, offset::reportComplete) != 0 && device.changed)
    {
        device.changed = false;

        MessageManager::callAsync ([posted = generation, deviceHandle, table = device.touches]
        {
            if (auto* bridge = currentWithGeneration (posted); bridge != nullptr && ! bridge->shuttingDown)
                bridge->postDeviceTouchesToContainers (deviceHandle, table);
        });

        for (auto it = device.touches.begin(); it != device.touches.end();)
            it = it->second.state == ended ? device.touches.erase (it) : std::next (it);
    }
}

int UPDDManager::findNextUnusedTouchId() const
{
    std::set<int> used;
    for (const auto& device : upddDevices)
        for (const auto& entry : device.second.touches)
            used.insert (entry.second.touchIndex);

    int index = 0;
    while (used.count (index) != 0)
        ++index;
    return index;
}

UPDDManager::UPDDDeviceData UPDDManager::deviceData (uint8 device) const
{
    const ScopedLock sl (lock);
    const auto found = upddDevices.find (device);
    return found != upddDevices.end() ? found->second : UPDDDeviceData {};
}

Component* UPDDManager::findTopLevelComponentContainingPoint (Point<int> screenPosition)
{
    auto& desktop = Desktop::getInstance();

    // The desktop keeps its windows back to front.
    for (int i = desktop.getNumComponents(); --i >= 0;)
    {
        auto* window = desktop.getComponent (i);
        if (window == nullptr || ! window->isVisible())
            continue;

        const auto local = window->getLocalPoint (nullptr, screenPosition);
        if (window->contains (local))
        {
            auto* hit = window->getComponentAt (local);
            return hit != nullptr ? hit->getTopLevelComponent() : nullptr;
        }
    }

    return nullptr;
}

void UPDDManager::postDeviceTouchesToContainers (uint8 device, TouchTable touches)
{
    auto& windows = juceDevices[device];

    for (const auto& [key, touch] : touches)
    {
        if (touch.state == none || touch.state == stationary)
            continue;

        if (touch.state == began)
            windows.beganOn[key] = findTopLevelComponentContainingPoint (touch.position);

        auto* target = windows.beganOn[key].get();
        if (touch.state == ended)
            windows.beganOn.erase (key);

        if (target == nullptr)
            continue;

        auto* windowed = target;
        while (windowed != nullptr && ! windowed->isOnDesktop())
            windowed = windowed->getParentComponent();

        ComponentPeer* peer = nullptr;
        for (int i = 0; windowed != nullptr && peer == nullptr && i < ComponentPeer::getNumPeers(); ++i)
            if (auto* candidate = ComponentPeer::getPeer (i); &candidate->getComponent() == windowed)
                peer = candidate;

        if (peer == nullptr)
            continue;

        auto source = MouseInputSource::InputSourceType::touch;
       #if JUCE_LINUX || JUCE_BSD
        // The toolkit's Linux windowing creates no touch sources: the first finger moves the
        // mouse, and further fingers have nothing to drive.
        if (touch.touchIndex != 0)
            continue;
        source = MouseInputSource::InputSourceType::mouse;
       #endif

        auto modifiers = ModifierKeys::currentModifiers.withoutMouseButtons();
        if (touch.state == began || touch.state == moved)
            modifiers = modifiers.withFlags (ModifierKeys::leftButtonModifier);

        peer->handleMouseEvent (source,
                                windowed->getLocalPoint (nullptr, touch.position.toFloat()),
                                modifiers,
                                touch.pressure,
                                0.0f,
                                Time::currentTimeMillis(),
                                {},
                                touch.touchIndex);
    }
}
} // namespace juce

namespace qmTouch
{
void connectWindow (const juce::Component& window)
{
    jassert (window.getPeer() != nullptr); // call it once the window is on the desktop
    if (window.getPeer() == nullptr)
        return;

    if (auto* bridge = juce::UPDDManager::getInstance())
        bridge->ensureConnected();
}
} // namespace qmTouch
