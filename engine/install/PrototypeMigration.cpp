/*
 * Moves one bundle aside by rename and back again, with the retired flag telling whether a return
 * is still owed. retire() stores both paths and sets the flag only after its rename succeeded, so
 * restore() and the destructor never act on a move that did not happen.
 */
#include "PrototypeMigration.h"

#include <engine/storage/InstallPlaces.h>

#include <platform/AtomicRename.h>
#include <platform/FileSystem.h>

namespace qmDelivery
{
bool snazzlePrototypeCase (const juce::String& sku, const juce::String& format, const juce::String& identifier)
{
    return sku == snazzleSku && format == "AU" && identifier == snazzleIdentifier;
}

juce::File snazzlePrototypePlace()
{
    return rootFor ("AU").getChildFile ("The Snazzle Pal Prototype.component");
}

SnazzlePrototypeMigration::~SnazzlePrototypeMigration()
{
    // To keep the bundle parked, retired must be cleared before destruction; otherwise this moves
    // it back.
    if (retired && ! qmPlatform::present (installedAt) && qmPlatform::present (parkedAt) && qmPlatform::renameWithoutReplacing (parkedAt, installedAt))
        retired = false;
}

bool SnazzlePrototypeMigration::retire (const juce::File& installPlace, const juce::File& parkingPlace,
                                        const std::function<bool (const juce::File&)>& accept)
{
    if (retired || qmPlatform::pathKind (installPlace) != qmPlatform::PathKind::folder || qmPlatform::present (parkingPlace))
        return false;
    // An empty accept counts as a refusal.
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
    // On failure retired stays true, so a later call or the destructor tries again.
    if (qmPlatform::present (installedAt) || ! qmPlatform::present (parkedAt) || ! qmPlatform::renameWithoutReplacing (parkedAt, installedAt))
        return false;
    retired = false;
    return true;
}
} // namespace qmDelivery
