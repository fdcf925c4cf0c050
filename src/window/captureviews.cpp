#include "window/captureviews.h"

#include <QDateTime>

CaptureViews::CaptureViews()
{
    setClock([] { return QDateTime::currentMSecsSinceEpoch() * 1000; });
}

void CaptureViews::setClock(const ViewTableModel::Clock& newClock)
{
    clock = newClock;
    flows.setClock(newClock);
    hosts.setClock(newClock);
}

void CaptureViews::add(const NetworkInformation& record)
{
    tables.add(frames.frameOf(record, record.timeMs >= 0 ? 0 : clock()));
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

void CaptureViews::clear()
{
    flows.resetAround([this] {
        hosts.resetAround([this] {
            tables.clear();
            frames.clear();
            addresses.clear();
        });
    });
}
