#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace qmPlatform
{
/** One record of a ZIP archive's central directory, as stored. */
struct ZipRecord
{
    std::string name;             ///< the name's bytes, undecoded
    juce::int64 offset = 0;       ///< where the entry's local header lies in the file
    juce::int64 size = 0;         ///< uncompressed size (ZIP64 sizes included)
    juce::uint32 crc32 = 0;       ///< CRC-32 of the uncompressed bytes
    int madeBy = 0;               ///< the system that made the entry: 3 is Unix, 0 MS-DOS
    juce::uint32 attributes = 0;  ///< external attributes; on Unix the mode is in the upper 16 bits
};

/** Reads the central directory of the ZIP archive open on `fd` (a regular file of `fileSize`
    bytes), in stored order, at most `limit` records. It is found as libarchive's seekable ZIP
    reader finds it: the last end record near the end of the file, its ZIP64 form when present,
    and the first central header at or after the recorded place, the distance to which shifts
    every local header's offset (an archive after other data records offsets from its own start).
    False when there is no end record or a record is cut short or damaged. Any thread. */
bool readCentralDirectory (int fd, juce::int64 fileSize, size_t limit, std::vector<ZipRecord>& records);
} // namespace qmPlatform
