#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The rollback index: one backup kept per replaced item. */
namespace qmStorage
{
/** One retained backup. */
struct Rollback
{
    juce::File target;  ///< the installed item (bundle or content folder) that was replaced
    juce::File backup;  ///< where the item that it replaced now lies
};

/** Records each rollback's backup as the one kept for its target in "rollback-index.json" in the
    backups root, then deletes the backups that the index no longer names. Refuses (false, nothing
    written or deleted) a backup outside the root or any link on the way to the root. An index
    that is damaged (not a regular file holding a JSON object: truncated, a folder, a FIFO, a link)
    is set aside (setAside()) and a new one is started, so bookkeeping goes on and no backup it
    names is ever deleted; false when it cannot be set aside. Only paths that lie strictly inside
    the root by the relative-path rule are ever deleted; the root itself never is. An empty list
    touches nothing and returns true. */
bool retainRollback (const juce::File& backupsRoot, const std::vector<Rollback>& rollbacks);
} // namespace qmStorage
