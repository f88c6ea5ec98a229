/*
 * Keeps an installation batch's progress as a JSON object and stores it in one file in the user's
 * home folder. A batch calls start(), then record() as products change state and finish() at its
 * end; these change only the object in memory, so save() must follow for the file to show it. A
 * later run uses read() and resumable() to decide whether work is left.
 */
#include "BatchJournal.h"

#include <common/JsonBody.h>
#include <engine/common/OneLineJson.h>
#include <engine/storage/StorageRules.h>

#include <platform/FileSystem.h>

namespace qmBatchJournal
{
namespace
{
    juce::var strings (const juce::StringArray& texts)
    {
        juce::Array<juce::var> list;
        for (const auto& t : texts)
            list.add (t);
        return list;
    }

    juce::String now() { return juce::Time::getCurrentTime().toISO8601 (true); }
} // namespace

juce::File file()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile ("Library/quillmark/Tonebay/installation-batch.json");
}

juce::var start (const juce::String& action, const juce::StringArray& formats, const juce::Array<juce::var>& products,
                 const std::map<juce::String, juce::StringArray>& formatsBySku)
{
    juce::Array<juce::var> items;
    for (const auto& product : products)
    {
        // A product with its own entry gets those formats instead of the common ones, not in
        // addition. With common formats AU and VST3 and an entry of just AU, the item lists AU.
        const auto own = formatsBySku.find (product["sku"].toString());
        items.add (jsonBody ({ { "sku", product["sku"] },
                             { "name", product["name"] },
                             { "formats", strings (own != formatsBySku.end() ? own->second : formats) },
                             { "state", "pending" },
                             { "message", "Waiting" } }));
    }
    return jsonBody ({ { "version", 1 },
                     { "action", action },
                     { "formats", strings (formats) },
                     { "started", now() },
                     { "items", items } });
}

void record (juce::var& journal, int index, const juce::String& state, const juce::String& message,
             const juce::String& trashedPath)
{
    // The var refers to a shared object, so setting properties here changes the journal itself.
    // The index must be a position in the items array; the null test only covers an element that
    // is not an object.
    auto* item = journal["items"][index].getDynamicObject();
    if (item == nullptr)
        return;
    item->setProperty ("state", state);
    item->setProperty ("message", message);
    // Written only when given, so a later call without a path leaves an earlier one in place.
    if (trashedPath.isNotEmpty())
        item->setProperty ("trashed_path", trashedPath);
}

void finish (juce::var& journal, bool cancelled)
{
    if (auto* members = journal.getDynamicObject())
    {
        members->setProperty ("finished", now());
        members->setProperty ("cancelled", cancelled);
    }
}

juce::String text (const juce::var& journal)
{
    return qmJson::oneLine (journal);
}

bool save (const juce::var& journal)
{
    const auto target = file();
    // On a first run the folder does not exist yet, and the temporary file is written beside the
    // target.
    target.getParentDirectory().createDirectory();
    const auto bytes = text (journal);
    // The length is counted in UTF-8 bytes, not characters, so names with accents are written
    // whole; the terminating zero is left out.
    return qmStorage::replaceFile (target, bytes.toRawUTF8(), bytes.getNumBytesAsUTF8());
}

juce::var read()
{
    juce::var journal;
    const auto journalFile = file();
    // The size is tested before reading, so an oversized file is never loaded into memory.
    if (qmPlatform::pathInfo (journalFile).size <= largestJournal)
        qmStorage::readJsonFile (journalFile, journal);
    return journal;
}

bool resumable (const juce::var& journal)
{
    const auto action = journal["action"].toString();
    const auto* items = journal["items"].getArray();
    if ((action != "install" && action != "repair") || items == nullptr)
        return false;
    // Failed items count as unfinished just like pending ones. An empty array falls through to
    // false, as nothing is left to do.
    for (const auto& item : *items)
        if (item["state"].toString() != "complete")
            return true;
    return false;
}

juce::String results (const juce::var& journal)
{
    juce::String text;
    if (const auto* items = journal["items"].getArray())
        for (const auto& item : *items)
            text << item["name"].toString() << "\n" << item["state"].toString() << ": " << item["message"].toString() << "\n\n";
    return text;
}
} // namespace qmBatchJournal
