/*
 * Builds the list of running applications by walking the numeric folders of /proc and following
 * each process's "exe" link to the ".app" folder around it. runningApplications() asks the current
 * source, which is a test's replacement or else the /proc listing. That listing resolves
 * identifiers through bundleIdentifier(), which reads the bundle's Info.plist. Nothing is kept
 * between calls, so each call sees the processes afresh.
 */
#include "RunningApps.h"

#include "FileSystem.h"
#include "PropertyList.h"
#include "UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace qmPlatform
{
namespace
{
    // An Info.plist is a few kilobytes; anything far larger is not one worth parsing.
    constexpr size_t infoPlistLimit = 1024 * 1024;

    // This user's processes, read from /proc.
    class ProcessList final : public RunningAppsSource
    {
    public:
        std::vector<RunningApp> list() override { return listProcessApps (bundleIdentifier); }
    };


    juce::String fromUtf8 (const char* text, size_t length)
    {
        return juce::String::fromUTF8 (text, (int) length);
    }

    // An empty name is refused, and so is anything with a sign, space or letter: "1234" passes,
    // "self" and "12a" do not.
    bool isProcessId (const char* name)
    {
        if (*name == 0)
            return false;
        for (auto* c = name; *c != 0; ++c)
            if (*c < '0' || *c > '9')
                return false;
        return true;
    }

    // Walks upwards from the executable's folder, so the innermost bundle wins:
    // /opt/Outer.app/Inner.app/bin/run gives Inner.app. The file name itself is not examined, so
    // the " (deleted)" that Linux appends to a removed executable's link does no harm. A folder
    // named just ".app" does not count.
    juce::File enclosingApp (const juce::File& executable)
    {
        for (auto folder = executable.getParentDirectory(); ! folder.isRoot(); folder = folder.getParentDirectory())
        {
            const auto name = folder.getFileName();
            if (name.length() > 4 && name.endsWith (".app"))
                return folder;
        }
        return {};
    }
} // namespace

RunningAppsSource& runningAppsSource()
{
    static ProcessList processes;
    auto* replacement = ScopedReplacement<RunningAppsSource>::current();
    return replacement != nullptr ? *replacement : processes;
}

std::vector<RunningApp> runningApplications()
{
    return runningAppsSource().list();
}

std::vector<RunningApp> listProcessApps (const BundleIdentifierReader& readIdentifier, const juce::File& processRoot)
{
    std::vector<int> processIds;
    if (auto* dir = ::opendir (processRoot.getFullPathName().toRawUTF8()))
    {
        // At most nine digits are accepted, so the largest value, 999999999, fits an int and atoi
        // cannot overflow.
        while (auto* entry = ::readdir (dir))
            if (isProcessId (entry->d_name) && std::strlen (entry->d_name) < 10)
                processIds.push_back (std::atoi (entry->d_name));
        ::closedir (dir);
    }
    std::sort (processIds.begin(), processIds.end());

    const auto me = ::geteuid();
    std::map<juce::String, juce::String> identifiers;
    std::vector<RunningApp> apps;

    for (const auto pid : processIds)
    {
        const auto folder = processRoot.getChildFile (juce::String (pid));
        struct stat owner {};
        if (::stat (folder.getFullPathName().toRawUTF8(), &owner) != 0 || owner.st_uid != me)
            continue;

        // Kernel threads have no executable, and a process that has just ended cannot be read:
        // neither is a running application.
        char target[PATH_MAX + 1];
        // readlink adds no terminating zero, hence the explicit length below. A result that fills
        // the whole buffer may have been cut short and is skipped.
        const auto length = ::readlink (folder.getChildFile ("exe").getFullPathName().toRawUTF8(), target, sizeof (target));
        if (length <= 0 || (size_t) length >= sizeof (target) || target[0] != '/')
            continue;

        const auto bundle = enclosingApp (juce::File (fromUtf8 (target, (size_t) length)));
        if (bundle == juce::File())
            continue;

        const auto path = bundle.getFullPathName();
        // An empty identifier is remembered too, so a bundle with an unreadable Info.plist and
        // five processes is still tried once.
        auto known = identifiers.find (path);
        if (known == identifiers.end())
            known = identifiers.emplace (path, readIdentifier ? readIdentifier (bundle) : juce::String()).first;

        apps.push_back ({ known->second, bundle, pid });
    }
    return apps;
}

juce::String bundleIdentifier (const juce::File& bundle)
{
    juce::MemoryBlock data;
    juce::String identifier;
    if (readSmallFile (bundle.getChildFile ("Contents/Info.plist"), infoPlistLimit, data)
        && propertyListString (data, "CFBundleIdentifier", identifier))
        return identifier;
    return {};
}
} // namespace qmPlatform
