#pragma once

#include <juce_core/juce_core.h>

namespace qmPlatform
{
/** What a path itself is, by lstat: a symbolic link is reported as a link and never followed. */
enum class PathKind
{
    missing,
    file,    ///< a regular file
    folder,
    link,
    other    ///< a FIFO, socket or device
};

/** The kind of the path itself (lstat). Any thread. */
PathKind pathKind (const juce::File& path);

/** What one lstat tells of a path: its kind, and for a file or folder its size in bytes and its
    permission bits (octal 7777). */
struct PathInfo
{
    PathKind kind = PathKind::missing;
    juce::int64 size = 0;
    int bits = 0;
};

/** The kind, size and permission bits of the path itself, from a single lstat: a symbolic link is
    reported as a link and never followed. Any thread. */
PathInfo pathInfo (const juce::File& path);

/** pathInfo() for many paths in a row, most of them in the folder of the one before: the folder is
    opened once and each name is looked up in it, one step as `find` does, instead of the whole
    path from the root each time. Its answers are pathInfo()'s. For one pass over a tree; one
    thread. */
class FolderPathInfo
{
public:
    FolderPathInfo() = default;
    ~FolderPathInfo();

    PathInfo of (const juce::File& path);

private:
    juce::String folder;  // the folder open in `descriptor`
    int descriptor = -1;

    JUCE_DECLARE_NON_COPYABLE (FolderPathInfo)
};

/** `relative` ("name" or "folder/name") below `folder`, joined as plain text. Names the program
    did not write itself (from a manifest, an archive or a folder listing) are joined with this:
    juce::File::getChildFile reads a name that begins with "~" as a path in a home folder. An empty
    file object when the folder is one. */
juce::File childOf (const juce::File& folder, const juce::String& relative);

/** True when anything at all lies at the path, a link that leads nowhere included (lstat). */
bool present (const juce::File& path);

/** The device and inode numbers of the path itself (lstat, a link is never followed): together
    they tell whether a path still names the same file or folder. False when the path cannot be
    examined. Any thread. */
bool fileIdentity (const juce::File& path, juce::int64& device, juce::uint64& inode);

/** The target text of a symbolic link (readlink, at most 4,096 bytes, decoded as UTF-8), or empty
    when the path is no link or cannot be read. Any thread. */
juce::String linkTarget (const juce::File& path);

/** Creates a symbolic link at `link` whose target text is `target`, unchanged (symlink). Nothing
    that already lies at `link` is ever replaced: false then, and when the folder is missing or
    cannot be written. Any thread. */
bool makeSymbolicLink (const juce::File& link, const juce::String& target);

/** The permission bits (mode masked with octal 7777) of what the path leads to (stat, links
    followed). False when it cannot be examined. Any thread. */
bool permissionBits (const juce::File& path, int& bits);

/** Sets the permission bits of the path itself; a symbolic link is refused, never followed.
    Any thread. */
bool setPermissionBits (const juce::File& path, int bits);

/** The names of the direct children of a folder, hidden ones included, in no particular order;
    links are listed, not followed. False when the path is not a folder that can be read. Any thread. */
bool childNames (const juce::File& folder, juce::StringArray& names);

/** Deletes the file, link or folder tree at the path, as much of it as can be deleted, and
    reports whether nothing lies there any more (true when nothing was there). Each folder is
    opened without following links, from its parent's descriptor, and its entries are removed by
    name from that descriptor: a link anywhere in the tree, the path itself included, is removed
    and never followed, also when a folder is swapped for a link while the tree is deleted. A tree
    deeper than the process may hold descriptors open is not deleted entirely. Any thread. */
bool removeTree (const juce::File& path);

/** Why a whole file was or was not read. */
enum class FileRead
{
    read,
    missing,      ///< nothing there, or a link that leads nowhere
    notRegular,   ///< a folder, FIFO, socket or device
    tooLarge,     ///< more bytes than the limit
    failed        ///< there, but it could not be opened or read
};

/** Reads a whole regular file of at most `limit` bytes into `data`, saying why when it does not.
    FIFOs, devices and larger files fail without blocking; links on the way are followed. Any
    thread. */
FileRead readRegularFile (const juce::File& file, size_t limit, juce::MemoryBlock& data);

/** readRegularFile() for callers that only need to know whether the file was read. */
bool readSmallFile (const juce::File& file, size_t limit, juce::MemoryBlock& data);

/** Whether the calling thread's last failed system call found its volume full: no space or no
    file entries left, or the user's quota reached. Ask right after the call that failed reports
    its failure, before any other call. Any thread. */
bool lastFailureFoundTheVolumeFull();
} // namespace qmPlatform
