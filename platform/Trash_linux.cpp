#include "Trash.h"

#include "FileSystem.h"
#include "UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qmPlatform
{
namespace
{
    // Far more items of one name than anyone keeps in the trash; past it the trash is not sane.
    constexpr int maxNameAttempts = 10000;

    juce::String systemError (int error)
    {
        char buffer[256];
        return juce::String (::strerror_r (error, buffer, sizeof (buffer))) + ".";
    }

    juce::String notUsable (const juce::File& folder)
    {
        return "The trash folder " + folder.getFullPathName() + " is a link, not a folder, or belongs to another user.";
    }

    // Missing folders above the trash are made private to the user, as the base-directory rules
    // ask. On failure errno tells why.
    bool makeFolders (const juce::File& folder)
    {
        const auto path = folder.getFullPathName().toStdString();
        if (::mkdir (path.c_str(), 0700) == 0 || errno == EEXIST)
            return true;
        return errno == ENOENT && ! folder.isRoot() && makeFolders (folder.getParentDirectory())
            && (::mkdir (path.c_str(), 0700) == 0 || errno == EEXIST);
    }

    // Creates the folder `name` inside `at` when missing and opens it, refusing a link, another
    // kind of file or a folder of another user. Opened by descriptor, so that nothing swapped in
    // after the check is written to.
    bool openOwnFolder (int at, const char* name, const juce::File& shown, UniqueFd& folder, juce::String& message)
    {
        if (::mkdirat (at, name, 0700) != 0 && errno != EEXIST)
        {
            message = systemError (errno);
            return false;
        }
        folder.reset (::openat (at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (! folder.valid())
        {
            message = (errno == ELOOP || errno == ENOTDIR) ? notUsable (shown) : systemError (errno);
            return false;
        }
        if (::fstat (folder.get(), &info) != 0 || info.st_uid != ::geteuid())
        {
            message = notUsable (shown);
            return false;
        }
        return true;
    }

    // The original path as the trash records it: bytes outside the unreserved URI characters
    // and "/" as %XX.
    std::string percentEncoded (const juce::String& path)
    {
        static const char* hex = "0123456789ABCDEF";
        std::string out;
        for (const auto* p = reinterpret_cast<const unsigned char*> (path.toRawUTF8()); *p != 0; ++p)
        {
            const auto c = *p;
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                || c == '-' || c == '.' || c == '_' || c == '~' || c == '/')
            {
                out += (char) c;
            }
            else
            {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        return out;
    }

    std::string localNow()
    {
        const auto now = std::time (nullptr);
        std::tm local {};
        char text[32] = {};
        if (::localtime_r (&now, &local) == nullptr || std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%S", &local) == 0)
            return {};
        return text;
    }

    enum class Outcome { moved, nameTaken, failed };

    // Moves without ever replacing what is there. File systems that cannot promise that (some
    // network ones) get a plain rename right after the caller saw the name free.
    int renameWithoutReplacing (const char* from, int toFolder, const char* to)
    {
        if (::renameat2 (AT_FDCWD, from, toFolder, to, RENAME_NOREPLACE) == 0)
            return 0;
        if (errno != EINVAL)
            return errno;
        return ::renameat (AT_FDCWD, from, toFolder, to) == 0 ? 0 : errno;
    }

    // One attempt at one name: reserve its info file, record the item, move the item. Whatever
    // the outcome other than `moved`, the reserved info file is gone again.
    Outcome tryName (const std::string& itemPath, const std::string& name, const std::string& record,
                     int files, int info, juce::String& message)
    {
        const auto infoName = name + ".trashinfo";
        UniqueFd reserved (::openat (info, infoName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (! reserved.valid())
        {
            if (errno == EEXIST)
                return Outcome::nameTaken;
            message = systemError (errno);
            return Outcome::failed;
        }

        auto release = [&] (Outcome outcome, int error)
        {
            reserved.reset();
            ::unlinkat (info, infoName.c_str(), 0);
            if (outcome == Outcome::failed)
                message = systemError (error);
            return outcome;
        };

        // An item left in "files" without its info file still owns its name.
        struct stat existing {};
        if (::fstatat (files, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
            return release (Outcome::nameTaken, 0);
        if (errno != ENOENT)
            return release (Outcome::failed, errno);

        if (! writeAll (reserved.get(), record.data(), record.size()))
            return release (Outcome::failed, errno);
        if (::close (reserved.release()) != 0)
            return release (Outcome::failed, errno);

        const auto error = renameWithoutReplacing (itemPath.c_str(), files, name.c_str());
        if (error == EEXIST || error == ENOTEMPTY)
            return release (Outcome::nameTaken, 0);
        if (error != 0)
            return release (Outcome::failed, error);
        return Outcome::moved;
    }
} // namespace

juce::File homeTrashFolder()
{
    const auto* dataHome = std::getenv ("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] == '/')
        return juce::File (juce::CharPointer_UTF8 (dataHome)).getChildFile ("Trash");
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share/Trash");
}

bool moveToTrash (const juce::File& item, juce::File& placeInTrash, juce::String& message)
{
    const auto itemPath = item.getFullPathName().toStdString();
    const auto name = item.getFileName().toStdString();
    if (name.empty())
    {
        message = "The top folder of the file system cannot be moved to the Trash.";
        return false;
    }

    struct stat itemInfo {};
    if (::lstat (itemPath.c_str(), &itemInfo) != 0)
    {
        message = systemError (errno);
        return false;
    }

    const auto trash = homeTrashFolder();
    if (! makeFolders (trash.getParentDirectory()))
    {
        message = systemError (errno);
        return false;
    }

    UniqueFd trashFolder, files, info;
    const auto trashName = trash.getFullPathName().toStdString();
    if (! openOwnFolder (AT_FDCWD, trashName.c_str(), trash, trashFolder, message)
        || ! openOwnFolder (trashFolder.get(), "files", trash.getChildFile ("files"), files, message)
        || ! openOwnFolder (trashFolder.get(), "info", trash.getChildFile ("info"), info, message))
        return false;

    struct stat filesInfo {};
    if (::fstat (files.get(), &filesInfo) != 0)
    {
        message = systemError (errno);
        return false;
    }
    if (filesInfo.st_dev != itemInfo.st_dev)
    {
        message = "The item is on another file system than the Trash.";
        return false;
    }

    const auto record = "[Trash Info]\nPath=" + percentEncoded (item.getFullPathName())
                      + "\nDeletionDate=" + localNow() + "\n";

    for (int attempt = 1; attempt <= maxNameAttempts; ++attempt)
    {
        const auto candidate = attempt == 1 ? name : name + "." + std::to_string (attempt);
        switch (tryName (itemPath, candidate, record, files.get(), info.get(), message))
        {
            case Outcome::moved:
                placeInTrash = childOf (trash.getChildFile ("files"), juce::String (juce::CharPointer_UTF8 (candidate.c_str())));
                return true;
            case Outcome::failed:
                return false;
            case Outcome::nameTaken:
                break;
        }
    }
    message = "The Trash already holds too many items named " + item.getFileName() + ".";
    return false;
}
} // namespace qmPlatform
