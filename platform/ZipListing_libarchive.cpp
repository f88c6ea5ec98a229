#include "ZipListing.h"

#include "UniqueFd.h"
#include "ZipCentralDirectory.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <map>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace qmPlatform
{
namespace
{
    struct FreeArchive { void operator() (archive* a) const { archive_read_free (a); } };

    // libarchive converts names through the calling thread's locale; a UTF-8 locale for the
    // duration of the listing keeps UTF-8 names intact whatever locale the program runs in.
    class Utf8Locale
    {
    public:
        Utf8Locale() : utf8 (::newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) 0))
        {
            if (utf8 != (locale_t) 0)
                previous = ::uselocale (utf8);
        }
        ~Utf8Locale()
        {
            if (utf8 == (locale_t) 0)
                return;
            ::uselocale (previous);
            ::freelocale (utf8);
        }
        bool active() const { return utf8 != (locale_t) 0; }

    private:
        locale_t utf8;
        locale_t previous = (locale_t) 0;
        JUCE_DECLARE_NON_COPYABLE (Utf8Locale)
    };

    const char* const nameOption = "zip:hdrcharset=UTF-8";

    using Reader = std::unique_ptr<archive, FreeArchive>;

    // The archive as a regular file, open without blocking on a FIFO.
    UniqueFd openRegular (const juce::File& file, juce::int64& size)
    {
        if (file == juce::File())
            return UniqueFd();
        UniqueFd fd (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (! fd.valid() || ::fstat (fd.get(), &info) != 0 || ! S_ISREG (info.st_mode))
            return UniqueFd();
        size = (juce::int64) info.st_size;
        return fd;
    }

    // libarchive's seekable ZIP reader alone: it starts from the central directory, so data before
    // the archive (another archive format among it) is never read as entries.
    Reader openZip (int fd, const char* options, size_t blockSize)
    {
        Reader reader (archive_read_new());
        if (reader == nullptr || archive_read_support_format_zip_seekable (reader.get()) != ARCHIVE_OK
            || archive_read_set_options (reader.get(), options) != ARCHIVE_OK
            || archive_read_open_fd (reader.get(), fd, blockSize) != ARCHIVE_OK)
            return nullptr;
        return reader;
    }

    // A record's name as libarchive reads it: UTF-8, and "\\" taken as "/" in a name without "/".
    juce::String nameOf (const ZipRecord& record)
    {
        auto name = juce::String::fromUTF8 (record.name.data(), (int) record.name.size());
        return name.containsChar ('/') ? name : name.replaceCharacter ('\\', '/');
    }

    // Gives each entry the CRC-32 and mode of its central directory record. libarchive walks the
    // records in the order of their local headers; both readings must name the same entries.
    bool matchRecords (int fd, juce::int64 size, std::vector<ZipEntry>& entries)
    {
        std::vector<ZipRecord> records;
        if (! readCentralDirectory (fd, size, entries.size() + 1, records) || records.size() != entries.size())
            return false;
        std::stable_sort (records.begin(), records.end(),
                          [] (const ZipRecord& a, const ZipRecord& b) { return a.offset < b.offset; });

        for (size_t i = 0; i < entries.size(); ++i)
        {
            auto& entry = entries[i];
            const auto& record = records[i];
            if ((i > 0 && records[i - 1].offset == record.offset) || nameOf (record) != entry.name
                || (! entry.link && entry.size >= 0 && entry.size != record.size))
                return false;
            // libarchive hands a link's text on as a C string, which ends at its first zero byte;
            // the record's size is the whole text, so that such a text can be told apart.
            if (entry.link)
                entry.size = record.size;
            entry.crc32 = record.crc32;
            // Other systems give no Unix mode; libarchive makes one up for them.
            constexpr int unix = 3;
            entry.mode = record.madeBy == unix ? (int) ((record.attributes >> 16) & 07777) : 0;
        }
        return true;
    }
} // namespace

ZipListResult listZip (const juce::File& file, size_t maxEntries, std::vector<ZipEntry>& entries)
{
    entries.clear();
    juce::int64 size = 0;
    const auto fd = openRegular (file, size);
    if (! fd.valid())
        return ZipListResult::unreadable;

    const Utf8Locale locale;
    const auto reader = openZip (fd.get(), nameOption, 65536);
    if (! locale.active() || reader == nullptr)
        return ZipListResult::unreadable;

    for (;;)
    {
        archive_entry* header = nullptr;
        const int status = archive_read_next_header (reader.get(), &header);
        if (status == ARCHIVE_EOF)
            return matchRecords (fd.get(), size, entries) ? ZipListResult::listed : ZipListResult::unreadable;
        // A warning means the local and central headers disagree or a name cannot be read as
        // UTF-8: such an archive is not listed at all.
        if (status != ARCHIVE_OK || header == nullptr)
            return ZipListResult::unreadable;

        ZipEntry entry;
        if (const char* name = archive_entry_pathname_utf8 (header))
            entry.name = juce::String::fromUTF8 (name);

        const auto type = archive_entry_filetype (header);
        entry.link = type == AE_IFLNK;
        entry.folder = type == AE_IFDIR || entry.name.endsWithChar ('/');
        entry.mode = (int) (archive_entry_mode (header) & 07777);

        if (entry.link)
        {
            // The link text is the entry's body; libarchive reads it with the header. Its size
            // is the central directory's, given below.
            if (const char* target = archive_entry_symlink_utf8 (header))
                entry.linkTarget = juce::String::fromUTF8 (target);
        }
        else
        {
            entry.size = archive_entry_size_is_set (header) ? (juce::int64) archive_entry_size (header) : -1;
        }

        entries.push_back (std::move (entry));
        if (entries.size() > maxEntries)
            return ZipListResult::tooMany;
    }
}

//==============================================================================
namespace
{
    bool failed (juce::String& error, const juce::String& name, const juce::String& reason)
    {
        error = name + ": " + reason;
        return false;
    }

    juce::String systemError() { return juce::String (juce::CharPointer_UTF8 (std::strerror (errno))); }

    // The process's umask, read without changing it (umask() would, for every thread at once).
    mode_t currentUmask()
    {
        juce::StringArray lines;
        lines.addLines (juce::File ("/proc/self/status").loadFileAsString());
        for (const auto& line : lines)
        {
            const auto digits = line.fromFirstOccurrenceOf ("Umask:", false, false).trim();
            if (line.startsWith ("Umask:") && digits.isNotEmpty() && digits.containsOnly ("01234567"))
                return (mode_t) (std::strtol (digits.toRawUTF8(), nullptr, 8) & 0777);
        }
        return 022;
    }

    // The entry's access and modification times; a missing access time is the modification time.
    void timesOf (archive_entry* header, struct timespec times[2])
    {
        times[1] = archive_entry_mtime_is_set (header)
                     ? timespec { (time_t) archive_entry_mtime (header), archive_entry_mtime_nsec (header) }
                     : timespec { 0, UTIME_OMIT };
        times[0] = archive_entry_atime_is_set (header)
                     ? timespec { (time_t) archive_entry_atime (header), archive_entry_atime_nsec (header) }
                     : times[1];
    }

    // The folders on the way to the entry being unpacked, each open without following links, so
    // that nothing is ever created through a link and neighbouring entries share their parents.
    class FolderPath
    {
    public:
        explicit FolderPath (int rootFd) : root (rootFd) {}

        // Opens (and creates where missing, remembering which) the folders named by `pieces`.
        // Returns the innermost folder's descriptor, or -1 with errno set.
        int open (const juce::StringArray& pieces)
        {
            size_t kept = 0;
            while (kept < chain.size() && (int) kept < pieces.size() && chain[kept].first == pieces[(int) kept])
                ++kept;
            chain.resize (kept);

            for (int i = (int) kept; i < pieces.size(); ++i)
            {
                const int parent = chain.empty() ? root : chain.back().second.get();
                const auto pieceName = pieces[i];
                const char* piece = pieceName.toRawUTF8();
                if (::mkdirat (parent, piece, 0700) == 0)
                    created.push_back (pieces.joinIntoString ("/", 0, i + 1));
                else if (errno != EEXIST)
                    return -1;
                UniqueFd fd (::openat (parent, piece, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (! fd.valid())
                    return -1;
                chain.emplace_back (pieces[i], std::move (fd));
            }
            return chain.empty() ? root : chain.back().second.get();
        }

        std::vector<juce::String> created;  ///< folders made here, outermost first

    private:
        int root;
        std::vector<std::pair<juce::String, UniqueFd>> chain;
    };

    // The final mode and times of a folder, set once everything inside it is written.
    struct FolderFinish
    {
        mode_t mode = 0775;
        struct timespec times[2] { { 0, UTIME_OMIT }, { 0, UTIME_OMIT } };
    };

    bool unpackOwn (const juce::File& archiveFile, const juce::File& folder, const std::vector<ZipEntry>& entries,
                    juce::String& error)
    {
        juce::int64 size = 0;
        const auto fd = openRegular (archiveFile, size);
        const UniqueFd root (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (! fd.valid() || ! root.valid())
            return failed (error, archiveFile.getFileName(), "cannot be opened for unpacking");

        // The CRC-32 is checked below, once, against the listed entry.
        const Utf8Locale locale;
        const auto reader = openZip (fd.get(), "zip:hdrcharset=UTF-8,zip:ignorecrc32", 1024 * 1024);
        if (! locale.active() || reader == nullptr)
            return failed (error, archiveFile.getFileName(), "cannot be read as a ZIP archive");

        FolderPath path (root.get());
        std::map<juce::String, FolderFinish> folders;

        for (const auto& entry : entries)
        {
            const auto& name = entry.name;
            archive_entry* header = nullptr;
            if (archive_read_next_header (reader.get(), &header) != ARCHIVE_OK || header == nullptr)
                return failed (error, name, archive_error_string (reader.get()) != nullptr
                                                ? juce::String (archive_error_string (reader.get()))
                                                : juce::String ("the archive ended early"));
            const char* read = archive_entry_pathname_utf8 (header);
            const auto type = archive_entry_filetype (header);
            if (read == nullptr || juce::String::fromUTF8 (read) != name || (type == AE_IFLNK) != entry.link
                || (type == AE_IFDIR && ! entry.folder))
                return failed (error, name, "the archive changed after it was checked");

            juce::StringArray pieces;
            pieces.addTokens (name, "/", "");
            pieces.removeEmptyStrings (false);
            if (pieces.isEmpty() || pieces.contains (".") || pieces.contains (".."))
                return failed (error, name, "unsafe name");

            struct timespec times[2];
            timesOf (header, times);

            if (entry.folder)
            {
                if (path.open (pieces) < 0)
                    return failed (error, name, systemError());
                auto& finish = folders[pieces.joinIntoString ("/")];
                finish.mode = (entry.mode & 0777) != 0 ? (mode_t) (entry.mode & 0777) : 0775;
                finish.times[0] = times[0];
                finish.times[1] = times[1];
                continue;
            }

            const auto leafName = pieces[pieces.size() - 1];
            pieces.remove (pieces.size() - 1);
            const int parent = path.open (pieces);
            if (parent < 0)
                return failed (error, name, systemError());
            const auto leaf = leafName.toRawUTF8();

            if (entry.link)
            {
                const char* target = archive_entry_symlink_utf8 (header);
                if (target == nullptr || juce::String::fromUTF8 (target) != entry.linkTarget)
                    return failed (error, name, "the archive changed after it was checked");
                if (::symlinkat (target, parent, leaf) != 0
                    || ::utimensat (parent, leaf, times, AT_SYMLINK_NOFOLLOW) != 0)
                    return failed (error, name, systemError());
                continue;
            }

            UniqueFd out (::openat (parent, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (! out.valid())
                return failed (error, name, systemError());

            juce::int64 written = 0;
            uLong crc = crc32 (0L, Z_NULL, 0);
            for (;;)
            {
                const void* block = nullptr;
                size_t length = 0;
                la_int64_t offset = 0;
                const int status = archive_read_data_block (reader.get(), &block, &length, &offset);
                if (status == ARCHIVE_EOF)
                    break;
                if (status != ARCHIVE_OK)
                    return failed (error, name, archive_error_string (reader.get()) != nullptr
                                                    ? juce::String (archive_error_string (reader.get()))
                                                    : juce::String ("unreadable data"));
                if (length == 0)
                    continue;  // zlib's CRC-32 of no buffer at all is 0, not the running value
                if (offset != written || (juce::int64) length > entry.size - written)
                    return failed (error, name, "more data than the archive lists");
                if (! writeAll (out.get(), static_cast<const char*> (block), length))
                    return failed (error, name, systemError());
                crc = crc32_z (crc, static_cast<const Bytef*> (block), length);
                written += (juce::int64) length;
            }
            if (written != entry.size)
                return failed (error, name, "less data than the archive lists");
            if ((juce::uint32) crc != entry.crc32)
                return failed (error, name, "the unpacked bytes do not match the archive's CRC-32");
            if (::futimens (out.get(), times) != 0 || ::close (out.release()) != 0)
                return failed (error, name, systemError());
        }

        archive_entry* extra = nullptr;
        if (archive_read_next_header (reader.get(), &extra) != ARCHIVE_EOF)
            return failed (error, archiveFile.getFileName(), "the archive changed after it was checked");

        // Folders were made private while being filled; now they get their own modes and times.
        const auto mask = currentUmask();
        for (const auto& made : path.created)
            folders.emplace (made, FolderFinish());
        for (auto it = folders.rbegin(); it != folders.rend(); ++it)  // inner folders first
        {
            const auto& [relative, finish] = *it;
            juce::StringArray pieces;
            pieces.addTokens (relative, "/", "");
            const int folderFd = path.open (pieces);
            if (folderFd < 0 || ::fchmod (folderFd, finish.mode & ~mask) != 0 || ::futimens (folderFd, finish.times) != 0)
                return failed (error, relative, systemError());
        }
        return true;
    }
} // namespace

bool unpackZip (const juce::File& archiveFile, const juce::File& folder, const std::vector<ZipEntry>& entries,
                juce::String& error)
{
    if (auto* replacement = ScopedReplacement<ZipUnpacker>::current())
        return replacement->unpack (archiveFile, folder, entries, error);
    return unpackOwn (archiveFile, folder, entries, error);
}

} // namespace qmPlatform
