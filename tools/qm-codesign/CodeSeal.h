#pragma once

#include <juce_core/juce_core.h>

/** Bundle seals: what tells that a bundle is exactly as the maker built it.

    A seal is "Contents/_CodeSignature/CodeResources" inside the bundle: a signed envelope (the
    JSON object {"payload": base64, "signature": base64}, RSA PKCS#1 v1.5 with SHA-256 over the
    payload bytes) whose payload is the JSON object

        {"format": "quillmark-bundle-seal-v1", "identifier": CFBundleIdentifier,
         "team": signing team, "files": [entry, ...]}

    with one entry per item of the bundle other than the "Contents/_CodeSignature" folder, sorted
    by path: {"path": p, "sha256": digest} for a file, {"path": p, "link": target text} for a
    symbolic link, {"path": p, "folder": true} for a folder. Paths are relative to the bundle.
    That folder is a real folder holding the seal as a regular file and nothing else.
    Only a seal signed with the key of the build's bundle-sealing certificate verifies.
*/
namespace qmCodeSeal
{
/** Where the seal lies inside a bundle. */
inline constexpr const char* sealPath = "Contents/_CodeSignature/CodeResources";

/** Seals the bundle with the PEM private key for `team`; the identifier is the bundle's
    CFBundleIdentifier. Replaces an older seal. False with a reason in `error`. */
bool seal (const juce::File& bundle, const juce::File& privateKey, const juce::String& team, juce::String& error);

/** Checks the seal's signature, its identifier against Info.plist, every sealed item against the
    bundle and that nothing was added (in the seal folder neither); with `strict`, also that every
    link stays inside the bundle.
    False with a reason in `error`. */
bool verify (const juce::File& bundle, bool strict, juce::String& error);

/** The seal's details, one "Key=value" line each (Executable, Identifier, Format,
    Sealed Resources, TeamIdentifier), after checking the seal's signature but not the files.
    False with a reason in `error`. */
bool describe (const juce::File& bundle, juce::String& details, juce::String& error);

/** The development build's bundle-sealing key. */
juce::File devKey();
} // namespace qmCodeSeal
