#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace qmPlatform
{
/** One entry of a ZIP archive as its central directory and local header describe it. */
struct ZipEntry
{
    juce::String name;       ///< as stored, "/" separated, UTF-8; empty when it is not valid UTF-8
    juce::int64 size = 0;    ///< uncompressed size; for a link, the length of its target text in bytes
    bool link = false;       ///< a symbolic link (Unix file type in the external attributes)
    bool folder = false;     ///< a folder (its name ends with "/" or its file type says so)
    juce::String linkTarget; ///< a link's target text, up to its first zero byte
    int mode = 0;            ///< permission bits with set-ID and sticky bits (octal 7777)
};

/** The outcome of listing an archive. */
enum class ZipListResult
{
    listed,      ///< every entry was read
    tooMany,     ///< more than the allowed number of entries; the list holds one more than allowed
    unreadable   ///< not a ZIP archive, truncated, or an entry could not be read
};

/** Lists the entries of the ZIP archive (ZIP64 and any number of entries included) in archive
    order, reading names, sizes, modes and link texts but no file bodies. Stops after
    `maxEntries` + 1 entries. Names are read as UTF-8 whether or not the archive flags them so,
    which is how the unpacking tool is told to read them too. Only a regular file is opened, so a
    FIFO never blocks. Any thread. */
ZipListResult listZip (const juce::File& archive, size_t maxEntries, std::vector<ZipEntry>& entries);

/** The command line that unpacks a ZIP archive into an existing folder with Debian's bsdtar,
    without restoring owners, set-ID bits, ACLs, extended attributes or file flags, never writing
    outside the folder or through a link, and reading names as UTF-8. Run it with LC_ALL=C.UTF-8,
    so that UTF-8 names are written as they are. */
juce::StringArray unpackCommand (const juce::File& archive, const juce::File& folder);
} // namespace qmPlatform
