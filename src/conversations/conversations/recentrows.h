#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The rows with recent traffic, each listed once, so that refreshing their
// rates costs as much as the busy rows, not the table. Whether a row is
// listed is a bit a row, read at every merge, so it stays in the cache
// however many rows there are.
class RecentRows
{
public:
    void note(uint32_t row)
    {
        if (listed.size() <= row)
            listed.resize(size_t(row) + 1);
        if (listed[row])
            return;
        listed[row] = true;
        rows.push_back(row);
    }

    // Visits each listed row, in the order listed; a row stays listed while
    // the visit returns true.
    template <typename Visit>
    void refresh(Visit visit)
    {
        size_t kept = 0;
        for (const uint32_t row : rows) {
            const bool stays = visit(row);
            listed[row] = stays;
            if (stays)
                rows[kept++] = row;
        }
        rows.resize(kept);
    }

    void clear()
    {
        rows = std::vector<uint32_t>();
        listed = std::vector<bool>();
    }

private:
    std::vector<uint32_t> rows;
    std::vector<bool> listed;
};
