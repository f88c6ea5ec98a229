/*
 * Reads release files from disk and turns a JSON description into a Release.
 * readDescribedRelease() chains the steps: readReleaseFile() fetches the text within a size limit,
 * the JSON parser checks it, and describedRelease() copies the fields. The first step that fails
 * sets the message and ends the chain.
 */
#include "ReleaseDescription.h"

#include <engine/release/ReleaseManifest.h>
#include <engine/services/DeliveryService.h>

#include <platform/FileSystem.h>
#include <platform/Json.h>

namespace qmLaunch
{
qmDelivery::Release describedRelease (const juce::var& description, BundleFields fields)
{
    qmDelivery::Release release;
    release.name = description["name"].toString();

    // A property that is missing or is no array gives a null pointer here, and the release keeps
    // an empty list. Missing text fields likewise become empty strings, so nothing in this
    // function reports an incomplete description.
    if (const auto* bundles = description["bundles"].getArray())
    {
        for (const auto& b : *bundles)
        {
            qmDelivery::Bundle bundle;
            bundle.path = b["path"].toString();
            // With any other choice only the path is taken from the description, and the remaining
            // fields keep their defaults.
            if (fields == BundleFields::all)
            {
                bundle.format = b["format"].toString();
                bundle.identifier = b["identifier"].toString();
                bundle.version = b["version"].toString();
                bundle.executable = b["executable"].toString();
                bundle.sha256 = b["sha256"].toString();
            }
            release.bundles.add (bundle);
        }
    }

    if (const auto* content = description["content"].getArray())
        for (const auto& c : *content)
            release.content.add ({ c["path"].toString(), c["destination"].toString() });

    return release;
}

bool readReleaseFile (const juce::File& file, const juce::String& what, juce::String& text, juce::String& message)
{
    // `what` is the noun of every message: "release envelope file" gives "The release envelope
    // file does not exist."
    const auto sentence = "The " + what;
    juce::MemoryBlock data;
    switch (qmPlatform::readRegularFile (file, (size_t) qmDelivery::longestAnswer, data))
    {
        case qmPlatform::FileRead::read:
            // Decoded as the toolkit decodes a text file: a byte-order mark may tell UTF-16.
            text = juce::String::createStringFromData (data.getData(), (int) data.getSize());
            return true;
        case qmPlatform::FileRead::missing:
            message = sentence + " does not exist.";
            break;
        case qmPlatform::FileRead::notRegular:
            message = sentence + " is not a regular file.";
            break;
        case qmPlatform::FileRead::tooLarge:
            // Stops the build if the limit changes while the wording below still says 2 MiB, which
            // is 2,097,152 bytes.
            static_assert (qmDelivery::longestAnswer == 2 * 1024 * 1024, "the sentence names the limit");
            message = sentence + " is larger than 2 MiB.";
            break;
        case qmPlatform::FileRead::failed:
            message = sentence + " could not be read.";
            break;
    }
    // Only a successful read returns from inside the switch; every failure breaks out to here with
    // its message set and `text` untouched.
    return false;
}

bool readDescribedRelease (const juce::File& file, BundleFields fields, qmDelivery::Release& release, juce::String& message)
{
    juce::String text;
    if (! readReleaseFile (file, "release description file", text, message))
        return false;

    juce::var description;
    // Valid JSON is not enough: an array or a bare number parses but holds no object, and is
    // refused with the same message. `release` is assigned only after this test, so a failure
    // leaves the caller's value as it was.
    if (qmPlatform::parseJson (text, description).failed() || description.getDynamicObject() == nullptr)
    {
        message = "The release description file is not a JSON object.";
        return false;
    }
    release = describedRelease (description, fields);
    return true;
}
} // namespace qmLaunch
