#include "window/trafficpanel.h"

#include "window/trafficgraph.h"

#include <QDockWidget>
#include <QMainWindow>

namespace {

constexpr int redrawIntervalMs = 100;

TrafficDirection directionOf(const NetworkInformation &record)
{
    if (record.incoming)
        return TrafficDirection::In;
    return record.outgoing ? TrafficDirection::Out : TrafficDirection::Other;
}

} // namespace

TrafficPanel::TrafficPanel(QMainWindow *window) : QObject(window)
{
    trafficGraph = new TrafficGraph;
    trafficGraph->setSeries(&traffic, nullptr);
    dock = new QDockWidget(tr("Traffic"), window);
    dock->setObjectName(QStringLiteral("trafficDock"));
    dock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
    dock->setWidget(trafficGraph);
    window->addDockWidget(Qt::TopDockWidgetArea, dock);
    toggleAction()->setText(tr("Traffic &Graph"));
    redrawTimer.setInterval(redrawIntervalMs);
    connect(&redrawTimer, &QTimer::timeout, this, &TrafficPanel::redrawWhenChanged);
    redrawTimer.start();
}

void TrafficPanel::add(const NetworkInformation &record)
{
    traffic.add(record.timeUs, record.bytes, directionOf(record));
    changed = true;
}

void TrafficPanel::showLiveCapture()
{
    startOver(TrafficSeries::Span::Recent);
}

void TrafficPanel::showCaptureFile()
{
    startOver(TrafficSeries::Span::Whole);
}

void TrafficPanel::startOver(TrafficSeries::Span span)
{
    traffic = TrafficSeries(span, graphBins);
    changed = true;
}

void TrafficPanel::clear()
{
    traffic.clear();
    changed = true;
}

QAction *TrafficPanel::toggleAction() const
{
    return dock->toggleViewAction();
}

bool TrafficPanel::isShown() const
{
    return !dock->isHidden();
}

void TrafficPanel::setShown(bool shown)
{
    dock->setVisible(shown);
}

// Hidden, the graph costs nothing but the additions.
void TrafficPanel::redrawWhenChanged()
{
    if (!changed || dock->isHidden())
        return;
    changed = false;
    trafficGraph->update();
}
