#pragma once

// The delivery and installation engine: release records and the signed manifest,
// and everything that installs, checks and inspects the maker's products.
#include "qmDeliveryRelease.h"
#include "qmDeliveryStorage.h"
#include "qmDeliveryPackage.h"
#include "qmStorage.h"
#include "qmDeliveryService.h"
#include "qmDeliveryStatus.h"
#include "qmDeliveryImage.h"
#include "qmDeliveryUninstall.h"
#include "qmDeliveryInstall.h"
