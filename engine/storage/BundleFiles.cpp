#include "BundleFiles.h"

#include <platform/FileDigest.h>
#include <platform/FileSystem.h>
#include <platform/PropertyList.h>

namespace qmDelivery
{
namespace
{
    // Info.plist files are a few kilobytes; the cap keeps a hostile bundle from exhausting memory.
    constexpr size_t largestInfoPlist = 1024 * 1024;
} // namespace

bool readInfoPlist (const juce::File& bundle, juce::MemoryBlock& data)
{
    return qmPlatform::readSmallFile (bundle.getChildFile ("Contents/Info.plist"), largestInfoPlist, data);
}

juce::String property (const juce::File& bundle, const char* key)
{
    juce::MemoryBlock data;
    juce::String value;
    if (! readInfoPlist (bundle, data) || ! qmPlatform::propertyListString (data, key, value))
        return {};
    return value;
}

juce::String fileChecksum (const juce::File& file)
{
    return qmPlatform::sha256OfFile (file);
}

qmPlatform::DigestCache& statusDigests()
{
    static qmPlatform::DigestCache digests;
    return digests;
}
} // namespace qmDelivery
