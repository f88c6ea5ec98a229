#pragma once

/** The application's version, "1.0.11" for example. It lives in a unit of its own that each
    executable compiles with its version setting, so builds of two versions share every other
    object. */
extern const char* const qmApplicationVersion;
