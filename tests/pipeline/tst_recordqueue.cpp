/*
 * Checks RecordQueue, which passes NetworkInformation records from a writer to a reader in
 * batches. Records come in through push or pushAll, each with a flag that makes it wait for its
 * addresses' names in a SettledNames; take hands out records in push order up to a limit with each
 * address's name once, and stops at the first record whose names are not settled, so the records
 * behind it wait too. The results of push and pushAll say whether the reader should be nudged,
 * Batch::more tells the reader to come back, and makeRoom with a stop flag guards the hard bound.
 * Records are numbered by source port so the order taken compares with a range.
 */
#include "resolver/settlednames.h"
#include "worker/recordqueue.h"

#include "conversations/tabletext.h"

#include <QtTest>

#include <atomic>
#include <limits>
#include <vector>

namespace {

// Passed to take as a limit that never cuts a batch short.
constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();
// No name is settled for this address until a test settles one.
const char *const pendingAddress = "10.9.9.9";

// A record numbered by its source port, so that the order taken shows.
NetworkInformation numbered(int number, const char *sourceIp = "10.0.0.1")
{
    NetworkInformation record;
    record.protocol = protocolUdp;
    SettledNames::parse(sourceIp, record.source);
    SettledNames::parse("10.0.0.2", record.destination);
    record.sourcePort = uint16_t(number);
    record.destinationPort = 53;
    // A fixed time, so each batch's last record can be checked to arrive whole.
    record.timeUs = 1700000000000000;
    return record;
}

// The names handed out with a batch, as "address=name".
QStringList namesOf(const RecordQueue::Batch &batch)
{
    QStringList names;
    for (const RecordQueue::AddressName &name : batch.names)
        names << QString::fromStdString(addressText(name.address.family, name.address.bytes.data()) + '=' + name.text);
    return names;
}

std::vector<int> numbers(const RecordQueue::Batch &batch)
{
    std::vector<int> taken;
    for (const NetworkInformation &record : batch.records)
        taken.push_back(record.sourcePort);
    return taken;
}

// Inclusive at both ends; first > last gives an empty list, as range(taken, taken − 1) does when
// nothing is expected.
std::vector<int> range(int first, int last)
{
    std::vector<int> values;
    for (int value = first; value <= last; ++value)
        values.push_back(value);
    return values;
}

struct Step
{
    int push; // records appended, numbered on from the last
    int take; // then at most this many taken
};

} // namespace

class tst_RecordQueue : public QObject
{
    Q_OBJECT

private slots:
    void takesRecordsInCaptureOrder_data();
    void takesRecordsInCaptureOrder();
    void recordsWaitBehindAPendingName();
    void endOfRunHandsOutTheNamesOfEveryWaitingRecord();
    void refusesRecordsBeyondTheHardBound();
    void nudgesOnlyAReaderThatWentIdle();
    void gatheredRecordsQueueInOrderAndOnlyAStopRefusesThem();
};

// Pushes and takes in turns that end inside, at and across the queue's
// storage blocks, as a writer and a reader keeping pace with each other do.
void tst_RecordQueue::takesRecordsInCaptureOrder_data()
{
    QTest::addColumn<std::vector<Step>>("steps");

    QTest::newRow("one") << std::vector<Step>{{1, 1}};
    QTest::newRow("all at once") << std::vector<Step>{{1000, 1000}};
    QTest::newRow("one by one") << std::vector<Step>{{600, 1}, {0, 1}, {0, 598}};
    QTest::newRow("drained while the last block fills") << std::vector<Step>{{10, 10}, {10, 10}, {300, 310}};
    QTest::newRow("reader behind") << std::vector<Step>{{700, 100}, {700, 100}, {700, 1000}, {0, 900}};
    QTest::newRow("writer ahead by many blocks") << std::vector<Step>{{5000, 4096}, {5000, 4096}, {0, 1808}};
    QTest::newRow("paced in odd sizes")
        << std::vector<Step>{{257, 255}, {255, 256}, {511, 513}, {1, 1}, {2000, 1999}, {0, 1}};
}

void tst_RecordQueue::takesRecordsInCaptureOrder()
{
    QFETCH(std::vector<Step>, steps);
    SettledNames names;
    // Both bounds are 100000, above the 10000 records the largest row pushes, so neither comes
    // into play here.
    RecordQueue queue(100000, 100000, names);
    int pushed = 0;
    int taken = 0;
    for (const Step &step : steps) {
        for (int i = 0; i < step.push; ++i)
            queue.push(numbered(pushed++), false);
        const RecordQueue::Batch batch = queue.take(std::size_t(step.take));
        // E.g. "writer ahead by many blocks": takes of 4096 and 4096, then 10000 − 8192 = 1808 are
        // left for the last take.
        const int expected = std::min(step.take, pushed - taken);
        QCOMPARE(numbers(batch), range(taken, taken + expected - 1));
        taken += expected;
        QCOMPARE(queue.size(), std::size_t(pushed - taken));
        // more stays true while any record is left for the reader.
        QCOMPARE(batch.more, pushed > taken);
        QCOMPARE(batch.records.back().timeUs, int64_t(1700000000000000));
        // Records pushed with the flag clear ask for no names.
        QVERIFY(batch.names.empty());
    }
    QCOMPARE(taken, pushed);
}

void tst_RecordQueue::recordsWaitBehindAPendingName()
{
    SettledNames names;
    RecordQueue queue(100000, 100000, names);
    for (int i = 0; i < 300; ++i)
        queue.push(numbered(i), false);
    queue.push(numbered(300, pendingAddress), true);
    for (int i = 301; i < 700; ++i)
        queue.push(numbered(i), i % 2 == 1);

    RecordQueue::Batch batch = queue.take(unbounded);
    QCOMPARE(numbers(batch), range(0, 299));
    QVERIFY(!batch.more);
    QVERIFY(queue.take(unbounded).records.empty());

    names.settle(pendingAddress, "far.example");
    names.settle("10.0.0.1", "near.example");
    // Settling an address with its own text still counts as settled.
    names.settle("10.0.0.2", "10.0.0.2");
    // namesSettled returns true once the waiting record's names are all in.
    QVERIFY(queue.namesSettled());
    batch = queue.take(unbounded);
    QCOMPARE(numbers(batch), range(300, 699));
    // Each address once, with the first record that asked for it.
    QCOMPARE(namesOf(batch), (QStringList{"10.9.9.9=far.example", "10.0.0.2=10.0.0.2", "10.0.0.1=near.example"}));
    QCOMPARE(queue.size(), std::size_t(0));
}

void tst_RecordQueue::endOfRunHandsOutTheNamesOfEveryWaitingRecord()
{
    SettledNames names;
    RecordQueue queue(100000, 100000, names);
    names.settle("10.0.0.2", "server.example");
    queue.push(numbered(0, pendingAddress), true);
    for (int i = 1; i < 600; ++i)
        queue.push(numbered(i, pendingAddress), true);
    // Taking what was ready before leaves the first block partly taken.
    QVERIFY(queue.take(unbounded).records.empty());

    // From here records no longer wait for names.
    QVERIFY(queue.detachFromNames());
    names.settle(pendingAddress, "too.late");
    const RecordQueue::Batch batch = queue.take(unbounded);
    QCOMPARE(numbers(batch), range(0, 599));
    QCOMPARE(namesOf(batch), QStringList{"10.0.0.2=server.example"});

    // The next run hands out its names again.
    queue.push(numbered(600, pendingAddress), true);
    // The next push waits on names again, and both names, now settled, go out with it.
    QCOMPARE(namesOf(queue.take(unbounded)), (QStringList{"10.9.9.9=too.late", "10.0.0.2=server.example"}));
}

void tst_RecordQueue::refusesRecordsBeyondTheHardBound()
{
    SettledNames names;
    // A hard bound of 3000 records.
    RecordQueue queue(1000, 3000, names);
    const std::atomic_bool stop{false};
    for (int i = 0; i < 3000; ++i) {
        QVERIFY(queue.makeRoom(stop));
        queue.push(numbered(i, pendingAddress), true);
    }
    // At 3000 records, none of them takeable while its names are pending, makeRoom refuses.
    QVERIFY(!queue.makeRoom(stop));

    // Settling both addresses makes the held records takeable.
    names.settle(pendingAddress, pendingAddress);
    names.settle("10.0.0.2", "10.0.0.2");
    QCOMPARE(numbers(queue.take(2500)), range(0, 2499));
    // Taking 2500 leaves 500, under the bound, so there is room again.
    QVERIFY(queue.makeRoom(stop));
    QCOMPARE(queue.size(), std::size_t(500));
}

void tst_RecordQueue::nudgesOnlyAReaderThatWentIdle()
{
    SettledNames names;
    RecordQueue queue(100000, 100000, names);
    // The first push to an idle reader returns true: nudge it.
    QVERIFY(queue.push(numbered(0), false));
    // The reader has already been nudged, so no second nudge.
    QVERIFY(!queue.push(numbered(1), false));
    // more tells the reader to return, so the next push needs no nudge either.
    QVERIFY(queue.take(1).more);
    // The reader comes back for the rest by itself.
    QVERIFY(!queue.push(numbered(2), false));
    QCOMPARE(numbers(queue.take(unbounded)), range(1, 2));
    // The last take drained the queue with more false, so the reader went idle and is nudged
    // again.
    QVERIFY(queue.push(numbered(3), false));
}

void tst_RecordQueue::gatheredRecordsQueueInOrderAndOnlyAStopRefusesThem()
{
    SettledNames names;
    RecordQueue queue(1000, 3000, names);
    std::atomic_bool stop{false};
    int next = 0;
    const auto gather = [&next](int count) {
        std::vector<RecordQueue::Entry> gathered;
        for (int i = 0; i < count; ++i)
            gathered.push_back({numbered(next++), false});
        return gathered;
    };
    std::vector<RecordQueue::Entry> gathered = gather(300);
    // pushAll moves every entry out of gathered and reports a nudge, the reader being idle.
    QVERIFY(queue.pushAll(gathered, stop));
    QVERIFY(gathered.empty());
    gathered = gather(300);
    // Still taken in, with no nudge since the reader was already told.
    QVERIFY(!queue.pushAll(gathered, stop));
    QCOMPARE(numbers(queue.take(unbounded)), range(0, 599));

    // Stopped, a writer no longer waits for room, and the queue takes
    // batches up to its hard bound, then leaves the rest to be counted.
    stop = true;
    // 10 × 300 = 3000 records, exactly the hard bound.
    for (int batch = 0; batch < 10; ++batch) {
        gathered = gather(300);
        queue.pushAll(gathered, stop);
        QVERIFY(gathered.empty());
    }
    gathered = gather(300);
    // At the bound nothing moves; 3600 = 600 records taken before plus 3000 queued.
    QVERIFY(!queue.pushAll(gathered, stop));
    QCOMPARE(queue.size(), std::size_t(3000));
    QCOMPARE(gathered.size(), std::size_t(300));
    QCOMPARE(int(gathered.front().record.sourcePort), 3600);
    QCOMPARE(numbers(queue.take(100)), range(600, 699));
    // Taking 100 freed 100 places: 100 entries move, 200 stay, starting at 3700.
    queue.pushAll(gathered, stop);
    QCOMPARE(gathered.size(), std::size_t(200));
    QCOMPARE(int(gathered.front().record.sourcePort), 3700);
    // 2900 left plus the 100 moved in: 3000 records, 700 to 3699.
    QCOMPARE(numbers(queue.take(unbounded)), range(700, 3699));
}

QTEST_GUILESS_MAIN(tst_RecordQueue)
#include "tst_recordqueue.moc"
