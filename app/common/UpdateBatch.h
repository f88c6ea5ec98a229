#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** Which of the account's products an update installs: the one rule behind the Updates page's
    count of product updates and behind "Update all". */
namespace qmUpdateBatch
{
/** One product of an update batch. A plain value. */
struct Item
{
    juce::var record;            ///< the account product, as the delivery service sent it
    juce::StringArray formats;   ///< its formats whose installed version needs an update, in the status's order
};

/** Whether an update installs this product: the account owns it ("owned" true), it has an
    installer ("installer_available" true), and its status says it is installed and lists formats
    to update. `Status` is any type with `installed` and `updateFormats` (qmDelivery::Status).
    Pure; any thread. */
template <typename Status>
bool needsUpdate (const juce::var& record, const Status& status)
{
    return (bool) record.getProperty ("owned", false) && (bool) record.getProperty ("installer_available", false)
        && status.installed && ! status.updateFormats.isEmpty();
}

/** The products that "Update all" installs, each with its status's update formats, in record
    order: those for which needsUpdate() holds. Record i goes with status i; records without a
    status, or statuses without a record, are left out. Pure; any thread. */
template <typename Status>
std::vector<Item> eligible (const juce::Array<juce::var>& records, const std::vector<Status>& statuses)
{
    std::vector<Item> items;
    const auto count = juce::jmin ((size_t) records.size(), statuses.size());
    for (size_t i = 0; i < count; ++i)
        if (needsUpdate (records.getReference ((int) i), statuses[i]))
            items.push_back ({ records[(int) i], statuses[i].updateFormats });
    return items;
}
} // namespace qmUpdateBatch
