/*
 * Wraps Linux system calls for looking at paths, listing folders, reading whole files, making
 * links and deleting trees, and turns failures into plain return values. An empty file object is
 * turned away before any system call is made. Deletion is a mutual recursion: removeTree opens the
 * parent folder, removeEntry removes one name below a descriptor, and emptyFolder calls
 * removeEntry for each name a folder holds. Failure reasons travel in errno, so it has to be
 * tested before another call can change it.
 */
#include "FileSystem.h"

#include "UniqueFd.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qmPlatform
{
namespace
{
    // The pointer refers to text held by the file object, so it must not outlive that object; a
    // temporary passed here lasts just long enough for the system call in the same expression.
    const char* pathOf (const juce::File& file) { return file.getFullPathName().toRawUTF8(); }

    struct CloseDir { void operator() (DIR* d) const { ::closedir (d); } };

    PathInfo infoOf (const struct stat& info)
    {
        PathInfo result;
        result.kind = S_ISLNK (info.st_mode) ? PathKind::link
                    : S_ISREG (info.st_mode) ? PathKind::file
                    : S_ISDIR (info.st_mode) ? PathKind::folder
                                             : PathKind::other;
        result.size = (juce::int64) info.st_size;
        // st_mode also carries the type of the entry: a regular file with mode 0100644 gives 0644
        // here.
        result.bits = (int) (info.st_mode & 07777);
        return result;
    }
} // namespace

PathKind pathKind (const juce::File& path)
{
    struct stat info {};
    // Any lstat failure counts as missing, so a path below a folder that may not be searched looks
    // like one that does not exist.
    if (path == juce::File() || ::lstat (pathOf (path), &info) != 0)
        return PathKind::missing;
    if (S_ISLNK (info.st_mode)) return PathKind::link;
    if (S_ISREG (info.st_mode)) return PathKind::file;
    if (S_ISDIR (info.st_mode)) return PathKind::folder;
    return PathKind::other;
}

PathInfo pathInfo (const juce::File& path)
{
    struct stat info {};
    if (path == juce::File() || ::lstat (pathOf (path), &info) != 0)
        return {};
    return infoOf (info);
}

FolderPathInfo::~FolderPathInfo()
{
    if (descriptor >= 0)
        ::close (descriptor);
}

// After /a/b/x, a query for /a/b/y costs one lookup of y in the open descriptor; a path in another
// folder replaces it. The descriptor stays with the folder it was opened on, even if that folder
// is renamed during the pass.
PathInfo FolderPathInfo::of (const juce::File& path)
{
    const auto name = path.getFileName();
    if (path == juce::File() || name.isEmpty())
        return pathInfo (path);

    // The folder is reached as the whole path would reach it: links on the way are followed.
    const auto parent = path.getParentDirectory().getFullPathName();
    if (parent != folder || descriptor < 0)
    {
        if (descriptor >= 0)
            ::close (descriptor);
        folder = parent;
        // O_PATH needs no read permission on the folder itself, so folders that can be searched
        // but not listed work as they do with lstat.
        descriptor = ::open (folder.toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (descriptor < 0)
        return pathInfo (path);

    struct stat info {};
    if (::fstatat (descriptor, name.toRawUTF8(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    return infoOf (info);
}

juce::File childOf (const juce::File& folder, const juce::String& relative)
{
    if (folder == juce::File())
        return {};
    const auto base = folder.getFullPathName();
    // The root already ends in the separator, so "etc" below it gives /etc and not //etc.
    return juce::File (base.endsWithChar ('/') ? base + relative : base + "/" + relative);
}

bool present (const juce::File& path)
{
    return pathKind (path) != PathKind::missing;
}

bool fileIdentity (const juce::File& path, juce::int64& device, juce::uint64& inode)
{
    struct stat info {};
    if (path == juce::File() || ::lstat (pathOf (path), &info) != 0)
        return false;
    device = (juce::int64) info.st_dev;
    inode = (juce::uint64) info.st_ino;
    return true;
}

juce::String linkTarget (const juce::File& path)
{
    // Link texts longer than this are not ours: archives refuse them too.
    char buffer[4096];
    if (path == juce::File())
        return {};
    const auto length = ::readlink (pathOf (path), buffer, sizeof (buffer));
    if (length <= 0)
        return {};
    // readlink writes no terminating zero, so the length has to be passed along.
    return juce::String::fromUTF8 (buffer, (int) length);
}

bool makeSymbolicLink (const juce::File& link, const juce::String& target)
{
    return link != juce::File() && target.isNotEmpty() && ::symlink (target.toRawUTF8(), pathOf (link)) == 0;
}

bool permissionBits (const juce::File& path, int& bits)
{
    struct stat info {};
    if (path == juce::File() || ::stat (pathOf (path), &info) != 0)
        return false;
    bits = (int) (info.st_mode & 07777);
    return true;
}

bool setPermissionBits (const juce::File& path, int bits)
{
    return path != juce::File()
        && ::fchmodat (AT_FDCWD, pathOf (path), (mode_t) (bits & 07777), AT_SYMLINK_NOFOLLOW) == 0;
}

bool childNames (const juce::File& folder, juce::StringArray& names)
{
    names.clear();
    if (folder == juce::File())
        return false;

    UniqueFd fd (::open (pathOf (folder), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (! fd.valid())
        return false;
    // fdopendir takes the descriptor over only when it succeeds; closedir then closes it, which is
    // why fd must let go of it afterwards.
    std::unique_ptr<DIR, CloseDir> listing (::fdopendir (fd.get()));
    if (listing == nullptr)
        return false;
    fd.release();  // now owned by the listing

    for (;;)
    {
        // readdir returns null both at the end and on an error, and only an error sets errno, so
        // it must be zero beforehand. After an error, names keeps what was read so far.
        errno = 0;
        const dirent* child = ::readdir (listing.get());
        if (child == nullptr)
            return errno == 0;
        const juce::String name (juce::CharPointer_UTF8 (child->d_name));
        if (name != "." && name != "..")
            names.add (name);
    }
}

namespace
{
    bool removeEntry (int parent, const char* name, unsigned char type);

    // Removes everything inside the open folder; true when all of it went. The names are read
    // first, so that no entry is missed while the listing changes under the removals.
    bool emptyFolder (int folder)
    {
        // closedir closes the descriptor it was given, so the listing gets a duplicate and the
        // caller's stays usable for unlinkat. Both stay open while entries are removed: each level
        // of nesting costs two descriptors.
        const int listingFd = ::dup (folder);
        if (listingFd < 0)
            return false;
        std::unique_ptr<DIR, CloseDir> listing (::fdopendir (listingFd));
        if (listing == nullptr)
        {
            ::close (listingFd);
            return false;
        }

        std::vector<std::pair<std::string, unsigned char>> entries;
        for (;;)
        {
            errno = 0;
            const dirent* child = ::readdir (listing.get());
            if (child == nullptr)
            {
                if (errno != 0)
                    return false;
                break;
            }
            const std::string name (child->d_name);
            // Without this test the recursion would climb through ".." and empty the parent
            // folder.
            if (name != "." && name != "..")
                entries.emplace_back (name, child->d_type);
        }

        bool removed = true;
        // removeEntry stands first so that it runs even after an earlier failure; swapped, the
        // first entry that stays would keep the rest from being tried.
        for (const auto& [name, type] : entries)
            removed = removeEntry (folder, name.c_str(), type) && removed;
        return removed;
    }

    bool removeEntry (int parent, const char* name, unsigned char type)
    {
        // Anything but a folder goes with one unlink: a link is removed, never followed.
        if (type != DT_DIR)
        {
            // DT_UNKNOWN, from removeTree or a file system that reports no types, is settled here:
            // Linux answers EISDIR for a folder, which is then opened below.
            if (::unlinkat (parent, name, 0) == 0 || errno == ENOENT)
                return true;
            if (errno != EISDIR)
                return false;
        }

        UniqueFd folder (::openat (parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (! folder.valid())
        {
            // Swapped for a link or a file since it was listed: that goes by itself.
            if (errno == ENOTDIR || errno == ELOOP)
                return ::unlinkat (parent, name, 0) == 0 || errno == ENOENT;
            return errno == ENOENT;
        }
        const bool emptied = emptyFolder (folder.get());
        folder.reset();
        return (::unlinkat (parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && emptied;
    }
} // namespace

bool removeTree (const juce::File& path)
{
    if (path == juce::File() || path.getParentDirectory() == path)
        return false;
    UniqueFd parent (::open (pathOf (path.getParentDirectory()), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (! parent.valid())
        return errno == ENOENT;
    const auto name = path.getFileName();
    return removeEntry (parent.get(), name.toRawUTF8(), DT_UNKNOWN);
}

FileRead readRegularFile (const juce::File& file, size_t limit, juce::MemoryBlock& data)
{
    data.reset();
    if (file == juce::File())
        return FileRead::missing;

    // Non-blocking, so that opening a FIFO does not wait for a writer.
    UniqueFd fd (::open (pathOf (file), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (! fd.valid())
        return errno == ENOENT || errno == ENOTDIR ? FileRead::missing : FileRead::failed;

    struct stat info {};
    // Asking the open descriptor and not the path makes these checks describe the very file that
    // is read, even if the path is replaced meanwhile.
    if (::fstat (fd.get(), &info) != 0)
        return FileRead::failed;
    if (! S_ISREG (info.st_mode))
        return FileRead::notRegular;
    if ((size_t) info.st_size > limit)
        return FileRead::tooLarge;

    juce::MemoryOutputStream out (data, false);
    char buffer[65536];
    size_t total = 0;
    for (;;)
    {
        const auto n = ::read (fd.get(), buffer, sizeof (buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FileRead::failed;
        if (n == 0)
            break;
        // The file may grow while it is read.
        total += (size_t) n;
        // With a limit of 100000, a file that passed the size check and then grew may yield 65536
        // and 40000 bytes; the total of 105536 ends the read here. The first part is already in
        // data, so its contents count only with FileRead::read.
        if (total > limit)
            return FileRead::tooLarge;
        out.write (buffer, (size_t) n);
    }
    // The stream may allocate more than was written; flushing trims data to the bytes read.
    out.flush();
    return FileRead::read;
}

bool readSmallFile (const juce::File& file, size_t limit, juce::MemoryBlock& data)
{
    return readRegularFile (file, limit, data) == FileRead::read;
}
bool lastFailureFoundTheVolumeFull()
{
    return errno == ENOSPC || errno == EDQUOT;
}
} // namespace qmPlatform
