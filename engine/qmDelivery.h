#pragma once

// The delivery and installation engine: release records and the signed manifest,
// and everything that installs, checks and inspects the maker's products.
#include "qmDeliveryRelease.h"
#include "qmDeliveryService.h"
