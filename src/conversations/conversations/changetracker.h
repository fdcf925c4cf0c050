#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// What a table gained since its changes were last taken: rows appended at its
// end, and earlier rows changed, each listed once, in the order they first changed.
struct TableChanges
{
    size_t firstNewRow = 0;
    size_t endRow = 0; // the rows from firstNewRow up to here are new
    std::vector<uint32_t> changedRows;

    bool empty() const { return firstNewRow == endRow && changedRows.empty(); }
};

// Collects a table's changes for an observer that takes them now and then:
// costs as much as the rows changed, not the table.
class ChangeTracker
{
public:
    // Rows not yet taken come out as new, so their changes are not listed.
    void rowChanged(uint32_t row);
    // Hands over the changes since the last take; the buffer of changes
    // passed in is kept for the next ones, so taking allocates nothing.
    void take(size_t rowCount, TableChanges& changes);
    void clear();

private:
    std::vector<uint32_t> changed;
    std::vector<bool> listed; // per taken row: in changed
    size_t takenRows = 0;
};
