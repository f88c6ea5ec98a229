#pragma once

#include <juce_core/juce_core.h>

#include <map>

/** The journal of the Products page's installation batch, "installation-batch.json": what the
    last batch set out to do and how far each product got. It outlives the program, so that a batch
    cut short (cancelled, or the program killed) can be resumed from its unfinished products.

    The journal is one JSON object, members in this order: "version" (1), "action", "formats",
    "started", "items", and at the end of a batch "finished" and "cancelled". Each item holds "sku",
    "name" (the account's name), "formats", "state" ("pending", "complete" or "failed"),
    "message" and, after a move to the Trash, "trashed_path". */
namespace qmBatchJournal
{
/** The largest journal read, in bytes: far above what a batch of every product of an account
    writes, so a larger file is damaged. */
inline constexpr juce::int64 largestJournal = 1 << 20;

/** ~/Library/quillmark/Tonebay/installation-batch.json. */
juce::File file();

/** A journal for a batch starting now: one item per account product, in order, each "pending"
    with "Waiting" and the product's formats from `formatsBySku`, else `formats`. */
juce::var start (const juce::String& action, const juce::StringArray& formats, const juce::Array<juce::var>& products,
                 const std::map<juce::String, juce::StringArray>& formatsBySku);

/** Sets the state and message of item `index`, and its "trashed_path" when `trashedPath` is not
    empty. */
void record (juce::var& journal, int index, const juce::String& state, const juce::String& message,
             const juce::String& trashedPath = {});

/** Adds "finished" (now) and "cancelled". */
void finish (juce::var& journal, bool cancelled);

/** The file's text: the journal as one line of JSON, non-ASCII characters as UTF-8, no line
    break. */
juce::String text (const juce::var& journal);

/** Writes the journal file through a sibling temporary file that replaces it only when every
    byte was written, so a reader (the page's Retry rule, a later run) sees the previous journal or
    this one, never a part; a full disk leaves the previous one. Creates the folder. False when
    the journal was not written. Any thread (the page's worker). */
bool save (const juce::var& journal);

/** The journal file parsed: void when it is missing, is no regular file, is larger than 1 MiB
    or is not JSON. Any thread; the page reads it on its worker. */
juce::var read();

/** Whether a batch can resume from the journal: "action" is "install" or "repair", and "items"
    is a non-empty array with at least one item whose "state" is not "complete". */
bool resumable (const juce::var& journal);

/** What the batch's results show: for each item, its name, a line break, its state, ": ", its
    message and two line breaks. */
juce::String results (const juce::var& journal);
} // namespace qmBatchJournal
