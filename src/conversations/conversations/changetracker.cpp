/*
 * Lists each changed row once, using a per-taken-row flag; take hands the list over and moves the
 * taken boundary to the current row count.
 */
#include "conversations/changetracker.h"

void ChangeTracker::rowChanged(uint32_t row)
{
    if (row >= takenRows || listed[row])
        return;
    listed[row] = true;
    changed.push_back(row);
}

void ChangeTracker::take(size_t rowCount, TableChanges& changes)
{
    // Flags are reset while changed still lists the rows; the swap then gives the caller's old
    // buffer back for reuse, cleared.
    for (uint32_t row : changed)
        listed[row] = false;
    changes.changedRows.swap(changed);
    changed.clear();
    changes.firstNewRow = takenRows;
    changes.endRow = rowCount;
    takenRows = rowCount;
    listed.resize(rowCount);
}

void ChangeTracker::clear()
{
    changed = std::vector<uint32_t>();
    listed = std::vector<bool>();
    takenRows = 0;
}
