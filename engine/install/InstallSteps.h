#pragma once

// Internal to the installer's source files.

namespace qmDelivery
{
/** Tells the step observer (tests) that an installation reached a named step; in development
    builds, ends the process there when TONEBAY_TEST_CRASH_AT names it. Installer's thread. */
void installStep (const char* step) noexcept;
} // namespace qmDelivery
