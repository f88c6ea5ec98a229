#pragma once

#include <juce_core/juce_core.h>

/** Reading one product of the account's answer, and writing it, as the Products page's parts do.
    Any thread. */
namespace qmProductRecord
{
/** What separates the parts of one line about products: " · ". */
inline const juce::String middleDot { juce::CharPointer_UTF8 ("\xc2\xb7") };

/** Whether the account owns the product. */
inline bool owned (const juce::var& product) { return (bool) product.getProperty ("owned", false); }

/** The product's bundles: those of its release when it has one, else what the account lists. */
inline juce::var bundlesOf (const juce::var& product)
{
    const auto release = product["release"];
    return release.isObject() ? release["bundles"] : product["bundle_metadata"];
}
} // namespace qmProductRecord
