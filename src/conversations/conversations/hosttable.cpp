/*
 * Keeps one row per address, looked up through a vector indexed by address id; each frame adds to
 * its source's sent and its destination's received counts, and every row touched is marked
 * changed.
 */
#include "conversations/hosttable.h"

HostTable::Row::Row(AddressId address, int64_t openedUs) : activity(openedUs), address(address) { }

void HostTable::add(const FrameRecord& record, bool opensFlow)
{
    Row& source = rowOf(record.source, record.timeUs);
    source.sent.add(record.wireLength);
    source.activity.add(record.timeUs, record.wireLength);
    source.flows += opensFlow;
    Row& destination = rowOf(record.destination, record.timeUs);
    destination.received.add(record.wireLength);
    // A host talking to itself has the frame's activity and flow counted once, though it both sent
    // and received it.
    if (record.destination == record.source)
        return;
    destination.activity.add(record.timeUs, record.wireLength);
    destination.flows += opensFlow;
}

uint32_t HostTable::findRow(AddressId address) const
{
    return address < rowOfAddress.size() ? rowOfAddress[address] : noRow;
}

HostTable::Row& HostTable::rowOf(AddressId address, int64_t timeUs)
{
    // Grows the lookup to cover the id, filling new entries with noRow, before a reference into it
    // is taken.
    if (address >= rowOfAddress.size())
        rowOfAddress.resize(size_t(address) + 1, noRow);
    uint32_t& index = rowOfAddress[address];
    if (index == noRow) {
        index = static_cast<uint32_t>(rows.size());
        rows.emplace_back(address, timeUs);
    }
    changes.rowChanged(index);
    return rows[index];
}

void HostTable::takeChanges(TableChanges& taken)
{
    changes.take(rows.size(), taken);
}

void HostTable::clear()
{
    rows.clear();
    // Assigning a fresh vector releases the storage that clear() would keep.
    rowOfAddress = std::vector<uint32_t>();
    changes.clear();
}
