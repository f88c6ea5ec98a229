#pragma once

#include <qmDeliveryRelease.h>

#include <juce_core/juce_core.h>

namespace qmLaunch
{
/** Which bundle members a command-line check reads from a release description. */
enum class BundleFields
{
    all,       ///< "format", "path", "identifier", "version", "executable", "sha256"
    pathOnly   ///< "path"; the others stay empty
};

/** The release that an unsigned release description file describes, read without any check:
    "name", the "bundles" (with the members `fields` says) and the "content" folders ("path",
    "destination"), every value as text. Text that is not JSON, a missing member or a member that
    is not an array gives empty values and no elements; every other field stays as a
    default-constructed release has it. Pure; any thread. */
qmDelivery::Release describedRelease (const juce::String& text, BundleFields fields);
} // namespace qmLaunch
