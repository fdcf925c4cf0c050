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
    const uint32_t row = pair == noRow ? noRow : matchingRow(pair, record);
    if (row != noRow) {
        mergeIntoRow(row, record);
        return row;
    }
    const auto next = static_cast<uint32_t>(rows.size());
    return appendRow(pair == noRow ? pairs.insert(key, next) : pair, record);
}

uint32_t ConversationTable::findRow(const FrameRecord& record) const
{
    const uint32_t pair = pairs.find(pairKeyOf(record));
    return pair == noRow ? noRow : matchingRow(pair, record);
}

ConversationTable::PairKey ConversationTable::pairKeyOf(const FrameRecord& record)
{
    return {std::min(record.source, record.destination), std::max(record.source, record.destination),
            record.protocol};
}

// The pair's first row is its oldest, so when its short cells list either
// port the index need not be asked: most frames join that row. A port no row
// lists is noRow, the largest number, and so yields to the other's row.
uint32_t ConversationTable::matchingRow(uint32_t pair, const FrameRecord& record) const
{
    const Row& first = rows[pair];
    if (first.kind != CellKind::Ports || shortCellsListEither(first, record))
        return pair;
    return std::min(oldestRowWithPort.find(portKey(pair, record.sourcePort)),
                    oldestRowWithPort.find(portKey(pair, record.destinationPort)));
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
void ConversationTable::mergeIntoRow(uint32_t index, const FrameRecord& record)
{
    Row& row = rows[index];
    if (record.source != row.source)
        row.twoWay = true;
    listValues(index, record);
    addTraffic(index, record);
}

void ConversationTable::listValues(uint32_t index, const FrameRecord& record)
{
    const Row& row = rows[index];
    const Side sourceSide = sideOf(row, record.source);
    if (row.kind == CellKind::Ports) {
        const Side destinationSide = sideOf(row, record.destination);
        listInCell(index, sourceSide, record.sourcePort);
        listInCell(index, destinationSide, record.destinationPort);
    } else if (row.kind != CellKind::None) {
        listInCell(index, sourceSide, icmpCode(row.kind, record.icmpType));
    }
}

// The source side is tested first, so a host talking to itself fills Source Port.
ConversationTable::Side ConversationTable::sideOf(const Row& row, AddressId address) const
{
    return address == row.source ? Side::Source : Side::Destination;
}

// Appends a value to one side's cell unless it is listed there; a port also
// becomes the pair's oldest row for it when it is.
void ConversationTable::listInCell(uint32_t index, Side side, uint16_t value)
{
    Row& row = rows[index];
    ValueList& cell = side == Side::Source ? row.sourceCell : row.destinationCell;
    if (cell.contains(value))
        return;
    cell.append(value);
    if (side == Side::Destination)
        row.destinationPortIsNumber = false;
    if (row.kind == CellKind::Ports)
        noteRowWithPort(row.pair, value, index);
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
// have joined that row instead. So the row becomes the port's oldest.
void ConversationTable::noteRowWithPort(uint32_t pair, uint16_t port, uint32_t index)
{
    oldestRowWithPort.insert(portKey(pair, port), index) = index;
}

bool ConversationTable::cellLists(uint32_t index, Side side, uint16_t value) const
{
    return rows[index].cell(side).contains(value);
}

bool ConversationTable::listsPort(uint32_t index, int port) const
{
    const auto value = static_cast<uint16_t>(port);
    return cellLists(index, Side::Source, value) || cellLists(index, Side::Destination, value);
}

// A range is looked up port by port or read from the cells, whichever is
// shorter, so a wide range costs little on a short cell and a long cell
// little for a narrow range.
bool ConversationTable::listsPortIn(uint32_t index, int first, int last) const
{
    const Row& row = rows[index];
    first = std::max(first, 0);
    last = std::min(last, 65535);
    if (row.kind != CellKind::Ports || first > last)
        return false;
    if (size_t(last - first) < row.sourceCell.size() + row.destinationCell.size()) {
        for (int port = first; port <= last; ++port) {
            if (listsPort(index, port))
                return true;
        }
        return false;
    }
    return cellListsPortIn(row.sourceCell, first, last) || cellListsPortIn(row.destinationCell, first, last);
}

bool ConversationTable::cellListsPortIn(const ValueList& cell, int first, int last)
{
    return std::any_of(cell.begin(), cell.end(), [first, last](int port) { return port >= first && port <= last; });
}

uint64_t ConversationTable::portKey(uint32_t pair, uint16_t port)
{
    return uint64_t(pair) << 16 | port;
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
