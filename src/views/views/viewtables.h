#pragma once

#include "conversations/addresstable.h"
#include "conversations/flowtable.h"
#include "conversations/hosttable.h"
#include "views/hostfilterindex.h"

// The Flows and Hosts tables of one capture, and what the filters ask of
// hosts, merged from the same frames.
class ViewTables
{
public:
    explicit ViewTables(const AddressTable& addresses) : addressTable(addresses) { }

    // The flow the record merged into.
    FlowTable::Merged add(const FrameRecord& record);
    void clear();

    const AddressTable& addresses() const { return addressTable; }
    FlowTable& flows() { return flowTable; }
    const FlowTable& flows() const { return flowTable; }
    HostTable& hosts() { return hostTable; }
    const HostTable& hosts() const { return hostTable; }
    const HostFilterIndex& hostFilters() const { return hostIndex; }

private:
    const AddressTable& addressTable;
    FlowTable flowTable;
    HostTable hostTable;
    HostFilterIndex hostIndex;
};
