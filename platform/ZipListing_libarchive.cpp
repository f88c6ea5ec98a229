#include "ZipListing.h"

#include "UniqueFd.h"

#include <archive.h>
#include <archive_entry.h>

#include <clocale>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <memory>
#include <sys/stat.h>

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
} // namespace

ZipListResult listZip (const juce::File& file, size_t maxEntries, std::vector<ZipEntry>& entries)
{
    entries.clear();
    if (file == juce::File())
        return ZipListResult::unreadable;

    UniqueFd fd (::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (! fd.valid() || ::fstat (fd.get(), &info) != 0 || ! S_ISREG (info.st_mode))
        return ZipListResult::unreadable;

    const Utf8Locale locale;
    std::unique_ptr<archive, FreeArchive> reader (archive_read_new());
    if (! locale.active() || reader == nullptr
        || archive_read_support_format_zip_seekable (reader.get()) != ARCHIVE_OK
        || archive_read_set_options (reader.get(), nameOption) != ARCHIVE_OK
        || archive_read_open_fd (reader.get(), fd.get(), 65536) != ARCHIVE_OK)
        return ZipListResult::unreadable;

    for (;;)
    {
        archive_entry* header = nullptr;
        const int status = archive_read_next_header (reader.get(), &header);
        if (status == ARCHIVE_EOF)
            return ZipListResult::listed;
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
            // The link text is the entry's body; libarchive reads it with the header.
            if (const char* target = archive_entry_symlink_utf8 (header))
            {
                entry.linkTarget = juce::String::fromUTF8 (target);
                entry.size = (juce::int64) std::strlen (target);
            }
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

juce::StringArray unpackCommand (const juce::File& archive, const juce::File& folder)
{
    return { "/usr/bin/bsdtar", "-x",
             "--no-same-owner", "--no-same-permissions", "--no-acls", "--no-xattrs", "--no-fflags",
             "--options", nameOption,
             "-f", archive.getFullPathName(),
             "-C", folder.getFullPathName() };
}
} // namespace qmPlatform
