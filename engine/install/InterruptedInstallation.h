#pragma once

#include <juce_core/juce_core.h>

/** What an installation leaves while it runs, so that an interrupted one can be finished. */
namespace qmDelivery
{
/** The record that an installation of the product is under way, "installation-under-way.json"
    in its backups folder (backupsRoot()) beside the rollback index: written before anything is unpacked, staged or swapped, rewritten
    with each staged copy and, before the first swap, with what each copy is; removed only once the
    installation has put everything back or has saved its content inventory. While it lies there
    the product needs a repair, and the next installation finishes the bookkeeping of the
    interrupted one. */
inline constexpr const char* installationRecordName = "installation-under-way.json";

/** True while a record of an installation of the product lies in its backups folder (whatever
    it holds, even when damaged); false for an invalid sku. Only reads; any thread. */
bool installationUnderWay (const juce::String& sku);
} // namespace qmDelivery
