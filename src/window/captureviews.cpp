#include "window/captureviews.h"

#include <QDateTime>

// Keeps the Flows and Hosts models in step by forwarding each call to both of them, flows first.
CaptureViews::CaptureViews(CaptureTables& tables)
    : flows(tables.views(), tables.names())
    , hosts(tables.views(), tables.names())
{
    // Milliseconds since the epoch times 1000, so the clock counts in microseconds.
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
    // Flows' reset wraps hosts' reset, which wraps clear, so clear runs once inside both resets.
    flows.resetAround([&] { hosts.resetAround(clear); });
}
