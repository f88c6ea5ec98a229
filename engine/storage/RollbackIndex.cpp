/*
 * Keeps a JSON map from each replaced item's path to its one retained backup, and deletes backups
 * that a newer one supersedes. The order carries the guarantee: all backups are checked, the index
 * is written, and only then is anything deleted. A failure up to the write therefore costs no
 * backup, and a deletion that fails later leaves only a surplus one.
 */
#include "RollbackIndex.h"

#include <engine/storage/StorageRules.h>

#include <platform/FileSystem.h>

namespace qmStorage
{
bool retainRollback (const juce::File& root, const std::vector<Rollback>& rollbacks)
{
    if (rollbacks.empty())
        return true;
    if (! unlinked (root) || ! root.createDirectory().wasOk() || ! root.isDirectory())
        return false;

    for (const auto& rollback : rollbacks)
        if (! rollback.backup.exists() || ! liesInside (root, rollback.backup) || ! unlinked (rollback.backup))
            return false;

    // A damaged index is kept under another name and a new one is started: the backups it names
    // stay where they are, and this installation's are recorded.
    const auto indexFile = root.getChildFile ("rollback-index.json");
    juce::var index (new juce::DynamicObject());
    if (qmPlatform::pathKind (indexFile) != qmPlatform::PathKind::missing)
    {
        juce::var read;
        if (readJsonFile (indexFile, read) && read.getDynamicObject() != nullptr)
            index = read;
        else if (! setAside (indexFile))
            return false;
    }

    // Values as the file held them, before this installation's changes.
    const auto previous = index.getDynamicObject()->getProperties();
    // A reference, unlike the copy above: setting an entry changes `index`, while `previous` keeps
    // the old values.
    auto& entries = index.getDynamicObject()->getProperties();
    juce::StringArray superseded;

    for (const auto& rollback : rollbacks)
    {
        const auto key = juce::Identifier (rollback.target.getFullPathName());
        const auto backup = rollback.backup.getFullPathName();
        const auto older = previous[key].toString();
        // A target without an entry reads as empty. A backup recorded again under the same path
        // must not count as superseded, or the one in use would be deleted.
        if (older.isNotEmpty() && older != backup)
            superseded.addIfNotAlreadyThere (older);
        entries.set (key, backup);
    }

    if (! writeJsonFile (indexFile, index))
        return false;

    for (const auto& path : superseded)
    {
        // Two targets may name one backup: if A and B both name b1 and A moves on to b2, b1 stays
        // because B still names it.
        bool stillNamed = false;
        for (const auto& entry : entries)
            stillNamed = stillNamed || entry.value.toString() == path;
        if (stillNamed || ! juce::File::isAbsolutePath (path))
            continue;

        const juce::File old (path);
        // The path is text from the index file, so it is held to the backups root again before the
        // deletion.
        if (! liesInside (root, old) || ! unlinked (old))
            continue;
        // With false, links inside the backup are removed themselves and not followed.
        old.deleteRecursively (false);

        const auto parent = old.getParentDirectory();
        juce::StringArray left;
        // Removes the folder that held the backup once it is empty, one level up at most and never
        // the root.
        if (parent != root && liesInside (root, parent) && qmPlatform::childNames (parent, left) && left.isEmpty())
            parent.deleteFile();
    }
    return true;
}
} // namespace qmStorage
