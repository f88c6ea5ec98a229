#pragma once

// Controls of the test driver library (libfake_upddapi.so): a stand-in for the touch-screen
// driver's client library with the seven entry points the bridge uses, call counters, failure
// switches and a thread of its own that fires events at the registered callbacks.

#include <cstdint>

#define FAKE_UPDD_EXPORT extern "C" __attribute__ ((visibility ("default")))

/** Back to a running driver with no devices, no settings, no registrations and no counts. */
FAKE_UPDD_EXPORT void fakeUpddReset();

/** How often an entry point (e.g. "TBApiOpen") was called since the last reset. */
FAKE_UPDD_EXPORT int fakeUpddCalls (const char* entryPoint);

/** Switch: TBApiIsDriverConnectedNoDispatch answers 0 when the driver is not running. */
FAKE_UPDD_EXPORT void fakeUpddSetDriverRunning (int running);

/** The devices TBApiGetRelativeDevice lists, in index order. */
FAKE_UPDD_EXPORT void fakeUpddSetDevices (const std::uint8_t* handles, int count);

/** One setting TBApiGetSettingAsInt reads; settings never set are not readable. */
FAKE_UPDD_EXPORT void fakeUpddSetSetting (std::uint8_t device, const char* name, int value);

/** Switch: with 0, no setting can be read. */
FAKE_UPDD_EXPORT void fakeUpddSetSettingsReadable (int readable);

/** How many callbacks are registered for events of this mask. */
FAKE_UPDD_EXPORT int fakeUpddRegistrations (std::uint64_t mask);

enum FakeUpddFireMode
{
    fakeUpddOnce = 0,   ///< each event once, in order
    fakeUpddHeld = 1,   ///< takes the callbacks first, then waits for fakeUpddRelease before calling
    fakeUpddRepeat = 2, ///< the events over and over until fakeUpddStop
    fakeUpddHeldInside = 3, ///< each event once, in order; the first callback's first read of the
                            ///< first event stops until fakeUpddRelease, so the callback is held
                            ///< inside its receiver
};

/** Fires copies of `count` records of `size` bytes each from a thread of the library's own, at
    every callback registered for the record's event type (64 bits at byte 2). Like a real
    driver, the thread takes the callbacks under its lock and calls them after releasing it, so
    a callback may still be called just after it was unregistered. Waits for an earlier firing
    first. */
FAKE_UPDD_EXPORT void fakeUpddFire (const void* events, int count, int size, int mode);

/** Held modes: returns once the firing thread has taken the callbacks and waits, or once a
    callback is stopped at its read of the event. */
FAKE_UPDD_EXPORT void fakeUpddWaitHeld();

/** Held modes: lets the firing thread call the callbacks it took, or the stopped read go on. */
FAKE_UPDD_EXPORT void fakeUpddRelease();

/** Ends a repeating firing and waits for the thread; returns the callback calls made so far. */
FAKE_UPDD_EXPORT long fakeUpddStop();

/** Waits for the firing thread; returns the callback calls made so far. */
FAKE_UPDD_EXPORT long fakeUpddWait();

/** The callback calls made so far by the current firing. */
FAKE_UPDD_EXPORT long fakeUpddCallbacksMade();
