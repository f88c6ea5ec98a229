#include "InstallPlaces.h"

#include <engine/settings/Settings.h>

namespace qmDelivery
{
namespace
{
    juce::File home() { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); }
} // namespace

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
} // namespace qmDelivery
