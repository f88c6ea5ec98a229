#pragma once

#include "ScopedReplacement.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace qmPlatform
{
/** One entry of a ZIP archive as its central directory and local header describe it. */
struct ZipEntry
{
    juce::String name;       ///< as stored, "/" separated, UTF-8; empty when it is not valid UTF-8
    juce::int64 size = 0;    ///< uncompressed size; for a link, the length of its target text in bytes
                             ///< as the central directory gives it
    bool link = false;       ///< a symbolic link (Unix file type in the external attributes)
    bool folder = false;     ///< a folder (its name ends with "/" or its file type says so)
    bool special = false;    ///< of another file type than file, folder or link: a FIFO, a device,
                             ///< a socket (Unix file type in the external attributes)
    juce::String linkTarget; ///< a link's target text, up to its first zero byte: shorter than `size`
                             ///< when the text holds one
    int mode = 0;            ///< permission bits with set-ID and sticky bits (octal 7777); 0 when the
                             ///< archive gives none (an entry made on a system other than Unix)
    juce::uint32 crc32 = 0;  ///< CRC-32 of the entry's bytes, as the central directory gives it
};

/** The outcome of listing an archive. */
enum class ZipListResult
{
    listed,      ///< every entry was read
    tooMany,     ///< more than the allowed number of entries; the list holds one more than allowed
    unreadable   ///< not a ZIP archive, truncated, or an entry could not be read
};

/** Lists the entries of the ZIP archive (ZIP64 and any number of entries included) in archive
    order, reading names, sizes, modes, CRC-32s and link texts but no file bodies. Only the ZIP
    format is read, from the central directory (whatever lies before the archive is ignored), and
    libarchive's reading of each entry must agree with the central directory record it came from,
    the length of its name included (libarchive ends a name at a zero byte, which no path holds).
    Stops after `maxEntries` + 1 entries. Names are read as UTF-8 whether or not the archive flags
    them so. Only a regular file is opened, so a FIFO never blocks. Any thread. */
ZipListResult listZip (const juce::File& archive, size_t maxEntries, std::vector<ZipEntry>& entries);

/** Unpacks the ZIP archive that listZip() listed as `entries` into `folder` (an existing folder,
    best an empty one), reading it the way listZip() does, and only the entries listed: folders,
    regular files and links, each created below the folder without following any link on the way
    and without replacing anything already there; a listing that holds an entry of any other type
    (ZipEntry::special) is refused before anything is unpacked. Owners, ACLs, extended attributes and set-ID or sticky bits are never restored. Files
    are made readable and writable by their owner only (the caller sets their final permission
    bits); folders get the archive's permission bits (0775 when it gives none) less the umask,
    and files, links and folders the archive's modification time. Every file's size and CRC-32
    must equal its entry's, and the archive must still hold exactly the listed entries. A large
    archive is unpacked by several threads at once (up to one per core this process may use),
    each taking a run of entries in archive order. False with "name: reason" in `error` at a
    failure (the earliest in the archive of those found before every thread stopped); what was
    unpacked stays for the caller. Blocks; any thread. */
bool unpackZip (const juce::File& archive, const juce::File& folder, const std::vector<ZipEntry>& entries,
                juce::String& error);

/** Something that unpacks a listed archive as unpackZip() does. */
class ZipUnpacker
{
public:
    virtual ~ZipUnpacker() = default;
    virtual bool unpack (const juce::File& archive, const juce::File& folder, const std::vector<ZipEntry>& entries,
                         juce::String& error) = 0;
};

/** Puts another unpacker in place of unpackZip()'s own for as long as it exists, so that tests can
    stand in for an unpacker that writes what the archive does not list. Not for production code;
    create and destroy it while nothing unpacks. */
using ScopedZipUnpacker = ScopedReplacement<ZipUnpacker>;
} // namespace qmPlatform
