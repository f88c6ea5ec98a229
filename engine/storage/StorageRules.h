#pragma once

#include <platform/NamedLock.h>

#include <juce_core/juce_core.h>

#include <set>

/** The storage rules every installation path shares: files other runs read, free space, links,
    payload comparison and the installer lock.
    Free functions without state of their own; they run on the caller's thread. */
namespace qmStorage
{
/** Writes the bytes to a sibling temporary file and moves it over `target` only when every byte
    was written, so readers see the old file or the new one, never a part. Any thread. */
bool replaceFile (const juce::File& target, const void* data, size_t size);

/** Writes one of the engine's JSON files that other runs read (the rollback index, the content
    inventory, the record of an installation under way): indented, CR LF line ends, UTF-8 without
    byte-order mark, through replaceFile(). Any thread. */
bool writeJsonFile (const juce::File& target, const juce::var& json);

/** Reads one of the engine's JSON files: only a regular file (never through a link at the file
    itself) of at most 64 MiB. False when it is missing, of another kind, larger or unreadable;
    a text that is not JSON reads as void. Any thread. */
bool readJsonFile (const juce::File& file, juce::var& json);

/** Removes what writes of `target` cut short by a killed run left beside it: regular files named
    as juce::TemporaryFile names a sibling of `target` (its name before the extension, "_temp",
    hexadecimal digits and the digits of a second try at a free name, its extension). A link is
    never followed nor removed, and nothing goes in a folder that lies behind a link. Only where
    no other writer of `target` can be at work: under the installer lock, or in the one program
    that writes the file. Any thread. */
void removeTemporarySiblings (const juce::File& target);

/** Moves a damaged file of the engine's own, whatever it is (file, folder, FIFO or link; a link is
    moved, never followed), to a sibling of a new name: its name before the extension +
    ".damaged-" + a UUID + its extension ("rollback-index.damaged-<uuid>.json"). Nothing it holds
    or names is deleted, and a new file can be started in its place. False when it could not be
    moved. Any thread. */
bool setAside (const juce::File& file);

/** Whether the path lies strictly inside the root, by text: the part after "<root>/" must pass the
    relative-path rule, so that "<root>/x/.." is never taken for a child of the root. */
bool liesInside (const juce::File& root, const juce::File& path);

/** The name of the installer lock, shared by installations and the self-update. */
inline constexpr const char* installerLockName = "quillmark-installer-storage-v1";

/** Holds the installer lock for one installation (or one self-update), entered at construction
    without waiting: the name is claimed in this process first, then the per-user lock file
    "Library/Caches/quillmark/quillmark-installer-storage-v1.lock" in the home folder is locked. `entered` says whether both succeeded; destruction releases them. Lives on the stack
    of its holder (or in a std::unique_ptr) and is neither copied nor moved. Any thread. */
struct SerialInstall
{
    SerialInstall();

    qmPlatform::NamedLock lock;
    const bool entered;

    JUCE_DECLARE_NON_COPYABLE (SerialInstall)
    JUCE_DECLARE_NON_MOVEABLE (SerialInstall)
};

/** True when the folder's volume has at least `bytesNeeded` + 8 GiB free; the margin keeps the
    system usable and existing products intact whatever the installation needs. Otherwise, and
    always for a negative amount, sets `message` to "Not enough free space to install safely. Keep
    at least 8 GB free in addition to download and staging space. Existing products are
    preserved." and returns false. The free space is qmPlatform::volumeSpace()'s figure. Any thread. */
bool headroom (const juce::File& folder, juce::int64 bytesNeeded, juce::String& message);

/** True when the path itself is a symbolic link (lstat); a missing path is no link. */
bool isSymbolicLink (const juce::File& path);

/** The link's target text (at most 4,096 bytes, UTF-8), or empty when it is no link or cannot be
    read. */
juce::String linkText (const juce::File& path);

/** True when neither the path nor any folder above it (up to, not including, the file-system
    root) is a symbolic link. Missing paths are passed over. */
bool unlinked (const juce::File& path);

/** unlinked() for many paths of one tree: each folder on the way is examined once, however many
    paths lie below it. For one check of installed files; one thread. */
class UnlinkedFolders
{
public:
    /** unlinked (path), from what this object has already found out about the folders above. */
    bool unlinked (const juce::File& path);

private:
    std::set<juce::String> known;  // full paths found to be no link, nor below one
    juce::String lastFound;        // the last path found so: the files of one folder come together
};

/** The relative-path rule of the content inventory; the same rule as qmDelivery::safeRelative. */
bool safePath (const juce::String& path);

/** True when two installed items have the same payload: two links with the same target text, or
    two files of the same size, digest and permission bits, or two folders whose children (hidden
    ones included) are pairwise the same by this rule and whose permission bits are equal. */
bool samePayload (const juce::File& first, const juce::File& second);
} // namespace qmStorage
