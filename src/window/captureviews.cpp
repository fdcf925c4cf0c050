#include "window/captureviews.h"

#include <QDateTime>

CaptureViews::CaptureViews()
{
    setClock([] { return QDateTime::currentMSecsSinceEpoch() * 1000; });
}

void CaptureViews::setClock(const ViewTableModel::Clock& newClock)
{
    flows.setClock(newClock);
    hosts.setClock(newClock);
}

void CaptureViews::add(const NetworkInformation& record)
{
    tables.add(frames.frameOf(record));
}

void CaptureViews::nameAddress(const IpAddress& address, const std::string& text)
{
    frames.nameAddress(address, text);
}

void CaptureViews::setShowNames(bool show)
{
    frames.setShowNames(show);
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

void CaptureViews::clear()
{
    flows.resetAround([this] {
        hosts.resetAround([this] {
            tables.clear();
            addresses.clear();
        });
    });
}
