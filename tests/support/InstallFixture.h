#pragma once

#include <engine/release/ReleaseManifest.h>

#include <juce_core/juce_core.h>

/** Releases and installed products for installer tests: sealed bundles packed into a real
    package, so that the installer runs every check on them. */
namespace qmTestInstall
{
/** What a test release holds. Bundle paths name the format folder ("AU/Test Synth.component");
    identifiers default to those of qmTestBundle::record. */
struct Product
{
    juce::String sku = "music-test-synth";
    juce::String name = "Test Synth";
    juce::StringArray paths { "AU/Test Synth.component", "VST3/Test Synth.vst3" };
    juce::StringArray identifiers;  ///< one per path when given
    bool withContent = true;        ///< one content folder "Content/Sounds" -> "Quillmark/Test Synth"
    juce::StringArray contentFiles { "a.wav", "b.wav" };  ///< its files, relative to "Content/Sounds"
    int executableSize = 0;         ///< when set, each executable is padded to this many bytes
};

/** Builds the sealed bundles (and content files) of `version` under `work`/`version` and packs
    them into `work`/`version`/package.zip. The release describes that package; each version's
    executables and content files hold other bytes. Fails the test when something cannot be made. */
qmDelivery::Release build (const juce::File& work, const Product& product, const juce::String& version);

/** The package that build() made for the release. */
juce::File packageOf (const juce::File& work, const qmDelivery::Release& release);

/** Copies the release's package into its download cache, so that an installation reuses it and
    makes no request. */
void cache (const juce::File& work, const qmDelivery::Release& release);

/** Puts the release's bundles and content at their destinations, as an earlier installation of
    that version would have left them. */
void placeInstalled (const juce::File& work, const qmDelivery::Release& release);

/** The destination of a bundle of the release: its format's root and file name. */
juce::File destinationOf (const qmDelivery::Bundle& bundle);

/** The installed executable's digest of a bundle destination, or empty. */
juce::String installedDigest (const juce::File& bundleFolder, const qmDelivery::Bundle& record);

/** The signed manifest that describes the release: what the delivery service would sign for it. */
juce::var manifestOf (const qmDelivery::Release& release);

/** Every path under the home folder and the system root whose name holds ".quillmark-pending-". */
juce::StringArray pendingLeftovers (const juce::File& home, const juce::File& systemRoot);
} // namespace qmTestInstall
