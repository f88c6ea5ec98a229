/*
 * Moves or swaps two paths through one renameat2 call, so the kernel makes the change in a single
 * step or reports failure with both paths as they were; the two public functions differ only in
 * the flag they pass to renameWith().
 */
#include "AtomicRename.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>

namespace qmPlatform
{
namespace
{
    bool renameWith (const juce::File& from, const juce::File& to, unsigned int flags)
    {
        if (from == juce::File() || to == juce::File())
            return false;
        const auto fromPath = from.getFullPathName();
        const auto toPath = to.getFullPathName();
        return ::renameat2 (AT_FDCWD, fromPath.toRawUTF8(), AT_FDCWD, toPath.toRawUTF8(), flags) == 0;
    }
} // namespace

bool renameWithoutReplacing (const juce::File& source, const juce::File& destination)
{
    return renameWith (source, destination, RENAME_NOREPLACE);
}

bool exchangeItems (const juce::File& first, const juce::File& second)
{
    return renameWith (first, second, RENAME_EXCHANGE);
}
} // namespace qmPlatform
