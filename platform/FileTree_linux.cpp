#include "FileTree.h"

#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace qmPlatform
{
namespace
{
    using Identity = std::pair<dev_t, ino_t>;

    bool examine (const juce::File& path, struct stat& info)
    {
        return path != juce::File() && ::stat (path.getFullPathName().toRawUTF8(), &info) == 0;
    }

    std::vector<juce::String> listing (const juce::File& folder)
    {
        std::vector<juce::String> names;
        if (auto* dir = ::opendir (folder.getFullPathName().toRawUTF8()))
        {
            while (auto* entry = ::readdir (dir))
            {
                const juce::String name (juce::CharPointer_UTF8 (entry->d_name));
                if (name != "." && name != "..")
                    names.push_back (name);
            }
            ::closedir (dir);
        }
        return names;
    }

    // One folder being walked: its entries and the next one to look at.
    struct Frame
    {
        juce::File folder;
        std::vector<juce::String> names;
        size_t next = 0;
    };
} // namespace

bool followedIdentity (const juce::File& path, juce::int64& device, juce::uint64& inode)
{
    struct stat info {};
    if (! examine (path, info))
        return false;
    device = (juce::int64) info.st_dev;
    inode = (juce::uint64) info.st_ino;
    return true;
}

void forEachFile (const juce::File& folder, bool recursive, const std::function<void (const juce::File&)>& visit,
                  const std::function<bool()>& stop)
{
    struct stat info {};
    if (! visit || ! examine (folder, info) || ! S_ISDIR (info.st_mode))
        return;

    std::set<Identity> entered { { info.st_dev, info.st_ino } };
    // An explicit stack rather than recursion: deep trees cannot exhaust the thread's stack.
    std::vector<Frame> stack;
    stack.push_back ({ folder, listing (folder) });

    while (! stack.empty() && ! (stop && stop()))
    {
        auto& top = stack.back();
        if (top.next == top.names.size())
        {
            stack.pop_back();
            continue;
        }
        // Joined as text: juce::File::getChildFile reads a name that begins with "~" as a path in
        // the home folder, and these names come from the disk.
        const juce::File child (top.folder.getFullPathName() + "/" + top.names[top.next++]);
        if (! examine (child, info))
            continue;
        if (! S_ISDIR (info.st_mode))
            visit (child);
        else if (recursive && entered.insert ({ info.st_dev, info.st_ino }).second)
            stack.push_back ({ child, listing (child) });
    }
}
} // namespace qmPlatform
