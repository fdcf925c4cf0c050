#pragma once

#include "conversations/trafficseries.h"
#include "records/records.h"

#include <QObject>
#include <QTimer>

class QAction;
class QDockWidget;
class QMainWindow;
class TrafficGraph;

// The window's traffic graph: a dock above the table that can be hidden,
// the series it draws, fed with every merged record, and a redraw at most
// ten times a second while the series changes.
class TrafficPanel : public QObject
{
    Q_OBJECT

public:
    // Seconds a live capture shows; bins a file's whole span is drawn in.
    static constexpr size_t graphBins = 600;

    explicit TrafficPanel(QMainWindow *window);

    void add(const NetworkInformation &record);
    // A live capture shows its last seconds; a file its whole span.
    void showLiveCapture();
    void showCaptureFile();
    void clear();

    QAction *toggleAction() const;
    bool isShown() const;
    void setShown(bool shown);
    const TrafficSeries &series() const { return traffic; }
    TrafficGraph *graph() const { return trafficGraph; }

private:
    void redrawWhenChanged();
    void startOver(TrafficSeries::Span span);

    TrafficSeries traffic{TrafficSeries::Span::Recent, graphBins};
    TrafficGraph *trafficGraph = nullptr;
    QDockWidget *dock = nullptr;
    QTimer redrawTimer;
    bool changed = false;
};
