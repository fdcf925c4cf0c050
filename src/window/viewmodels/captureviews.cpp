/*
 * Owns the Flows and Hosts table models over one set of capture tables and passes each call to
 * both. Both models share one clock, are published and refreshed together, and are reset together
 * around a clear of the tables.
 */
#include "window/captureviews.h"

#include <QDateTime>

CaptureViews::CaptureViews(CaptureTables& tables)
    : tables(tables)
    , flows(tables.views(), tables.names(), tables.programs())
    , hosts(tables.views(), tables.names(), tables.programs())
{
    // The clock gives microseconds, built from the milliseconds Qt returns.
    setClock([] { return QDateTime::currentMSecsSinceEpoch() * 1000; });
}

void CaptureViews::setClock(const ViewTableModel::Clock& newClock)
{
    flows.setClock(newClock);
    hosts.setClock(newClock);
}

void CaptureViews::relabel()
{
    flows.relabel();
    hosts.relabel();
}

void CaptureViews::showProgramOf(const FlowRows& rows)
{
    flows.showProgramOf(int(rows.flow));
    for (AddressId address : {rows.a, rows.b}) {
        // Each end of the flow may lack a host row. Only rows that exist are refreshed.
        const uint32_t host = tables.views().hosts().findRow(address);
        if (host != HostTable::noRow)
            hosts.showProgramOf(int(host));
    }
}

void CaptureViews::publishChanges()
{
    flows.publishChanges();
    hosts.publishChanges();
}

void CaptureViews::refreshRates()
{
    flows.refreshRates();
    hosts.refreshRates();
}

void CaptureViews::resetAround(const std::function<void()>& clear)
{
    // Nests the resets: the flow model's reset wraps the host model's, which wraps the clear. Both
    // models are inside a reset while the tables empty, and they end in reverse order.
    flows.resetAround([&] { hosts.resetAround(clear); });
}
