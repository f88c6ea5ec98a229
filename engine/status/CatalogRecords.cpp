/*
 * Joins two parallel lists, the account's products and their statuses, into display records. The
 * lists are matched by index alone, so the caller must pass the statuses in the order of the
 * products, with one for products that are not owned too.
 */
#include "CatalogRecords.h"

juce::var accountCatalogRecords (const juce::Array<juce::var>& products, const std::vector<qmDelivery::Status>& statuses)
{
    juce::Array<juce::var> records;
    // Products beyond the last status get no record.
    const int count = juce::jmin (products.size(), (int) statuses.size());

    for (int i = 0; i < count; ++i)
    {
        const auto& product = products.getReference (i);
        // A product counts as owned only when its "owned" member reads true.
        if (! (bool) product.getProperty ("owned", false))
            continue;

        const auto& status = statuses[(size_t) i];
        auto record = std::make_unique<juce::DynamicObject>();
        // Skipped products still use up a number: with the second of three products not owned, the
        // ids are 1 and 3.
        record->setProperty ("id", i + 1);
        record->setProperty ("sku", product.getProperty ("sku", {}));
        record->setProperty ("name", product.getProperty ("name", {}));
        record->setProperty ("product_key", product.getProperty ("sku", {}));
        record->setProperty ("installed", status.installed);
        record->setProperty ("fully_installed", status.fullyInstalled);
        record->setProperty ("current", status.current);
        record->setProperty ("installer_available", product.getProperty ("installer_available", {}));
        record->setProperty ("installation_details", status.details);
        record->setProperty ("entitlement", product.getProperty ("entitlement", {}));
        // The var takes over the released object and keeps it alive by reference count.
        records.add (juce::var (record.release()));
    }
    return records;
}
