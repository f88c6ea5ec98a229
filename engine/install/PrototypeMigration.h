#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace qmDelivery
{
/** The executable digest of the keyboard-effect plug-in's prototype build 0.0.1, from the
    product's build information: only this build is parked and put back by the installer. */
inline constexpr const char* snazzlePrototypeSha256 = "bea1cff1e5af661a52e1a8f37f0478dfe42b988dc2685f59daadfd16287b9f0d";

/** The keyboard-effect plug-in's sku, and its Audio Unit's identifier, which the prototype shares. */
inline constexpr const char* snazzleSku = "music-the-snazzle-pal";
inline constexpr const char* snazzleIdentifier = "music.quillmark.snazzlepal";

/** Whether a bundle of a release of `sku` is the plug-in's Audio Unit: installing it deals with the
    prototype, which is parked when it lies in its install place. */
bool snazzlePrototypeCase (const juce::String& sku, const juce::String& format, const juce::String& identifier);

/** The prototype's install place: "The Snazzle Pal Prototype.component" in the Audio Unit folder. */
juce::File snazzlePrototypePlace();

/** Parks the keyboard-effect plug-in's earlier prototype during an installation and puts it back
    when the installation does not commit. Moves never replace anything at their destination.
    Lives on the installer's stack; neither copied nor moved. */
struct SnazzlePrototypeMigration
{
    juce::File installedAt;  ///< the prototype's install place
    juce::File parkedAt;     ///< where it lies while parked
    bool retired = false;    ///< parked and not yet committed

    SnazzlePrototypeMigration() = default;

    /** Puts a still parked prototype back when its install place is free; never reports. */
    ~SnazzlePrototypeMigration();

    /** Moves the prototype folder at `installPlace` (no link) to `parkingPlace` (free, creating its
        parent folder) when `accept` approves it. False, with nothing moved, otherwise or when
        already retired. */
    bool retire (const juce::File& installPlace, const juce::File& parkingPlace,
                 const std::function<bool (const juce::File&)>& accept);

    /** Moves a parked prototype back to its install place, which must be free. True when it is
        back, or when nothing is parked. */
    bool restore();

    JUCE_DECLARE_NON_COPYABLE (SnazzlePrototypeMigration)
    JUCE_DECLARE_NON_MOVEABLE (SnazzlePrototypeMigration)
};
} // namespace qmDelivery
