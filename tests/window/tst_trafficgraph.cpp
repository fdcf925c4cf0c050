/*
 * Tests three types. TrafficSeries keeps per-second byte bins split into In, Out and traffic
 * between other hosts. TrafficGraph is given a total series and an optional selection series; it
 * reports a bin's hover text and the bin under a point, and it paints. SelectionTraffic bins only
 * the frames of the rows it is told to watch. Each series is filled with add(time in microseconds,
 * bytes, direction), and the hover text formats times and byte figures in the locale set once for
 * the whole test case.
 */
#include "window/selectiontraffic.h"
#include "window/trafficgraph.h"

#include <QImage>
#include <QLocale>
#include <QtTest>

namespace {

// Microseconds per second. start is a local-time moment in milliseconds scaled to microseconds,
// the unit add takes.
constexpr int64_t second = 1000000;
const int64_t start = QDateTime(QDate(2026, 3, 1), QTime(12, 0, 0)).toMSecsSinceEpoch() * 1000;

} // namespace

class tst_TrafficGraph : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hoverShowsExactFiguresAndTime_data();
    void hoverShowsExactFiguresAndTime();
    void pointsMapToTheirBins();
    void selectionShowsItsOwnSecond();
    void selectionCountsTheWatchedRowsOnly_data();
    void selectionCountsTheWatchedRowsOnly();
    void selectionBinnedElsewhereIsNotAddedTo();
    void selectionIsLabelledAsItsOverlayCovers();
    void paintsEverySeriesState_data();
    void paintsEverySeriesState();
};

void tst_TrafficGraph::initTestCase()
{
    // A fixed English (US) locale groups digits with commas, so the expected texts read 1,500 and
    // 2,000,000.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void tst_TrafficGraph::hoverShowsExactFiguresAndTime_data()
{
    QTest::addColumn<int>("bin");
    QTest::addColumn<QString>("text");

    const QString first = QDateTime::fromMSecsSinceEpoch(start / 1000).toString("yyyy-MM-dd HH:mm:ss");
    const QString third = QDateTime::fromMSecsSinceEpoch(start / 1000 + 2000).toString("yyyy-MM-dd HH:mm:ss");
    // Bin 0 holds 1000 + 500 In, because start + 999999 µs is still within the first second, and
    // 476 Out at start + 10 µs.
    QTest::newRow("first second") << 0 << first + "\nIn: 1,500 B/s\nOut: 476 B/s";
    QTest::newRow("quiet second") << 1 << QDateTime::fromMSecsSinceEpoch(start / 1000 + 1000).toString("yyyy-MM-dd HH:mm:ss")
                                            + "\nIn: 0 B/s\nOut: 0 B/s";
    // The other-hosts line appears only for a bin with Other bytes, so bins 0 and 1 end after the
    // Out line.
    QTest::newRow("other hosts shown when captured") << 2 << third + "\nIn: 0 B/s\nOut: 0 B/s\nBetween other hosts: 2,000,000 B/s";
    // The frames span three bins (0 to 2), so bin 3 and bin -1 both give empty text.
    QTest::newRow("past the last bin") << 3 << QString();
    QTest::newRow("before the first") << -1 << QString();
}

void tst_TrafficGraph::hoverShowsExactFiguresAndTime()
{
    QFETCH(int, bin);
    QFETCH(QString, text);
    TrafficSeries series(TrafficSeries::Span::Recent, 600);
    series.add(start, 1000, TrafficDirection::In);
    series.add(start + 999999, 500, TrafficDirection::In);
    series.add(start + 10, 476, TrafficDirection::Out);
    series.add(start + 2 * second, 2000000, TrafficDirection::Other);
    TrafficGraph graph;
    graph.setSeries(&series, nullptr);
    QCOMPARE(graph.binText(bin), text);
}

void tst_TrafficGraph::pointsMapToTheirBins()
{
    TrafficSeries series(TrafficSeries::Span::Recent, 600);
    for (int s = 0; s < 11; ++s)
        series.add(start + s * second, 100, TrafficDirection::In);
    TrafficGraph graph;
    // Eleven bins over 600 pixels starting at x 64 make each bin 60 pixels wide. So x 364 is (364
    // − 64) / 60 = bin 5 and x 664 is bin 10. x 10, left of the plot, and y 0, at the very top,
    // give -1.
    graph.resize(600 + 68, 100);
    graph.setSeries(&series, nullptr);
    QCOMPARE(graph.binAt(QPoint(64, 50)), 0);
    QCOMPARE(graph.binAt(QPoint(64 + 300, 50)), 5);
    QCOMPARE(graph.binAt(QPoint(664, 50)), 10);
    QCOMPARE(graph.binAt(QPoint(10, 50)), -1);
    QCOMPARE(graph.binAt(QPoint(300, 0)), -1);
}

// The selection began two seconds into the capture: its first bin is the
// total's third.
void tst_TrafficGraph::selectionShowsItsOwnSecond()
{
    TrafficSeries total(TrafficSeries::Span::Recent, 600);
    TrafficSeries selection(TrafficSeries::Span::Recent, 600);
    for (int s = 0; s < 4; ++s)
        total.add(start + s * second, 1000, TrafficDirection::Out);
    selection.add(start + 2 * second, 300, TrafficDirection::Out);
    selection.add(start + 3 * second, 700, TrafficDirection::Out);
    TrafficGraph graph;
    graph.setSeries(&total, &selection);
    // The selection is matched to the total by time, not by index. Bin 1 comes before the
    // selection's first frame, so it gets no Selected line.
    QVERIFY(!graph.binText(1).contains("Selected"));
    QVERIFY2(graph.binText(2).endsWith("\nSelected rows: 300 B/s"), qPrintable(graph.binText(2)));
    QVERIFY2(graph.binText(3).endsWith("\nSelected rows: 700 B/s"), qPrintable(graph.binText(3)));
}

using RowFrames = QList<QList<qint64>>; // row, second, bytes

void tst_TrafficGraph::selectionCountsTheWatchedRowsOnly_data()
{
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<RowFrames>("frames");
    QTest::addColumn<QList<quint64>>("bins");
    QTest::addColumn<int>("watching");

    // Row 7 sends 50 bytes in second 0 and 5 + 6 = 11 bytes in second 2. Row 1000 sends one byte
    // in second 2, and row 3 sends 20 bytes in second 1.
    const RowFrames frames = {{0, 0, 100}, {7, 0, 50}, {3, 1, 20}, {7, 2, 5}, {1000, 2, 1}, {7, 2, 6}};
    QTest::newRow("none") << QList<int>{} << frames << QList<quint64>{} << int(SelectionTraffic::Watching::Nothing);
    QTest::newRow("one row") << QList<int>{7} << frames << QList<quint64>{50, 0, 11}
                             << int(SelectionTraffic::Watching::Rows);
    // Watching rows 1000, 0 and 7 gives 100 + 50 = 150 in bin 0, 0 in bin 1 (row 3 is not watched)
    // and 5 + 1 + 6 = 12 in bin 2. Row 0 given twice is still counted once per frame.
    QTest::newRow("rows given twice and unsorted") << QList<int>{1000, 0, 7, 0} << frames
                                                   << QList<quint64>{150, 0, 12} << int(SelectionTraffic::Watching::Rows);
    // Bins start at the first watched frame. Row 9 in second 4 and row 3 in second 5 give two
    // bins, {1, 2}, not six.
    QTest::newRow("a row with no frame yet") << QList<int>{3, 9} << RowFrames{{9, 4, 1}, {3, 5, 2}}
                                             << QList<quint64>{1, 2} << int(SelectionTraffic::Watching::Rows);
    QList<int> tooMany;
    // One row past maxRows makes the selection report TooManyRows and bin nothing at all.
    for (int row = 0; row <= int(SelectionTraffic::maxRows); ++row)
        tooMany << row;
    QTest::newRow("more than it watches") << tooMany << frames << QList<quint64>{}
                                          << int(SelectionTraffic::Watching::TooManyRows);
    tooMany.removeLast();
    // With exactly maxRows rows, the bins 150, 20 and 11 come from rows 0, 3 and 7, and the single
    // byte from row 1000 is absent.
    QTest::newRow("as many as it watches") << tooMany << frames << QList<quint64>{150, 20, 11}
                                           << int(SelectionTraffic::Watching::Rows);
}

void tst_TrafficGraph::selectionCountsTheWatchedRowsOnly()
{
    QFETCH(QList<int>, rows);
    QFETCH(RowFrames, frames);
    QFETCH(QList<quint64>, bins);
    QFETCH(int, watching);
    SelectionTraffic selection(TrafficSeries::Span::Recent, 600);
    // This frame arrives before watch is called, so none of the expected bins include its 999
    // bytes.
    selection.add(0, start, 999); // merged before the selection
    selection.watch(std::vector<uint32_t>(rows.begin(), rows.end()));
    for (const QList<qint64> &frame : frames)
        selection.add(uint32_t(frame[0]), start + frame[1] * second, uint64_t(frame[2]));
    QList<quint64> binned;
    for (size_t bin = 0; bin < selection.series().binCount(); ++bin)
        binned << selection.series().bin(bin).total();
    QCOMPARE(binned, bins);
    QCOMPARE(int(selection.watching()), watching);
}

// A file's selection binned elsewhere holds its frames merging later too.
void tst_TrafficGraph::selectionBinnedElsewhereIsNotAddedTo()
{
    // After replaceSeries installs a series binned elsewhere, later frames from watched row 4
    // leave its 300 bytes unchanged, even after watch is called again. startOver then empties the
    // series and stops watching, so a further frame from row 4 makes no bin.
    SelectionTraffic selection(TrafficSeries::Span::Whole, 600);
    selection.watch({4});
    TrafficSeries binned(TrafficSeries::Span::Whole, 600);
    binned.add(start, 300, TrafficDirection::Other);
    selection.replaceSeries(binned);
    selection.add(4, start, 300);
    QCOMPARE(selection.series().bin(0).total(), quint64(300));

    selection.watch({4});
    selection.add(4, start, 300);
    QCOMPARE(selection.series().bin(0).total(), quint64(300));
    selection.startOver(TrafficSeries::Span::Recent);
    selection.add(4, start, 300);
    QCOMPARE(selection.series().binCount(), size_t(0));
    QCOMPARE(selection.watching(), SelectionTraffic::Watching::Nothing);
}

void tst_TrafficGraph::selectionIsLabelledAsItsOverlayCovers()
{
    TrafficSeries total(TrafficSeries::Span::Recent, 600);
    TrafficSeries selection(TrafficSeries::Span::Recent, 600);
    total.add(start, 1000, TrafficDirection::Out);
    selection.add(start, 400, TrafficDirection::Other);
    TrafficGraph graph;
    graph.setSeries(&total, &selection);
    // A non-empty first argument replaces the "Selected rows" label. With an empty first argument
    // the default label returns, and the second argument is added as its own last line.
    graph.setSelectionText("Selected rows since selected", QString());
    QVERIFY2(graph.binText(0).endsWith("\nSelected rows since selected: 400 B/s"), qPrintable(graph.binText(0)));
    graph.setSelectionText(QString(), "More than 64 rows selected");
    QVERIFY2(graph.binText(0).endsWith("\nSelected rows: 400 B/s\nMore than 64 rows selected"),
             qPrintable(graph.binText(0)));
}

void tst_TrafficGraph::paintsEverySeriesState_data()
{
    QTest::addColumn<int>("totalFrames");
    QTest::addColumn<int>("selectedFrames");

    // The value -1 means setSeries is never called. For the full ring, 700 seconds go into a
    // series built with 600, and the selection's frames run back from second 700, one past the
    // total's last frame at second 699.
    QTest::newRow("no series yet") << -1 << -1;
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("one bin") << 1 << 0;
    QTest::newRow("full ring with a selection") << 700 << 50;
}

void tst_TrafficGraph::paintsEverySeriesState()
{
    QFETCH(int, totalFrames);
    QFETCH(int, selectedFrames);
    TrafficSeries total(TrafficSeries::Span::Recent, 600);
    TrafficSeries selection(TrafficSeries::Span::Recent, 600);
    for (int s = 0; s < totalFrames; ++s)
        total.add(start + s * second, uint64_t(s) * 10, TrafficDirection::In);
    for (int s = 0; s < selectedFrames; ++s)
        selection.add(start + (totalFrames - s) * second, 5, TrafficDirection::In);
    TrafficGraph graph;
    graph.resize(640, 120);
    if (totalFrames >= 0)
        graph.setSeries(&total, &selection);
    // Only the rendered image's size is checked, so the test proves each state paints without
    // failing, not what it draws.
    QImage image(graph.size(), QImage::Format_ARGB32);
    graph.render(&image);
    QCOMPARE(image.size(), graph.size());
}

QTEST_MAIN(tst_TrafficGraph)
#include "tst_trafficgraph.moc"
