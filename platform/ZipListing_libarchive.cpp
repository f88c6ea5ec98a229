#include "ZipListing.h"

#include "UniqueFd.h"
#include "ZipCentralDirectory.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <map>
#include <memory>
#include <sched.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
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

    // The archive as libarchive reads it: by position (pread), so that readers on several threads
    // share one descriptor, and little at a time right after a jump. The seekable reader jumps
    // from one local header to the next; a whole block read at each would read most of the
    // archive just to list it. Reading on without a jump, the reads grow to `largestRead`.
    class Source
    {
    public:
        Source (int descriptor, juce::int64 fileSize, size_t largestRead)
            : fd (descriptor), size (fileSize), largest (std::max (largestRead, smallest)), block (new char[largest])
        {
        }

        static la_ssize_t read (archive* reader, void* self, const void** buffer)
        {
            auto& source = *static_cast<Source*> (self);
            *buffer = source.block.get();
            if (source.position >= source.size)
                return 0;
            const auto wanted = (size_t) std::min<juce::int64> ((juce::int64) source.next, source.size - source.position);
            for (;;)
            {
                const auto n = ::pread (source.fd, source.block.get(), wanted, (off_t) source.position);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                {
                    archive_set_error (reader, errno, "the archive cannot be read");
                    return ARCHIVE_FATAL;
                }
                source.position += n;
                source.next = std::min (source.next * 4, source.largest);
                return n;
            }
        }

        // Never past the end: libarchive then reads, finds the end, and reports the archive short.
        static la_int64_t skip (archive*, void* self, la_int64_t request)
        {
            auto& source = *static_cast<Source*> (self);
            const auto step = std::max<la_int64_t> (0, std::min<la_int64_t> (request, source.size - source.position));
            source.jumped (source.position + step);
            return step;
        }

        static la_int64_t seek (archive*, void* self, la_int64_t offset, int whence)
        {
            auto& source = *static_cast<Source*> (self);
            const auto base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? source.position : source.size;
            if (offset < -base)
                return ARCHIVE_FATAL;
            source.jumped (base + offset);
            return source.position;
        }

    private:
        static constexpr size_t smallest = 8192;  // a local header, its name and a link's text

        void jumped (juce::int64 to)
        {
            position = to;
            next = smallest;
        }

        int fd;
        juce::int64 size;
        size_t largest;
        std::unique_ptr<char[]> block;
        juce::int64 position = 0;
        size_t next = smallest;
    };

    // libarchive's seekable ZIP reader alone, reading through `source` (which must outlive it): it
    // starts from the central directory, so data before the archive (another archive format among
    // it) is never read as entries.
    Reader openZip (Source& source, const char* options)
    {
        Reader reader (archive_read_new());
        if (reader == nullptr || archive_read_support_format_zip_seekable (reader.get()) != ARCHIVE_OK
            || archive_read_set_options (reader.get(), options) != ARCHIVE_OK
            || archive_read_set_callback_data (reader.get(), &source) != ARCHIVE_OK
            || archive_read_set_read_callback (reader.get(), &Source::read) != ARCHIVE_OK
            || archive_read_set_skip_callback (reader.get(), &Source::skip) != ARCHIVE_OK
            || archive_read_set_seek_callback (reader.get(), &Source::seek) != ARCHIVE_OK
            || archive_read_open1 (reader.get()) != ARCHIVE_OK)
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
            // libarchive hands a name on as a C string, which ends at its first zero byte; the
            // record holds the whole name, which other tools read otherwise.
            if ((i > 0 && records[i - 1].offset == record.offset) || nameOf (record) != entry.name
                || (size_t) entry.name.getNumBytesAsUTF8() != record.name.size()
                || (! entry.link && entry.size >= 0 && entry.size != record.size))
                return false;
            // libarchive hands a link's text on as a C string, which ends at its first zero byte;
            // the record's size is the whole text, so that such a text can be told apart.
            if (entry.link)
                entry.size = record.size;
            entry.crc32 = record.crc32;
            // Other systems give no Unix mode; libarchive makes one up for them.
            constexpr int unix = 3;
            const auto unixMode = record.madeBy == unix ? (int) (record.attributes >> 16) : 0;
            entry.mode = unixMode & 07777;
            // libarchive reads a FIFO as a regular file: the record's file type tells it apart.
            const auto type = (unsigned int) unixMode & AE_IFMT;
            entry.special = type != 0 && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK;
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
    Source source (fd.get(), size, 65536);
    const auto reader = openZip (source, nameOption);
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

    // One worker's part of the unpacking: the entries [begin, end) of the archive, and what it
    // leaves for the end (the folders it made, the final modes and times of the folder entries).
    struct Share
    {
        size_t begin = 0, end = 0;
        size_t failedAt = 0;  // the entry it stopped at, when `error` is set
        juce::String error;
        std::vector<juce::String> created;
        std::map<juce::String, FolderFinish> folders;
    };

    // What every worker reads: the archive, the folder to fill, the listing and each entry's
    // place below the folder (its "/" separated pieces, checked before any worker starts).
    struct Job
    {
        int archiveFd;
        juce::int64 archiveSize;
        juce::String archiveName;
        int rootFd;
        const std::vector<ZipEntry>& entries;
        std::vector<juce::StringArray> pieces;
        std::atomic<bool> stop { false };  // set at the first failure, so that the others stop soon
    };

    juce::String errorOf (archive* reader, const char* otherwise)
    {
        const char* text = archive_error_string (reader);
        return text != nullptr ? juce::String (juce::CharPointer_UTF8 (text)) : juce::String (otherwise);
    }

    // Writes one file entry's bytes at the reader's place, never more than the listing gives it.
    bool unpackFile (archive* reader, int parent, const char* leaf, const ZipEntry& entry, const struct timespec times[2],
                     const std::atomic<bool>& stop, juce::String& reason)
    {
        UniqueFd out (::openat (parent, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (! out.valid())
            return (reason = systemError()), false;

        juce::int64 written = 0;
        uLong crc = crc32 (0L, Z_NULL, 0);
        for (;;)
        {
            const void* block = nullptr;
            size_t length = 0;
            la_int64_t offset = 0;
            const int status = archive_read_data_block (reader, &block, &length, &offset);
            if (status == ARCHIVE_EOF)
                break;
            if (status != ARCHIVE_OK)
                return (reason = errorOf (reader, "unreadable data")), false;
            if (stop)
                return false;
            if (length == 0)
                continue;  // zlib's CRC-32 of no buffer at all is 0, not the running value
            // Checked before each write: an entry that lies about its size fills no disk.
            if (offset != written || (juce::int64) length > entry.size - written)
                return (reason = "more data than the archive lists"), false;
            if (! writeAll (out.get(), static_cast<const char*> (block), length))
                return (reason = systemError()), false;
            crc = crc32_z (crc, static_cast<const Bytef*> (block), length);
            written += (juce::int64) length;
        }
        if (written != entry.size)
            return (reason = "less data than the archive lists"), false;
        if ((juce::uint32) crc != entry.crc32)
            return (reason = "the unpacked bytes do not match the archive's CRC-32"), false;
        if (::futimens (out.get(), times) != 0 || ::close (out.release()) != 0)
            return (reason = systemError()), false;
        return true;
    }

    // Unpacks the share's entries with a reader of its own. The reader walks every entry before
    // them too, as libarchive gives no other way to reach an entry; each must still be the one
    // listed. The share that ends the archive also checks that nothing follows.
    void unpackShare (Job& job, Share& share)
    {
        auto failAt = [&job, &share] (size_t index, const juce::String& name, const juce::String& reason)
        {
            share.failedAt = index;
            share.error = name + ": " + reason;
            job.stop = true;
        };

        const Utf8Locale locale;  // per thread
        // The CRC-32 is checked in unpackFile(), once, against the listed entry.
        Source source (job.archiveFd, job.archiveSize, 1024 * 1024);
        const auto reader = openZip (source, "zip:hdrcharset=UTF-8,zip:ignorecrc32");
        if (! locale.active() || reader == nullptr)
            return failAt (share.begin, job.archiveName, "cannot be read as a ZIP archive");

        FolderPath path (job.rootFd);
        for (size_t i = 0; i < share.end && ! job.stop; ++i)
        {
            const auto& entry = job.entries[i];
            const auto& name = entry.name;
            archive_entry* header = nullptr;
            if (archive_read_next_header (reader.get(), &header) != ARCHIVE_OK || header == nullptr)
                return failAt (i, name, errorOf (reader.get(), "the archive ended early"));
            const char* read = archive_entry_pathname_utf8 (header);
            const auto type = archive_entry_filetype (header);
            if (read == nullptr || juce::String::fromUTF8 (read) != name || (type == AE_IFLNK) != entry.link
                || (type == AE_IFDIR && ! entry.folder))
                return failAt (i, name, "the archive changed after it was checked");
            if (i < share.begin)
                continue;

            auto pieces = job.pieces[i];
            struct timespec times[2];
            timesOf (header, times);

            if (entry.folder)
            {
                if (path.open (pieces) < 0)
                    return failAt (i, name, systemError());
                auto& finish = share.folders[pieces.joinIntoString ("/")];
                finish.mode = (entry.mode & 0777) != 0 ? (mode_t) (entry.mode & 0777) : 0775;
                finish.times[0] = times[0];
                finish.times[1] = times[1];
                continue;
            }

            const auto leafName = pieces[pieces.size() - 1];
            pieces.remove (pieces.size() - 1);
            const int parent = path.open (pieces);
            if (parent < 0)
                return failAt (i, name, systemError());
            const auto leaf = leafName.toRawUTF8();

            if (entry.link)
            {
                const char* target = archive_entry_symlink_utf8 (header);
                if (target == nullptr || juce::String::fromUTF8 (target) != entry.linkTarget)
                    return failAt (i, name, "the archive changed after it was checked");
                if (::symlinkat (target, parent, leaf) != 0
                    || ::utimensat (parent, leaf, times, AT_SYMLINK_NOFOLLOW) != 0)
                    return failAt (i, name, systemError());
                continue;
            }

            juce::String reason;
            if (! unpackFile (reader.get(), parent, leaf, entry, times, job.stop, reason))
                return reason.isNotEmpty() ? failAt (i, name, reason) : void();
        }

        archive_entry* extra = nullptr;
        if (! job.stop && share.end == job.entries.size() && archive_read_next_header (reader.get(), &extra) != ARCHIVE_EOF)
            return failAt (share.end, job.archiveName, "the archive changed after it was checked");
        share.created = std::move (path.created);
    }

    // The processors this process may run on.
    size_t usableCores()
    {
        cpu_set_t set;
        CPU_ZERO (&set);
        if (::sched_getaffinity (0, sizeof (set), &set) != 0)
            return 1;
        return (size_t) std::max (1, CPU_COUNT (&set));
    }

    // Shares of about equal work in archive order, one per core, fewer for a small archive: a
    // worker costs a thread and a walk over the headers before its entries. That walk makes later
    // shares smaller, so that each worker has about as much to do.
    std::vector<Share> sharesOf (const std::vector<ZipEntry>& entries)
    {
        constexpr juce::int64 perEntry = 64 * 1024;        // making a file costs about as much as copying this
        constexpr juce::int64 perPassedEntry = 8 * 1024;   // and walking past an entry's header this
        constexpr juce::int64 leastShare = 8 * 1024 * 1024;
        constexpr size_t mostWorkers = 8;                   // beyond this the disk, not the cores, sets the pace
        auto work = [] (const ZipEntry& entry) { return std::max<juce::int64> (0, entry.size) + perEntry; };

        juce::int64 total = 0;
        for (const auto& entry : entries)
            total += work (entry);
        const auto count = (size_t) std::max<juce::int64> (1, std::min<juce::int64> ((juce::int64) std::min (usableCores(), mostWorkers),
                                                                                     total / leastShare));
        std::vector<Share> shares (count);

        // Cuts the entries into the shares, each taking at most `limit` (at least one entry), the
        // last taking the rest: true when the rest fits too.
        auto cut = [&entries, &shares, &work] (juce::int64 limit)
        {
            size_t next = 0;
            juce::int64 load = 0;
            for (size_t k = 0; k < shares.size(); ++k)
            {
                const bool last = k + 1 == shares.size();
                shares[k].begin = next;
                load = (juce::int64) next * perPassedEntry;
                while (next < entries.size() && (last || next == shares[k].begin || load + work (entries[next]) <= limit))
                    load += work (entries[next++]);
                shares[k].end = next;
            }
            return load <= limit;
        };
        juce::int64 low = 0, high = total + (juce::int64) entries.size() * perPassedEntry;
        while (low < high)
        {
            const auto middle = low + (high - low) / 2;
            if (cut (middle))
                high = middle;
            else
                low = middle + 1;
        }
        cut (low);

        // A share left without entries would only walk the headers; the last one left still
        // ends the archive.
        shares.erase (std::remove_if (shares.begin() + 1, shares.end(), [] (const Share& share) { return share.begin == share.end; }),
                      shares.end());
        return shares;
    }

    bool unpackOwn (const juce::File& archiveFile, const juce::File& folder, const std::vector<ZipEntry>& entries,
                    juce::String& error)
    {
        juce::int64 size = 0;
        const auto fd = openRegular (archiveFile, size);
        const UniqueFd root (::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (! fd.valid() || ! root.valid())
            return failed (error, archiveFile.getFileName(), "cannot be opened for unpacking");

        Job job { fd.get(), size, archiveFile.getFileName(), root.get(), entries, {} };
        job.pieces.reserve (entries.size());
        for (const auto& entry : entries)
        {
            juce::StringArray pieces;
            pieces.addTokens (entry.name, "/", "");
            pieces.removeEmptyStrings (false);
            if (pieces.isEmpty() || pieces.contains (".") || pieces.contains (".."))
                return failed (error, entry.name, "unsafe name");
            // A FIFO would block whoever opens it; a device or a socket has no place in a bundle.
            if (entry.special)
                return failed (error, entry.name, "neither a file, a folder nor a link");
            job.pieces.push_back (std::move (pieces));
        }

        // The calling thread takes the first share, and any that no thread could be started for.
        auto shares = sharesOf (entries);
        std::vector<std::thread> workers;
        std::vector<Share*> here { &shares[0] };
        for (size_t k = 1; k < shares.size(); ++k)
        {
            try
            {
                workers.emplace_back ([&job, share = &shares[k]] { unpackShare (job, *share); });
            }
            catch (const std::system_error&)
            {
                here.push_back (&shares[k]);
            }
        }
        for (auto* share : here)
            unpackShare (job, *share);
        for (auto& worker : workers)
            worker.join();

        // Of the failures found, the one earliest in the archive.
        const Share* failure = nullptr;
        for (const auto& share : shares)
            if (share.error.isNotEmpty() && (failure == nullptr || share.failedAt < failure->failedAt))
                failure = &share;
        if (failure != nullptr)
        {
            error = failure->error;
            return false;
        }

        // Folders were made private while being filled; now they get their own modes and times.
        std::map<juce::String, FolderFinish> folders;
        for (auto& share : shares)
            folders.merge (share.folders);
        for (const auto& share : shares)
            for (const auto& made : share.created)
                folders.emplace (made, FolderFinish());
        const auto mask = currentUmask();
        FolderPath path (root.get());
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
