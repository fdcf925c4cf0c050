#pragma once

#include "conversations/trafficseries.h"
#include "records/records.h"
#include "window/selectiontraffic.h"

#include <QObject>
#include <QTimer>

class QAction;
class QDockWidget;
class QMainWindow;
class TrafficGraph;

// The window's traffic graph: a dock above the table that can be hidden,
// the series it draws, fed with every merged record, and a redraw at most
// ten times a second while the series changes. Over the total it draws the
// traffic of the selected rows: since their selection, or over a whole file
// once that has been binned elsewhere.
class TrafficPanel : public QObject
{
    Q_OBJECT

public:
    // Seconds a live capture shows; bins a file's whole span is drawn in.
    static constexpr size_t graphBins = 600;

    explicit TrafficPanel(QMainWindow *window);

    // The record merged into this conversation row; -1: into none.
    void add(const NetworkInformation &record, int row);
    // The selected conversation rows, watched from now on.
    void watchRows(std::vector<uint32_t> rows);
    // Their traffic over the whole file, when they are still the ones watched.
    void showSelectionOfFile(const std::vector<uint32_t> &rows, const TrafficSeries &binned);
    // A live capture shows its last seconds; a file its whole span.
    void showLiveCapture();
    void showCaptureFile();
    void clear();

    QAction *toggleAction() const;
    bool isShown() const;
    void setShown(bool shown);
    const TrafficSeries &series() const { return traffic; }
    const SelectionTraffic &selection() const { return selected; }
    TrafficGraph *graph() const { return trafficGraph; }

private:
    void redrawWhenChanged();
    void startOver(TrafficSeries::Span span);
    void describeSelection(bool wholeFile);

    TrafficSeries::Span span = TrafficSeries::Span::Recent;
    TrafficSeries traffic{span, graphBins};
    SelectionTraffic selected{span, graphBins};
    TrafficGraph *trafficGraph = nullptr;
    QDockWidget *dock = nullptr;
    QTimer redrawTimer;
    bool changed = false;
};
