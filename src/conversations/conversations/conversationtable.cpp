#include "conversations/conversationtable.h"

#include "conversations/icmpmessages.h"

#include <algorithm>

namespace {

// A cell this short is read faster than the index is looked up.
constexpr size_t shortCellValues = 8;

} // namespace

ConversationTable::Row::Row(const FrameRecord& opening, CellKind kind, uint32_t pair)
    : activity(opening.timeUs)
    , lastMergedUs(opening.timeUs)
    , source(opening.source)
    , destination(opening.destination)
    , pair(pair)
    , protocol(opening.protocol)
    , kind(kind)
{
}

ConversationTable::ConversationTable(const AddressTable& addresses) : addresses(addresses) { }

ConversationTable::CellKind ConversationTable::cellKindOf(uint16_t protocol, AddressFamily family)
{
    if (protocol == protocolTcp || protocol == protocolUdp)
        return CellKind::Ports;
    if (protocol == protocolIcmp && family == AddressFamily::Ipv4)
        return CellKind::IcmpMessages;
    if (protocol == protocolIcmpv6 && family == AddressFamily::Ipv6)
        return CellKind::Icmpv6Messages;
    return CellKind::None;
}

uint32_t ConversationTable::add(const FrameRecord& record)
{
    const PairKey key = pairKeyOf(record);
    const uint32_t pair = pairs.find(key);
    if (pair == noRow)
        return appendRow(pairs.insert(key, static_cast<uint32_t>(rows.size())), record);
    const Match match = matchingRow(pair, record);
    if (match.row == noRow)
        return appendRow(pair, record);
    mergeIntoRow(match, record);
    return match.row;
}

uint32_t ConversationTable::findRow(const FrameRecord& record) const
{
    const uint32_t pair = pairs.find(pairKeyOf(record));
    return pair == noRow ? noRow : matchingRow(pair, record).row;
}

ConversationTable::PairKey ConversationTable::pairKeyOf(const FrameRecord& record)
{
    return {std::min(record.source, record.destination), std::max(record.source, record.destination),
            record.protocol};
}

// The pair's first row is its oldest, so when its short cells list either
// port the index need not be asked: most frames join that row. A pair with a
// port table of its own lists so many ports that reading the table is
// quicker. A port no row lists is noRow, the largest number, and so yields to
// the other's row.
ConversationTable::Match ConversationTable::matchingRow(uint32_t pair, const FrameRecord& record) const
{
    const Row& first = rows[pair];
    if (first.kind != CellKind::Ports)
        return {pair};
    if (!first.pairPorts.ownTable() && shortCellsListEither(first, record))
        return {pair};
    const PortEntry source = oldestRowWithPort.find(first.pairPorts, pair, record.sourcePort);
    const PortEntry destination = oldestRowWithPort.find(first.pairPorts, pair, record.destinationPort);
    return {std::min(rowOf(source), rowOf(destination)), source, destination};
}

bool ConversationTable::shortCellsListEither(const Row& row, const FrameRecord& record)
{
    if (row.sourceCell.size() > shortCellValues || row.destinationCell.size() > shortCellValues)
        return false;
    for (const ValueList* cell : {&row.sourceCell, &row.destinationCell}) {
        if (cell->contains(record.sourcePort) || cell->contains(record.destinationPort))
            return true;
    }
    return false;
}

uint32_t ConversationTable::appendRow(uint32_t pair, const FrameRecord& record)
{
    const auto index = static_cast<uint32_t>(rows.size());
    const CellKind kind = cellKindOf(record.protocol, addresses.family(record.source));
    rows.emplace_back(record, kind, pair);
    addTraffic(index, record);
    if (kind == CellKind::Ports) {
        if (record.destinationPort != 0)
            listInCell(index, Side::Destination, record.destinationPort);
        rows[index].destinationPortIsNumber = record.destinationPort != 0;
        if (record.sourcePort != 0)
            listInCell(index, Side::Source, record.sourcePort);
    } else if (kind != CellKind::None) {
        listInCell(index, Side::Source, icmpCode(kind, record.icmpType));
    }
    return index;
}

// Two-way only when this frame, joining the row, goes against its direction.
void ConversationTable::mergeIntoRow(const Match& match, const FrameRecord& record)
{
    Row& row = rows[match.row];
    if (record.source != row.source)
        row.twoWay = true;
    if (row.kind == CellKind::Ports)
        listPorts(match, record);
    else if (row.kind != CellKind::None)
        listInCell(match.row, sideOf(row, record.source), icmpCode(row.kind, record.icmpType));
    addTraffic(match.row, record);
}

// A port equal to the other was listed by it a moment ago, which its entry,
// read before, does not say.
void ConversationTable::listPorts(const Match& match, const FrameRecord& record)
{
    const Row& row = rows[match.row];
    const Side sourceSide = sideOf(row, record.source);
    const Side destinationSide = sideOf(row, record.destination);
    if (!portListed(match.row, sourceSide, record.sourcePort, match.sourcePort))
        appendToCell(match.row, sourceSide, record.sourcePort);
    const PortEntry destinationEntry =
        record.destinationPort == record.sourcePort ? notLookedUp : match.destinationPort;
    if (!portListed(match.row, destinationSide, record.destinationPort, destinationEntry))
        appendToCell(match.row, destinationSide, record.destinationPort);
}

// The index answers for the row a frame joins by it: no older row lists either
// of the frame's ports, so the row lists one exactly when it is the port's
// oldest. Its entry says on which sides, sparing a read of the cell, which in a
// spray's long cells is a cache miss.
bool ConversationTable::portListed(uint32_t index, Side side, uint16_t port, PortEntry entry) const
{
    if (entry == notLookedUp)
        return rows[index].cell(side).contains(port);
    return rowOf(entry) == index && (entry & sideBit(side)) != 0;
}

// The source side is tested first, so a host talking to itself fills Source Port.
ConversationTable::Side ConversationTable::sideOf(const Row& row, AddressId address) const
{
    return address == row.source ? Side::Source : Side::Destination;
}

void ConversationTable::listInCell(uint32_t index, Side side, uint16_t value)
{
    if (!rows[index].cell(side).contains(value))
        appendToCell(index, side, value);
}

// A port also becomes the pair's oldest row for it.
void ConversationTable::appendToCell(uint32_t index, Side side, uint16_t value)
{
    Row& row = rows[index];
    (side == Side::Source ? row.sourceCell : row.destinationCell).append(value);
    if (side == Side::Destination)
        row.destinationPortIsNumber = false;
    if (row.kind == CellKind::Ports)
        noteRowWithPort(row.pair, value, index, side);
}

// A frame from the row's Source counts on its source side.
void ConversationTable::addTraffic(uint32_t index, const FrameRecord& record)
{
    Row& row = rows[index];
    (record.source == row.source ? row.fromSource : row.fromDestination).add(record.wireLength);
    row.activity.add(record.timeUs, record.wireLength);
    row.lastMergedUs = record.timeUs;
    changes.rowChanged(index);
}

// No older row of the pair lists a port a row takes on: the frame would
// have joined that row instead. So the row becomes the port's oldest, listing
// it on this side and on any it listed it on before.
void ConversationTable::noteRowWithPort(uint32_t pair, uint16_t port, uint32_t index, Side side)
{
    PortEntry& entry = oldestRowWithPort.insert(rows[pair].pairPorts, pair, port, index);
    entry = (rowOf(entry) == index ? entry : PortEntry(index)) | sideBit(side);
}

bool ConversationTable::cellLists(uint32_t index, Side side, uint16_t value) const
{
    return rows[index].cell(side).contains(value);
}

bool ConversationTable::listsPortIn(uint32_t index, int first, int last) const
{
    const Row& row = rows[index];
    first = std::max(first, 0);
    last = std::min(last, 65535);
    if (row.kind != CellKind::Ports || first > last)
        return false;
    return cellListsPortIn(row.sourceCell, first, last) || cellListsPortIn(row.destinationCell, first, last);
}

// A range is looked up port by port in a cell's set when that is shorter
// than reading the cell, so a wide range costs little on a short cell and a
// long cell little for a narrow range.
bool ConversationTable::cellListsPortIn(const ValueList& cell, int first, int last)
{
    if (cell.hasSet() && size_t(last - first) < cell.size()) {
        for (int port = first; port <= last; ++port) {
            if (cell.contains(static_cast<uint16_t>(port)))
                return true;
        }
        return false;
    }
    return std::any_of(cell.begin(), cell.end(), [first, last](int port) { return port >= first && port <= last; });
}

uint16_t ConversationTable::icmpCode(CellKind kind, uint8_t type)
{
    return icmpMessageCode(kind == CellKind::IcmpMessages ? IcmpVersion::V4 : IcmpVersion::V6, type);
}

void ConversationTable::takeChanges(TableChanges& taken)
{
    changes.take(rows.size(), taken);
}

void ConversationTable::clear()
{
    rows.clear();
    pairs.clear();
    oldestRowWithPort.clear();
    changes.clear();
}
