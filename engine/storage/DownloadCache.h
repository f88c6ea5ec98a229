#pragma once

#include <juce_core/juce_core.h>

namespace qmStorage
{
/** Deletes "package.zip" in every version folder of the product whose release cache folder is
    given, leaving every other file; folders behind a link are left alone. */
void discardDownloads (const juce::File& releaseCache);
} // namespace qmStorage
