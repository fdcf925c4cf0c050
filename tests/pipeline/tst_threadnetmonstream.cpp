/*
 * Tests the capture worker reading a capture stream from a named pipe. Each test makes a FIFO in a
 * temporary directory, points a ThreadNetmon at it and starts it. The test thread then writes pcap
 * or pcapng bytes while a Recorder collects the worker's status events and records. The tests
 * check that rows appear as frames arrive, that closing the writer ends the run, that a stop ends
 * a run wherever it waits, and that statistics blocks reach the dropped counter. initTestCase
 * registers the record types before any worker starts.
 */
#include "engine/netmon.h"
#include "worker/threadnetmon.h"

#include "inventory/scriptedadapters.h"
#include "workerrecorder.h"

#include "pcapfile.h"
#include "capturehelper/pcapngwriter.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Records of 16 + 42 and 16 + 54 bytes follow the 24 of the header.
std::vector<uint8_t> twoFrameStream()
{
    // Each entry is a frame with its seconds and microseconds, so the first record reads back as
    // 1700000000 * 1000000 + 123456 = 1700000000123456 microseconds.
    return testframes::pcapFile({
        {testframes::udp("10.0.0.1", 1000, "10.0.0.2", 53), 1700000000, 123456},
        {testframes::tcp("10.0.0.2", 80, "10.0.0.1", 40000), 1700000001, 999999},
    });
}
// Offset 82, where the first record ends: writing up to it gives the worker one whole frame and
// nothing of the second.
constexpr size_t firstRecordEnd = 24 + 58;

// Writes the bytes in [from, to) with a single write call; a short write counts as a failure.
bool writeRange(int fd, const std::vector<uint8_t> &bytes, size_t from, size_t to)
{
    return write(fd, bytes.data() + from, to - from) == ssize_t(to - from);
}

// As the capture helper writes it: a frame, each statistics block's drops
// (interface, kernel) given, then another frame.
std::vector<uint8_t> pcapngStream(const std::vector<std::pair<uint64_t, uint64_t>> &drops)
{
    // An anonymous in-memory file gives the writer a real descriptor, and its bytes can be read
    // back from it.
    const int fd = memfd_create("stream", MFD_CLOEXEC);
    PcapngWriter writer(fd);
    writer.writeHeader(1, 65536, "eth0");
    const testframes::Frame frame = testframes::udp("10.0.0.1", 1000, "10.0.0.2", 53);
    writer.writeFrame(1700000000000000, frame.data(), uint32_t(frame.size()), uint32_t(frame.size()));
    // Each pair becomes one statistics block between the two frames. The run takes the last
    // block's interface plus kernel drops as the total, so {{0, 3}, {1, 6}} counts 1 + 6 = 7, not
    // the sum of both blocks.
    for (const auto &[interface, kernel] : drops)
        writer.writeStatistics(1700000000500000, {20, kernel, interface}, 1);
    writer.writeFrame(1700000001000000, frame.data(), uint32_t(frame.size()), uint32_t(frame.size()));
    // Flushed so every byte reaches the descriptor before its size is taken.
    writer.flush();
    // lseek leaves the offset at the end, so the read below uses pread at offset 0.
    std::vector<uint8_t> bytes(size_t(lseek(fd, 0, SEEK_END)));
    const bool read = pread(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size());
    close(fd);
    // A failed read yields an empty stream, which the statistics test rejects before it starts a
    // worker.
    return read ? bytes : std::vector<uint8_t>();
}

CaptureServices servicesWithoutAdapters()
{
    return {
        [] {
            // The adapter list is scripted. Only the helper test selects its one adapter by name.
            return std::make_unique<Netmon>(std::string(), Netmon::defaultLibraryNames(),
                                            ScriptedAdapters::of({adapter("nosuch0", "10.0.0.1", "02-00-00-00-00-0A")}));
        },
        ReverseLookupSettings{},
    };
}

} // namespace

class tst_ThreadNetmonStream : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rowsComeAsFramesArriveUntilTheWriterCloses();
    void stopEndsTheRunQuietly_data();
    void stopEndsTheRunQuietly();
    void writersStatisticsReachTheDroppedCounter_data();
    void writersStatisticsReachTheDroppedCounter();
    void helpersFinalStatisticsCountAtStop();

private:
    QString makeFifo(const char *name);

    // Holds the FIFOs; it is removed together with the test object.
    QTemporaryDir dir;
};

void tst_ThreadNetmonStream::initTestCase()
{
    registerRecordTypes();
}

QString tst_ThreadNetmonStream::makeFifo(const char *name)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    // mkfifo fails on an existing path, and the data-driven test makes "stopped.fifo" again for
    // every row.
    QFile::remove(path);
    if (mkfifo(path.toLocal8Bit().constData(), 0600) != 0)
        qFatal("cannot make %s", qPrintable(path));
    return path;
}

void tst_ThreadNetmonStream::rowsComeAsFramesArriveUntilTheWriterCloses()
{
    const QString path = makeFifo("rows.fifo");
    const std::vector<uint8_t> bytes = twoFrameStream();
    ThreadNetmon worker(servicesWithoutAdapters());
    worker.toggleNameResolution();
    worker.setCaptureFile(path);
    Recorder recorder(worker);
    worker.start();
    // A blocking write-only open of a FIFO returns only once a reader has opened it, so the worker
    // is reading before any byte is written.
    const int writeFd = open(path.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
    QVERIFY(writeFd >= 0);
    QVERIFY(writeRange(writeFd, bytes, 0, firstRecordEnd));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.records.size(), size_t(1), 10000);
    // The writer is still open, so one frame in, the run must go on.
    QVERIFY(!worker.isFinished());
    QCOMPARE(recorder.records.front().timeUs, int64_t(1700000000123456));

    QVERIFY(writeRange(writeFd, bytes, firstRecordEnd, bytes.size()));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.records.size(), size_t(2), 10000);
    close(writeFd);
    // Closing the only writer gives the reader end-of-file, which alone ends this run.
    QTRY_VERIFY_WITH_TIMEOUT(worker.isFinished(), 10000);
    // Delivers the queued signals emitted before the thread finished, so the event list is
    // complete.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(recorder.events, (QStringList{"Waiting for rows.fifo ...", "Reading rows.fifo, waiting for packets ...",
                                           "running", "Capturing packets ...", "stopped",
                                           "The stream ended: rows.fifo was closed by its writer."}));
    QCOMPARE(worker.counters().packets, quint64(2));
}

void tst_ThreadNetmonStream::stopEndsTheRunQuietly_data()
{
    QTest::addColumn<int>("bytesWritten"); // -1: no writer opens the FIFO
    QTest::addColumn<int>("rows");
    QTest::addColumn<QStringList>("events");
    const QStringList waiting{"Waiting for stopped.fifo ..."};
    const QStringList reading = waiting + QStringList{"Reading stopped.fifo, waiting for packets ...", "running"};
    QTest::newRow("before a writer came") << -1 << 0 << waiting;
    // 10 bytes lie inside the 24-byte file header, so the run never gets past waiting.
    QTest::newRow("in the stream's header") << 10 << 0 << waiting;
    QTest::newRow("between frames") << int(firstRecordEnd) << 1
                                    << reading + QStringList{"Capturing packets ...", "stopped"};
    // Offset 102 is 20 bytes into the second record: past its 16-byte header and partway into its
    // frame.
    QTest::newRow("in a frame") << int(firstRecordEnd) + 20 << 1
                                << reading + QStringList{"Capturing packets ...", "stopped"};
}

// Whatever the run waits for, a stop ends it without an error; the writer
// stays open meanwhile, so only the stop can end it.
void tst_ThreadNetmonStream::stopEndsTheRunQuietly()
{
    QFETCH(int, bytesWritten);
    QFETCH(int, rows);
    QFETCH(QStringList, events);
    const QString path = makeFifo("stopped.fifo");
    ThreadNetmon worker(servicesWithoutAdapters());
    worker.toggleNameResolution();
    worker.setCaptureFile(path);
    Recorder recorder(worker);
    worker.start();
    int writeFd = -1;
    if (bytesWritten >= 0) {
        writeFd = open(path.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
        QVERIFY(writeRange(writeFd, twoFrameStream(), 0, size_t(bytesWritten)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(recorder.records.size(), size_t(rows), 10000);
    // Rows with a record expect a final "stopped" that only the stop below produces, so the wait
    // is for one event fewer.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.events.size(), events.size() - (rows > 0 ? 1 : 0), 10000);
    worker.stopCapture();
    // wait returns false if the thread is still running after ten seconds.
    QVERIFY(worker.wait(10000));
    QCoreApplication::sendPostedEvents();
    // The writer closes only after the run ended, so end-of-file cannot be what ended it.
    if (writeFd >= 0)
        close(writeFd);
    QCOMPARE(recorder.events, events);
}

void tst_ThreadNetmonStream::writersStatisticsReachTheDroppedCounter_data()
{
    QTest::addColumn<std::vector<uint8_t>>("stream");
    QTest::addColumn<quint64>("dropped");
    QTest::newRow("pcap") << twoFrameStream() << quint64(0);
    QTest::newRow("pcapng without statistics") << pcapngStream({}) << quint64(0);
    QTest::newRow("interface and kernel drops") << pcapngStream({{2, 3}}) << quint64(5);
    QTest::newRow("the latest totals") << pcapngStream({{0, 3}, {1, 6}}) << quint64(7);
}

// The last statistics block comes after the last frame but one: only the
// stream's end shows it, and the run still counts it.
void tst_ThreadNetmonStream::writersStatisticsReachTheDroppedCounter()
{
    QFETCH(std::vector<uint8_t>, stream);
    QFETCH(quint64, dropped);
    QVERIFY(!stream.empty());
    const QString path = makeFifo("counted.fifo");
    ThreadNetmon worker(servicesWithoutAdapters());
    worker.toggleNameResolution();
    worker.setCaptureFile(path);
    Recorder recorder(worker);
    worker.start();
    const int writeFd = open(path.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
    QVERIFY(writeRange(writeFd, stream, 0, stream.size()));
    // Closing the writer ends the stream, and the run's end is the only point where it can see the
    // last statistics block.
    close(writeFd);
    QVERIFY(worker.wait(10000));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(worker.counters().packets, quint64(2));
    QCOMPARE(worker.counters().dropped, dropped);
}

// At Stop the helper writes a frame it still held and its final statistics;
// the run reads them before it ends, so Dropped holds the last drops.
void tst_ThreadNetmonStream::helpersFinalStatisticsCountAtStop()
{
    CaptureServices services = servicesWithoutAdapters();
    // The capture helper is replaced by HELPER_STANDIN, and no FIFO is used, so the events start
    // without "Waiting for".
    services.captureHelper = HELPER_STANDIN;
    ThreadNetmon worker(services);
    worker.toggleNameResolution();
    worker.setInterface(QStringLiteral("nosuch0"));
    Recorder recorder(worker);
    worker.start();
    // Two records show the helper is delivering before the stop comes.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.records.size(), size_t(2), 10000);
    worker.stopCapture();
    QVERIFY(worker.wait(10000));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(worker.counters().dropped, quint64(HELPER_STANDIN_DROPS));
    // The third packet is the frame the helper held until the stop.
    QCOMPARE(worker.counters().packets, quint64(3));
    QCOMPARE(recorder.events, (QStringList{"Capture started, waiting for packets ...", "running",
                                           "Capturing packets ...", "stopped"}));
}

// QTEST_MAIN supplies main and the application whose event loop the QTRY macros spin to deliver
// the queued signals.
QTEST_MAIN(tst_ThreadNetmonStream)
#include "tst_threadnetmonstream.moc"
