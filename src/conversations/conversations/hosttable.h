#pragma once

#include "conversations/activity.h"
#include "conversations/changetracker.h"
#include "conversations/chunkedvector.h"
#include "conversations/framerecord.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// One row per address, in order of first appearance: what it sent and
// received, and how many flows it takes part in. A host talking to itself
// sends and receives each of those frames.
class HostTable
{
public:
    struct Row
    {
        Row(AddressId address, int64_t openedUs);

        TrafficCount sent;
        TrafficCount received;
        Activity activity;
        AddressId address;
        uint32_t flows = 0;
    };

    // opensFlow: the frame opened a flow, which both its addresses take part in.
    void add(const FrameRecord& record, bool opensFlow);
    // The address's row, or noRow.
    uint32_t findRow(AddressId address) const;
    static constexpr uint32_t noRow = UINT32_MAX;
    size_t rowCount() const { return rows.size(); }
    const Row& row(size_t index) const { return rows[index]; }
    void takeChanges(TableChanges& changes);
    void clear();

private:
    Row& rowOf(AddressId address, int64_t timeUs);

    ChunkedVector<Row> rows;
    std::vector<uint32_t> rowOfAddress; // by address id: addresses are dense
    ChangeTracker changes;
};
