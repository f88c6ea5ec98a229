/*
 * Checks which products an update batch picks up and what each picked item carries. Small builders
 * make a JSON product record and a delivery status, and the tests feed them as two parallel
 * arrays, joined by index alone. The first test puts one pair at a time through both the yes-or-no
 * check and the list builder, which have to agree. The second looks at order and at arrays of
 * unequal length.
 */
#include <common/UpdateBatch.h>

#include <support/Json.h>

#include <engine/status/ProductStatus.h>

#include <gtest/gtest.h>

namespace
{
using qmTestJson::object;

qmDelivery::Status status (bool installed, juce::StringArray updateFormats)
{
    qmDelivery::Status s;
    s.installed = installed;
    s.updateFormats = std::move (updateFormats);
    return s;
}

// The flags are taken as `var`, not `bool`, so that a case can pass 1 or "true" and reach the
// conversion a loosely typed record would need.
juce::var product (const char* sku, juce::var owned, juce::var installer)
{
    return object ({ { "sku", sku }, { "owned", owned }, { "installer_available", installer } });
}

// The items as "sku:format,format", in order.
juce::StringArray described (const std::vector<qmUpdateBatch::Item>& items)
{
    juce::StringArray lines;
    for (const auto& item : items)
        lines.add (item.record["sku"].toString() + ":" + item.formats.joinIntoString (","));
    return lines;
}
} // namespace

TEST (UpdateBatch, TakesOwnedInstalledProductsWithAnInstallerAndFormatsToUpdate)
{
    // Each refused row departs from an eligible pair in one respect, so a failure points at the
    // condition that broke. A missing flag counts as false.
    const struct
    {
        const char* name;
        juce::var product;
        qmDelivery::Status status;
        bool eligible;
    } cases[] = {
        { "needs one format", product ("a", true, true), status (true, { "AU" }), true },
        { "needs two, in the status's order", product ("a", true, true), status (true, { "VST3", "AU" }), true },
        { "installed and current", product ("a", true, true), status (true, {}), false },
        { "not installed", product ("a", true, true), status (false, { "AU" }), false },
        { "not owned", product ("a", false, true), status (true, { "AU" }), false },
        { "owned missing", object ({ { "sku", "a" }, { "installer_available", true } }), status (true, { "AU" }), false },
        { "no installer", product ("a", true, false), status (true, { "AU" }), false },
        { "installer missing", object ({ { "sku", "a" }, { "owned", true } }), status (true, { "AU" }), false },
        { "flags as the toolkit reads them", product ("a", 1, "true"), status (true, { "AAX" }), true },
        { "no object", juce::var ("a"), status (true, { "AU" }), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (qmUpdateBatch::needsUpdate (c.product, c.status), c.eligible);
        const auto items = qmUpdateBatch::eligible (juce::Array<juce::var> { c.product }, std::vector { c.status });
        // An assertion, since the code below reads `items[0]`; a wrong count ends the whole test
        // here, and later cases do not run.
        ASSERT_EQ (items.size(), c.eligible ? 1u : 0u);
        if (c.eligible)
        {
            EXPECT_EQ (items[0].formats, c.status.updateFormats);
            // Compares object pointers: an equal copy of the record would fail.
            EXPECT_TRUE (items[0].record.getDynamicObject() == c.product.getDynamicObject());   // the record as received
        }
    }
}

TEST (UpdateBatch, KeepsRecordOrderAndPairsRecordsWithStatusesByIndex)
{
    const juce::Array<juce::var> records { product ("first", true, true), product ("skipped", false, true),
                                           product ("second", true, true), product ("no status", true, true) };
    // Three statuses for four records. The unowned record still uses up index 1, so "second" gets
    // index 2 and its "VST3,AU"; counting only eligible records would give it "AU". The record at
    // index 3 has no status and is left out.
    const std::vector statuses { status (true, { "AU" }), status (true, { "AU" }), status (true, { "VST3", "AU" }) };
    EXPECT_EQ (described (qmUpdateBatch::eligible (records, statuses)), juce::StringArray ("first:AU", "second:VST3,AU"));

    // More statuses than records: the extra ones belong to nothing.
    const std::vector more { status (true, { "AU" }), status (true, { "AU" }), status (true, { "AU" }),
                             status (true, { "AU" }), status (true, { "AAX" }) };
    EXPECT_EQ (described (qmUpdateBatch::eligible (records, more)),
               juce::StringArray ("first:AU", "second:AU", "no status:AU"));
    EXPECT_TRUE (qmUpdateBatch::eligible (juce::Array<juce::var>(), statuses).empty());
}
