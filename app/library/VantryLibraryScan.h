#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** The scan of the maker's installed plug-ins for the Plug-ins & presets page. It reads the plug-in
    folders and the embedded preset catalog, writes nothing and never touches the network; the only
    state it keeps is the shared memory of executable digests (qmDelivery::statusDigests()), so
    that the page can run it on a worker thread while other scans run. */
namespace qmVantry
{
/** One installed bundle of the maker (the page's `VantryLibraryPanel::Entry`). */
struct Entry
{
    juce::String name;          ///< the bundle's file name without its extension; also its catalog name
    juce::String version;       ///< "CFBundleShortVersionString", or empty
    juce::String format;        ///< "AAX", "AU" or "VST3": the format of the folder it was found in
    juce::String auIdentifier;  ///< the Audio Unit instrument identity; empty for AAX, VST3 and effects
    juce::File bundle;          ///< the bundle folder, as found
    juce::StringArray presets;  ///< display strings: built-in presets first, then preset files
    bool verified = false;      ///< the main executable is a build the catalog lists
};

/** The suffixes of the preset display strings: two spaces, U+00B7 MIDDLE DOT, two spaces, a word. */
juce::String builtInSuffix();
juce::String presetFileSuffix();

/** The maker's bundles in the plug-in folders, in this order: the system AAX folder's "quillmark"
    folder (where the installer puts AAX plug-ins), the system AAX folder itself (skipping a bundle
    already listed from "quillmark"), the system Components and VST3 folders, then the home folder's
    Components and VST3 folders; within a folder sorted by full path ignoring case. A bundle counts
    when its Info.plist is an XML property list that qmPlatform::propertyListTree() reads (one
    that declares entities, is damaged, too large or nested too deep gives none) whose
    "CFBundleIdentifier" begins with "music.quillmark." or "com.quillmark." (any case). Entries
    whose executable matches the catalog are verified and list the catalog's presets; with
    `withPresetFiles`, preset files found on disk follow. Never fails; any thread. */
juce::Array<Entry> scanLibrary (bool withPresetFiles);

/** The same scan against a given catalog (a parsed catalog object, or void). `cancelled`, when set,
    is asked before each bundle, each preset file and each part of an executable being hashed; once
    it answers true the scan ends at once with a partial result, which the caller discards. */
juce::Array<Entry> scanLibrary (bool withPresetFiles, const juce::var& catalog,
                                const std::function<bool()>& cancelled = {});

/** The Audio Unit instrument identity of a parsed Info.plist: "au:" and the type, subtype and
    manufacturer codes of its first usable "AudioComponents" instrument ("aumu", four printable ASCII
    characters each), each as 8 lower-case hexadecimal digits, joined by ":"; empty when there is
    none. Any thread. */
juce::String auIdentifier (const juce::XmlElement& propertyList);

/** The text of the element that follows the key element `key` in the property list's first "dict"
    element; empty when there is none. Tag names are compared ignoring case, the key exactly.
    Any thread. */
juce::String propertyValue (const juce::XmlElement& propertyList, const juce::String& key);
} // namespace qmVantry
