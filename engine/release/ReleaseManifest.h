#pragma once

#include <juce_core/juce_core.h>

namespace qmDelivery
{
/** One deliverable bundle of a release. */
struct Bundle
{
    juce::String format;      ///< "AU", "VST3", "AAX" or "Standalone"
    juce::String path;        ///< format + "/" + the bundle's file name, inside the package
    juce::String identifier;  ///< expected CFBundleIdentifier
    juce::String version;     ///< expected CFBundleShortVersionString; may be empty
    juce::String executable;  ///< main executable's file name in Contents/MacOS
    juce::String sha256;      ///< SHA-256 of that executable, lower-case hexadecimal
};

/** One content folder of a release: sounds and other data that is not a bundle. */
struct Content
{
    juce::String path;         ///< folder inside the package, under "Content/"
    juce::String destination;  ///< folder relative to the user's Application Support folder
};

/** One signed release of one product, as accepted by parse(). */
struct Release
{
    juce::String sku;
    juce::String name;
    juce::String version;
    juce::String downloadUrl;
    juce::String sha256;
    juce::String team;
    juce::String installerKind;          ///< empty, or the DAW's complete disk image
    juce::String helperSha256;
    juce::String factoryManifestSha256;
    juce::int64 size = 0;
    juce::Array<Bundle> bundles;
    juce::Array<Content> content;
};

/** The installer kind of the DAW's complete disk image. */
inline constexpr const char* completeImageKind = "qmstudio-complete-dmg-v1";

/** The DAW's sku: the one product whose release may be its complete disk image. */
inline constexpr const char* dawSku = "music-studio-core";

/** The maker's code-signing team. */
inline constexpr const char* signingTeam = "K4NB7XQ2PD";

/** Verifies a signed release envelope for `sku` and every rule of its manifest.
    True: `release` holds the release and `message` is empty. False: `message` is
    "This installer could not be verified." and `release` is unchanged.
    Keeps no state; any thread. */
bool parse (const juce::var& envelope, const juce::String& sku, Release& release, juce::String& message);

/** The manifest rules alone, for a manifest whose signature has already been checked.
    Same outcome as parse() without the envelope. */
bool parseManifest (const juce::var& manifest, const juce::String& sku, Release& release, juce::String& message);

/** Whether the text can serve as one path component: not empty, no "/", "\" or ":", and
    neither "." nor "..". */
bool safeLeaf (const juce::String& text);

/** Whether the text is a safe relative path: not empty, not starting with "/", no "\" or ":",
    and no piece "." or ".." between slashes. Empty pieces ("a//b", "a/") are allowed. */
bool safeRelative (const juce::String& path);

/** Whether the text is a product identifier: 1 to 100 characters from a-z, 0-9 and "-". */
bool validSku (const juce::String& sku);

/** The package extension of a bundle format ("AU" -> "component"), or empty for any other. */
juce::String extensionFor (const juce::String& format);

/** Whether the text is 64 characters from "0123456789abcdef". */
bool lowerHexDigest (const juce::String& text);

/** A manifest member read as a 64-bit integer; a number outside that range reads as 0. */
juce::int64 manifestInteger (const juce::var& value);
} // namespace qmDelivery
