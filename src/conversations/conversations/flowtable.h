#pragma once

#include "conversations/activity.h"
#include "conversations/changetracker.h"
#include "conversations/chunkedvector.h"
#include "conversations/flatindex.h"
#include "conversations/framerecord.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// One row per flow: per TCP or UDP address and port pair, either way round,
// and per protocol and address pair for every other protocol. A is the source
// of the flow's first frame; frames from A's address and port count A to B.
class FlowTable
{
public:
    struct Row
    {
        explicit Row(const FrameRecord& opening);

        TrafficCount aToB;
        TrafficCount bToA;
        Activity activity;
        AddressId a;
        AddressId b;
        uint16_t portA; // TCP and UDP; 0 otherwise
        uint16_t portB;
        uint16_t protocol;
    };

    struct Merged
    {
        uint32_t row;
        bool opened; // the frame opened the row
    };

    Merged add(const FrameRecord& record);
    // The row the record would merge into, or noRow; changes nothing.
    uint32_t findRow(const FrameRecord& record) const;
    static constexpr uint32_t noRow = FlatIndex<uint64_t>::absent;
    size_t rowCount() const { return rows.size(); }
    const Row& row(size_t index) const { return rows[index]; }
    void takeChanges(TableChanges& changes);
    void clear();

    static bool hasPorts(uint16_t protocol);

private:
    struct Key
    {
        AddressId lowAddress = 0;
        AddressId highAddress = 0;
        uint16_t lowPort = 0;
        uint16_t highPort = 0;
        uint16_t protocol = 0;
        bool operator==(const Key& other) const
        {
            return lowAddress == other.lowAddress && highAddress == other.highAddress && lowPort == other.lowPort
                && highPort == other.highPort && protocol == other.protocol;
        }
        friend uint64_t indexHash(const Key& key)
        {
            const uint64_t ports = uint64_t(key.protocol) << 32 | uint64_t(key.lowPort) << 16 | key.highPort;
            return mixBits((uint64_t(key.lowAddress) << 32 | key.highAddress) ^ mixBits(ports));
        }
    };

    static Key keyOf(const FrameRecord& record);

    ChunkedVector<Row> rows;
    FlatIndex<Key> index;
    ChangeTracker changes;
};
