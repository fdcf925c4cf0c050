#pragma once

#include "conversations/activity.h"
#include "conversations/addresstable.h"
#include "conversations/changetracker.h"
#include "conversations/chunkedvector.h"
#include "conversations/flatindex.h"
#include "conversations/pairportindex.h"
#include "conversations/framerecord.h"
#include "conversations/valuelist.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The conversation table: one row per protocol and address pair, TCP and UDP
// rows of a pair also sharing a port.
//
// A frame joins a row of its pair: for TCP and UDP the oldest row whose port
// cells (either side) list either of its ports, else it opens a new row of the
// pair; for other protocols the pair's only row. The row's Source is the source
// of the frame that opened it. A frame lists its ports in the cell of the side
// its address is on (a host talking to itself fills Source Port), each value
// once, in order of first appearance; an opening frame lists no port 0.
// ICMP and ICMPv6 rows list message codes on the frame's source side. A row
// turns two-way when a frame joins it from its Destination.
//
// Rows are only appended and change in place; cells only grow. Indexes give
// what a search of the pair's rows oldest first would give, at a cost that
// depends neither on the table nor on the shape of the traffic: per pair and
// port the oldest row listing it (and each long cell a set of its values).
class ConversationTable
{
public:
    enum class Side : uint8_t { Source, Destination };
    // What a row's port cells hold.
    enum class CellKind : uint8_t { None, Ports, IcmpMessages, Icmpv6Messages };

    struct Row
    {
        Row(const FrameRecord& opening, CellKind kind, uint32_t pair);
        const ValueList& cell(Side side) const { return side == Side::Source ? sourceCell : destinationCell; }

        ValueList sourceCell;
        ValueList destinationCell;
        TrafficCount fromSource; // sent by the row's Source
        TrafficCount fromDestination;
        Activity activity;
        int64_t lastMergedUs; // the last frame's time, which in a file may step back
        AddressId source;
        AddressId destination;
        uint32_t pair;           // the pair's first row
        PairPortIndex::Place pairPorts; // on the pair's first row: where its port entries are
        uint16_t protocol;
        CellKind kind;
        bool twoWay = false;
        // Destination Port holds the opening frame's port and nothing since:
        // the cell is a number, not a list.
        bool destinationPortIsNumber = false;
    };

    explicit ConversationTable(const AddressTable& addresses);

    // Merges the frame into its row, or opens one; returns the row.
    uint32_t add(const FrameRecord& record);
    // The row the frame would join; noRow when it would open one.
    uint32_t findRow(const FrameRecord& record) const;
    static constexpr uint32_t noRow = FlatIndex<uint64_t>::absent;
    size_t rowCount() const { return rows.size(); }
    const Row& row(size_t index) const { return rows[index]; }
    bool cellLists(uint32_t row, Side side, uint16_t value) const;
    // Whether a port cell of a TCP or UDP row lists a port from first to last.
    bool listsPortIn(uint32_t row, int first, int last) const;
    void takeChanges(TableChanges& changes);
    void clear();

    static CellKind cellKindOf(uint16_t protocol, AddressFamily family);

private:
    struct PairKey
    {
        AddressId low = 0;
        AddressId high = 0;
        uint16_t protocol = 0;
        bool operator==(const PairKey& other) const
        {
            return low == other.low && high == other.high && protocol == other.protocol;
        }
        friend uint64_t indexHash(const PairKey& key)
        {
            return mixBits((uint64_t(key.low) << 32 | key.high) ^ mixBits(key.protocol));
        }
    };

    // Per pair and port, the oldest row listing the port in the low 32 bits,
    // and above them a bit for each of its sides that lists it.
    using PortEntry = PairPortIndex::Entry;
    static constexpr PortEntry notLookedUp = 0;
    // The row a frame joins and, when the port index was asked, its entries
    // for the frame's ports.
    struct Match
    {
        uint32_t row = noRow;
        PortEntry sourcePort = notLookedUp;
        PortEntry destinationPort = notLookedUp;
    };

    static PairKey pairKeyOf(const FrameRecord& record);
    Match matchingRow(uint32_t pair, const FrameRecord& record) const;
    static bool shortCellsListEither(const Row& row, const FrameRecord& record);
    uint32_t appendRow(uint32_t pair, const FrameRecord& record);
    void mergeIntoRow(const Match& match, const FrameRecord& record);
    void listPorts(const Match& match, const FrameRecord& record);
    Side sideOf(const Row& row, AddressId address) const;
    bool portListed(uint32_t index, Side side, uint16_t port, PortEntry entry) const;
    void listInCell(uint32_t index, Side side, uint16_t value);
    void appendToCell(uint32_t index, Side side, uint16_t value);
    void addTraffic(uint32_t index, const FrameRecord& record);
    void noteRowWithPort(uint32_t pair, uint16_t port, uint32_t index, Side side);
    static uint32_t rowOf(PortEntry entry) { return static_cast<uint32_t>(entry); }
    static PortEntry sideBit(Side side) { return PortEntry(1) << (32 + int(side)); }
    static bool cellListsPortIn(const ValueList& cell, int first, int last);
    static uint16_t icmpCode(CellKind kind, uint8_t type);

    const AddressTable& addresses;
    ChunkedVector<Row> rows;
    FlatIndex<PairKey> pairs;            // the first row of each pair
    PairPortIndex oldestRowWithPort;
    ChangeTracker changes;
};
