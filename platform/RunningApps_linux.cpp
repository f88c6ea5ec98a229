#include "RunningApps.h"

#include "UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace qmPlatform
{
namespace
{
    // An Info.plist is a few kilobytes; anything far larger is not one worth parsing.
    constexpr size_t infoPlistLimit = 1024 * 1024;

    struct ProviderSlot
    {
        std::mutex lock;
        RunningAppsProvider provider;
    };

    ProviderSlot& providerSlot()
    {
        static ProviderSlot slot;
        return slot;
    }

    juce::String fromUtf8 (const char* text, size_t length)
    {
        return juce::String::fromUTF8 (text, (int) length);
    }

    bool isProcessId (const char* name)
    {
        if (*name == 0)
            return false;
        for (auto* c = name; *c != 0; ++c)
            if (*c < '0' || *c > '9')
                return false;
        return true;
    }

    // Reads a regular file of at most `limit` bytes; a FIFO or device never blocks the caller.
    bool readSmallFile (const juce::File& file, size_t limit, juce::MemoryBlock& into)
    {
        UniqueFd fd (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (! fd.valid() || ::fstat (fd.get(), &info) != 0 || ! S_ISREG (info.st_mode)
            || (uint64_t) info.st_size > limit)
            return false;

        into.setSize (limit + 1);
        size_t filled = 0;
        while (filled < into.getSize())
        {
            const auto n = ::read (fd.get(), static_cast<char*> (into.getData()) + filled, into.getSize() - filled);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break;
            filled += (size_t) n;
        }
        if (filled > limit) // the file grew while it was read
            return false;
        into.setSize (filled);
        return true;
    }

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

std::vector<RunningApp> runningApplications()
{
    RunningAppsProvider provider;
    {
        auto& slot = providerSlot();
        const std::lock_guard<std::mutex> guard (slot.lock);
        provider = slot.provider;
    }
    if (provider)
        return provider();
    return listProcessApps (xmlBundleIdentifier);
}

RunningAppsProvider installRunningAppsProvider (RunningAppsProvider provider)
{
    auto& slot = providerSlot();
    const std::lock_guard<std::mutex> guard (slot.lock);
    std::swap (slot.provider, provider);
    return provider;
}

std::vector<RunningApp> listProcessApps (const BundleIdentifierReader& readIdentifier, const juce::File& processRoot)
{
    std::vector<int> processIds;
    if (auto* dir = ::opendir (processRoot.getFullPathName().toRawUTF8()))
    {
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
        const auto length = ::readlink (folder.getChildFile ("exe").getFullPathName().toRawUTF8(), target, sizeof (target));
        if (length <= 0 || (size_t) length >= sizeof (target) || target[0] != '/')
            continue;

        const auto bundle = enclosingApp (juce::File (fromUtf8 (target, (size_t) length)));
        if (bundle == juce::File())
            continue;

        const auto path = bundle.getFullPathName();
        auto known = identifiers.find (path);
        if (known == identifiers.end())
            known = identifiers.emplace (path, readIdentifier ? readIdentifier (bundle) : juce::String()).first;

        apps.push_back ({ known->second, bundle, pid });
    }
    return apps;
}

juce::String xmlBundleIdentifier (const juce::File& bundle)
{
    juce::MemoryBlock data;
    if (! readSmallFile (bundle.getChildFile ("Contents/Info.plist"), infoPlistLimit, data))
        return {};

    // Parsed from memory, so no external DTD is ever loaded; declared entities are refused
    // because the toolkit's parser expands them without a bound.
    const auto text = fromUtf8 (static_cast<const char*> (data.getData()), data.getSize());
    if (text.containsIgnoreCase ("<!ENTITY"))
        return {};

    const auto root = juce::XmlDocument::parse (text);
    if (root == nullptr || ! root->hasTagName ("plist"))
        return {};
    const auto* dict = root->getChildByName ("dict");
    if (dict == nullptr)
        return {};

    for (const auto* item : dict->getChildIterator())
    {
        if (! item->hasTagName ("key") || item->getAllSubText() != "CFBundleIdentifier")
            continue;
        auto* value = item->getNextElement();
        while (value != nullptr && value->isTextElement())
            value = value->getNextElement();
        return value != nullptr && value->hasTagName ("string") ? value->getAllSubText() : juce::String();
    }
    return {};
}
} // namespace qmPlatform
