#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

namespace qmPlatform
{
/** Puts another object in place of a facility's own for as long as it exists, so that tests can
    stand in for what the facility reaches (a transport, a volume, the keyring...). Each facility
    names its own: `using ScopedTokenStore = ScopedReplacement<TokenStore>;` and asks
    `ScopedReplacement<TokenStore>::current()` before using its own.

    Replacements nest: the newest is current, and its end restores the one before it. Create and
    destroy them while nothing uses the facility; the pointer itself is read atomically from any
    thread. */
template <typename Facility>
class ScopedReplacement
{
public:
    explicit ScopedReplacement (Facility& replacement) : previous (slot().exchange (&replacement)) {}
    ~ScopedReplacement() { slot().store (previous); }

    /** The replacement in place, or nullptr when the facility's own is used. */
    static Facility* current() { return slot().load(); }

private:
    static std::atomic<Facility*>& slot()
    {
        static std::atomic<Facility*> inPlace { nullptr };
        return inPlace;
    }

    Facility* previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedReplacement)
};
} // namespace qmPlatform
