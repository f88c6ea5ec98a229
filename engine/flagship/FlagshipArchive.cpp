#include "Flagship.h"

#include <engine/common/Failure.h>
#include <engine/release/ReleaseManifest.h>

#include <platform/ZipListing.h>

#include <set>
#include <vector>

namespace qmInstall
{
namespace
{
    // The flagship's packages hold a few thousand files and stay far below 2 GiB unpacked; an
    // archive beyond either is not one of them.
    constexpr size_t mostEntries = 20000;
    constexpr juce::int64 largestUnpacked = 2147483648LL; // 2 GiB

    using qmEngine::fail;
} // namespace

bool validateArchive (const juce::File& archive, juce::String& message)
{
    std::vector<qmPlatform::ZipEntry> entries;
    if (qmPlatform::listZip (archive, mostEntries, entries) != qmPlatform::ZipListResult::listed || entries.empty())
        return fail (message, "Invalid installer archive");

    std::set<juce::String> keys;  // names without trailing "/", lower-cased
    juce::int64 total = 0;
    for (const auto& entry : entries)
    {
        // The relative-path rule: no leading "/", no ":" or "\", no piece "." or "..", not empty.
        const auto key = entry.name.trimCharactersAtEnd ("/").toLowerCase();
        if (! qmDelivery::safeRelative (entry.name) || entry.link || entry.special || (entry.mode & 06000) != 0
            || ! keys.insert (key).second)
            return fail (message, "Unsafe installer archive. Nothing was installed.");

        if (entry.size < 0 || entry.size > largestUnpacked - total)
            return fail (message, "Installer archive was too large");
        total += entry.size;
    }
    return true;
}
} // namespace qmInstall
