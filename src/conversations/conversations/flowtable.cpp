/*
 * Keeps one row per flow, found through a hash index keyed by the two endpoints in a fixed order
 * plus the protocol; add opens or updates a row, counts the frame in its direction and marks the
 * row changed, and takeChanges hands on the marked rows.
 */
#include "conversations/flowtable.h"

#include <tuple>

namespace {

// Zeroes the ports of any protocol other than TCP and UDP, so the key and the row ignore whatever
// the record holds there.
uint16_t portOrNone(uint16_t protocol, uint16_t port)
{
    return FlowTable::hasPorts(protocol) ? port : 0;
}

} // namespace

FlowTable::Row::Row(const FrameRecord& opening)
    : activity(opening.timeUs)
    , a(opening.source)
    , b(opening.destination)
    , portA(portOrNone(opening.protocol, opening.sourcePort))
    , portB(portOrNone(opening.protocol, opening.destinationPort))
    , protocol(opening.protocol)
{
}

bool FlowTable::hasPorts(uint16_t protocol)
{
    return protocol == protocolTcp || protocol == protocolUdp;
}

FlowTable::Merged FlowTable::add(const FrameRecord& record)
{
    const auto next = static_cast<uint32_t>(rows.size());
    // insert keeps an existing value, so found equals next only for a new key; the row is appended
    // before rows[found] is read.
    const uint32_t found = index.insert(keyOf(record), next);
    const bool opened = found == next;
    if (opened)
        rows.emplace_back(record);
    Row& row = rows[found];
    // For protocols without ports both sides are 0, so the direction rests on the address alone.
    const bool fromA = record.source == row.a && portOrNone(record.protocol, record.sourcePort) == row.portA;
    (fromA ? row.aToB : row.bToA).add(record.wireLength);
    row.activity.add(record.timeUs, record.wireLength);
    changes.rowChanged(found);
    return {found, opened};
}

uint32_t FlowTable::findRow(const FrameRecord& record) const
{
    return index.find(keyOf(record));
}

FlowTable::Key FlowTable::keyOf(const FrameRecord& record)
{
    const uint16_t sourcePort = portOrNone(record.protocol, record.sourcePort);
    const uint16_t destinationPort = portOrNone(record.protocol, record.destinationPort);
    // Orders the endpoints by address, then port, so both directions give one key: 10:80 to 5:4000
    // and its reply both key as low 5:4000, high 10:80.
    const bool sourceIsLow =
        std::tie(record.source, sourcePort) <= std::tie(record.destination, destinationPort);
    if (sourceIsLow)
        return {record.source, record.destination, sourcePort, destinationPort, record.protocol};
    return {record.destination, record.source, destinationPort, sourcePort, record.protocol};
}

void FlowTable::takeChanges(TableChanges& taken)
{
    changes.take(rows.size(), taken);
}

void FlowTable::clear()
{
    rows.clear();
    index.clear();
    changes.clear();
}
