#include "PrototypeMigration.h"

#include <platform/AtomicRename.h>
#include <platform/FileSystem.h>

namespace qmDelivery
{
namespace
{
    bool present (const juce::File& path) { return qmPlatform::pathKind (path) != qmPlatform::PathKind::missing; }
} // namespace

SnazzlePrototypeMigration::~SnazzlePrototypeMigration()
{
    if (retired && ! present (installedAt) && present (parkedAt) && qmPlatform::renameWithoutReplacing (parkedAt, installedAt))
        retired = false;
}

bool SnazzlePrototypeMigration::retire (const juce::File& installPlace, const juce::File& parkingPlace,
                                        const std::function<bool (const juce::File&)>& accept)
{
    if (retired || qmPlatform::pathKind (installPlace) != qmPlatform::PathKind::folder || present (parkingPlace))
        return false;
    if (! accept || ! accept (installPlace))
        return false;
    if (! parkingPlace.getParentDirectory().createDirectory().wasOk()
        || ! qmPlatform::renameWithoutReplacing (installPlace, parkingPlace))
        return false;

    installedAt = installPlace;
    parkedAt = parkingPlace;
    retired = true;
    return true;
}

bool SnazzlePrototypeMigration::restore()
{
    if (! retired)
        return true;
    if (present (installedAt) || ! present (parkedAt) || ! qmPlatform::renameWithoutReplacing (parkedAt, installedAt))
        return false;
    retired = false;
    return true;
}
} // namespace qmDelivery
