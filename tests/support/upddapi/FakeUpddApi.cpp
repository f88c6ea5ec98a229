/*
 * Plays a touch driver's client library, with its settings, registrations and call counts in one
 * Driver object. The TBApi entry points count their calls and work on that state under its mutex,
 * and the fakeUpdd functions let a test set it up and read it. fakeUpddFire() copies the events
 * and starts a thread that looks up the matching callbacks with callbacksFor() and calls them
 * without the lock. A held firing needs fakeUpddRelease() before anything that joins the thread,
 * or that join does not return.
 */
#include "FakeUpddApi.h"

#include <touch/UPDDApi.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
struct Registration
{
    std::uint64_t mask;
    qmUpdd::EventCallback callback;
};

// The mutex guards the plain data and the held and released flags. The thread object is outside
// it, so the controls that start or join a firing must not run concurrently. The two atomics are
// shared with the firing thread without the lock.
struct Driver
{
    std::mutex mutex;
    std::condition_variable wake;
    std::map<std::string, int> calls;
    bool running = true;
    bool settingsReadable = true;
    std::vector<std::uint8_t> devices;
    std::map<std::pair<std::uint8_t, std::string>, int> settings;
    std::vector<Registration> registrations;

    std::thread firing;
    // Handshake of the held mode, signalled through wake: the firing thread sets held once it has
    // its callbacks, and the test answers with released.
    bool held = false;
    bool released = false;
    std::atomic<bool> stop { false };
    std::atomic<long> callbacksMade { 0 };
};

// Never destroyed: the close entry point runs at process exit, after static destructors may have.
Driver& driver()
{
    static auto* instance = std::make_unique<Driver>().release();
    return *instance;
}

// Takes and drops the lock by itself. The mutex is not recursive, so an entry point must call this
// before it locks.
void count (const char* entryPoint)
{
    const std::lock_guard<std::mutex> lock (driver().mutex);
    ++driver().calls[entryPoint];
}

std::vector<qmUpdd::EventCallback> callbacksFor (const std::vector<unsigned char>& event)
{
    std::uint64_t type = 0;
    // Copied bytewise because the field need not be aligned for a 64-bit read; an event must be
    // long enough to contain it.
    std::memcpy (&type, event.data() + qmUpdd::offset::eventType, sizeof (type));

    std::vector<qmUpdd::EventCallback> result;
    const std::lock_guard<std::mutex> lock (driver().mutex);
    // One common bit is enough: a mask of 6 receives type 2. A callback registered twice under
    // matching masks is listed, and called, twice.
    for (const auto& r : driver().registrations)
        if ((r.mask & type) != 0)
            result.push_back (r.callback);
    return result;
}

void deliver (std::vector<unsigned char>& event, const std::vector<qmUpdd::EventCallback>& callbacks)
{
    for (auto callback : callbacks)
    {
        callback (0, reinterpret_cast<_PointerEvent*> (event.data()));
        // Counted after the return, so a callback still running is not yet included.
        ++driver().callbacksMade;
    }
}

// The held-inside mode: the first event lies on a page nobody may read, and the fault its first
// read raises stops the reading thread in the handler until the test lets it go; the handler then
// opens the page and the read is made again. Only async-signal-safe calls in the handler.
struct Inside
{
    // Null while no held-inside event is being delivered; the handler then treats no fault as its
    // own.
    std::atomic<void*> page { nullptr };
    std::size_t size = 0;
    sem_t stopped {};
    sem_t goOn {};
    struct sigaction previous {};
    // Set for each firing, it tells fakeUpddWaitHeld() and fakeUpddRelease() whether to use the
    // semaphores or the condition variable.
    std::atomic<bool> active { false };
};

Inside& inside()
{
    static auto* instance = []
    {
        auto* i = std::make_unique<Inside>().release();
        sem_init (&i->stopped, 0, 0);
        sem_init (&i->goOn, 0, 0);
        return i;
    }();
    return *instance;
}

void onFault (int signalNumber, siginfo_t* info, void* context)
{
    auto& i = inside();
    auto* page = static_cast<char*> (i.page.load());
    auto* at = static_cast<char*> (info->si_addr);
    if (page == nullptr || at < page || at >= page + i.size)
    {
        // Not ours: the fault happens again with the handler that was there before.
        ::sigaction (SIGSEGV, &i.previous, nullptr);
        (void) signalNumber;
        (void) context;
        return;
    }
    // Reports the stop first, then waits; the loop repeats a wait that a signal interrupted. Once
    // the page is opened, later reads and later callbacks run through without stopping.
    sem_post (&i.stopped);
    while (sem_wait (&i.goOn) != 0) {}
    ::mprotect (page, i.size, PROT_READ | PROT_WRITE);
}

// Needs at least one event, which the caller checks.
void deliverHeldInside (std::vector<std::vector<unsigned char>>& copies)
{
    auto& i = inside();
    const auto pageSize = (std::size_t) ::sysconf (_SC_PAGESIZE);
    // Protection works on whole pages, so the size is rounded up: with 4096-byte pages, 100 bytes
    // take 4096 and 4097 take 8192.
    i.size = (copies.front().size() + pageSize - 1) / pageSize * pageSize;
    void* page = ::mmap (nullptr, i.size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        return;
    std::memcpy (page, copies.front().data(), copies.front().size());

    struct sigaction action {};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO;
    sigemptyset (&action.sa_mask);
    ::sigaction (SIGSEGV, &action, &i.previous);
    // Published after the handler is installed and before access is withdrawn, so that the first
    // fault is already recognised.
    i.page = page;
    ::mprotect (page, i.size, PROT_NONE);

    // Looked up from the copy, because reading the type from the page would stop this thread here,
    // before any callback. Without a match nothing reads the page, and fakeUpddWaitHeld() has
    // nothing to return for.
    const auto callbacks = callbacksFor (copies.front());
    for (auto callback : callbacks)
    {
        callback (0, static_cast<_PointerEvent*> (page));
        ++driver().callbacksMade;
    }

    i.page = nullptr;
    ::sigaction (SIGSEGV, &i.previous, nullptr);
    ::munmap (page, i.size);

    for (std::size_t n = 1; n < copies.size(); ++n)
        deliver (copies[n], callbacksFor (copies[n]));
}

void joinFiring()
{
    if (driver().firing.joinable())
        driver().firing.join();
}
} // namespace

FAKE_UPDD_EXPORT void TBApiOpen() { count ("TBApiOpen"); }

FAKE_UPDD_EXPORT void TBApiClose() { count ("TBApiClose"); }

FAKE_UPDD_EXPORT std::uint16_t TBApiIsDriverConnectedNoDispatch()
{
    count ("TBApiIsDriverConnectedNoDispatch");
    const std::lock_guard<std::mutex> lock (driver().mutex);
    return driver().running ? 1 : 0;
}

FAKE_UPDD_EXPORT void TBApiRegisterEvent (std::uint8_t, std::uint64_t, std::uint64_t mask, qmUpdd::EventCallback callback)
{
    count ("TBApiRegisterEvent");
    const std::lock_guard<std::mutex> lock (driver().mutex);
    driver().registrations.push_back ({ mask, callback });
}

FAKE_UPDD_EXPORT void TBApiUnregisterEvent (qmUpdd::EventCallback callback)
{
    count ("TBApiUnregisterEvent");
    const std::lock_guard<std::mutex> lock (driver().mutex);
    auto& r = driver().registrations;
    // Removes every registration of the callback, whatever its mask. Lists that a firing has
    // already taken keep it.
    for (auto it = r.begin(); it != r.end();)
        it = it->callback == callback ? r.erase (it) : std::next (it);
}

FAKE_UPDD_EXPORT std::uint8_t TBApiGetRelativeDevice (int index)
{
    count ("TBApiGetRelativeDevice");
    const std::lock_guard<std::mutex> lock (driver().mutex);
    const auto& devices = driver().devices;
    // With devices 5 and 7, index 1 gives 7, while index 2 or -1 gives 0.
    return index >= 0 && index < (int) devices.size() ? devices[(std::size_t) index] : 0;
}

// The build without this entry point stands for a library that lacks a symbol.
#ifndef FAKE_UPDD_WITHOUT_SETTINGS
FAKE_UPDD_EXPORT std::uint16_t TBApiGetSettingAsInt (std::uint8_t device, const char* name, int* value)
{
    count ("TBApiGetSettingAsInt");
    const std::lock_guard<std::mutex> lock (driver().mutex);
    // On failure the result is 0 and the caller's value stays untouched.
    const auto found = driver().settings.find ({ device, name });
    if (! driver().settingsReadable || found == driver().settings.end())
        return 0;
    *value = found->second;
    return 1;
}
#endif

FAKE_UPDD_EXPORT void fakeUpddReset()
{
    // Joined before locking, since the firing thread needs the same mutex to finish. A repeating
    // firing must be ended with fakeUpddStop() beforehand, because nothing here sets the stop
    // flag.
    joinFiring();
    auto& d = driver();
    const std::lock_guard<std::mutex> lock (d.mutex);
    d.calls.clear();
    d.running = true;
    d.settingsReadable = true;
    d.devices.clear();
    d.settings.clear();
    d.registrations.clear();
}

FAKE_UPDD_EXPORT int fakeUpddCalls (const char* entryPoint)
{
    const std::lock_guard<std::mutex> lock (driver().mutex);
    const auto found = driver().calls.find (entryPoint);
    return found != driver().calls.end() ? found->second : 0;
}

FAKE_UPDD_EXPORT void fakeUpddSetDriverRunning (int running)
{
    const std::lock_guard<std::mutex> lock (driver().mutex);
    driver().running = running != 0;
}

FAKE_UPDD_EXPORT void fakeUpddSetDevices (const std::uint8_t* handles, int count)
{
    const std::lock_guard<std::mutex> lock (driver().mutex);
    driver().devices.assign (handles, handles + count);
}

FAKE_UPDD_EXPORT void fakeUpddSetSetting (std::uint8_t device, const char* name, int value)
{
    const std::lock_guard<std::mutex> lock (driver().mutex);
    driver().settings[{ device, name }] = value;
}

FAKE_UPDD_EXPORT void fakeUpddSetSettingsReadable (int readable)
{
    const std::lock_guard<std::mutex> lock (driver().mutex);
    driver().settingsReadable = readable != 0;
}

FAKE_UPDD_EXPORT int fakeUpddRegistrations (std::uint64_t mask)
{
    const std::lock_guard<std::mutex> lock (driver().mutex);
    int n = 0;
    // Compares for equality, unlike the overlap used for delivery: a registration with mask 6 does
    // not count for mask 2.
    for (const auto& r : driver().registrations)
        n += r.mask == mask ? 1 : 0;
    return n;
}

FAKE_UPDD_EXPORT void fakeUpddFire (const void* events, int count, int size, int mode)
{
    // Assigning to a thread object that is still joinable would terminate the process, and the
    // flags reset below belong to the earlier firing until it ends.
    joinFiring();

    std::vector<std::vector<unsigned char>> copies;
    for (int i = 0; i < count; ++i)
    {
        // Records lie back to back: with a size of 40, the third starts at byte 80.
        const auto* first = static_cast<const unsigned char*> (events) + (std::size_t) i * (std::size_t) size;
        copies.emplace_back (first, first + size);
    }

    auto& d = driver();
    {
        const std::lock_guard<std::mutex> lock (d.mutex);
        d.held = false;
        d.released = false;
    }
    d.stop = false;
    d.callbacksMade = 0;
    // Set before the thread starts, so a fakeUpddWaitHeld() that follows at once picks the right
    // way to wait.
    inside().active = mode == fakeUpddHeldInside;

    d.firing = std::thread ([copies = std::move (copies), mode]() mutable
    {
        auto& fd = driver();

        if (mode == fakeUpddHeldInside)
        {
            if (! copies.empty())
                deliverHeldInside (copies);
            return;
        }

        if (mode == fakeUpddHeld)
        {
            // One list per event, in the same order, fixed before the wait; unregistering
            // meanwhile does not change who is called.
            std::vector<std::vector<qmUpdd::EventCallback>> taken;
            for (const auto& event : copies)
                taken.push_back (callbacksFor (event));

            std::unique_lock<std::mutex> lock (fd.mutex);
            fd.held = true;
            fd.wake.notify_all();
            // The condition also covers a release that came before this wait began.
            fd.wake.wait (lock, [&fd] { return fd.released; });
            // Callbacks may call entry points that take this mutex, so it must be free before
            // delivery.
            lock.unlock();

            for (std::size_t i = 0; i < copies.size(); ++i)
                deliver (copies[i], taken[i]);
            return;
        }

        do
        {
            for (auto& event : copies)
            {
                if (fd.stop)
                    return;
                // Looked up anew for each event, so unregistering takes effect from the next event
                // on.
                deliver (event, callbacksFor (event));
            }
        }
        while (mode == fakeUpddRepeat && ! fd.stop);
    });
}

FAKE_UPDD_EXPORT void fakeUpddWaitHeld()
{
    if (inside().active)
    {
        while (sem_wait (&inside().stopped) != 0) {}
        return;
    }
    std::unique_lock<std::mutex> lock (driver().mutex);
    // The held flag stays set until the next firing, so a late call returns at once.
    driver().wake.wait (lock, [] { return driver().held; });
}

FAKE_UPDD_EXPORT void fakeUpddRelease()
{
    if (inside().active)
    {
        // A semaphore keeps its posts, so release once per firing: a surplus one would let the
        // next firing's read pass without stopping.
        sem_post (&inside().goOn);
        return;
    }
    const std::lock_guard<std::mutex> lock (driver().mutex);
    driver().released = true;
    driver().wake.notify_all();
}

FAKE_UPDD_EXPORT long fakeUpddStop()
{
    // Set before joining, or a repeating thread would not end. It does not wake a held firing,
    // which has to be released first.
    driver().stop = true;
    joinFiring();
    return driver().callbacksMade;
}

FAKE_UPDD_EXPORT long fakeUpddWait()
{
    // Leaves the stop flag alone, so it suits firings that end by themselves or have been
    // released.
    joinFiring();
    return driver().callbacksMade;
}

FAKE_UPDD_EXPORT long fakeUpddCallbacksMade()
{
    return driver().callbacksMade;
}
