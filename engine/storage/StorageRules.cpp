/*
 * Holds the rules by which the engine reads, replaces and compares files on disk. Writing runs
 * from writeJsonFile() through replaceFile() to writeWhole(), so a target is replaced only by data
 * already written in full; reading accepts only regular files up to a size cap. The path tests are
 * separate and complement each other: liesInside() judges the text of a path, unlinked() what lies
 * on disk, and a deletion needs both.
 */
#include "StorageRules.h"

#include <engine/release/ReleaseManifest.h>
#include <engine/storage/BundleFiles.h>
#include <engine/storage/InstallPlaces.h>

#include <platform/AtomicRename.h>
#include <platform/FileSystem.h>
#include <platform/Json.h>
#include <platform/VolumeSpace.h>

#include <cerrno>
#include <limits>
#include <vector>

namespace qmStorage
{
namespace
{
    // Room the system keeps beyond what an installation needs.
    constexpr juce::int64 minimumFreeBytes = 8589934592;  // 8 GiB

    // Inventories and indexes are small text files; larger ones are not ours.
    constexpr size_t largestStateFile = 64 * 1024 * 1024;

    // True says only that the bytes were read. Whether they held the expected JSON is for the
    // caller to test on `json`.
    bool readJson (const juce::File& file, juce::var& json)
    {
        juce::MemoryBlock data;
        if (! qmPlatform::readSmallFile (file, largestStateFile, data))
            return false;
        json = qmPlatform::parseJson (data.getData(), data.getSize());
        return true;
    }
} // namespace

//==============================================================================
namespace
{
    // Writes the whole of `data` into `file`; on failure `failure` is the error that ended it.
    bool writeWhole (const juce::File& file, const void* data, size_t size, int& failure)
    {
        {
            // The stream appends to a file that exists, so `file` must be new, as the one from
            // replaceFile() is. The enclosing block closes the stream before the size is read.
            juce::FileOutputStream out (file);
            if (! out.openedOk() || (size > 0 && ! out.write (data, size)))
            {
                failure = errno;
                return false;
            }
            // Small writes stay in the stream's buffer, so their failure may show only after this
            // flush.
            out.flush();
            if (out.getStatus().failed())
            {
                failure = errno;
                return false;
            }
        }
        // A write cut short by a full disk is not always reported as an error: the size tells.
        if (file.getSize() != (juce::int64) size)
        {
            failure = ENOSPC;
            return false;
        }
        return true;
    }
} // namespace

bool replaceFile (const juce::File& target, const void* data, size_t size)
{
    int failure = 0;
    bool replaced = false;
    {
        // The temporary file lies beside the target, so a failed write leaves the target as it
        // was.
        juce::TemporaryFile temporary (target);
        replaced = writeWhole (temporary.getFile(), data, size, failure);
        // The inner assignment makes `replaced` carry the result of the overwrite, not just of the
        // write.
        if (replaced && ! (replaced = temporary.overwriteTargetFileWithTemporary()))
            failure = errno;
    }
    // Why it failed outlives the temporary file's removal, for a caller that tells a full disk.
    if (! replaced)
        errno = failure;
    return replaced;
}

bool writeJsonFile (const juce::File& target, const juce::var& json)
{
    const auto text = juce::JSON::toString (json, false, 15);
    // The byte count leaves out the terminating null, so the file ends with the text.
    return replaceFile (target, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

bool readJsonFile (const juce::File& file, juce::var& json)
{
    // Cleared first, so that a failure never leaves the caller's earlier value in place.
    json = juce::var();
    return qmPlatform::pathKind (file) == qmPlatform::PathKind::file && readJson (file, json);
}

void removeTemporarySiblings (const juce::File& target)
{
    const auto folder = target.getParentDirectory();
    juce::StringArray names;
    if (! unlinked (folder) || ! qmPlatform::childNames (folder, names))
        return;

    // For "rollback-index.json", the name "rollback-index_temp1a2b.json" leaves "1a2b" between
    // prefix and suffix and is removed; "rollback-index_temp-old.json" leaves "-old" and stays.
    const auto prefix = target.getFileNameWithoutExtension() + "_temp";
    const auto suffix = target.getFileExtension();
    for (const auto& name : names)
    {
        // The length test demands at least one character in the middle: containsOnly() is true for
        // an empty text, so "rollback-index_temp.json" would otherwise pass.
        if (name.length() <= prefix.length() + suffix.length() || ! name.startsWith (prefix) || ! name.endsWith (suffix)
            || ! name.substring (prefix.length(), name.length() - suffix.length()).containsOnly ("0123456789abcdef_"))
            continue;
        const auto file = qmPlatform::childOf (folder, name);
        if (qmPlatform::pathKind (file) == qmPlatform::PathKind::file)
            file.deleteFile();
    }
}

bool setAside (const juce::File& file)
{
    // The random part gives each damaged file its own name, so earlier ones are kept as well.
    const auto aside = file.getSiblingFile (file.getFileNameWithoutExtension() + ".damaged-" + juce::Uuid().toString()
                                            + file.getFileExtension());
    return qmPlatform::renameWithoutReplacing (file, aside);
}

bool liesInside (const juce::File& root, const juce::File& path)
{
    const auto base = root.getFullPathName();
    const auto full = path.getFullPathName();
    // The slash shuts out the root itself and its neighbours: for root "/b/x", "/b/xy/1" fails,
    // while "/b/x/1/old" goes on as "1/old".
    if (base.isEmpty() || ! full.startsWith (base + "/"))
        return false;
    return qmDelivery::safeRelative (full.substring (base.length() + 1));
}

//==============================================================================
SerialInstall::SerialInstall()
    : lock (qmDelivery::lockFolder(), installerLockName), entered (lock.isHeld())
{
}

//==============================================================================
bool headroom (const juce::File& folder, juce::int64 bytesNeeded, juce::String& message)
{
    // The upper bound is tested first so that the sum cannot overflow; a negative request is
    // refused. A need of 2 GiB (2147483648) asks for 10737418240 free bytes.
    if (bytesNeeded >= 0 && bytesNeeded <= std::numeric_limits<juce::int64>::max() - minimumFreeBytes
        && qmPlatform::volumeSpace().bytesFree (folder) >= bytesNeeded + minimumFreeBytes)
        return true;

    message = "Not enough free space to install safely. Keep at least 8 GB free in addition to download "
              "and staging space. Existing products are preserved.";
    return false;
}

//==============================================================================
bool isSymbolicLink (const juce::File& path)
{
    return qmPlatform::pathKind (path) == qmPlatform::PathKind::link;
}

juce::String linkText (const juce::File& path)
{
    return qmPlatform::linkTarget (path);
}

bool unlinked (const juce::File& path)
{
    // Climbs until a folder is its own parent. A part that does not exist is no link and passes,
    // so a path can be tested before it is created.
    for (auto p = path; p != juce::File() && p.getParentDirectory() != p; p = p.getParentDirectory())
        if (isSymbolicLink (p))
            return false;
    return true;
}

bool UnlinkedFolders::unlinked (const juce::File& path)
{
    // Files of one folder tend to follow each other, and a repeated folder is answered without a
    // walk.
    if (path.getFullPathName() == lastFound && lastFound.isNotEmpty())
        return true;

    std::vector<juce::String> passed;
    for (auto p = path; p != juce::File() && p.getParentDirectory() != p; p = p.getParentDirectory())
    {
        auto name = p.getFullPathName();
        // A known folder had its whole way up examined, so the walk can end here.
        if (known.count (name) != 0)
            break;
        if (isSymbolicLink (p))
            return false;
        passed.push_back (std::move (name));
    }
    // Names are added only after the whole walk has passed; added earlier, a folder below a link
    // could count as known.
    known.insert (passed.begin(), passed.end());
    lastFound = path.getFullPathName();
    return true;
}

bool safePath (const juce::String& path)
{
    return qmDelivery::safeRelative (path);
}

//==============================================================================
bool samePayload (const juce::File& first, const juce::File& second)
{
    using qmPlatform::PathKind;

    // What one lstat of each tells comes first; a digest is taken only of files alike in all else.
    const auto one = qmPlatform::pathInfo (first), other = qmPlatform::pathInfo (second);
    // Links are equal only to links with the same target text; what they point to is not examined.
    if (one.kind == PathKind::link || other.kind == PathKind::link)
        return one.kind == other.kind && linkText (first) == linkText (second);

    // Permission bits count as part of the payload: 0755 and 0644 differ even with equal contents.
    // Anything but files and folders never matches.
    if ((one.kind != PathKind::file && one.kind != PathKind::folder) || other.kind != one.kind
        || (one.bits & 0777) != (other.bits & 0777))
        return false;

    if (one.kind == PathKind::folder)
    {
        juce::StringArray firstChildren, secondChildren;
        if (! qmPlatform::childNames (first, firstChildren) || ! qmPlatform::childNames (second, secondChildren)
            || firstChildren.size() != secondChildren.size())
            return false;
        // Names within a folder are unique, so with equal counts it is enough to find each first
        // name in the second folder; an absent one fails by its kind.
        for (const auto& name : firstChildren)
            if (! samePayload (qmPlatform::childOf (first, name), qmPlatform::childOf (second, name)))
                return false;
        return true;
    }

    if (one.size != other.size)
        return false;
    const auto digest = qmDelivery::fileChecksum (first);
    // The length test rejects the empty digest of an unreadable file, or two unreadable files
    // would count as equal.
    return digest.length() == 64 && qmDelivery::fileChecksum (second) == digest;
}
} // namespace qmStorage
