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
} // namespace qmPlatform
