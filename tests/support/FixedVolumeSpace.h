#pragma once

#include <platform/VolumeSpace.h>

#include <mutex>

/** Stands in for the volumes' free space during one test: while it lives, every volume has the
    figure last given to `set` (0 at first), and the folder last asked about is kept. */
class FixedVolumeSpace final : public qmPlatform::VolumeSpace
{
public:
    void set (juce::int64 bytes);

    /** The folder of the last question, or an empty file object when none came since `set`. */
    juce::File lastAsked();

    juce::int64 bytesFree (const juce::File& folder) override;

private:
    std::mutex lock;
    juce::int64 free = 0;
    juce::File asked;
    qmPlatform::ScopedVolumeSpace inPlace { *this };
};
