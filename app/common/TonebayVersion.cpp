/*
 * Defines the version string from the build's QM_APP_VERSION setting.
 */
#include "TonebayVersion.h"

const char* const qmApplicationVersion = QM_APP_VERSION;
