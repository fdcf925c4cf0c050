#pragma once

#include "conversations/chunkedvector.h"
#include "conversations/flatindex.h"

#include <array>
#include <cstdint>

// Per address pair and port, a value of the caller's (the conversation
// table's oldest row listing the port, and on which sides).
//
// A pair's first ports share one hash index with every other pair's. Once a
// pair lists ownTableAfter ports they move to a table of the pair's own, read
// by port in one step: a scan or a spray over every port then costs one read
// of a table that fits in the cache, rather than a probe of a shared one grown
// to millions of slots. The own table (512 KB) is about what the pair's shared
// slots took by then (350 to 700 KB), and far less than all its ports would
// take there; the slots it leaves behind stay, unread, until a clear.
//
// The caller keeps each pair's Place, 4 bytes, where it reads it anyway.
class PairPortIndex
{
public:
    using Entry = uint64_t;
    static constexpr Entry absent = FlatIndex<uint64_t, Entry>::absent;
    static constexpr uint32_t ownTableAfter = 16384;

    // Where a pair's entries are: how many it holds while they share the
    // hash index, then which table of its own holds them.
    class Place
    {
    public:
        bool ownTable() const { return (bits & ownBit) != 0; }
        uint32_t ownTableNumber() const { return bits & ~ownBit; }

    private:
        friend class PairPortIndex;
        static constexpr uint32_t ownBit = uint32_t(1) << 31;
        uint32_t bits = 0;
    };

    Entry find(Place place, uint32_t pair, uint16_t port) const
    {
        if (place.ownTable())
            return ownTables[place.ownTableNumber()][port];
        return shared.find(sharedKey(pair, port));
    }

    // The port's entry, stored as value when absent; it can be changed in
    // place until the next insert. value is not absent.
    Entry& insert(Place& place, uint32_t pair, uint16_t port, Entry value);
    void clear();

private:
    using OwnTable = std::array<Entry, 65536>;

    static uint64_t sharedKey(uint32_t pair, uint16_t port) { return uint64_t(pair) << 16 | port; }
    void moveToOwnTable(Place& place, uint32_t pair);

    FlatIndex<uint64_t, Entry> shared;
    ChunkedVector<OwnTable> ownTables;
};
