#pragma once

#include "ScopedReplacement.h"

#include <juce_core/juce_core.h>

namespace qmPlatform
{
/** How much room the volume of a folder has left. */
class VolumeSpace
{
public:
    virtual ~VolumeSpace() = default;

    /** The bytes that this user may still write on the volume that holds `folder` (a missing
        folder counts as the nearest existing folder above it); 0 when it cannot be found out.
        Any thread. */
    virtual juce::int64 bytesFree (const juce::File& folder) = 0;
};

/** The current figure: the volumes' own, unless a test has put another source in place. */
VolumeSpace& volumeSpace();

/** Puts a source in place of the current one for the lifetime of this object, so that tests reach
    the limits of free space without a full disk. Create and destroy it while no installation runs. */
using ScopedVolumeSpace = ScopedReplacement<VolumeSpace>;
} // namespace qmPlatform
