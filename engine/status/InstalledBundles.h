#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/** The maker's bundles found installed on this computer. */
namespace qmDelivery
{
/** One of the maker's bundles found installed. */
struct LocalBundle
{
    juce::String name;        ///< the bundle folder's file name, extension included
    juce::String identifier;  ///< CFBundleIdentifier; never empty
    juce::String version;     ///< CFBundleShortVersionString; may be empty
    juce::String executable;  ///< CFBundleExecutable; may be empty
    juce::File file;          ///< the bundle folder
};

/** The notation app's bundle identifier and sku. */
inline constexpr const char* notationAppIdentifier = "music.quillmark.qmcompose";
inline constexpr const char* notationAppSku = "music-qmcompose";

/** Lists the maker's bundles in the plug-in and application folders, in a fixed order: the
    user's Components and VST3 folders, the system's, the AAX folder (and its "quillmark"
    folder), then the user's and the system's Applications up to two folders deep. Children are
    listed sorted by name. Backup-named folders are skipped and links are never descended.
    Each Info.plist is read once. When `stopped` answers true (it is asked before each folder
    entry) the scan ends at once with what it found so far, which the caller drops. Keeps no
    state; any thread. */
std::vector<LocalBundle> scan (const std::function<bool()>& stopped = {});

/** Whether a bundle identifier is the maker's: it begins with "music.quillmark." or
    "com.quillmark.", in any letter case. */
bool makerIdentifier (const juce::String& identifier);

/** Whether a folder name marks a backup: it holds "rollback" or "backup", or ends with
    ".disabled", in any letter case. */
bool inventoryBackupName (const juce::String& name);

/** Which installed bundle stands for a product's bundle: same identifier and file name, the one
    at the preferred location first. The notation app may also be installed as "qmScore.app" or
    "qmCompose.app", "qmScore.app" beside the preferred location winning. Null when none. */
template <typename BundleRecord>
const BundleRecord* selectInstalledBundle (const std::vector<BundleRecord>& installed, const juce::String& identifier,
                                           const juce::String& fileName, const juce::File& preferred)
{
    const bool notationApp = identifier == notationAppIdentifier && (fileName == "qmCompose.app" || fileName == "qmScore.app");
    const auto nameMatches = [&] (const juce::String& name)
    {
        return name == fileName || (notationApp && (name == "qmScore.app" || name == "qmCompose.app"));
    };

    const BundleRecord* first = nullptr;
    const BundleRecord* atPreferred = nullptr;
    for (const auto& bundle : installed)
    {
        if (bundle.identifier != identifier || ! nameMatches (bundle.name))
            continue;
        if (first == nullptr)
            first = &bundle;
        if (notationApp)
        {
            if (bundle.file == preferred.getSiblingFile ("qmScore.app"))
                return &bundle;
            if (bundle.file == preferred)
                atPreferred = &bundle; // the last one there
        }
        else if (bundle.file == preferred)
        {
            return &bundle;
        }
    }
    return atPreferred != nullptr ? atPreferred : first;
}

/** The notation app's bare version numbers ("123") compare as "0.1.123"; every other text is
    returned unchanged. */
juce::String notationAppVersion (const juce::String& version);
} // namespace qmDelivery
