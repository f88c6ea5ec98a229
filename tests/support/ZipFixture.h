#pragma once

#include <platform/ZipListing.h>

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

/** Small ZIP archives made by the tests, hostile ones included: any name, mode, link text or
    declared size can be written, whatever a well-behaved archiver would refuse. */
namespace qmTestZip
{
struct Entry
{
    juce::String name;
    std::string body;              ///< a file's bytes
    int mode = 0644;               ///< permission bits, set-ID bits included
    bool folder = false;
    bool link = false;
    juce::String target;           ///< a link's text
    std::string rawTarget;         ///< when not empty, the link's text as bytes (zero bytes included),
                                   ///< written in place of `target`
    juce::int64 declaredSize = -1; ///< when not negative, the size the archive claims instead of the body's
    int dosAttributes = -1;        ///< when not negative, the entry is marked as made on MS-DOS with these
                                   ///< attributes (0x01 read-only, 0x10 folder) and no Unix mode
    int fileType = 0;              ///< when not 0, the Unix file type (octal 0170000 bits, 010000 a FIFO)
                                   ///< written in the central directory in place of a regular file's
    std::string rawName;           ///< when not empty, the name as bytes (zero bytes included), written in
                                   ///< both headers in place of `name`
    juce::int64 zeros = 0;         ///< when positive, the body is this many zero bytes (in place of `body`)
};

/** The modification time of every entry written here. */
inline constexpr juce::int64 entryTime = 1704067200;  // 2024-01-01 00:00:00 UTC

Entry file (const juce::String& name, const std::string& body = "data", int mode = 0644);
Entry folder (const juce::String& name);
Entry link (const juce::String& name, const juce::String& target);
/** A link whose text is these bytes, which may hold zero bytes that no C string carries. */
Entry rawLink (const juce::String& name, const std::string& text);
/** A file whose archive entry claims `size` bytes (at most 4 GiB - 1) while holding a few. */
Entry claimed (const juce::String& name, juce::int64 size);
/** An entry of another Unix file type than file, folder or link (a FIFO, a device, a socket):
    `type` is its octal 0170000 bits. */
Entry special (const juce::String& name, int type);
/** A file of `size` zero bytes: in a deflated archive, large unpacked and small in the archive. */
Entry zeros (const juce::String& name, juce::int64 size);
/** A file whose name is these bytes, which may hold zero bytes that no C string carries. */
Entry rawNamed (const std::string& name, const std::string& body = "data");
/** A file as an archiver on MS-DOS or Windows stores it: no Unix mode, only DOS attributes. */
Entry dosFile (const juce::String& name, const std::string& body, int attributes = 0x20);

/** Writes the entries, in order, as a ZIP archive, stored or (`deflate`) compressed. False on
    failure. */
bool write (const juce::File& zip, const std::vector<Entry>& entries, bool deflate = false);

/** An archive of one stored file holding `body`, written by hand with its sizes in ZIP64 form in
    both headers: its uncompressed size claims `claimed` bytes, which may be 4 GiB or more. */
bool writeZip64Claim (const juce::File& zip, const juce::String& name, const std::string& body, juce::uint64 claimed);

/** A tar archive of `tarEntries` followed by a ZIP archive of `zipEntries`: ZIP readers see the
    ZIP entries, while a tool that recognises many formats may unpack the tar ones. */
bool writeTarThenZip (const juce::File& file, const std::vector<Entry>& tarEntries, const std::vector<Entry>& zipEntries);

/** The archive's listing (qmPlatform::listZip), as a check hands it on; fails the test when the
    archive cannot be listed. */
std::vector<qmPlatform::ZipEntry> listing (const juce::File& zip);

/** The same archive cut to its first `keep` bytes. */
bool writeTruncated (const juce::File& zip, const std::vector<Entry>& entries, size_t keep);
} // namespace qmTestZip
