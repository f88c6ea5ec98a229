#pragma once

#include <juce_core/juce_core.h>

/** The flagship instrument's own release format and checks: its signed release, where its four
    formats are installed, and what an inspection of this computer finds. */
namespace qmInstall
{
/** One bundle of the flagship release. */
struct Bundle
{
    juce::String format;      ///< "Standalone", "AU", "VST3" or "AAX"
    juce::String path;        ///< format + "/The Velloran." + extension
    juce::String identifier;  ///< always the flagship's bundle identifier
    juce::String sha256;      ///< SHA-256 of the bundle's main executable
    juce::String version;     ///< the bundle's own version, or the release's
};

/** The flagship's signed release. */
struct Release
{
    juce::String product;
    juce::String version;
    juce::String sha256;
    juce::String downloadUrl;
    juce::String team;
    juce::int64 size = 0;
    juce::Array<Bundle> bundles;
    juce::StringArray unavailableFormats;
};

/** The installed state of one flagship format. */
struct Format
{
    juce::String name;
    juce::String version;
    juce::File location;
    bool installed = false;
    bool current = false;
};

/** What an inspection found: always four rows, Standalone, AU, VST3, AAX. */
struct Inspection
{
    juce::Array<Format> formats;
    juce::String summary;
    bool anyInstalled = false;
    bool upToDate = false;
};

/** The flagship's sku and bundle identifier. */
inline constexpr const char* flagshipSku = "music-the-velloran";
inline constexpr const char* flagshipIdentifier = "media.quillmark.zorrinet";

/** Verifies the signed envelope and every flagship rule. True: `release` is filled and `message`
    is empty. False: `message` is "Release information could not be verified" and `release` is
    unchanged. Keeps no state; any thread. */
bool parseRelease (const juce::var& envelope, Release& release, juce::String& message);

/** The install location of a format, or an empty file for any other text. */
juce::File destination (const juce::String& format);

/** Looks at the places where each format may be installed and compares them with the release.
    Reports nothing; unreadable places count as not installed. Any thread. */
Inspection inspect (const Release& release);

/** The archive rule of the flagship's packages. On failure `message` is one of
    "Invalid installer archive", "Unsafe installer archive. Nothing was installed." and
    "Installer archive was too large"; on success it is left as it was. Any thread. */
bool validateArchive (const juce::File& archive, juce::String& message);

/** 1, 0 or -1, exactly as qmUpdates::compare. */
int compareVersions (const juce::String& left, const juce::String& right);
} // namespace qmInstall
