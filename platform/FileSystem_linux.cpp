#include "FileSystem.h"

#include "UniqueFd.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace qmPlatform
{
namespace
{
    const char* pathOf (const juce::File& file) { return file.getFullPathName().toRawUTF8(); }

    struct CloseDir { void operator() (DIR* d) const { ::closedir (d); } };
} // namespace

PathKind pathKind (const juce::File& path)
{
    struct stat info {};
    if (path == juce::File() || ::lstat (pathOf (path), &info) != 0)
        return PathKind::missing;
    if (S_ISLNK (info.st_mode)) return PathKind::link;
    if (S_ISREG (info.st_mode)) return PathKind::file;
    if (S_ISDIR (info.st_mode)) return PathKind::folder;
    return PathKind::other;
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
    std::unique_ptr<DIR, CloseDir> listing (::fdopendir (fd.get()));
    if (listing == nullptr)
        return false;
    fd.release();  // now owned by the listing

    for (;;)
    {
        errno = 0;
        const dirent* child = ::readdir (listing.get());
        if (child == nullptr)
            return errno == 0;
        const juce::String name (juce::CharPointer_UTF8 (child->d_name));
        if (name != "." && name != "..")
            names.add (name);
    }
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
        if (total > limit)
            return FileRead::tooLarge;
        out.write (buffer, (size_t) n);
    }
    out.flush();
    return FileRead::read;
}

bool readSmallFile (const juce::File& file, size_t limit, juce::MemoryBlock& data)
{
    return readRegularFile (file, limit, data) == FileRead::read;
}
} // namespace qmPlatform
