/*
 * Tests TrafficSeries by feeding it frames with capture times in microseconds and byte counts,
 * then checking where the first bin starts, how wide each bin is and what each bin totals. The
 * data-driven test covers two spans. The Recent span keeps a fixed number of one-second bins and
 * drops the oldest. The Whole span widens its bins so that the whole capture stays within that
 * number. The other tests check that the In, Out and Other counters stay separate, and that
 * clear() makes the next frame set the start and width afresh.
 */
#include "conversations/trafficseries.h"

#include <QtTest>

#include <vector>

namespace {

struct Frame
{
    double second; // capture time in seconds since the epoch
    quint64 bytes;
    TrafficDirection direction;
};

struct Expected
{
    qint64 firstSecond;
    qint64 width;
    std::vector<quint64> totals; // per bin, oldest first
};

// One second in microseconds. add() takes times in this unit, and firstBinUs() and binWidthUs()
// return it, so the second 100.5 becomes 100500000.
constexpr int64_t second = 1000000;

// Reads each bin's total in index order, oldest first, so that one QCOMPARE checks the series
// against Expected::totals.
std::vector<quint64> totalsOf(const TrafficSeries& series)
{
    std::vector<quint64> totals;
    for (size_t i = 0; i < series.binCount(); ++i)
        totals.push_back(series.bin(i).total());
    return totals;
}

} // namespace

// Registered so that QTest data columns can carry these types.
Q_DECLARE_METATYPE(std::vector<Frame>)
Q_DECLARE_METATYPE(Expected)
Q_DECLARE_METATYPE(TrafficSeries::Span)

class tst_TrafficSeries : public QObject
{
    Q_OBJECT

private slots:
    void binsHoldTheBytesOfTheirSecond_data();
    void binsHoldTheBytesOfTheirSecond();
    void directionsAreKeptApart();
    void clearStartsAgain();
};

void tst_TrafficSeries::binsHoldTheBytesOfTheirSecond_data()
{
    QTest::addColumn<TrafficSeries::Span>("span");
    QTest::addColumn<std::vector<Frame>>("frames");
    QTest::addColumn<Expected>("expected");

    using D = TrafficDirection;
    const auto recent = TrafficSeries::Span::Recent;
    const auto whole = TrafficSeries::Span::Whole;

    QTest::newRow("one second") << recent << std::vector<Frame>{{100.1, 60, D::In}, {100.9, 40, D::Out}}
                                << Expected{100, 1, {100}};
    QTest::newRow("quiet seconds are empty bins")
        << recent << std::vector<Frame>{{100.5, 10, D::In}, {103.0, 20, D::In}} << Expected{100, 1, {10, 0, 0, 20}};
    QTest::newRow("late frame joins its own second")
        << recent << std::vector<Frame>{{100.5, 10, D::In}, {102.5, 20, D::In}, {101.2, 5, D::Out}}
        << Expected{100, 1, {10, 5, 20}};
    // The test builds the series with 4 bins, so the five seconds 100 to 104 leave 101 to 104, and
    // the byte of second 100 is lost.
    QTest::newRow("recent pushes the oldest seconds out")
        << recent << std::vector<Frame>{{100, 1, D::In}, {101, 2, D::In}, {102, 3, D::In}, {103, 4, D::In}, {104, 5, D::In}}
        << Expected{101, 1, {2, 3, 4, 5}};
    // Second 104 has already pushed second 100 out, so the frame at 90 lands in bin 101 and that
    // bin holds 7.
    QTest::newRow("a frame older than the kept seconds counts in the oldest")
        << recent << std::vector<Frame>{{100, 1, D::In}, {104, 5, D::In}, {90, 7, D::In}}
        << Expected{101, 1, {7, 0, 0, 5}};
    // Second 500 moves the window to 497 to 500, so the bytes of seconds 100 and 101 are gone and
    // only the last bin holds anything.
    QTest::newRow("a jump past the capacity leaves quiet seconds")
        << recent << std::vector<Frame>{{100, 1, D::In}, {101, 2, D::In}, {500, 3, D::In}}
        << Expected{497, 1, {0, 0, 0, 3}};
    // -0.5 s is -500000 µs, and it falls in second -1 rather than 0: bins round down, not toward
    // zero.
    QTest::newRow("times before 1970") << recent << std::vector<Frame>{{-0.5, 1, D::In}, {0.5, 2, D::In}}
                                       << Expected{-1, 1, {1, 2}};
    QTest::newRow("whole keeps one-second bins while they fit")
        << whole << std::vector<Frame>{{100, 1, D::In}, {103.5, 2, D::In}} << Expected{100, 1, {1, 0, 0, 2}};
    // Five one-second bins will not fit in 4, so the width becomes 2 and gives the bins
    // [100,101]=1+2, [102,103]=3+4 and [104]=5.
    QTest::newRow("whole widens bins to keep the span")
        << whole << std::vector<Frame>{{100, 1, D::In}, {101, 2, D::In}, {102, 3, D::In}, {103, 4, D::In}, {104, 5, D::In}}
        << Expected{100, 2, {3, 7, 5}};
    // Width 8 puts 117 in the third bin, which starts at 116, and leaves the bin starting at 108
    // empty.
    QTest::newRow("whole widens as often as needed")
        << whole << std::vector<Frame>{{100, 1, D::In}, {117, 2, D::In}} << Expected{100, 8, {1, 0, 2}};
    // Whole does not move its start earlier: a frame at 99 adds to the bin that starts at 100.
    QTest::newRow("whole: a frame before the first counts in the first bin")
        << whole << std::vector<Frame>{{100, 1, D::In}, {99, 2, D::In}} << Expected{100, 1, {3}};
}

void tst_TrafficSeries::binsHoldTheBytesOfTheirSecond()
{
    QFETCH(TrafficSeries::Span, span);
    QFETCH(std::vector<Frame>, frames);
    QFETCH(Expected, expected);

    // Capacity 4, which every data row's expected values assume.
    TrafficSeries series(span, 4);
    quint64 added = 0;
    for (const Frame& frame : frames) {
        // The double is multiplied before truncation, so 100.1 s becomes roughly 100100000 µs,
        // well inside second 100.
        series.add(int64_t(frame.second * second), frame.bytes, frame.direction);
        added += frame.bytes;
    }
    QCOMPARE(series.firstBinUs(), expected.firstSecond * second);
    QCOMPARE(series.binWidthUs(), expected.width * second);
    QCOMPARE(totalsOf(series), expected.totals);
    // Recent drops the bytes of seconds it pushes out, so only Whole must account for every byte
    // added.
    if (span == TrafficSeries::Span::Whole) {
        quint64 kept = 0;
        for (const quint64 total : totalsOf(series))
            kept += total;
        QCOMPARE(kept, added);
    }
}

void tst_TrafficSeries::directionsAreKeptApart()
{
    // 600 bins leave plenty of room; all four frames fall within second 5, so there is one bin.
    TrafficSeries series(TrafficSeries::Span::Recent, 600);
    series.add(5 * second, 100, TrafficDirection::In);
    series.add(5 * second + 1, 30, TrafficDirection::Out);
    series.add(5 * second + 2, 7, TrafficDirection::Other);
    series.add(5 * second + 3, 1, TrafficDirection::In);
    QCOMPARE(series.binCount(), size_t(1));
    QCOMPARE(series.bin(0).in, quint64(101));
    QCOMPARE(series.bin(0).out, quint64(30));
    QCOMPARE(series.bin(0).other, quint64(7));
}

void tst_TrafficSeries::clearStartsAgain()
{
    // Twenty seconds in 4 bins widen them, which gives clear() a non-default width to undo.
    TrafficSeries series(TrafficSeries::Span::Whole, 4);
    for (int s = 0; s < 20; ++s)
        series.add(s * second, 1, TrafficDirection::In);
    series.clear();
    QCOMPARE(series.binCount(), size_t(0));
    series.add(50 * second, 9, TrafficDirection::Out);
    QCOMPARE(series.firstBinUs(), 50 * second);
    QCOMPARE(series.binWidthUs(), second);
    QCOMPARE(totalsOf(series), std::vector<quint64>{9});
}

QTEST_GUILESS_MAIN(tst_TrafficSeries)
#include "tst_trafficseries.moc"
