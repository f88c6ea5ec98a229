/*
 * Lists the members of a ZIP archive from its central directory, without reading the members
 * themselves. The end record is searched for from the back of the file; it, or the ZIP64 record
 * found through it, gives the entry count and the directory's recorded offset. The directory's
 * real start is then located, and its distance from the recorded offset corrects the members'
 * offsets when other data precedes the archive. Reads go through one Window, whose pointers hold
 * just until its next call.
 */
#include "ZipCentralDirectory.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace qmPlatform
{
namespace
{
    // Put together byte by byte, so neither the host's byte order nor the alignment of p matters.
    juce::uint16 le16 (const unsigned char* p) { return (juce::uint16) (p[0] | (p[1] << 8)); }
    juce::uint32 le32 (const unsigned char* p) { return (juce::uint32) le16 (p) | ((juce::uint32) le16 (p + 2) << 16); }
    juce::uint64 le64 (const unsigned char* p) { return (juce::uint64) le32 (p) | ((juce::uint64) le32 (p + 4) << 32); }

    bool signatureAt (const unsigned char* p, char third, char fourth)
    {
        return p[0] == 'P' && p[1] == 'K' && p[2] == (unsigned char) third && p[3] == (unsigned char) fourth;
    }

    constexpr size_t endRecordSize = 22;
    // The comment's length is a 16-bit field, so the end record starts within the last 22 + 65535
    // = 65557 bytes.
    constexpr size_t longestComment = 65535;
    constexpr juce::uint32 in64 = 0xffffffff;  // "the value is in the ZIP64 extra field"

    // Reads ranges of the file through one buffer, so that walking the records costs few reads.
    class Window
    {
    public:
        Window (int descriptor, juce::int64 size) : fd (descriptor), fileSize (size) {}

        // `count` bytes at `position`, or null when the file ends first or cannot be read.
        const unsigned char* at (juce::int64 position, size_t count)
        {
            // Subtracting from fileSize, once position is known to lie within it, avoids a sum
            // that could overflow for a position taken from the file.
            if (position < 0 || position > fileSize || (juce::int64) count > fileSize - position)
                return nullptr;
            if (position >= start && position + (juce::int64) count <= start + (juce::int64) filled)
                return bytes.data() + (position - start);

            // Reads ahead at least 256 KiB, or to the end of the file: 46 bytes asked for at 1000
            // in a file of 5000 bytes fetch 4000.
            const auto wanted = (size_t) std::min<juce::int64> (std::max<size_t> (count, 256 * 1024), fileSize - position);
            // The buffer grows but does not shrink, and growing may move it, which is one reason
            // why earlier pointers become invalid.
            if (bytes.size() < wanted)
                bytes.resize (wanted);
            size_t done = 0;
            while (done < wanted)
            {
                const auto n = ::pread (fd, bytes.data() + done, wanted - done, (off_t) (position + (juce::int64) done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                {
                    // The buffer may be partly overwritten by now, so the range it held before
                    // must no longer be served from it.
                    filled = 0;
                    return nullptr;
                }
                done += (size_t) n;
            }
            start = position;
            filled = wanted;
            return bytes.data();
        }

    private:
        int fd;
        juce::int64 fileSize;
        std::vector<unsigned char> bytes;
        juce::int64 start = 0;
        size_t filled = 0;
    };

    // The ZIP64 end record named by the locator before the classic end record, when both are sound.
    bool readZip64End (Window& file, juce::int64 endPosition, juce::uint64& entries, juce::uint64& directoryOffset)
    {
        // The locator is 20 bytes long and stands directly before the classic end record.
        if (endPosition < 20)
            return false;
        const auto* locator = file.at (endPosition - 20, 20);
        // The locator must name disk 0 and a total of one disk; split archives are not read.
        if (locator == nullptr || ! signatureAt (locator, 6, 7) || le32 (locator + 4) != 0 || le32 (locator + 16) != 1)
            return false;
        // Taken out of the buffer before the next at(), which may overwrite the locator.
        const auto recordPosition = le64 (locator + 8);
        if (recordPosition > (juce::uint64) endPosition)
            return false;
        const auto* record = file.at ((juce::int64) recordPosition, 56);
        // The record's size field leaves out its own first 12 bytes, so a plain 56-byte record
        // states 44. A huge value that wraps round when 12 is added ends up below 56 and is
        // refused too. The entry count of this disk must equal the total.
        if (record == nullptr || ! signatureAt (record, 6, 6) || le64 (record + 4) + 12 < 56 || le64 (record + 4) + 12 > 16384
            || le32 (record + 16) != 0 || le32 (record + 20) != 0 || le64 (record + 24) != le64 (record + 32))
            return false;
        entries = le64 (record + 32);
        directoryOffset = le64 (record + 48);
        return true;
    }

    // The ZIP64 sizes and offset of one record, read in the order the format gives them.
    void readZip64Extra (const unsigned char* extra, size_t length, juce::uint32 size32, juce::uint32 compressed32,
                         ZipRecord& record)
    {
        while (length >= 4)
        {
            const auto id = le16 (extra);
            const size_t dataSize = le16 (extra + 2);
            // Keeps the step at the end of the loop within the data: with 20 bytes left, a field
            // of 5 data bytes advances by 9 and leaves 11, while one claiming 17 ends the walk.
            if (dataSize > length - 4)
                return;
            if (id == 0x0001)
            {
                const auto* field = extra + 4;
                size_t left = dataSize;
                // Takes the next 8-byte value; when fewer bytes are left, the target keeps what it
                // had.
                auto take = [&field, &left] (juce::int64& value)
                {
                    if (left < 8)
                        return false;
                    value = (juce::int64) le64 (field);
                    field += 8;
                    left -= 8;
                    return true;
                };
                juce::int64 ignored = 0;
                if (size32 == in64 && ! take (record.size))
                    return;
                // The compressed size is not kept, but it must be stepped over to reach the value
                // after it.
                if (compressed32 == in64 && ! take (ignored))
                    return;
                if (record.offset == (juce::int64) in64)
                    take (record.offset);
                return;
            }
            extra += 4 + dataSize;
            length -= 4 + dataSize;
        }
    }
} // namespace

// A true result may cover just the first `limit` members. On false, records may already hold those
// read before the fault.
bool readCentralDirectory (int fd, juce::int64 fileSize, size_t limit, std::vector<ZipRecord>& records)
{
    records.clear();
    if (fileSize < (juce::int64) endRecordSize)
        return false;

    Window file (fd, fileSize);
    const auto tailSize = (size_t) std::min<juce::int64> (fileSize, endRecordSize + longestComment);
    const auto tailStart = fileSize - (juce::int64) tailSize;
    const auto* tail = file.at (tailStart, tailSize);
    if (tail == nullptr)
        return false;

    // The last end record: an archive stored inside the comment or a member has its own earlier.
    juce::int64 endPosition = -1;
    for (auto i = (juce::int64) (tailSize - endRecordSize); i >= 0 && endPosition < 0; --i)
        if (signatureAt (tail + i, 5, 6))
            endPosition = tailStart + i;
    if (endPosition < 0)
        return false;

    juce::uint64 entries = 0, recordedOffset = 0;
    juce::int64 searchFrom = 0;
    if (readZip64End (file, endPosition, entries, recordedOffset))
    {
        searchFrom = (juce::int64) std::min<juce::uint64> (recordedOffset, (juce::uint64) fileSize);
    }
    else
    {
        const auto* end = file.at (endPosition, endRecordSize);
        // As with ZIP64, disk numbers must be 0 and both entry counts equal, which means an
        // archive in one piece.
        if (end == nullptr || le16 (end + 4) != 0 || le16 (end + 6) != 0 || le16 (end + 8) != le16 (end + 10))
            return false;
        const juce::int64 directorySize = le32 (end + 12);
        recordedOffset = le32 (end + 16);
        // The directory must fit before the end record; this also keeps searchFrom from becoming
        // negative.
        if ((juce::int64) recordedOffset + directorySize > endPosition)
            return false;
        entries = le16 (end + 10);
        // Where the directory really begins when the archive follows other data.
        searchFrom = endPosition - directorySize;
    }

    // The first central header (or end record) at or after that place.
    juce::int64 first = -1;
    // Blocks overlap by 3 bytes, so a 4-byte signature across a boundary is still found: one at
    // 65533 does not fit into the first block but starts the second. An empty archive stops at its
    // end record.
    for (auto block = searchFrom; first < 0; block += 65536 - 3)
    {
        const auto length = (size_t) std::min<juce::int64> (65536, fileSize - block);
        const auto* p = length >= 4 ? file.at (block, length) : nullptr;
        if (p == nullptr)
            return false;
        for (size_t i = 0; i + 4 <= length && first < 0; ++i)
            if (signatureAt (p + i, 1, 2) || signatureAt (p + i, 5, 6) || signatureAt (p + i, 6, 6))
                first = block + (juce::int64) i;
    }
    // For example, 500 bytes of other data before an archive that records its directory at 1000
    // put the first header at 1500; the correction is 500, and a member recorded at 0 is at 500.
    const auto correction = first - (juce::int64) recordedOffset;

    auto position = first;
    for (juce::uint64 i = 0; i < entries && records.size() < limit; ++i)
    {
        const auto* header = file.at (position, 46);
        if (header == nullptr || ! signatureAt (header, 1, 2))
            return false;
        const size_t nameLength = le16 (header + 28), extraLength = le16 (header + 30), commentLength = le16 (header + 32);
        // Fetched again with the variable parts, as the first request covered just the 46 fixed
        // bytes. The lengths were copied out before, because this call may refill the buffer.
        header = file.at (position, 46 + nameLength + extraLength);
        if (header == nullptr)
            return false;

        ZipRecord record;
        record.madeBy = header[5];
        record.crc32 = le32 (header + 16);
        record.size = le32 (header + 24);
        record.attributes = le32 (header + 38);
        record.offset = (juce::int64) le32 (header + 42) + correction;
        record.name.assign (reinterpret_cast<const char*> (header + 46), nameLength);
        readZip64Extra (header + 46 + nameLength, extraLength, le32 (header + 24), le32 (header + 20), record);
        records.push_back (std::move (record));

        // The comment is skipped without being read, but it counts towards where the next header
        // starts.
        position += (juce::int64) (46 + nameLength + extraLength + commentLength);
    }
    return true;
}
} // namespace qmPlatform
