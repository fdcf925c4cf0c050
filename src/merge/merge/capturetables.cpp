/*
 * Feeds each captured frame's record into the address table and, depending on Kept, the
 * conversation table, the flow table or both. add first checks whether the frame would open a row
 * past the limit; if so it counts the frame and drops it. Otherwise it interns both addresses,
 * builds a FrameRecord and adds it to each kept table. A flowOpened callback, when set, hears of
 * each new flow whose protocol has ports. clear empties every table and the counter.
 */
#include "merge/capturetables.h"

CaptureTables::CaptureTables(Kept kept) : kept(kept) { }

std::optional<uint32_t> CaptureTables::add(const NetworkInformation& record)
{
    if (opensRowPastLimit(record)) {
        ++pastLimit;
        return std::nullopt;
    }
    const AddressId source = addressTable.intern(record.source.family, record.source.bytes.data());
    const AddressId destination = addressTable.intern(record.destination.family, record.destination.bytes.data());
    const FrameRecord frame = record.frameRecord(source, destination);
    // When conversations are not kept, the result holds noRow rather than being empty; it is empty
    // only for a refused frame.
    const uint32_t conversation = keepsConversations() ? conversationTable.add(frame) : ConversationTable::noRow;
    if (keepsFlows()) {
        const FlowTable::Merged flow = viewTables.add(frame);
        // Only a newly opened flow row is reported; frames merged into an existing flow are not.
        if (flow.opened && flowOpened && FlowTable::hasPorts(record.protocol))
            flowOpened(record, {flow.row, conversation, source, destination});
    }
    return conversation;
}

uint32_t CaptureTables::findConversationRow(const NetworkInformation& record) const
{
    const std::optional<FrameRecord> frame = knownFrame(record);
    // An address that was never interned cannot be in any row.
    return frame ? conversationTable.findRow(*frame) : ConversationTable::noRow;
}

// Looked up without interning, so that frames past the limit keep nothing.
// The look-ups are made only once a table is full.
bool CaptureTables::opensRowPastLimit(const NetworkInformation& record) const
{
    const bool conversationsFull = keepsConversations() && conversationTable.rowCount() >= limit;
    const bool flowsFull = keepsFlows() && viewTables.flows().rowCount() >= limit;
    if (!conversationsFull && !flowsFull)
        return false;
    const std::optional<FrameRecord> frame = knownFrame(record);
    // An unknown address means a new row in a full table, so the frame is refused.
    if (!frame)
        return true;
    // A frame is refused when any full table lacks its row. With both tables kept and a limit of
    // 100, a frame whose conversation exists but whose flow is new is refused once flows reach
    // 100.
    return (conversationsFull && conversationTable.findRow(*frame) == ConversationTable::noRow)
        || (flowsFull && viewTables.flows().findRow(*frame) == FlowTable::noRow);
}

std::optional<FrameRecord> CaptureTables::knownFrame(const NetworkInformation& record) const
{
    const AddressId source = addressTable.find(record.source.family, record.source.bytes.data());
    const AddressId destination = addressTable.find(record.destination.family, record.destination.bytes.data());
    if (source == AddressTable::absent || destination == AddressTable::absent)
        return std::nullopt;
    return record.frameRecord(source, destination);
}

void CaptureTables::setRowLimit(size_t newLimit)
{
    limit = newLimit;
}

size_t CaptureTables::rowLimit() const
{
    return limit;
}

uint64_t CaptureTables::framesPastRowLimit() const
{
    return pastLimit;
}

void CaptureTables::setFlowOpened(FlowOpened opened)
{
    flowOpened = std::move(opened);
}

void CaptureTables::clear()
{
    programLabels.clear();
    conversationTable.clear();
    viewTables.clear();
    addressTable.clear();
    // The limit itself stays as set; only the count of refused frames resets.
    pastLimit = 0;
}

bool CaptureTables::keepsConversations() const
{
    // Kept::FlowsAndHosts drops conversations and Kept::Conversations drops flows; any other value
    // keeps both.
    return kept != Kept::FlowsAndHosts;
}

bool CaptureTables::keepsFlows() const
{
    return kept != Kept::Conversations;
}
