#include "window/trafficgraph.h"

#include <QImage>
#include <QLocale>
#include <QtTest>

namespace {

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
    void paintsEverySeriesState_data();
    void paintsEverySeriesState();
};

void tst_TrafficGraph::initTestCase()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

void tst_TrafficGraph::hoverShowsExactFiguresAndTime_data()
{
    QTest::addColumn<int>("bin");
    QTest::addColumn<QString>("text");

    const QString first = QDateTime::fromMSecsSinceEpoch(start / 1000).toString("yyyy-MM-dd HH:mm:ss");
    const QString third = QDateTime::fromMSecsSinceEpoch(start / 1000 + 2000).toString("yyyy-MM-dd HH:mm:ss");
    QTest::newRow("first second") << 0 << first + "\nIn: 1,500 B/s\nOut: 476 B/s";
    QTest::newRow("quiet second") << 1 << QDateTime::fromMSecsSinceEpoch(start / 1000 + 1000).toString("yyyy-MM-dd HH:mm:ss")
                                            + "\nIn: 0 B/s\nOut: 0 B/s";
    QTest::newRow("other hosts shown when captured") << 2 << third + "\nIn: 0 B/s\nOut: 0 B/s\nBetween other hosts: 2,000,000 B/s";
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
    QVERIFY(!graph.binText(1).contains("Selected"));
    QVERIFY2(graph.binText(2).endsWith("\nSelected rows: 300 B/s"), qPrintable(graph.binText(2)));
    QVERIFY2(graph.binText(3).endsWith("\nSelected rows: 700 B/s"), qPrintable(graph.binText(3)));
}

void tst_TrafficGraph::paintsEverySeriesState_data()
{
    QTest::addColumn<int>("totalFrames");
    QTest::addColumn<int>("selectedFrames");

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
    QImage image(graph.size(), QImage::Format_ARGB32);
    graph.render(&image);
    QCOMPARE(image.size(), graph.size());
}

QTEST_MAIN(tst_TrafficGraph)
#include "tst_trafficgraph.moc"
