/*
 * Takes a named lock in two stages, a process-wide set of names and then a non-blocking flock on a
 * file, and undoes them in reverse. A second object in this process is turned away by the set
 * without touching the file; another process is turned away by the flock.
 */
#include "NamedLock.h"

#include <fcntl.h>
#include <mutex>
#include <new>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>

namespace qmPlatform
{
namespace
{
    struct HeldNames
    {
        std::mutex mutex;
        std::set<juce::String> names;
    };

    // Built on first use and never destroyed: a lock may still be released while static objects
    // are being torn down at exit.
    HeldNames& heldNames()
    {
        alignas (HeldNames) static unsigned char storage[sizeof (HeldNames)];
        static HeldNames* const names = ::new (storage) HeldNames();
        return *names;
    }

    bool claim (const juce::String& name)
    {
        auto& held = heldNames();
        const std::lock_guard<std::mutex> guard (held.mutex);
        return held.names.insert (name).second;
    }

    void giveBack (const juce::String& name)
    {
        auto& held = heldNames();
        const std::lock_guard<std::mutex> guard (held.mutex);
        held.names.erase (name);
    }

    UniqueFd lockFile (const juce::File& folder, const juce::String& name)
    {
        if (folder == juce::File() || ! folder.createDirectory().wasOk())
            return UniqueFd();

        const auto path = folder.getChildFile (name + ".lock").getFullPathName();
        // O_CLOEXEC matters beyond tidiness: a flock belongs to the open file, so a program
        // started meanwhile that inherited the descriptor would keep the lock after this process
        // had closed its own.
        UniqueFd fd (::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
        struct stat info {};
        if (! fd.valid() || ::fstat (fd.get(), &info) != 0 || ! S_ISREG (info.st_mode)
            || ::flock (fd.get(), LOCK_EX | LOCK_NB) != 0)
            return UniqueFd();
        return fd;
    }
} // namespace

NamedLock::NamedLock (const juce::File& folder, const juce::String& lockName)
    : name (lockName)
{
    if (name.isEmpty() || ! claim (name))
        return;

    file = lockFile (folder, name);
    held = file.valid();
    if (! held)
        giveBack (name);
}

NamedLock::~NamedLock()
{
    if (! held)
        return;
    // Closing the descriptor drops the flock.
    file.reset();
    // Comes after the close: the other way round, another thread could claim the name and then
    // fail on the flock.
    giveBack (name);
}
} // namespace qmPlatform
