#pragma once

#include "conversations/addresstable.h"
#include "records/records.h"
#include "views/viewtables.h"
#include "window/flowtablemodel.h"
#include "window/hosttablemodel.h"
#include "window/recordframes.h"

// The Flows and Hosts views of what the window shows: their tables, merged
// from the same records as the Conversations table, and their models.
class CaptureViews
{
public:
    CaptureViews();

    void add(const NetworkInformation& record);
    void nameAddress(const IpAddress& address, const std::string& text);
    // Relabels the rows there are.
    void setShowNames(bool show);
    void publishChanges();
    void refreshRates();
    // Empties both tables (a reset of both models).
    void clear();
    void setClock(const ViewTableModel::Clock& clock);

    FlowTableModel& flowModel() { return flows; }
    HostTableModel& hostModel() { return hosts; }

private:
    AddressTable addresses;
    RecordFrames frames{addresses};
    ViewTables tables{addresses};
    FlowTableModel flows{tables, frames};
    HostTableModel hosts{tables, frames};
};
