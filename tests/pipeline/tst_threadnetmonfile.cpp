/*
 * Tests ThreadNetmon when it reads a pcap capture file instead of a live adapter. Each test writes
 * a capture into the temporary directory and builds a worker whose reverse lookups go to a local
 * test DNS server. It starts the worker, waits until the run ends by itself or by a stop, drains
 * the remaining records, and then compares events, record times, names and counters. The DNS
 * server is created once in initTestCase and scripted by each test; unscripted addresses get no
 * answer, so their names settle only at the lookup bound.
 */
#include "engine/netmon.h"
#include "worker/threadnetmon.h"

#include "inventory/scriptedadapters.h"
#include "workerrecorder.h"

#include "pcapfile.h"
#include "testdnsserver.h"

#include <QTemporaryDir>
#include <QtTest>

#include <limits>

namespace {

using testframes::TimedFrame;

// Builds one UDP, one TCP and one ICMP frame, each with seconds and microseconds; for example,
// 1700000000 s plus 123456 us becomes 1700000000123 ms in the expected times.
std::vector<TimedFrame> threeFrames()
{
    return {
        {testframes::udp("10.0.0.1", 1000, "10.0.0.2", 53), 1700000000, 123456},
        {testframes::tcp("10.0.0.2", 80, "10.0.0.1", 40000), 1700000001, 999999},
        {testframes::icmp("10.0.0.3", "10.0.0.1", 8), 1700000002, 0},
    };
}

// Copies the first length bytes, so a test can cut a capture short; length must not exceed
// file.size().
QByteArray bytesOf(const std::vector<uint8_t> &file, size_t length)
{
    return QByteArray(reinterpret_cast<const char *>(file.data()), qsizetype(length));
}

} // namespace

class tst_ThreadNetmonFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fileRunEndsByItself_data();
    void fileRunEndsByItself();
    void fileRunDropsNothingWhileNamesArePending();
    void fileRunEndsOnceEveryNameHasSettled();
    void stopWhileNamesArePendingEndsTheRun();
    void emptyPathGoesBackToTheAdapter();

private:
    CaptureServices realServices(std::chrono::milliseconds lookupBound) const;
    QString write(const char *name, const QByteArray &content);
    static void waitForTheEnd(ThreadNetmon &worker, Recorder &recorder);

    // Holds every capture file that write creates.
    QTemporaryDir dir;
    // A single server, created in initTestCase and shared by all tests.
    std::unique_ptr<TestDnsServer> dns;
};

void tst_ThreadNetmonFile::initTestCase()
{
    registerRecordTypes();
    dns = std::make_unique<TestDnsServer>();
    QVERIFY2(dns->isListening(), dns->errorText().c_str());
    // Unscripted queries get no reply, so those names settle as plain addresses once the lookup
    // bound passes.
    dns->neverAnswerUnscripted();
}

// The Netmon factory wraps a scripted adapter, nosuch0, which does not exist, so the adapter only
// matters when no file is set. Reverse lookups go to the test server with the given bound and the
// false setting.
CaptureServices tst_ThreadNetmonFile::realServices(std::chrono::milliseconds lookupBound) const
{
    return {
        [] {
            return std::make_unique<Netmon>(std::string(), Netmon::defaultLibraryNames(),
                                            ScriptedAdapters::of({adapter("nosuch0", "10.0.0.1", "02-00-00-00-00-0A")}));
        },
        ReverseLookupSettings{dns->serverAddress(), false, lookupBound},
    };
}

// Any failure to open the file, or a short write, aborts the whole test binary through qFatal.
QString tst_ThreadNetmonFile::write(const char *name, const QByteArray &content)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The run ends by itself, with the reader taking records meanwhile; every
// signal it sent has arrived.
void tst_ThreadNetmonFile::waitForTheEnd(ThreadNetmon &worker, Recorder &recorder)
{
    QTRY_VERIFY_WITH_TIMEOUT(worker.isFinished(), 30000);
    // Signals from the worker thread arrive as posted events; this delivers those still queued
    // after the thread finished.
    QCoreApplication::sendPostedEvents();
    // Takes batches of unlimited size until an empty one comes back, appending each to whatever
    // the recorder already took while the run was going.
    for (RecordQueue::Batch batch = worker.takeRecords(std::numeric_limits<std::size_t>::max());
         !batch.records.empty(); batch = worker.takeRecords(std::numeric_limits<std::size_t>::max()))
        recorder.records.insert(recorder.records.end(), batch.records.begin(), batch.records.end());
}

void tst_ThreadNetmonFile::fileRunEndsByItself_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QList<qint64>>("frameTimesMs");

    const std::vector<uint8_t> whole = testframes::pcapFile(threeFrames());
    // Records of 16 + 42, 16 + 54 and 16 + 42 bytes follow the file's 24.
    const size_t thirdRecord = 24 + 58 + 70;
    QTest::newRow("whole") << bytesOf(whole, whole.size())
                           << QStringList{"Reading frames.pcap ...", "running", "stopped"}
                           << QList<qint64>{1700000000123, 1700000001999, 1700000002000};
    QTest::newRow("cut short")
        << bytesOf(whole, thirdRecord + 30)
        << QStringList{"Reading frames.pcap ...", "running", "stopped",
                       "error: {file}: truncated dump file; tried to read 42 captured bytes, only got 14"}
        << QList<qint64>{1700000000123, 1700000001999};
    // Text fails at open, so the error is the only event and no frame is recorded.
    QTest::newRow("not a capture") << QByteArray("plain text, not frames\n")
                                   << QStringList{"error: {file}: unknown file format"} << QList<qint64>{};
}

void tst_ThreadNetmonFile::fileRunEndsByItself()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, events);
    QFETCH(QList<qint64>, frameTimesMs);
    const QString path = write("frames.pcap", content);

    ThreadNetmon worker(realServices(std::chrono::milliseconds(200)));
    worker.setCaptureFile(path);
    Recorder recorder(worker);
    worker.start();
    waitForTheEnd(worker, recorder);

    // Puts the real temporary path where the expected messages say {file}.
    QCOMPARE(recorder.events, events.replaceInStrings(QStringLiteral("{file}"), path));
    QList<qint64> times;
    for (const NetworkInformation &record : recorder.records)
        times << record.timeUs / 1000;
    QCOMPARE(times, frameTimesMs);
    QCOMPARE(worker.counters().packets, quint64(frameTimesMs.size()));
    // Only the whole row has three frames, so only there are the file size and the bytes read
    // compared, and both must equal the content length.
    if (frameTimesMs.size() == 3) {
        const FileProgress progress = worker.fileProgress();
        QCOMPARE(progress.size, quint64(content.size()));
        QCOMPARE(progress.bytesRead, quint64(content.size()));
    }
}

// Reading a file, the capture waits for names rather than dropping past the
// bound a live capture keeps: nothing overflows while it waits.
void tst_ThreadNetmonFile::fileRunDropsNothingWhileNamesArePending()
{
    // Exceeds queueHardBound by 5000 frames, so any dropping past that bound would show as a
    // nonzero dropped counter.
    const int frames = int(ThreadNetmon::queueHardBound) + 5000;
    std::vector<TimedFrame> flood;
    flood.reserve(size_t(frames));
    for (int frame = 0; frame < frames; ++frame)
        flood.push_back({testframes::udp("192.0.2.77", 5000, "192.0.2.78", 53), 1700000000 + frame / 1000, 0});
    const std::vector<uint8_t> file = testframes::pcapFile(flood);
    const QString path = write("flood.pcap", bytesOf(file, file.size()));

    // Names that never come settle as addresses after the bound.
    ThreadNetmon worker(realServices(std::chrono::milliseconds(1500)));
    worker.setCaptureFile(path);
    Recorder recorder(worker);
    worker.start();
    waitForTheEnd(worker, recorder);

    QCOMPARE(recorder.events.last(), QStringLiteral("stopped"));
    QCOMPARE(worker.counters().dropped, quint64(0));
    QCOMPARE(worker.counters().packets, quint64(frames));
    QCOMPARE(recorder.records.size(), size_t(frames));
    QCOMPARE(recorder.shown(recorder.records.back().source), QStringLiteral("192.0.2.77"));
}

// A file is read far faster than any name server answers: the run waits for
// each answer, or its bound, before it ends, so every row shows its names.
void tst_ThreadNetmonFile::fileRunEndsOnceEveryNameHasSettled()
{
    dns->answerNameAfter("10.0.0.1", "late.example", std::chrono::milliseconds(500));
    dns->answerName("10.0.0.2", "prompt.example");
    const std::vector<uint8_t> file = testframes::pcapFile(threeFrames());
    ThreadNetmon worker(realServices(std::chrono::milliseconds(1500)));
    worker.setCaptureFile(write("names.pcap", bytesOf(file, file.size())));
    Recorder recorder(worker);
    worker.start();
    waitForTheEnd(worker, recorder);

    // Each entry is source > destination, in frame order.
    QCOMPARE(recorder.addressPairs(), (QStringList{"late.example > prompt.example", "prompt.example > late.example",
                                                   "10.0.0.3 > late.example"}));
}

// A stop does not wait for names: those still pending show as addresses,
// although their answers would have come within the bound.
void tst_ThreadNetmonFile::stopWhileNamesArePendingEndsTheRun()
{
    for (const char *address : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
        dns->answerNameAfter(address, "too-late.example", std::chrono::seconds(3));
    const std::vector<uint8_t> file = testframes::pcapFile(threeFrames());
    ThreadNetmon worker(realServices(std::chrono::minutes(1)));
    worker.setCaptureFile(write("pending.pcap", bytesOf(file, file.size())));
    Recorder recorder(worker);
    worker.start();
    // Waits until the whole file is read and the last address has been queried, so the stop lands
    // while all the names are still pending.
    QTRY_COMPARE_WITH_TIMEOUT(worker.fileProgress().bytesRead, quint64(file.size()), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(dns->queriesFor("10.0.0.3") > 0, 10000);
    // Pending names alone keep the run alive at this point.
    QVERIFY(!worker.isFinished());
    worker.stopCapture();
    waitForTheEnd(worker, recorder);

    QCOMPARE(recorder.addressPairs(), (QStringList{"10.0.0.1 > 10.0.0.2", "10.0.0.2 > 10.0.0.1", "10.0.0.3 > 10.0.0.1"}));
}

void tst_ThreadNetmonFile::emptyPathGoesBackToTheAdapter()
{
    const std::vector<uint8_t> file = testframes::pcapFile(threeFrames());
    ThreadNetmon worker(realServices(std::chrono::milliseconds(200)));
    worker.setCaptureFile(write("first.pcap", bytesOf(file, file.size())));
    // An empty path clears the file set before it, so start opens the adapter instead.
    worker.setCaptureFile(QString());
    Recorder recorder(worker);
    worker.start();
    // The scripted adapter does not exist: the library says so when opening it.
    waitForTheEnd(worker, recorder);
    // The error is the only event; no "running" comes before it.
    QCOMPARE(recorder.events.size(), 1);
    QVERIFY2(recorder.events.first().startsWith("error: nosuch0"), qPrintable(recorder.events.first()));
    // A size of 0 shows that no file was opened.
    QCOMPARE(worker.fileProgress().size, quint64(0));
}

// Runs under a QCoreApplication without a GUI. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_ThreadNetmonFile)
#include "tst_threadnetmonfile.moc"
