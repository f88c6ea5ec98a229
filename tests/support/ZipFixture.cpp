/*
 * Writes zip and tar files for tests, including zips whose headers disagree with their content.
 * The builders from file() to dosFile() only fill an Entry. write() has libarchive write the
 * entries, then loads the finished file and patches its bytes for those entries that ask for a
 * declared size, raw text, raw name, file type or DOS attributes. writeZip64Claim() composes its
 * archive field by field instead, while writeTarThenZip() and writeTruncated() rework files that
 * write() has made.
 */
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <memory>

namespace qmTestZip
{
namespace
{
    // These let unique_ptr free the libarchive objects on early returns too.
    struct FreeWriter { void operator() (archive* a) const { archive_write_free (a); } };
    struct FreeEntry { void operator() (archive_entry* e) const { archive_entry_free (e); } };

    // Zip fields are little-endian and can start at odd addresses, so they are put together byte
    // by byte: 50 4b 01 02 reads as 0x02014b50.
    juce::uint32 read32 (const juce::uint8* p) { return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24); }
    juce::uint16 read16 (const juce::uint8* p) { return (juce::uint16) (p[0] | (p[1] << 8)); }
    void write32 (juce::uint8* p, juce::uint32 v) { for (int i = 0; i < 4; ++i) p[i] = (juce::uint8) (v >> (8 * i)); }

    // The central header of the named entry, or null.
    juce::uint8* centralHeader (juce::MemoryBlock& zip, const juce::String& name)
    {
        auto* bytes = static_cast<juce::uint8*> (zip.getData());
        const auto total = zip.getSize();
        // A central header has 46 fixed bytes, with the name's length at offset 28 and the name
        // right behind them. The scan tries each byte position and compares the name as well, so a
        // signature alone is not enough. The returned pointer goes into the block's own memory and
        // holds until the block is resized.
        for (size_t i = 0; i + 46 <= total; ++i)
        {
            if (read32 (bytes + i) != 0x02014b50)
                continue;
            const auto nameLength = read16 (bytes + i + 28);
            if (i + 46 + nameLength <= total && juce::String::fromUTF8 ((const char*) bytes + i + 46, nameLength) == name)
                return bytes + i;
        }
        return nullptr;
    }

    // Rewrites the uncompressed size of the named entry in its central and local headers.
    bool declare (juce::MemoryBlock& zip, const juce::String& name, juce::uint32 size)
    {
        auto* central = centralHeader (zip, name);
        if (central == nullptr)
            return false;
        // Offset 42 gives the position of the local header, which has 30 fixed bytes. The
        // uncompressed size is at offset 24 in the central header but at 22 in the local one.
        const auto local = read32 (central + 42);
        auto* bytes = static_cast<juce::uint8*> (zip.getData());
        if (local + 30 > zip.getSize() || read32 (bytes + local) != 0x04034b50)
            return false;
        write32 (central + 24, size);
        write32 (bytes + local + 22, size);
        return true;
    }

    juce::uint32 crcOf (const std::string& bytes)
    {
        // The inner call, with a null buffer, returns zlib's starting value.
        return (juce::uint32) crc32 (crc32 (0L, Z_NULL, 0), reinterpret_cast<const Bytef*> (bytes.data()), (uInt) bytes.size());
    }

    // Puts the raw text in place of the link's stand-in text (its stored body), and its CRC-32
    // wherever the archive gives the stand-in's: the headers and the data descriptor.
    bool writeRawText (juce::MemoryBlock& zip, const Entry& e)
    {
        const std::string standIn (e.target.toRawUTF8());
        auto* bytes = static_cast<char*> (zip.getData());
        auto* end = bytes + zip.getSize();
        auto* body = std::search (bytes, end, standIn.begin(), standIn.end());
        if (body == end || standIn.size() != e.rawTarget.size())
            return false;
        std::copy (e.rawTarget.begin(), e.rawTarget.end(), body);

        juce::uint8 oldCrc[4], newCrc[4];
        write32 (oldCrc, crcOf (standIn));
        write32 (newCrc, crcOf (e.rawTarget));
        // The sweep goes byte by byte because these fields are not aligned. With the old value
        // left in place, a reader that checks the CRC-32 would reject the new text.
        for (auto* p = reinterpret_cast<juce::uint8*> (bytes); p + 4 <= reinterpret_cast<juce::uint8*> (end); ++p)
            if (std::equal (oldCrc, oldCrc + 4, p))
                std::copy (newCrc, newCrc + 4, p);
        return true;
    }

    // Gives the named entry another Unix file type in the central directory, where the mode is
    // read from.
    bool typed (juce::MemoryBlock& zip, const juce::String& name, int type)
    {
        auto* central = centralHeader (zip, name);
        if (central == nullptr)
            return false;
        const auto attributes = read32 (central + 38);
        // The upper 16 bits hold the Unix mode, whose top four bits are the file type. For a FIFO,
        // octal 0010000, a mode of 0100644 becomes 0010644; the permissions and the lower half
        // stay.
        write32 (central + 38, (attributes & 0x0fffffffu) | ((juce::uint32) type << 16));
        return true;
    }

    // Puts the raw name in place of the entry's stand-in name, wherever it is written.
    bool writeRawName (juce::MemoryBlock& zip, const Entry& e)
    {
        const std::string standIn (e.name.toRawUTF8());
        auto* bytes = static_cast<char*> (zip.getData());
        auto* end = bytes + zip.getSize();
        if (standIn.size() != e.rawName.size())
            return false;
        int replaced = 0;
        for (auto* at = std::search (bytes, end, standIn.begin(), standIn.end()); at != end;
             at = std::search (at + standIn.size(), end, standIn.begin(), standIn.end()), ++replaced)
            std::copy (e.rawName.begin(), e.rawName.end(), at);
        // The name stands in the local and in the central header, so fewer than two replacements
        // means one of them was missed. The same bytes in a body or in another name are replaced
        // as well.
        return replaced >= 2;
    }

    // Marks the named entry as made on MS-DOS ("version made by" system 0) with these attributes.
    bool madeOnDos (juce::MemoryBlock& zip, const juce::String& name, int attributes)
    {
        auto* central = centralHeader (zip, name);
        if (central == nullptr)
            return false;
        // The high byte of "version made by" names the system. With 0 there, the attributes are
        // read as DOS flags, such as 0x10 for a directory, not as a Unix mode.
        central[5] = 0;
        write32 (central + 38, (juce::uint32) attributes);
        return true;
    }
} // namespace

Entry file (const juce::String& name, const std::string& body, int mode)
{
    Entry e;
    e.name = name;
    e.body = body;
    e.mode = mode;
    return e;
}

Entry folder (const juce::String& name)
{
    Entry e;
    e.name = name;
    e.folder = true;
    e.mode = 0755;
    return e;
}

Entry link (const juce::String& name, const juce::String& target)
{
    Entry e;
    e.name = name;
    e.link = true;
    e.target = target;
    e.mode = 0755;
    return e;
}

Entry rawLink (const juce::String& name, const std::string& text)
{
    // Written with a stand-in text of the same length, which write() then overwrites.
    std::string standIn = text;
    // A zero byte would end the name or text early where it is passed on as a C string. Swapping
    // one byte for one, "a\0b" to "a?b", keeps the length that writeRawText() insists on.
    std::replace (standIn.begin(), standIn.end(), '\0', '?');
    auto e = link (name, juce::String::fromUTF8 (standIn.data(), (int) standIn.size()));
    e.rawTarget = text;
    return e;
}

Entry claimed (const juce::String& name, juce::int64 size)
{
    // The real body stays three bytes long. declare() writes the size as 32 bits, so 4294967295 is
    // the largest claim that arrives whole; a negative size leaves the entry unpatched.
    auto e = file (name, "abc");
    e.declaredSize = size;
    return e;
}

Entry special (const juce::String& name, int type)
{
    // Goes into the archive as an empty regular file, and typed() changes its type afterwards. The
    // type is a mode value such as S_IFIFO; 0 leaves a regular file.
    auto e = file (name, "");
    e.fileType = type;
    return e;
}

Entry zeros (const juce::String& name, juce::int64 size)
{
    // Only the count is kept here; writeEntries() produces the bytes in pieces, so a huge entry
    // needs no memory of its size.
    auto e = file (name, "");
    e.zeros = size;
    return e;
}

Entry rawNamed (const std::string& name, const std::string& body)
{
    // Written with a stand-in name of the same length, which write() then overwrites.
    std::string standIn = name;
    std::replace (standIn.begin(), standIn.end(), '\0', '?');
    auto e = file (juce::String::fromUTF8 (standIn.data(), (int) standIn.size()), body);
    e.rawName = name;
    return e;
}

Entry dosFile (const juce::String& name, const std::string& body, int attributes)
{
    // Attributes of 0 still mark the entry as made on DOS; only a negative value means no patch.
    auto e = file (name, body);
    e.dosAttributes = attributes;
    return e;
}

namespace
{
    bool writeEntries (archive* writer, const std::vector<Entry>& entries)
    {
        for (const auto& e : entries)
        {
            std::unique_ptr<archive_entry, FreeEntry> header (archive_entry_new());
            archive_entry_set_pathname_utf8 (header.get(), e.name.toRawUTF8());
            archive_entry_set_filetype (header.get(), e.link ? AE_IFLNK : e.folder ? AE_IFDIR : AE_IFREG);
            archive_entry_set_perm (header.get(), (mode_t) e.mode);
            archive_entry_set_mtime (header.get(), (time_t) entryTime, 0);
            if (e.link)
                archive_entry_set_symlink_utf8 (header.get(), e.target.toRawUTF8());
            // libarchive takes no more data for an entry than its header announces. A count of
            // zeros outranks the body here, so an entry should use one or the other. A link's text
            // was set above and is not counted.
            archive_entry_set_size (header.get(), e.link || e.folder ? 0 : e.zeros > 0 ? (la_int64_t) e.zeros : (la_int64_t) e.body.size());
            if (archive_write_header (writer, header.get()) != ARCHIVE_OK)
                return false;
            if (! e.body.empty() && archive_write_data (writer, e.body.data(), e.body.size()) != (la_ssize_t) e.body.size())
                return false;
            // One block of 1 MiB serves all entries. For 2.5 MiB the loop writes two whole pieces
            // and a half one, after which `left` is negative and ends it.
            static const std::string piece (1 << 20, '\0');
            for (juce::int64 left = e.zeros; left > 0; left -= (juce::int64) piece.size())
            {
                const auto length = (size_t) std::min<juce::int64> (left, (juce::int64) piece.size());
                if (archive_write_data (writer, piece.data(), length) != (la_ssize_t) length)
                    return false;
            }
        }
        // Closing writes the end of the archive, for a zip its central directory, so an error here
        // must count as a failure too.
        return archive_write_close (writer) == ARCHIVE_OK;
    }

    bool writeTar (const juce::File& file, const std::vector<Entry>& entries)
    {
        std::unique_ptr<archive, FreeWriter> writer (archive_write_new());
        // The order is the one libarchive needs: the format before opening, and the file open
        // before the first header.
        return writer != nullptr && archive_write_set_format_ustar (writer.get()) == ARCHIVE_OK
            && archive_write_open_filename (writer.get(), file.getFullPathName().toRawUTF8()) == ARCHIVE_OK
            && writeEntries (writer.get(), entries);
    }
} // namespace

std::vector<qmPlatform::ZipEntry> listing (const juce::File& zip)
{
    std::vector<qmPlatform::ZipEntry> entries;
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. After a
    // failure the caller still gets whatever the list holds.
    EXPECT_EQ (qmPlatform::listZip (zip, 100000, entries), qmPlatform::ZipListResult::listed) << zip.getFullPathName();
    return entries;
}

bool write (const juce::File& zip, const std::vector<Entry>& entries, bool deflate)
{
    std::unique_ptr<archive, FreeWriter> writer (archive_write_new());
    if (writer == nullptr || archive_write_set_format_zip (writer.get()) != ARCHIVE_OK
        || archive_write_set_options (writer.get(), deflate ? "zip:compression=deflate" : "zip:compression=store") != ARCHIVE_OK
        || archive_write_open_filename (writer.get(), zip.getFullPathName().toRawUTF8()) != ARCHIVE_OK
        || ! writeEntries (writer.get(), entries))
        return false;

    bool patched = false;
    juce::MemoryBlock bytes;
    for (const auto& e : entries)
    {
        if (e.declaredSize < 0 && e.dosAttributes < 0 && e.rawTarget.empty() && e.fileType == 0 && e.rawName.empty())
            continue;
        // writeEntries() has closed the archive, so the file is complete. It is loaded once, at
        // the first entry to patch, and later patches add to the same block.
        if (! patched && ! zip.loadFileAsData (bytes))
            return false;
        patched = true;
        if ((e.declaredSize >= 0 && ! declare (bytes, e.name, (juce::uint32) e.declaredSize))
            || (e.dosAttributes >= 0 && ! madeOnDos (bytes, e.name, e.dosAttributes))
            || (! e.rawTarget.empty() && ! writeRawText (bytes, e))
            || (e.fileType != 0 && ! typed (bytes, e.name, e.fileType))
            || (! e.rawName.empty() && ! writeRawName (bytes, e)))
            return false;
    }
    return ! patched || zip.replaceWithData (bytes.getData(), bytes.getSize());
}

bool writeZip64Claim (const juce::File& zip, const juce::String& name, const std::string& body, juce::uint64 claimed)
{
    juce::MemoryOutputStream out;
    const auto crc = crcOf (body);
    const auto nameLength = (short) name.getNumBytesAsUTF8();
    // The extended information field: the uncompressed size, then the compressed one.
    const auto zip64 = [&]
    {
        // Field id 1, then 16 for two sizes of 8 bytes. With these 4 bytes in front the field
        // takes 20, the extra length common() writes.
        out.writeShort (0x0001);
        out.writeShort (16);
        out.writeInt64 ((juce::int64) claimed);
        out.writeInt64 ((juce::int64) body.size());
    };
    const auto common = [&]  // version needed, flags, method, time, date, CRC-32, both sizes, name and extra lengths
    {
        // Version 4.5 is the first with zip64. The zeros after it mean no flags and the stored
        // method, so the compressed size is the body's own length and only the uncompressed one is
        // a claim.
        out.writeShort (45);
        out.writeShort (0);
        out.writeShort (0);
        out.writeInt (0);
        out.writeInt ((int) crc);
        // Written as 0xffffffff, which sends a reader to the extended field for the size; any
        // other value here would be taken as the size itself.
        out.writeInt (-1);
        out.writeInt (-1);
        out.writeShort (nameLength);
        out.writeShort (20);
    };

    // JUCE's writeInt() and writeShort() are little-endian, as the format requires.
    out.writeInt (0x04034b50);
    common();
    out.write (name.toRawUTF8(), (size_t) nameLength);
    zip64();
    out.write (body.data(), body.size());

    // Taken before the directory's first byte, because the end record gives this offset.
    const auto central = (int) out.getPosition();
    out.writeInt (0x02014b50);
    out.writeShort ((3 << 8) | 45);  // made on Unix
    common();
    out.writeShort (0);              // comment length
    out.writeShort (0);              // disk
    out.writeShort (0);              // internal attributes
    // A regular file with permissions 0644, in the upper half where the Unix mode belongs.
    out.writeInt ((int) (0100644u << 16));
    out.writeInt (0);                // the local header's offset
    out.write (name.toRawUTF8(), (size_t) nameLength);
    zip64();

    // Measured before the end record starts, so that it covers the central header alone.
    const auto centralSize = (int) out.getPosition() - central;
    out.writeInt (0x06054b50);
    out.writeShort (0);
    out.writeShort (0);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt (centralSize);
    out.writeInt (central);
    out.writeShort (0);
    return zip.replaceWithData (out.getData(), out.getDataSize());
}

bool writeTarThenZip (const juce::File& file, const std::vector<Entry>& tarEntries, const std::vector<Entry>& zipEntries)
{
    const auto tar = file.getSiblingFile (file.getFileName() + ".tar");
    const auto zip = file.getSiblingFile (file.getFileName() + ".zip");
    juce::MemoryBlock joined, part;
    // Both parts are in memory before their files are deleted, and the deletion comes ahead of the
    // check so that a failure leaves neither behind.
    const bool made = writeTar (tar, tarEntries) && write (zip, zipEntries) && tar.loadFileAsData (joined)
                   && zip.loadFileAsData (part);
    tar.deleteFile();
    zip.deleteFile();
    if (! made)
        return false;
    // The zip's offsets still count from its own start, so in the joined file they fall short by
    // the tar's length.
    joined.append (part.getData(), part.getSize());
    return file.replaceWithData (joined.getData(), joined.getSize());
}

bool writeTruncated (const juce::File& zip, const std::vector<Entry>& entries, size_t keep)
{
    juce::MemoryBlock bytes;
    // Keeping the full length or more is refused, as nothing would be cut off; the untruncated
    // archive then stays on disk. The end record stands last, so even one byte less damages it.
    if (! write (zip, entries) || ! zip.loadFileAsData (bytes) || keep >= bytes.getSize())
        return false;
    return zip.replaceWithData (bytes.getData(), keep);
}
} // namespace qmTestZip
