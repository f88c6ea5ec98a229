#include "BundleSeal.h"

#include "ProcessRunner.h"

#include <qmBuildSettings.h>

namespace qmPlatform
{
juce::File bundleSealTool()
{
    if constexpr (qmBuild::devBuild)
        return juce::File (juce::CharPointer_UTF8 (qmBuild::codesignTool));
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("qm-codesign");
}

bool checkBundleSeal (const juce::File& bundle, const juce::String& team, juce::String& output)
{
    const auto tool = bundleSealTool().getFullPathName();
    const auto folder = bundle.getFullPathName();
    return runTool ({ tool, "--verify", "--deep", "--strict", folder }, output)
        && runTool ({ tool, "-dv", "--verbose=4", folder }, output)
        && juce::StringArray::fromLines (output).contains ("TeamIdentifier=" + team);
}
} // namespace qmPlatform
