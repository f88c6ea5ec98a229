#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace qmPlatform
{
/** The device and inode numbers of what the path leads to (stat: symbolic links followed), so that
    two paths can be told to name the same file or folder. False when it cannot be examined.
    Any thread. */
bool followedIdentity (const juce::File& path, juce::int64& device, juce::uint64& inode);

/** Calls `visit` with every entry under `folder` that is not a folder, hidden ones included,
    depth first in the order the folder listings give. Symbolic links are followed: a link to a
    file counts as a file and, when `recursive`, a link to a folder is entered. Each folder is
    entered at most once (by device and inode), so a link that leads back up never makes the walk
    loop. Entries that cannot be examined, such as dangling links, are skipped. With `recursive`
    false only the direct children are visited. `stop`, when set, is asked before each entry; the
    walk ends as soon as it answers true. With `within` set, the folder itself and every link are
    followed only where they lead inside `within` (all links resolved), so that a link out of a
    bundle never takes the walk elsewhere. Any thread. */
void forEachFile (const juce::File& folder, bool recursive, const std::function<void (const juce::File&)>& visit,
                  const std::function<bool()>& stop = {}, const juce::File& within = {});
} // namespace qmPlatform
