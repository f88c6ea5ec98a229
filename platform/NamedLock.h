#pragma once

#include "UniqueFd.h"

#include <juce_core/juce_core.h>

namespace qmPlatform
{
/** A lock that excludes every other holder of one name: other threads and objects in this
    process, and other processes of the same user.

    Construction tries once, without waiting: it claims the name in a process-wide set, then takes
    an exclusive flock on "<folder>/<name>.lock" (created with mode 0600, never through a
    symbolic link). When either step fails the lock is not held and the claim is given back; a lock
    file that cannot be opened or locked (a folder in its place, a link, no room) means "not held".
    Destruction releases both. Neither copied nor moved; any thread.
*/
class NamedLock
{
public:
    NamedLock (const juce::File& folder, const juce::String& name);
    ~NamedLock();

    /** Whether this object holds the lock. */
    bool isHeld() const noexcept { return held; }

private:
    juce::String name;
    UniqueFd file;
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE (NamedLock)
    JUCE_DECLARE_NON_MOVEABLE (NamedLock)
};
} // namespace qmPlatform
