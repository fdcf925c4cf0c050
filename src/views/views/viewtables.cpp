/*
 * Merges each frame record into the flow table first, because the host table and the host filter
 * index both depend on whether that record opened a flow.
 */
#include "views/viewtables.h"

FlowTable::Merged ViewTables::add(const FrameRecord& record)
{
    const FlowTable::Merged merged = flowTable.add(record);
    hostTable.add(record, merged.opened);
    hostIndex.addFrame(record, protocolClassOf(record.protocol, addressTable.family(record.source)));
    if (merged.opened)
        hostIndex.addFlow(record);
    return merged;
}

void ViewTables::clear()
{
    flowTable.clear();
    hostTable.clear();
    hostIndex.clear();
}
