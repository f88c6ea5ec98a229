/*
 * Copies one file-system entry, or a whole tree, by walking it with folder descriptors and single
 * names instead of full paths. copyTree opens the two parent folders and hands over to copyEntry,
 * which picks the treatment by file type; for a folder it calls copyFolder, which calls copyEntry
 * again for each child. Modes and times are set after the contents are in place. The first failure
 * ends the walk, and what was copied so far stays.
 */
#include "TreeCopy.h"

#include "UniqueFd.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qmPlatform
{
namespace
{
    struct CloseDir { void operator() (DIR* d) const { ::closedir (d); } };

    // The copied file's permission bits and times, then its closing, which must succeed too.
    bool finish (UniqueFd& out, const struct stat& info)
    {
        // The order futimens expects: access time first, then modification time.
        const timespec times[2] = { info.st_atim, info.st_mtim };
        // The file was created with 0600, so even a source with mode 0444 could be written until
        // here; a mode of 04755 becomes 0755. The times follow the last write, which would
        // otherwise renew them. release() gives up ownership before the close, so the destructor
        // does not close the descriptor a second time.
        return ::fchmod (out.get(), info.st_mode & 0777) == 0
            && ::futimens (out.get(), times) == 0
            && ::close (out.release()) == 0;
    }

    bool copyFile (int fromFolder, const char* fromName, int toFolder, const char* toName, const struct stat& info)
    {
        // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has taken the name since
        // copyEntry looked at it.
        UniqueFd in (::openat (fromFolder, fromName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        UniqueFd out (::openat (toFolder, toName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (! in.valid() || ! out.valid())
            return false;

        // In the kernel where the file system can: no bytes pass through this process.
        // Some file systems report no bytes at all for a file that has some: those are read.
        off_t copied = 0;
        for (bool inKernel = true; inKernel;)
        {
            // With null offsets the call advances both descriptors' own positions, so the read
            // loop below can continue exactly where this one stops.
            const auto n = ::copy_file_range (in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
            if (n == 0 && copied >= info.st_size)
                return finish (out, info);
            if (n == 0)
                break;
            if (n > 0)
            {
                copied += (off_t) n;
                continue;
            }
            if (errno == EINTR)
                continue;
            // Not between these file systems, or not here at all: read and write what is left.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return false;
            inKernel = false;
        }

        std::vector<char> buffer (262144);
        for (;;)
        {
            const auto n = ::read (in.get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break;
            if (! writeAll (out.get(), buffer.data(), (size_t) n))
                return false;
        }
        return finish (out, info);
    }

    bool copyFolder (int from, int to);

    bool copyEntry (int fromFolder, const char* fromName, int toFolder, const char* toName)
    {
        struct stat info {};
        if (::fstatat (fromFolder, fromName, &info, AT_SYMLINK_NOFOLLOW) != 0)
            return false;

        if (S_ISLNK (info.st_mode))
        {
            // One byte more than the reported length: for a 10-byte target the buffer holds 11,
            // and a result of 11 means that the link grew meanwhile and may be cut off, so the
            // copy fails.
            std::string target ((size_t) info.st_size + 1, '\0');
            const auto length = ::readlinkat (fromFolder, fromName, target.data(), target.size());
            if (length < 0 || (size_t) length >= target.size())
                return false;
            target.resize ((size_t) length);
            return ::symlinkat (target.c_str(), toFolder, toName) == 0;
        }

        if (S_ISREG (info.st_mode))
            return copyFile (fromFolder, fromName, toFolder, toName, info);

        if (! S_ISDIR (info.st_mode) || ::mkdirat (toFolder, toName, 0700) != 0)
            return false;

        UniqueFd from (::openat (fromFolder, fromName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        UniqueFd to (::openat (toFolder, toName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (! from.valid() || ! to.valid() || ! copyFolder (from.get(), to.get()))
            return false;

        // The folder's own mode last, so that a read-only folder could still be filled.
        const timespec times[2] = { info.st_atim, info.st_mtim };
        // The times also wait for the children, as creating an entry in the folder changes its
        // modification time.
        return ::fchmod (to.get(), info.st_mode & 0777) == 0 && ::futimens (to.get(), times) == 0;
    }

    bool copyFolder (int from, int to)
    {
        // fdopendir takes over the descriptor it is given.
        const int listing = ::dup (from);
        if (listing < 0)
            return false;
        std::unique_ptr<DIR, CloseDir> folder (::fdopendir (listing));
        // On failure fdopendir has not taken the descriptor, so it is closed here.
        if (folder == nullptr)
        {
            ::close (listing);
            return false;
        }

        for (;;)
        {
            // readdir returns null both at the end and on an error; errno tells them apart, but
            // copyEntry may have left an old value in it.
            errno = 0;
            const dirent* child = ::readdir (folder.get());
            if (child == nullptr)
                return errno == 0;
            const std::string name (child->d_name);
            if (name == "." || name == "..")
                continue;
            if (! copyEntry (from, name.c_str(), to, name.c_str()))
                return false;
        }
    }
} // namespace

bool copyTree (const juce::File& source, const juce::File& destination)
{
    if (source == juce::File() || destination == juce::File() || destination.getParentDirectory() == destination)
        return false;

    const auto fromParent = source.getParentDirectory().getFullPathName();
    const auto toParent = destination.getParentDirectory().getFullPathName();
    // Without O_NOFOLLOW, unlike the opens below: the parent folders may themselves be reached
    // through links.
    UniqueFd from (::open (fromParent.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    UniqueFd to (::open (toParent.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (! from.valid() || ! to.valid())
        return false;

    return copyEntry (from.get(), source.getFileName().toRawUTF8(),
                      to.get(), destination.getFileName().toRawUTF8());
}
} // namespace qmPlatform
