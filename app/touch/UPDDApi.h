#pragma once

// The touch-screen driver's client library as the bridge calls it: the entry points' types, the
// event masks and where the bridge reads the fields of the driver's event record. No toolkit
// headers here: the test driver library includes this file too.

#include <cstddef>
#include <cstdint>

/** The driver's event record. Its layout belongs to the driver; the bridge reads the few fields
    it needs by their byte offsets (qmUpdd::offset), from a packed record. */
struct _PointerEvent;

namespace qmUpdd
{
/** What the driver calls for each registered event; the first value is ignored. */
using EventCallback = void (*) (std::uint64_t context, _PointerEvent* event);

using OpenFunction = void (*)();
using CloseFunction = void (*)();
/** Non-zero while the driver runs. */
using IsDriverConnectedFunction = std::uint16_t (*)();
/** The bridge passes 0, 0, the event mask and the callback. */
using RegisterEventFunction = void (*) (std::uint8_t device, std::uint64_t context, std::uint64_t mask, EventCallback callback);
using UnregisterEventFunction = void (*) (EventCallback callback);
/** The handle of the device with this index (0, 1, 2, ...); 0 when there is none. */
using GetRelativeDeviceFunction = std::uint8_t (*) (int index);
/** Non-zero when the setting was read into `value`. */
using GetSettingAsIntFunction = std::uint16_t (*) (std::uint8_t device, const char* name, int* value);

inline constexpr std::uint64_t configurationEvents = 0x20;
inline constexpr std::uint64_t digitiserEvents = 0x4000000;

/** The digitiser type of the events the bridge takes. */
inline constexpr std::uint8_t touchDigitiser = 4;
/** The digitiser type that marks a pen. */
inline constexpr std::uint8_t penDigitiser = 2;

/** Configuration types (16 bits at offset::configurationType of a configuration event). */
enum ConfigurationType : std::uint16_t
{
    driverConnected = 3,
    driverDisconnected = 4,
    driverUnloading = 5,
    devicesChanged = 6,
    devicesChangedToo = 11,
};

/** Byte offsets of the fields the bridge reads, from the start of the record. */
namespace offset
{
    inline constexpr std::size_t device = 0;            // 8 bits
    inline constexpr std::size_t stylus = 1;            // 8 bits
    inline constexpr std::size_t eventType = 2;         // 64 bits
    inline constexpr std::size_t contactKey2 = 20;      // 8 bits
    inline constexpr std::size_t contactKey1 = 22;      // 8 bits
    inline constexpr std::size_t skip = 23;             // 8 bits: the touch callback takes only 0
    inline constexpr std::size_t touching = 88;         // 8 bits: bit 0 while the contact touches
    inline constexpr std::size_t configurationType = 88; // 16 bits, configuration events
    inline constexpr std::size_t x = 95;                // signed 32 bits, screen coordinates
    inline constexpr std::size_t y = 99;                // signed 32 bits
    inline constexpr std::size_t hasPressure = 119;     // 16 bits: non-zero when `pressure` holds a value
    inline constexpr std::size_t pressure = 121;        // unsigned 32 bits, raw
    inline constexpr std::size_t digitiserType = 131;   // 8 bits
    inline constexpr std::size_t reportComplete = 132;  // 16 bits: non-zero ends a report
} // namespace offset

/** The bytes of the record the bridge reads: everything up to the end of offset::reportComplete. */
inline constexpr std::size_t eventBytesRead = offset::reportComplete + 2;
} // namespace qmUpdd
