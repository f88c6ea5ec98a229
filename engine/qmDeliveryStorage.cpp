/*
 * Maps bundle formats to install folders and reads version data and digests from bundles on disk.
 * property() takes its text from the capped Info.plist read in readInfoPlist().
 */
#include "qmDeliveryStorage.h"

#include "qmSettings.h"

#include <platform/FileDigest.h>
#include <platform/FileSystem.h>
#include <platform/PropertyList.h>

namespace qmDelivery
{
namespace
{
    juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }

    // Info.plist files are a few kilobytes; the cap keeps a hostile bundle from exhausting memory.
    constexpr size_t largestInfoPlist = 1024 * 1024;
} // namespace

// The match is case-sensitive, so "au" or an unknown format gives an empty File. AAX alone uses a
// system folder, the others lie in the user's home.
juce::File rootFor (const juce::String& format)
{
    if (format == "AU") return home().getChildFile ("Library/Audio/Plug-Ins/Components");
    if (format == "VST3") return home().getChildFile ("Library/Audio/Plug-Ins/VST3");
    if (format == "AAX") return qmSettings::systemPath ("/Library/Application Support/Avid/Audio/Plug-Ins/quillmark");
    if (format == "Standalone") return home().getChildFile ("Applications/quillmarkMusic");
    return {};
}

juce::File support()
{
    return home().getChildFile ("Library/Application Support");
}

bool readInfoPlist (const juce::File& bundle, juce::MemoryBlock& data)
{
    return qmPlatform::readSmallFile (bundle.getChildFile ("Contents/Info.plist"), largestInfoPlist, data);
}

// A missing file and a missing key both give empty text; walk() drops a bundle whose identifier
// reads so. The file is read again for each key.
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
} // namespace qmDelivery
