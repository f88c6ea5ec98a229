#pragma once

#include <juce_core/juce_core.h>

/** Release manifests for tests, signed with the development build's keys. */
namespace qmTestManifest
{
/** A release manifest that every rule accepts for `sku`, with `bundleCount` bundles cycling
    through AU, VST3, AAX and Standalone and one content folder. A fresh object on each call. */
juce::var valid (const juce::String& sku = "music-test-synth", int bundleCount = 4);

/** One bundle entry of a manifest. */
juce::var bundle (const juce::String& format, const juce::String& fileName);

/** The download address the rules expect for a sku and version. */
juce::String downloadUrl (const juce::String& sku, const juce::String& version);

/** A flagship release manifest that every flagship rule accepts: one bundle per format. */
juce::var validFlagship();

/** The manifest as JSON text, signed with the delivery key: the envelope as a parsed object. */
juce::var envelope (const juce::var& manifest);

/** An envelope whose payload is exactly these bytes, signed with the given PEM key. */
juce::var envelopeOf (const juce::MemoryBlock& payload, const juce::File& key);

/** A key or certificate file of the development build ("delivery-key.pem", "foreign-key.pem",
    "elliptic-cert.der", ...). */
juce::File devKey (const juce::String& name);
} // namespace qmTestManifest
