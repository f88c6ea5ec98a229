#pragma once

#include <juce_core/juce_core.h>

namespace qmPlatform
{
/** The bundle-seal checker (qm-codesign): in development builds the one in the build folder, so
    that tests running from elsewhere find it, otherwise the one beside the program. */
juce::File bundleSealTool();

/** Checks a bundle's seal the way the system's code-signing tool checks a signature: deeply and
    strictly with the bundle-seal checker (runTool(), so within the tool limit), and reads the
    seal's signing details (at the same time), which must hold the line "TeamIdentifier=" +
    `team` once the seal holds. True when both
    hold. Otherwise false, and `output` holds what the checker printed for the step that failed
    (or the runner's sentence). Blocks; any thread. */
bool checkBundleSeal (const juce::File& bundle, const juce::String& team, juce::String& output);
} // namespace qmPlatform
