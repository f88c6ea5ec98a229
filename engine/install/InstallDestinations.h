#pragma once

#include <engine/release/ReleaseManifest.h>

#include <juce_core/juce_core.h>

/** Where the installer puts each bundle, and which installed versions it may replace. */
namespace qmDelivery
{
/** The older place of the synthesizer's AAX plug-in: for "music.quillmark.zelktri32" installed
    as "ZELK Tri 32.aaxplugin" in a folder named "quillmark", the same name beside that folder;
    otherwise an empty file object. Any thread. */
juce::File legacyZelkAAX (const juce::String& identifier, const juce::File& plainLocation);

/** Where a bundle with this identifier, whose plain location is its format's root + its file
    name, is installed or verified: the synthesizer's older AAX place while only that one exists,
    "qmScore.app" for the notation app under either of its names, else the plain location. Only
    reads the file system; any thread. */
juce::File managedBundleDestination (const juce::String& identifier, const juce::File& plainLocation);

/** Whether installing the release's bundles in `formats` (empty: all) may replace what is
    installed: refuses an installed version newer than the offered one, an offered version that is
    not a version text, and the synthesizer's AAX plug-in while its two places disagree or are
    unsafe. On refusal `message` holds the sentence of the first refusing bundle; on success it is
    left alone. Only reads the file system; any thread. */
bool checkReplacementVersions (const Release& release, const juce::StringArray& formats, juce::String& message);
} // namespace qmDelivery
