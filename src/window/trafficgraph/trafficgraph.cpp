/*
 * Draws the total series and, over it, the selection series as lines of bytes per second, with a
 * labelled axis at the left and an optional notice. It also shows the exact figures of the bin
 * under the mouse. The series pointers belong to the caller. The total's first bin and bin width
 * fix the x axis, and every other series is placed by its time relative to the total. The top of
 * the y axis is the largest bin total, and all lines scale against it.
 */
#include "window/trafficgraph.h"

#include "display/units.h"

#include <QDateTime>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {

// Pixels kept left of the plot for the axis labels.
constexpr int axisWidth = 64;
constexpr int margin = 4;

uint64_t inOf(const TrafficSeries::Bin &bin) { return bin.in; }
uint64_t outOf(const TrafficSeries::Bin &bin) { return bin.out; }
uint64_t totalOf(const TrafficSeries::Bin &bin) { return bin.total(); }

// Bytes per second of a bin wider than a second.
uint64_t perSecond(uint64_t bytes, int64_t widthUs)
{
    // Divides by whole seconds. For a 5 s bin, 10000 bytes becomes 2000. A 2.5 s bin divides by 2.
    // Bins of a second or less return the byte count unchanged.
    return widthUs > 1000000 ? bytes / uint64_t(widthUs / 1000000) : bytes;
}

QString bytesPerSecondText(uint64_t bytes)
{
    return QString::fromStdString(siBytes(bytes)) + "/s";
}

QString exactBytesText(uint64_t bytes)
{
    return QLocale().toString(qulonglong(bytes)) + " B/s";
}

} // namespace

TrafficGraph::TrafficGraph(QWidget *parent) : QWidget(parent)
{
    setMouseTracking(true);
    setMinimumHeight(60);
}

void TrafficGraph::setSeries(const TrafficSeries *totalSeries, const TrafficSeries *selectionSeries)
{
    total = totalSeries;
    selection = selectionSeries;
    update();
}

void TrafficGraph::setSelectionText(const QString &label, const QString &notice)
{
    selectionLabel = label;
    selectionNotice = notice;
    update();
}

QSize TrafficGraph::sizeHint() const
{
    return {600, 110};
}

QRectF TrafficGraph::plotArea() const
{
    // Leaves 64 px on the left for labels and a 4 px margin on the other sides.
    return QRectF(axisWidth, margin, width() - axisWidth - margin, height() - 2 * margin);
}

// The bins spread over the width, the newest at the right edge.
int TrafficGraph::columnCount() const
{
    // At least 2, because the x positions divide by columns − 1.
    return total ? int(std::max<size_t>(total->binCount(), 2)) : 2;
}

const TrafficSeries::Bin *TrafficGraph::selectionBinAt(int64_t startUs) const
{
    // Reached only from binText, after the total has been checked. The selection must share the
    // total's bin width, or its indices would not line up in time.
    if (!selection || selection->binCount() == 0 || selection->binWidthUs() != total->binWidthUs()
        || startUs < selection->firstBinUs())
        return nullptr;
    const size_t index = size_t((startUs - selection->firstBinUs()) / selection->binWidthUs());
    return index < selection->binCount() ? &selection->bin(index) : nullptr;
}

int TrafficGraph::binAt(const QPoint &position) const
{
    if (!total || total->binCount() == 0 || !plotArea().contains(position))
        return -1;
    const QRectF area = plotArea();
    const int columns = columnCount();
    // Rounds to the nearest column. With a 500 px plot and 11 columns, a point 250 px in gives
    // 250·10/500 = 5.
    const int bin = int(std::lround((position.x() - area.left()) * (columns - 1) / area.width()));
    // With one bin there are still 2 columns, so the right half maps to column 1 and returns -1.
    return bin < int(total->binCount()) ? bin : -1;
}

QString TrafficGraph::binText(int bin) const
{
    if (!total || bin < 0 || size_t(bin) >= total->binCount())
        return {};
    const int64_t widthUs = total->binWidthUs();
    const int64_t startUs = total->firstBinUs() + bin * widthUs;
    // The series holds microseconds, and QDateTime takes milliseconds. The time is shown in local
    // time.
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(startUs / 1000);
    QString text = start.toString("yyyy-MM-dd HH:mm:ss");
    if (widthUs > 1000000)
        text += tr(" (%1 s)").arg(widthUs / 1000000);
    const TrafficSeries::Bin &figures = total->bin(size_t(bin));
    text += tr("\nIn: %1").arg(exactBytesText(perSecond(figures.in, widthUs)));
    text += tr("\nOut: %1").arg(exactBytesText(perSecond(figures.out, widthUs)));
    if (figures.other != 0)
        text += tr("\nBetween other hosts: %1").arg(exactBytesText(perSecond(figures.other, widthUs)));
    // The selection's figure appears only if it has a bin starting at this bin's time.
    if (const TrafficSeries::Bin *selected = selectionBinAt(startUs))
        text += tr("\n%1: %2")
                    .arg(selectionLabel.isEmpty() ? tr("Selected rows") : selectionLabel,
                         exactBytesText(perSecond(selected->total(), widthUs)));
    if (!selectionNotice.isEmpty())
        text += "\n" + selectionNotice;
    return text;
}

uint64_t TrafficGraph::largestTotal() const
{
    uint64_t largest = 0;
    for (size_t i = 0; total && i < total->binCount(); ++i)
        largest = std::max(largest, total->bin(i).total());
    return largest;
}

void TrafficGraph::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    // A top of at least 1 keeps an empty or silent series from dividing by zero in drawLine.
    const uint64_t top = std::max<uint64_t>(largestTotal(), 1);
    drawAxis(painter, top);
    if (total && total->binCount() > 0)
        drawSeries(painter, top);
    // The notice is drawn last, so it sits over the lines.
    drawNotice(painter);
}

void TrafficGraph::drawNotice(QPainter &painter) const
{
    if (selectionNotice.isEmpty())
        return;
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(plotArea().adjusted(margin, margin, -margin, -margin), Qt::AlignLeft | Qt::AlignTop,
                     selectionNotice);
}

void TrafficGraph::drawAxis(QPainter &painter, uint64_t top) const
{
    const QRectF area = plotArea();
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(area);
    painter.setPen(palette().color(QPalette::Text));
    // Without a total series, the labels treat the top as bytes per second.
    const int64_t widthUs = total ? total->binWidthUs() : 1000000;
    const QRectF labels(0, area.top(), axisWidth - margin, area.height());
    painter.drawText(labels, Qt::AlignRight | Qt::AlignTop, bytesPerSecondText(perSecond(top, widthUs)));
    painter.drawText(labels, Qt::AlignRight | Qt::AlignBottom, bytesPerSecondText(0));
}

// Bins stand where their time falls on the total's axis, so that the
// selection, which may have started later, lines up with it. Drawn as separate
// segments: a wide antialiased polyline is stroked as one outline, which costs
// the raster engine some thirty times as much once hundreds of bins zigzag.
void TrafficGraph::drawLine(QPainter &painter, const TrafficSeries &series, uint64_t top,
                            uint64_t (*value)(const TrafficSeries::Bin &)) const
{
    const QRectF area = plotArea();
    const int columns = columnCount();
    // The series' start counted in total bins. A selection starting three bins after the total
    // gets an offset of 3, so its bin 0 is drawn at column 3.
    const double offset = double(series.firstBinUs() - total->firstBinUs()) / double(total->binWidthUs());
    const auto point = [&](size_t i) {
        const double x = area.left() + area.width() * (offset + double(i)) / (columns - 1);
        return QPointF(x, area.bottom() - area.height() * double(value(series.bin(i))) / double(top));
    };
    QList<QLineF> segments;
    segments.reserve(qsizetype(series.binCount()));
    // A series with one bin draws no segment.
    for (size_t i = 1; i < series.binCount(); ++i)
        segments << QLineF(point(i - 1), point(i));
    painter.drawLines(segments);
}

void TrafficGraph::drawSeries(QPainter &painter, uint64_t top) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    // The selection goes first, so the thinner total, in and out lines are drawn over its wide
    // stroke.
    if (selection && selection->binCount() > 0 && selection->binWidthUs() == total->binWidthUs()) {
        painter.setPen(QPen(QColor(230, 140, 0), 3));
        drawLine(painter, *selection, top, totalOf);
    }
    painter.setPen(QPen(QColor(128, 128, 128), 1));
    drawLine(painter, *total, top, totalOf);
    painter.setPen(QPen(QColor(30, 100, 200), 1.5));
    drawLine(painter, *total, top, inOf);
    painter.setPen(QPen(QColor(40, 160, 60), 1.5));
    drawLine(painter, *total, top, outOf);
}

void TrafficGraph::mouseMoveEvent(QMouseEvent *event)
{
    // Mouse tracking, set in the constructor, makes moves arrive without a pressed button.
    const int bin = binAt(event->position().toPoint());
    if (bin < 0)
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPosition().toPoint(), binText(bin), this);
}
