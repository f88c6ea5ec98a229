#pragma once

#include <engine/release/ReleaseManifest.h>

#include <juce_core/juce_core.h>

namespace qmLaunch
{
/** Which bundle members a command-line check reads from a release description. */
enum class BundleFields
{
    all,       ///< "format", "path", "identifier", "version", "executable", "sha256"
    pathOnly   ///< "path"; the others stay empty
};

/** The release that an unsigned release description describes, read without any check: "name",
    the "bundles" (with the members `fields` says) and the "content" folders ("path",
    "destination"), every value as text. A missing member or a member that is not an array gives
    empty values and no elements; every other field stays as a default-constructed release has
    it. Pure; any thread. */
qmDelivery::Release describedRelease (const juce::var& description, BundleFields fields);

/** Reads a release, release description or release envelope file named on the command line:
    only a regular file of at most the delivery service's answer limit in bytes, so that a FIFO
    never blocks and a device is never read without end. `what` names the file in the sentence
    put in `message` on failure, for example "The release file does not exist.". Blocks for the
    read; any thread. */
bool readReleaseFile (const juce::File& file, const juce::String& what, juce::String& text, juce::String& message);

/** Reads a release description file (readReleaseFile()) and describes its release. False, with
    the sentence in `message`, when the file cannot be read or is not a JSON object: such a file
    never stands for a release without bundles. Blocks for the read; any thread. */
bool readDescribedRelease (const juce::File& file, BundleFields fields, qmDelivery::Release& release, juce::String& message);
} // namespace qmLaunch
