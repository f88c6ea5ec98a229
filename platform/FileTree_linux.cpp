/*
 * Walks a folder tree without recursion and hands each entry that is not a folder to a callback.
 * forEachFile keeps a stack of frames, each with a folder's names and the position reached; a
 * subfolder is pushed and finished before its parent goes on. A set of device and inode pairs
 * keeps a folder from being entered twice, and leadsInside holds a confined walk within its root.
 */
#include "FileTree.h"

#include "FileSystem.h"

#include <cstdlib>
#include <dirent.h>
#include <string>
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

    // The names are read at once and the folder closed again, so a deep walk holds no descriptors
    // open. A folder that cannot be opened gives an empty list and is passed over like an empty
    // one.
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

    // The path with every link resolved, or empty when it cannot be.
    std::string resolved (const juce::File& path)
    {
        char* full = ::realpath (path.getFullPathName().toRawUTF8(), nullptr);
        if (full == nullptr)
            return {};
        std::string text (full);
        ::free (full);
        return text;
    }

    // Whether the path, all links resolved, is `root` or lies inside it.
    bool leadsInside (const juce::File& path, const std::string& root)
    {
        const auto target = resolved (path);
        // The character after the prefix must be a separator: with root /a/b, /a/b/c is inside but
        // /a/bc is not. The root folder "/" is a case of its own, because its separator is already
        // part of the prefix.
        return ! target.empty() && (target == root || (target.size() > root.size() && target.compare (0, root.size(), root) == 0
                                                       && (root == "/" || target[root.size()] == '/')));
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
                  const std::function<bool()>& stop, const juce::File& within)
{
    const bool confined = within != juce::File();
    const auto root = confined ? resolved (within) : std::string();
    if (confined && (root.empty() || ! leadsInside (folder, root)))
        return;

    struct stat info {};
    if (! visit || ! examine (folder, info) || ! S_ISDIR (info.st_mode))
        return;

    // The starting folder is entered from the outset, so a link back to it is not walked again.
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
        // The position moves on before the child is examined, so a skipped entry cannot come up
        // again. The child is a copy, because pushing a frame below may move the stack and leave
        // top dangling.
        const auto child = childOf (top.folder, top.names[top.next++]);
        // Only links need this check: a plain entry of a folder inside the root is inside as well.
        if (confined && ::lstat (child.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode)
            && ! leadsInside (child, root))
            continue;
        // This overwrites the lstat result with that of the link's target, so a link to a folder
        // counts as a folder below.
        if (! examine (child, info))
            continue;
        if (! S_ISDIR (info.st_mode))
            visit (child);
        else if (recursive && entered.insert ({ info.st_dev, info.st_ino }).second)
            stack.push_back ({ child, listing (child) });
    }
}
} // namespace qmPlatform
