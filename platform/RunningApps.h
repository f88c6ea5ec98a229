#pragma once

#include "ScopedReplacement.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace qmPlatform
{
/** One running application of this user: a process whose executable lies inside a ".app" bundle. */
struct RunningApp
{
    juce::String bundleId; ///< the bundle's "CFBundleIdentifier"; empty when it cannot be read
    juce::File bundle;     ///< the innermost folder named "*.app" that holds the executable
    int processId = -1;
};

/** Reads the "CFBundleIdentifier" of a bundle's "Contents/Info.plist"; empty when there is none. */
using BundleIdentifierReader = std::function<juce::String (const juce::File& bundle)>;

/** Where the list of running applications comes from. */
class RunningAppsSource
{
public:
    virtual ~RunningAppsSource() = default;

    /** This user's running applications, one entry per process, in process-id order; an
        application whose identifier cannot be read is listed with an empty `bundleId`, so that a
        check by bundle path still finds it. Any thread. */
    virtual std::vector<RunningApp> list() = 0;
};

/** The current source: this user's processes read from /proc, unless a test has put another one
    in place. */
RunningAppsSource& runningAppsSource();

/** The running applications as the program sees them: runningAppsSource().list(). Any thread. */
std::vector<RunningApp> runningApplications();

/** Puts a source in place of the current one for the lifetime of this object (tests, see
    tests/support/FakeRunningApps.h). Create and destroy it while no other thread asks. */
using ScopedRunningAppsSource = ScopedReplacement<RunningAppsSource>;

/** Lists this user's processes whose executable lies inside a folder named "*.app", reading
    `processRoot`/<pid>/exe (a process whose executable was deleted counts with the path it had).
    Processes of other users, kernel threads and entries that cannot be read are skipped. Each
    bundle's identifier is read once per call with `readIdentifier`. Any thread. */
std::vector<RunningApp> listProcessApps (const BundleIdentifierReader& readIdentifier,
                                         const juce::File& processRoot = juce::File ("/proc"));

/** The reader the /proc listing uses: "CFBundleIdentifier" of the bundle's Info.plist (XML or
    binary, at most 1 MiB, never through a DTD or entity); empty when it cannot be read or is
    not text. A FIFO in its place never blocks. Any thread. */
juce::String bundleIdentifier (const juce::File& bundle);
} // namespace qmPlatform
