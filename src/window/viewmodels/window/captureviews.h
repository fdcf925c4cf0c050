#pragma once

#include "merge/capturetables.h"
#include "window/flowtablemodel.h"
#include "window/hosttablemodel.h"

#include <functional>

// The Flows and Hosts views of what the window shows: the models over the
// capture's tables, which merge the same records as the Conversations table.
class CaptureViews
{
public:
    explicit CaptureViews(CaptureTables& tables);

    // Relabels the rows there are, after names were shown or hidden.
    void relabel();
    // The Program cells of a flow's rows read differently.
    void showProgramOf(const FlowRows& rows);
    void publishChanges();
    void refreshRates();
    // Runs a change that empties the tables inside a reset of both models.
    void resetAround(const std::function<void()>& clear);
    void setClock(const ViewTableModel::Clock& clock);

    FlowTableModel& flowModel() { return flows; }
    HostTableModel& hostModel() { return hosts; }

private:
    CaptureTables& tables;
    FlowTableModel flows;
    HostTableModel hosts;
};
