/*
 * Answers how much room is left by asking the file system itself, unless a replacement source is
 * currently in place.
 */
#include "VolumeSpace.h"

#include <sys/statvfs.h>

namespace qmPlatform
{
namespace
{
    class Volumes final : public VolumeSpace
    {
    public:
        juce::int64 bytesFree (const juce::File& folder) override
        {
            auto place = folder;
            while (! place.exists() && ! place.isRoot())
                place = place.getParentDirectory();
            struct statvfs volume {};
            if (::statvfs (place.getFullPathName().toRawUTF8(), &volume) != 0)
                return 0;
            // f_bavail leaves out blocks reserved for privileged users and counts in units of
            // f_frsize: 1000 blocks of 4096 bytes give 4096000.
            return (juce::int64) volume.f_bavail * (juce::int64) volume.f_frsize;
        }
    };

} // namespace

VolumeSpace& volumeSpace()
{
    static Volumes volumes;
    auto* replacement = ScopedReplacement<VolumeSpace>::current();
    return replacement != nullptr ? *replacement : volumes;
}

} // namespace qmPlatform
