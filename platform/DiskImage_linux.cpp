/*
 * Attaches and detaches squashfs images by running the system's FUSE tools, and finds attached
 * ones by reading the kernel's mount table. No list of mounts is kept in memory, so the table
 * alone decides what counts as attached. Each table line is split at blanks, filtered by
 * file-system type, owner and folder, and only its mount-point field is unescaped.
 */
#include "DiskImage.h"

#include "ProcessRunner.h"

#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace qmPlatform
{
bool attachDiskImage (const juce::File& image, const juce::File& mountPoint, juce::String& output)
{
    // Read-only, and no device files or set-user-ID programs from a downloaded image.
    return runTool ({ "/usr/bin/squashfuse", "-o", "ro,nodev,nosuid", image.getFullPathName(), mountPoint.getFullPathName() },
                    output);
}

bool detachDiskImage (const juce::File& mountPoint, juce::String& output)
{
    return runTool ({ "/usr/bin/fusermount3", "-u", mountPoint.getFullPathName() }, output);
}

namespace
{
    // The mount table writes a blank, tab, line end and backslash of a path as "\" and three
    // octal digits.
    std::string unescaped (const std::string& field)
    {
        std::string path;
        for (size_t i = 0; i < field.size(); ++i)
        {
            // A first digit of 0 to 3 keeps the value within one byte: "\040" gives 0 * 64 + 4 * 8
            // + 0 = 32, a blank. Anything else is copied unchanged.
            if (field[i] == '\\' && i + 3 < field.size()
                && std::string ("0123").find (field[i + 1]) != std::string::npos
                && field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7')
            {
                path += (char) ((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
                i += 3;
            }
            else
            {
                path += field[i];
            }
        }
        return path;
    }

    std::vector<std::string> fieldsOf (const std::string& line)
    {
        std::vector<std::string> fields;
        size_t start = 0;
        // "<=" lets a line that ends in a blank still yield its empty last field.
        while (start <= line.size())
        {
            const auto end = line.find (' ', start);
            fields.push_back (line.substr (start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        return fields;
    }
} // namespace

juce::Array<juce::File> diskImagesInMountTable (std::istream& table, const juce::File& folder, unsigned int user)
{
    juce::Array<juce::File> found;
    const auto base = folder.getFullPathName();
    // With an empty base the prefix below would be "/" and match every absolute mount point.
    if (base.isEmpty())
        return found;

    // "id parent device root mount-point options [optional fields...] - type source super-options"
    const auto owner = juce::String ("user_id=") + juce::String (user);
    std::string line;
    for (int count = 0; count < 100000 && std::getline (table, line); ++count)
    {
        const auto fields = fieldsOf (line);
        // Six fixed fields come first and the number of optional ones varies, so the search for
        // "-" starts at index 6. Without one, separator ends at fields.size() and the line is
        // skipped.
        size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-")
            ++separator;
        if (fields.size() < 5 || separator + 3 >= fields.size() || fields[separator + 1] != "fuse.squashfuse")
            continue;

        bool mine = false;
        // Whole options are compared, so "user_id=1000" does not match user 100.
        for (const auto& option : juce::StringArray::fromTokens (juce::String (fields[separator + 3]), ",", {}))
            mine = mine || option == owner;
        const auto mountPoint = juce::String (juce::CharPointer_UTF8 (unescaped (fields[4]).c_str()));
        // The added "/" leaves out the folder itself and siblings such as "/a/bc" for "/a/b".
        if (mine && mountPoint.startsWith (base + "/") && juce::File::isAbsolutePath (mountPoint))
            found.add (juce::File (mountPoint));
    }
    return found;
}

juce::Array<juce::File> attachedDiskImagesIn (const juce::File& folder)
{
    // If the table cannot be opened, the first getline fails and the result is empty.
    std::ifstream table ("/proc/self/mountinfo");
    return diskImagesInMountTable (table, folder, (unsigned int) ::getuid());
}
} // namespace qmPlatform
