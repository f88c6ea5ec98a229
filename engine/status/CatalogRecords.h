#pragma once

#include <engine/status/ProductStatus.h>

#include <juce_core/juce_core.h>

#include <vector>

/** One display record per owned product, merged with its status, in the order of the account's
    products: "id" (1-based position among all products), "sku", "name", "product_key",
    "installed", "fully_installed", "current", "installer_available", "installation_details",
    "entitlement". Values taken from the product keep their JSON type. Pure; message thread. */
juce::var accountCatalogRecords (const juce::Array<juce::var>& products, const std::vector<qmDelivery::Status>& statuses);
