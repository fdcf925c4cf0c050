/*
 * Keeps a docked traffic graph fed with two series: all traffic by direction, and the bytes of the
 * watched rows. add records each frame and only marks the graph changed. A 100 ms timer redraws it
 * when something changed and the dock is shown. showLiveCapture and showCaptureFile pick a recent
 * or whole-file span and start both series over. A series binned over the whole file can replace
 * the selection's series when it is for the rows still watched.
 */
#include "window/trafficpanel.h"

#include "window/trafficgraph.h"

#include <QDockWidget>
#include <QMainWindow>

namespace {

constexpr int redrawIntervalMs = 100;

TrafficDirection directionOf(const NetworkInformation &record)
{
    // A record flagged both incoming and outgoing counts as incoming.
    if (record.incoming)
        return TrafficDirection::In;
    return record.outgoing ? TrafficDirection::Out : TrafficDirection::Other;
}

} // namespace

TrafficPanel::TrafficPanel(QMainWindow *window) : QObject(window)
{
    trafficGraph = new TrafficGraph;
    // The graph keeps pointers to these series, so clear() assigns into traffic rather than
    // replacing the member.
    trafficGraph->setSeries(&traffic, &selected.series());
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

void TrafficPanel::add(const NetworkInformation &record, int row)
{
    traffic.add(record.timeUs, record.bytes, directionOf(record));
    // A negative row means the record was placed in no row, so it adds only to the overall
    // traffic.
    if (row >= 0)
        selected.add(uint32_t(row), record.timeUs, record.bytes);
    changed = true;
}

void TrafficPanel::watchRows(std::vector<uint32_t> rows)
{
    selected.watch(std::move(rows));
    describeSelection(false);
}

void TrafficPanel::showSelectionOfFile(const std::vector<uint32_t> &rows, const TrafficSeries &binned)
{
    // A binned series for rows no longer watched is ignored, for example when the selection
    // changed while the file was being reread.
    if (rows != selected.rows())
        return;
    selected.replaceSeries(binned);
    describeSelection(true);
}

void TrafficPanel::describeSelection(bool wholeFile)
{
    switch (selected.watching()) {
    case SelectionTraffic::Watching::Nothing:
        trafficGraph->setSelectionText(QString(), QString());
        break;
    case SelectionTraffic::Watching::Rows:
        // A live selection counts only from when it was made; a replayed one covers the whole
        // file.
        trafficGraph->setSelectionText(wholeFile ? tr("Selected rows") : tr("Selected rows since selected"),
                                       QString());
        break;
    case SelectionTraffic::Watching::TooManyRows:
        trafficGraph->setSelectionText(QString(), tr("More than %1 rows selected: their traffic is not drawn")
                                                      .arg(SelectionTraffic::maxRows));
        break;
    }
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

void TrafficPanel::startOver(TrafficSeries::Span newSpan)
{
    span = newSpan;
    clear();
}

// The rows watched were the old table's.
void TrafficPanel::clear()
{
    // Both series restart empty with the current span and the same bin count.
    traffic = TrafficSeries(span, graphBins);
    selected.startOver(span);
    describeSelection(false);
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
    // changed stays set while the dock is hidden, so the first tick after it is shown redraws.
    if (!changed || dock->isHidden())
        return;
    changed = false;
    trafficGraph->update();
}
