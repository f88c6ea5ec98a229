/*
 * Moves the process in steps whose order matters: a check for a single thread, the unshare, the
 * mapping of user and group ids when a user namespace was needed, and last the switch of the whole
 * mount tree to private.
 */
#include "PrivateMount.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace
{
bool writeProcFile (const char* path, const std::string& text)
{
    const int fd = ::open (path, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::write (fd, text.data(), text.size()) == (ssize_t) text.size();
    if (fd >= 0)
        ::close (fd);
    return written;
}
} // namespace

juce::String enterOwnMountNamespace()
{
    // A namespace is entered by one thread; other threads would stay outside.
    if (juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories) != 1)
        return "the test process runs more than one thread";

    // Read before the unshare: in a new user namespace without a map, both calls return the
    // overflow id.
    const auto uid = std::to_string (::getuid()), gid = std::to_string (::getgid());
    if (::unshare (CLONE_NEWNS) != 0)
    {
        // Without the privilege, a user namespace of our own grants it.
        if (::unshare (CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return "no mount namespace: " + juce::String (std::strerror (errno));
        // The kernel refuses gid_map from an unprivileged process until setgroups is denied. For
        // uid 1000 the map "0 1000 1" makes 0 inside stand for 1000 outside.
        if (! writeProcFile ("/proc/self/setgroups", "deny") || ! writeProcFile ("/proc/self/uid_map", "0 " + uid + " 1")
            || ! writeProcFile ("/proc/self/gid_map", "0 " + gid + " 1"))
            return "the user namespace's identities cannot be mapped";
    }
    // The copied mounts keep their propagation, so a shared one would still pass new mounts on to
    // the old namespace.
    if (::mount ("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "mounts cannot be made private: " + juce::String (std::strerror (errno));
    return {};
}
