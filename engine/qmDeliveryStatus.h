#pragma once

#include <juce_core/juce_core.h>

#include <vector>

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

/** What this computer holds of one account product. */
struct Status
{
    bool installed = false;       ///< at least one of its bundles is installed
    bool fullyInstalled = false;  ///< every bundle installed, content and library complete
    bool current = false;         ///< fully installed and every bundle current or newer
    juce::String details;         ///< one line per bundle and note, joined with "\n"
    juce::StringArray updateFormats; ///< formats needing an update or repair, each once
};

/** The notation app's bundle identifier and sku. */
inline constexpr const char* notationAppIdentifier = "music.quillmark.qmcompose";
inline constexpr const char* notationAppSku = "music-qmcompose";

/** Lists the maker's bundles in the plug-in and application folders, in a fixed order: the
    user's Components and VST3 folders, the system's, the AAX folder (and its "quillmark"
    folder), then the user's and the system's Applications up to two folders deep. Children are
    listed sorted by name. Backup-named folders are skipped and links are never descended.
    Keeps no state; any thread. */
std::vector<LocalBundle> scan();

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

/** Computes the status of one account product against a scan. Reports nothing: a missing member
    reads as empty, an unreadable executable is never current. While an installation of the product
    is under way or was interrupted (installationUnderWay()) it is neither fully installed nor
    current, and its details end with "Last installation — interrupted. Choose Repair.".
    Any thread. */
Status inspect (const juce::var& product, const std::vector<LocalBundle>& installed);

/** The Products page's search rule: the product's label ("qmScore" for the notation app, else
    its name) or its name holds the text, ignoring case. An empty text matches every product. */
bool catalogProductMatches (const juce::var& product, const juce::String& text);

/** The notation app's bare version numbers ("123") compare as "0.1.123"; every other text is
    returned unchanged. */
juce::String notationAppVersion (const juce::String& version);
} // namespace qmDelivery

/** One display record per owned product, merged with its status, in the order of the account's
    products: "id" (1-based position among all products), "sku", "name", "product_key",
    "installed", "fully_installed", "current", "installer_available", "installation_details",
    "entitlement". Values taken from the product keep their JSON type. Pure; message thread. */
juce::var accountCatalogRecords (const juce::Array<juce::var>& products, const std::vector<qmDelivery::Status>& statuses);
