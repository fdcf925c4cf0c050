#pragma once

#include "conversations/trafficseries.h"

#include <QWidget>

// Bytes per second in to this machine and out of it, and the total where other
// hosts' traffic was captured too, drawn from a TrafficSeries; the selected
// rows' traffic over it. Hovering a point shows its exact figures and time.
// The series are the caller's; it calls update() when they have changed.
class TrafficGraph : public QWidget
{
    Q_OBJECT

public:
    explicit TrafficGraph(QWidget *parent = nullptr);

    // Either may be null. The selection is drawn only when it holds bins.
    void setSeries(const TrafficSeries *total, const TrafficSeries *selection);
    // What hovering names the selection's figure ("Selected rows" unless
    // set), and a notice drawn over the plot (none when empty).
    void setSelectionText(const QString &label, const QString &notice);

    // The bin under a point of the widget, or -1.
    int binAt(const QPoint &position) const;
    // What hovering the bin shows: its time and exact bytes per second.
    QString binText(int bin) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    QRectF plotArea() const;
    const TrafficSeries::Bin *selectionBinAt(int64_t startUs) const;
    int columnCount() const;
    uint64_t largestTotal() const;
    void drawAxis(QPainter &painter, uint64_t top) const;
    void drawSeries(QPainter &painter, uint64_t top) const;
    void drawNotice(QPainter &painter) const;
    void drawLine(QPainter &painter, const TrafficSeries &series, uint64_t top,
                  uint64_t (*value)(const TrafficSeries::Bin &)) const;

    const TrafficSeries *total = nullptr;
    const TrafficSeries *selection = nullptr;
    QString selectionLabel;
    QString selectionNotice;
};
