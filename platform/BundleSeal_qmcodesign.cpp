#include "BundleSeal.h"

#include "ProcessRunner.h"

#include <qmBuildSettings.h>

#include <system_error>
#include <thread>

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
    const juce::StringArray verify { tool, "--verify", "--deep", "--strict", folder };
    const juce::StringArray details { tool, "-dv", "--verbose=4", folder };

    // Both only read the bundle, so the details are read while the seal is checked (each tool's
    // start costs about as much as its work); they count only once the seal holds.
    juce::String detailsOutput;
    bool detailsRead = false;
    std::thread reader;
    try
    {
        reader = std::thread ([&details, &detailsOutput, &detailsRead] { detailsRead = runTool (details, detailsOutput); });
    }
    catch (const std::system_error&)
    {
    }
    const bool sealed = runTool (verify, output);
    const bool alongside = reader.joinable();
    if (alongside)
        reader.join();
    if (! sealed)
        return false;
    if (! alongside)
        detailsRead = runTool (details, detailsOutput);
    output = detailsOutput;
    return detailsRead && juce::StringArray::fromLines (output).contains ("TeamIdentifier=" + team);
}

} // namespace qmPlatform
