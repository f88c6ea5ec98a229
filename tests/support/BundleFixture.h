#pragma once

#include "ZipFixture.h"

#include <engine/release/ReleaseManifest.h>

#include <juce_core/juce_core.h>

/** Bundle folders for tests: Info.plist, a main executable and, when asked, a seal made with the
    development build's sealing key. */
namespace qmTestBundle
{
/** Writes `folder` as a bundle for `record` (identifier, version, executable) whose executable
    holds `executableBytes`. Returns the executable's SHA-256. */
juce::String make (const juce::File& folder, const qmDelivery::Bundle& record, const juce::String& executableBytes = "binary");

/** Seals the bundle with the development key for `team`; fails the test when that is not possible. */
void seal (const juce::File& folder, const juce::String& team = qmDelivery::signingTeam);

/** The bundle's files as package entries under `path` ("AU/Test.component/..."). */
std::vector<qmTestZip::Entry> packed (const juce::File& folder, const juce::String& path);

/** A bundle record for a test bundle at `path` inside a package ("AU/Test.component"). */
qmDelivery::Bundle record (const juce::String& path);
} // namespace qmTestBundle
