#include "engine/netmon.h"
#include "worker/threadnetmon.h"

#include "inventory/scriptedadapters.h"
#include "resolver/handclock.h"
#include "workerrecorder.h"

#include "fakepcap.h"
#include "testdnsserver.h"
#include "testframes.h"

#include <QDateTime>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

namespace {

const char *const scriptedDevice = "fake0";
const char *const localMac = "02-00-00-00-00-0A";

std::shared_ptr<const AdapterSource> scriptedAdapters()
{
    return ScriptedAdapters::of({adapter(scriptedDevice, "10.0.0.10", localMac)});
}

void push(const testframes::Frame &frame)
{
    fakepcap_push_frame(frame.data(), static_cast<unsigned>(frame.size()),
                        static_cast<unsigned>(frame.size()));
}

void pushWithWireLength(const testframes::Frame &frame, unsigned wireLength)
{
    fakepcap_push_frame(frame.data(), static_cast<unsigned>(frame.size()), wireLength);
}

} // namespace

class tst_ThreadNetmon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void failedStartReportsOneError_data();
    void failedStartReportsOneError();
    void idleCaptureSaysCapturingOnceTheFirstFrameIsAccepted();
    void countsFramesAndKilobytes_data();
    void countsFramesAndKilobytes();
    void secondRunContinuesCountersAndSaysCapturingAgain();
    void protocolSwitchesDecideAcceptance_data();
    void protocolSwitchesDecideAcceptance();
    void recordsCarryTheFrameFields_data();
    void recordsCarryTheFrameFields();
    void stopWakesABlockedRead();
    void stopWhileOpeningEndsTheRun();
    void settingsWaitForNoCompile();
    void stopSettlesPendingNamesAsAddresses();
    void recordsWaitForNamesInCaptureOrder();
    void sameAddressOnBothSidesIsAskedOnce();
    void recordsBeyondTheHardBoundAreDroppedAndCounted();
    void libraryDropsAreCountedAndReset();
    void captureThatFailsReportsAfterStopping();
    void adapterIdReachesTheLibraryByteForByte();
    void recordsOutliveTheWorker();
    void aReaderThatFallsBehindHoldsTheCaptureBack();
    void stopWakesACaptureWaitingForRoom();

private:
    CaptureServices fakeServices(const std::string &libraryName = FAKEPCAP_PATH) const;
    void runUntil(ThreadNetmon &worker, const std::function<bool()> &done);
    static bool waitUntilTheCaptureWaitsForRoom(int frames);
    static void finish(ThreadNetmon &worker);
    static void stopEndsTheRun(ThreadNetmon &worker);

    std::unique_ptr<TestDnsServer> dns;
    std::unique_ptr<HandClock> handClock;
};

CaptureServices tst_ThreadNetmon::fakeServices(const std::string &libraryName) const
{
    return {
        [libraryName] {
            return std::make_unique<Netmon>(std::string(), std::vector<std::string>{libraryName},
                                            scriptedAdapters());
        },
        // Only the stop, or the test moving the clock, may end a look-up early.
        ReverseLookupSettings{dns->serverAddress(), false, std::chrono::seconds(30), handClock->reader()},
        {},
        {},
        handClock->reader(),
    };
}

void tst_ThreadNetmon::finish(ThreadNetmon &worker)
{
    worker.stopCapture();
    QVERIFY(worker.wait(5000));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(fakepcap_stale_handle_count(), 0);
}

// The run ends at the stop and closes its capture. The callers' runs would
// otherwise go on: a read blocks, the capture waits for room, or a look-up
// waits for an answer that never comes on a clock that stands still. So the
// wait is a watchdog only.
void tst_ThreadNetmon::stopEndsTheRun(ThreadNetmon &worker)
{
    worker.stopCapture();
    QVERIFY(worker.wait(30000));
    QCOMPARE(fakepcap_open_handles(), 0);
    QCOMPARE(fakepcap_stale_handle_count(), 0);
}

void tst_ThreadNetmon::runUntil(ThreadNetmon &worker, const std::function<bool()> &done)
{
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(done(), 5000);
    finish(worker);
}

void tst_ThreadNetmon::initTestCase()
{
    registerRecordTypes();
    dns = std::make_unique<TestDnsServer>();
    QVERIFY2(dns->isListening(), dns->errorText().c_str());
    dns->answerName("192.0.2.1", "Alpha.Example");
    dns->answerName("192.0.2.2", "beta.example");
    dns->answerName("10.9.9.1", "arp-sender.example");
    dns->neverAnswer("192.0.2.99");
    dns->neverAnswer("192.0.2.50");
    dns->answerName("192.0.2.77", "self.example");
}

void tst_ThreadNetmon::init()
{
    handClock = std::make_unique<HandClock>();
    fakepcap_reset();
    fakepcap_set_idle(FAKEPCAP_IDLE_TIMEOUT, 50);
}

void tst_ThreadNetmon::failedStartReportsOneError_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<int>("openMode");
    QTest::addColumn<QString>("libraryMessage");
    QTest::addColumn<QString>("expected");

    QTest::newRow("library missing")
        << "/nonexistent/libpcap.so.1" << int(FAKEPCAP_OPEN_OK) << QString()
        << "The packet capture library libpcap (https://www.tcpdump.org/) was not found. "
           "Please install it (Debian and Ubuntu: package libpcap0.8).";
    QTest::newRow("open refused with a message")
        << FAKEPCAP_PATH << int(FAKEPCAP_OPEN_REFUSED) << "fake0: No such device exists"
        << "fake0: No such device exists";
    QTest::newRow("open refused without a message")
        << FAKEPCAP_PATH << int(FAKEPCAP_OPEN_REFUSED) << "" << "An unknown error occurred";
    QTest::newRow("handle with a message")
        << FAKEPCAP_PATH << int(FAKEPCAP_OPEN_HANDLE_WITH_MESSAGE) << "fake0: warning"
        << "fake0: warning";
}

void tst_ThreadNetmon::failedStartReportsOneError()
{
    QFETCH(QString, library);
    QFETCH(int, openMode);
    QFETCH(QString, libraryMessage);
    QFETCH(QString, expected);

    fakepcap_set_open(openMode, libraryMessage.toUtf8().constData());
    ThreadNetmon worker(fakeServices(library.toStdString()));
    Recorder recorder(worker);
    worker.start();
    QVERIFY(worker.wait(5000));
    QCoreApplication::sendPostedEvents();

    QCOMPARE(recorder.events, QStringList{"error: " + expected});
    QCOMPARE(fakepcap_open_handles(), 0);
    QCOMPARE(fakepcap_stale_handle_count(), 0);
}

void tst_ThreadNetmon::idleCaptureSaysCapturingOnceTheFirstFrameIsAccepted()
{
    fakepcap_set_idle(FAKEPCAP_IDLE_TIMEOUT, 100);
    ThreadNetmon worker(fakeServices());
    Recorder recorder(worker);
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(fakepcap_read_count() >= 4, 5000); // three time-outs at least
    QCOMPARE(recorder.events, (QStringList{"Capture started, waiting for packets ...", "running"}));
    QCOMPARE(fakepcap_last_device(), scriptedDevice);
    QCOMPARE(fakepcap_last_timeout(), 100);
    QCOMPARE(fakepcap_last_snaplen(), 65536);
    QCOMPARE(fakepcap_last_promisc(), 0);

    push(testframes::udp("192.0.2.1", 5000, "192.0.2.2", 53));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.records.size(), size_t(1), 5000);
    push(testframes::udp("192.0.2.1", 5000, "192.0.2.2", 53));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.records.size(), size_t(2), 5000);
    finish(worker);

    QCOMPARE(recorder.events, (QStringList{"Capture started, waiting for packets ...", "running",
                                           "Capturing packets ...", "stopped"}));
    QCOMPARE(worker.counters().skipped, quint64(0)); // time-outs are no frames
}

void tst_ThreadNetmon::countsFramesAndKilobytes_data()
{
    QTest::addColumn<QList<unsigned>>("wireLengths"); // one per step
    QTest::addColumn<int>("framesPerStep");
    QTest::addColumn<QList<quint64>>("counts");       // after each step
    QTest::addColumn<QList<quint64>>("kilobytes");

    QTest::newRow("1000 then 100 bytes cross one kilobyte")
        << QList<unsigned>{1000, 100} << 1 << QList<quint64>{1, 2} << QList<quint64>{0, 1};
    // 4097 frames of the longest length, 1 MiB, are 2^32 bytes and 4 MiB more.
    QTest::newRow("bytes past four billion stay exact")
        << QList<unsigned>{1048576u, 1048576u} << 4097 << QList<quint64>{4097, 8194}
        << QList<quint64>{4195328ull, 8390656ull};
}

void tst_ThreadNetmon::countsFramesAndKilobytes()
{
    QFETCH(QList<unsigned>, wireLengths);
    QFETCH(int, framesPerStep);
    QFETCH(QList<quint64>, counts);
    QFETCH(QList<quint64>, kilobytes);

    ThreadNetmon worker(fakeServices());
    worker.toggleNameResolution();
    Recorder recorder(worker);
    worker.start();
    QList<quint64> countedAfterStep;
    QList<quint64> kilobytesAfterStep;
    for (unsigned length : wireLengths) {
        const size_t taken = recorder.records.size();
        for (int i = 0; i < framesPerStep; ++i)
            pushWithWireLength(testframes::tcp("192.0.2.1", 1, "192.0.2.2", 2), length);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.records.size(), taken + size_t(framesPerStep), 5000);
        countedAfterStep << worker.counters().packets;
        kilobytesAfterStep << worker.counters().kilobytes;
    }
    finish(worker);

    QCOMPARE(countedAfterStep, counts);
    QCOMPARE(kilobytesAfterStep, kilobytes);
    for (qsizetype step = 0; step < wireLengths.size(); ++step)
        QCOMPARE(quint32(recorder.records.at(size_t(step * framesPerStep)).bytes), wireLengths.at(step));
}

void tst_ThreadNetmon::secondRunContinuesCountersAndSaysCapturingAgain()
{
    ThreadNetmon worker(fakeServices());
    worker.toggleNameResolution();
    Recorder recorder(worker);
    pushWithWireLength(testframes::udp("192.0.2.1", 1, "192.0.2.2", 2), 1000);
    runUntil(worker, [&] { return recorder.records.size() == 1; });
    const CaptureCounters first = worker.counters();

    recorder.events.clear();
    pushWithWireLength(testframes::udp("192.0.2.1", 1, "192.0.2.2", 2), 100);
    runUntil(worker, [&] { return recorder.records.size() == 2; });
    const CaptureCounters second = worker.counters();

    QCOMPARE(QList<quint64>({first.packets, first.kilobytes, second.packets, second.kilobytes}),
             QList<quint64>({1, 0, 2, 1}));
    QCOMPARE(recorder.events, (QStringList{"Capture started, waiting for packets ...", "running",
                                           "Capturing packets ...", "stopped"}));
    QCOMPARE(fakepcap_open_count(), 2);
    QCOMPARE(fakepcap_open_handles(), 0);

    worker.resetCounters();
    const CaptureCounters reset = worker.counters();
    QCOMPARE(QList<quint64>({reset.packets, reset.kilobytes, reset.dropped, reset.skipped}),
             QList<quint64>({0, 0, 0, 0}));
    pushWithWireLength(testframes::udp("192.0.2.1", 1, "192.0.2.2", 2), 1030);
    runUntil(worker, [&] { return recorder.records.size() == 3; });
    QCOMPARE(worker.counters().packets, quint64(1));
    QCOMPARE(worker.counters().kilobytes, quint64(1));
}

void tst_ThreadNetmon::protocolSwitchesDecideAcceptance_data()
{
    QTest::addColumn<QString>("switchedOff");
    QTest::addColumn<QStringList>("accepted");

    const QStringList all{"ARP", "ICMP", "TCP", "UDP", "2"};
    QTest::newRow("all on") << "" << all;
    QTest::newRow("ARP off") << "ARP" << QStringList{"ICMP", "TCP", "UDP", "2"};
    QTest::newRow("ICMP off") << "ICMP" << QStringList{"ARP", "TCP", "UDP", "2"};
    QTest::newRow("TCP off") << "TCP" << QStringList{"ARP", "ICMP", "UDP", "2"};
    QTest::newRow("UDP off") << "UDP" << QStringList{"ARP", "ICMP", "TCP", "2"};
}

void tst_ThreadNetmon::protocolSwitchesDecideAcceptance()
{
    QFETCH(QString, switchedOff);
    QFETCH(QStringList, accepted);

    ThreadNetmon worker(fakeServices());
    worker.toggleNameResolution();
    const std::map<QString, void (ThreadNetmon::*)()> toggles{
        {"ARP", &ThreadNetmon::toggleFilterArp},
        {"ICMP", &ThreadNetmon::toggleFilterIcmp},
        {"TCP", &ThreadNetmon::toggleFilterTcp},
        {"UDP", &ThreadNetmon::toggleFilterUdp},
    };
    if (!switchedOff.isEmpty())
        (worker.*toggles.at(switchedOff))();

    Recorder recorder(worker);
    push(testframes::arp("10.9.9.1", "10.9.9.2"));
    push(testframes::icmp("192.0.2.1", "192.0.2.2", 8));
    push(testframes::tcp("192.0.2.1", 1, "192.0.2.2", 2));
    push(testframes::udp("192.0.2.1", 1, "192.0.2.2", 2));
    push(testframes::ipv4("192.0.2.1", "192.0.2.2", 2));
    push(testframes::resized(testframes::arp("10.9.9.1", "10.9.9.2"), 10)); // undecodable
    runUntil(worker, [&] { return fakepcap_script_length() == 0 && fakepcap_read_count() > 6; });

    QStringList protocols;
    for (const NetworkInformation &info : recorder.records)
        protocols << Recorder::protocol(info);
    QCOMPARE(protocols, accepted);
    QCOMPARE(worker.counters().packets, quint64(accepted.size()));
    // The frame too short to decode, not the read time-outs.
    QCOMPARE(worker.counters().skipped, quint64(1));
}

void tst_ThreadNetmon::recordsCarryTheFrameFields_data()
{
    QTest::addColumn<bool>("resolve");
    QTest::addColumn<QString>("expected"); // protocol|source|sport|destination|dport|icmp type

    QTest::newRow("TCP resolved, lower case")
        << true << "TCP|alpha.example|1234|beta.example|80|0";
    QTest::newRow("TCP unresolved") << false << "TCP|192.0.2.1|1234|192.0.2.2|80|0";
    QTest::newRow("ICMP after TCP has no ports")
        << false << "ICMP|192.0.2.2|0|192.0.2.1|0|0";
    QTest::newRow("IGMP shows its number") << false << "2|192.0.2.1|0|192.0.2.2|0|0";
    QTest::newRow("ARP addresses are never resolved") << true << "ARP|10.9.9.1|0|10.9.9.2|0|0";
}

void tst_ThreadNetmon::recordsCarryTheFrameFields()
{
    QFETCH(bool, resolve);
    QFETCH(QString, expected);

    const int64_t before = QDateTime::currentMSecsSinceEpoch() * 1000;
    ThreadNetmon worker(fakeServices());
    if (!resolve)
        worker.toggleNameResolution();
    Recorder recorder(worker);
    const testframes::Link incoming{"02-00-00-00-00-01", localMac};
    push(testframes::tcp("192.0.2.1", 1234, "192.0.2.2", 80, incoming));
    const QString protocol = expected.section('|', 0, 0);
    if (protocol == "ICMP")
        push(testframes::icmp("192.0.2.2", "192.0.2.1", 0, incoming));
    else if (protocol == "2")
        push(testframes::ipv4("192.0.2.1", "192.0.2.2", 2, incoming));
    else if (protocol == "ARP")
        push(testframes::arp("10.9.9.1", "10.9.9.2", incoming));
    const size_t wanted = protocol == "TCP" ? 1 : 2;
    runUntil(worker, [&] { return recorder.records.size() == wanted; });

    const NetworkInformation &info = recorder.records.back();
    const QString actual = QStringList{
        Recorder::protocol(info),
        recorder.shown(info.source),
        QString::number(info.sourcePort),
        recorder.shown(info.destination),
        QString::number(info.destinationPort),
        QString::number(info.icmpType),
    }.join('|');
    QCOMPARE(actual, expected);
    QVERIFY(info.incoming);
    // The capture's time stamp, which the scripted library takes as it hands the frame over.
    const int64_t after = (QDateTime::currentMSecsSinceEpoch() + 1) * 1000;
    QVERIFY2(info.timeUs >= before && info.timeUs <= after, qPrintable(QString::number(info.timeUs)));
}

void tst_ThreadNetmon::stopWakesABlockedRead()
{
    fakepcap_set_idle(FAKEPCAP_IDLE_BLOCK, 0);
    ThreadNetmon worker(fakeServices());
    Recorder recorder(worker);
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(fakepcap_blocked_reads() == 1, 5000);

    stopEndsTheRun(worker);
    QCOMPARE(fakepcap_breakloop_count(), 1);
    if (QTest::currentTestFailed())
        return;
    QCoreApplication::sendPostedEvents();
    QCOMPARE(recorder.events.last(), "stopped");
}

// A stop that comes while the capture is still opening ends the run as soon
// as the open returns; the reads would otherwise block for ever.
void tst_ThreadNetmon::stopWhileOpeningEndsTheRun()
{
    fakepcap_set_idle(FAKEPCAP_IDLE_BLOCK, 0);
    fakepcap_hold_open(1);
    ThreadNetmon worker(fakeServices());
    Recorder recorder(worker);
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(fakepcap_opens_waiting(), 1, 5000);
    worker.stopCapture();
    fakepcap_hold_open(0);

    QVERIFY(worker.wait(5000));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(recorder.events.last(), "stopped");
    QCOMPARE(fakepcap_open_handles(), 0);
    QCOMPARE(fakepcap_stale_handle_count(), 0);
}

// The run says it compiles before it does; while the compile goes on, the
// next run's settings are taken at once, and this run keeps the ones it
// started with. Should a setter wait for the compile after all, a watchdog
// releases it after a while and the compile is found over.
void tst_ThreadNetmon::settingsWaitForNoCompile()
{
    fakepcap_set_idle(FAKEPCAP_IDLE_BLOCK, 0);
    fakepcap_hold_compile(1);
    ThreadNetmon worker(fakeServices());
    Recorder recorder(worker);
    worker.setCaptureFilter("udp port 53");
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(fakepcap_compiles_waiting(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.events, QStringList{"Compiling the capture filter \u2026"}, 5000);

    std::atomic<bool> settled{false};
    std::thread watchdog([&settled] {
        for (int tick = 0; tick < 500 && !settled; ++tick)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fakepcap_hold_compile(0);
    });
    worker.setCaptureFilter("tcp port 80");
    worker.setInterface("fake1");
    worker.enablePromiscuousMode(true);
    worker.keepFrames("/nonexistent/kept.pcap", 1 << 20);
    worker.setCaptureFile(QString());
    const int compilesWaiting = fakepcap_compiles_waiting();
    settled = true;
    watchdog.join();
    QCOMPARE(compilesWaiting, 1);

    QTRY_COMPARE_WITH_TIMEOUT(recorder.events, (QStringList{"Compiling the capture filter \u2026",
                                                             "Capture started, waiting for packets ...", "running"}),
                              5000);
    QCOMPARE(fakepcap_last_filter(), "udp port 53");
    QCOMPARE(fakepcap_last_device(), scriptedDevice);
    QCOMPARE(fakepcap_last_promisc(), 0);
    finish(worker);
}

// The first record leaves once its names settled, so of the two behind it
// only 192.0.2.99's name is pending, and never comes: the second record waits
// for it, the third for the second.
void tst_ThreadNetmon::stopSettlesPendingNamesAsAddresses()
{
    ThreadNetmon worker(fakeServices());
    Recorder recorder(worker);
    push(testframes::udp("192.0.2.1", 1, "192.0.2.2", 2));
    worker.start();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.records.size(), size_t(1), 5000);
    push(testframes::udp("192.0.2.99", 1, "192.0.2.2", 2));
    push(testframes::udp("192.0.2.1", 1, "192.0.2.2", 2));
    QTRY_VERIFY_WITH_TIMEOUT(dns->queriesFor("192.0.2.99") > 0 && worker.counters().packets == 3, 5000);
    // A record that had not waited would have been announced before the count rose.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(recorder.records.size(), size_t(1));

    stopEndsTheRun(worker);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(recorder.addressPairs(), (QStringList{"alpha.example > beta.example", "192.0.2.99 > beta.example",
                                                   "alpha.example > beta.example"}));
}

// Names settle out of order (an immediate answer, one at its bound, one
// never); the records leave in capture order with the texts they would have
// had if every look-up had ended at once, and the counters run ahead of them.
// The hand clock moves on between the frames, so that 192.0.2.50's bound
// passes while 192.0.2.99's still runs.
void tst_ThreadNetmon::recordsWaitForNamesInCaptureOrder()
{
    ThreadNetmon worker(fakeServices());
    Recorder recorder(worker);
    push(testframes::tcp("192.0.2.1", 1000, "192.0.2.2", 80));
    push(testframes::tcp("192.0.2.50", 1001, "192.0.2.2", 80));
    push(testframes::arp("10.9.9.1", "10.9.9.2"));
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(worker.counters().packets == 3 && dns->queriesFor("192.0.2.50") > 0, 5000);
    handClock->advance(std::chrono::seconds(10));
    push(testframes::udp("192.0.2.99", 1002, "192.0.2.1", 53));
    push(testframes::tcp("192.0.2.1", 1000, "192.0.2.2", 80));
    QTRY_COMPARE_WITH_TIMEOUT(worker.counters().packets, quint64(5), 5000);
    // Every frame is captured by now, and 192.0.2.50 waits for the clock.
    const int64_t capturedBy = (QDateTime::currentMSecsSinceEpoch() + 1) * 1000;
    QTRY_COMPARE_WITH_TIMEOUT(recorder.records.size(), size_t(1), 5000);

    handClock->advance(std::chrono::seconds(20));
    // The two after 192.0.2.50 leave together; had the fourth not waited for
    // 192.0.2.99, it and the fifth would have come in the same batch.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.records.size(), size_t(3), 10000);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(recorder.records.size(), size_t(3));

    stopEndsTheRun(worker);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(recorder.addressPairs(), (QStringList{
        "alpha.example > beta.example",
        "192.0.2.50 > beta.example",
        "10.9.9.1 > 10.9.9.2",
        "192.0.2.99 > alpha.example",
        "alpha.example > beta.example",
    }));
    QStringList protocols;
    for (const NetworkInformation &info : recorder.records)
        protocols << Recorder::protocol(info) + u' ' + QString::number(info.sourcePort);
    QCOMPARE(protocols, (QStringList{"TCP 1000", "TCP 1001", "ARP 0", "UDP 1002", "TCP 1000"}));
    // The records behind the pending name carry when they were captured, not when they left.
    for (const NetworkInformation &info : recorder.records)
        QVERIFY2(info.timeUs <= capturedBy, qPrintable(QString::number(capturedBy - info.timeUs)));
}

void tst_ThreadNetmon::sameAddressOnBothSidesIsAskedOnce()
{
    ThreadNetmon worker(fakeServices());
    Recorder recorder(worker);
    push(testframes::udp("192.0.2.77", 1, "192.0.2.77", 2));
    push(testframes::udp("192.0.2.77", 3, "192.0.2.77", 4));
    runUntil(worker, [&] { return recorder.records.size() == 2; });

    QCOMPARE(recorder.addressPairs(), (QStringList{"self.example > self.example", "self.example > self.example"}));
    QCOMPARE(dns->queriesFor("192.0.2.77"), 1);
}

// The first record waits for a name that never comes; the capture goes on
// reading until the hard bound, then drops and counts.
void tst_ThreadNetmon::recordsBeyondTheHardBoundAreDroppedAndCounted()
{
    const int beyond = 100;
    const int frames = int(ThreadNetmon::queueHardBound) + beyond;
    ThreadNetmon worker(fakeServices());
    push(testframes::udp("192.0.2.99", 1, "192.0.2.2", 2));
    for (int i = 1; i < frames; ++i)
        pushWithWireLength(testframes::udp("192.0.2.1", 1, "192.0.2.2", 2), 1024);
    worker.start();
    QTRY_VERIFY_WITH_TIMEOUT(fakepcap_script_length() == 0, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(worker.counters().dropped, quint64(beyond), 5000);
    QCOMPARE(worker.counters().packets, quint64(ThreadNetmon::queueHardBound));
    QCOMPARE(worker.takeRecords(1).records.size(), size_t(0));

    stopEndsTheRun(worker);
    const RecordQueue::Batch batch = worker.takeRecords(std::numeric_limits<std::size_t>::max());
    QCOMPARE(batch.records.size(), size_t(ThreadNetmon::queueHardBound));
    QCOMPARE(Recorder::address(batch.records.front().source), QStringLiteral("192.0.2.99"));
    QCOMPARE(Recorder::address(batch.records.back().source), QStringLiteral("192.0.2.1"));
    QCOMPARE(batch.names.size(), size_t(3)); // both ends of the first record, and the other source
    QCOMPARE(worker.counters().dropped, quint64(beyond));
}

// The library's figures count from the open; the worker adds what is new to
// its own counter, which a reset sets back to 0 without losing later drops.
void tst_ThreadNetmon::libraryDropsAreCountedAndReset()
{
    fakepcap_set_stats(0, 100, 7, 3);
    ThreadNetmon worker(fakeServices());
    worker.toggleNameResolution();
    worker.start();
    // Reads begin once the run has set its first second going.
    QTRY_VERIFY_WITH_TIMEOUT(fakepcap_read_count() > 0, 5000);
    QCOMPARE(worker.counters().dropped, quint64(0));
    handClock->advance(std::chrono::seconds(1));
    QTRY_COMPARE_WITH_TIMEOUT(worker.counters().dropped, quint64(10), 5000);
    fakepcap_set_stats(0, 200, 12, 3);
    handClock->advance(std::chrono::seconds(1));
    QTRY_COMPARE_WITH_TIMEOUT(worker.counters().dropped, quint64(15), 5000);
    worker.resetCounters();
    QCOMPARE(worker.counters().dropped, quint64(0));
    fakepcap_set_stats(0, 300, 20, 4);
    handClock->advance(std::chrono::seconds(1));
    QTRY_COMPARE_WITH_TIMEOUT(worker.counters().dropped, quint64(9), 5000);

    fakepcap_set_stats(-1, 0, 0, 0); // a failed read changes nothing
    handClock->advance(std::chrono::seconds(1));
    // The first read after the move, or an earlier one, saw the failure
    // before the second frame was read.
    push(testframes::udp("192.0.2.1", 1, "192.0.2.2", 2));
    push(testframes::udp("192.0.2.1", 1, "192.0.2.2", 2));
    QTRY_COMPARE_WITH_TIMEOUT(worker.counters().packets, quint64(2), 5000);
    QCOMPARE(worker.counters().dropped, quint64(9));
    fakepcap_set_stats(0, 400, 25, 4);
    finish(worker);
    QCOMPARE(worker.counters().dropped, quint64(14)); // read once more as the run ends
}

void tst_ThreadNetmon::captureThatFailsReportsAfterStopping()
{
    ThreadNetmon worker(fakeServices());
    worker.toggleNameResolution();
    Recorder recorder(worker);
    push(testframes::udp("192.0.2.1", 1, "192.0.2.2", 2));
    fakepcap_push_error("fake0: Ger\xc3\xa4t entfernt");
    worker.start();
    QVERIFY(worker.wait(5000));
    QCoreApplication::sendPostedEvents();

    QCOMPARE(recorder.events, (QStringList{"Capture started, waiting for packets ...", "running",
                                           "Capturing packets ...", "stopped",
                                           QString::fromUtf8("error: fake0: Ger\xc3\xa4t entfernt")}));
    QCOMPARE(recorder.records.size(), size_t(1));
    QCOMPARE(fakepcap_open_handles(), 0);
    QCOMPARE(fakepcap_stale_handle_count(), 0);
}

// The window keeps ids as the Latin-1 reading of the inventory's bytes.
void tst_ThreadNetmon::adapterIdReachesTheLibraryByteForByte()
{
    ThreadNetmon worker(fakeServices());
    worker.setInterface(QString::fromLatin1("fake\xe9\xff"));
    runUntil(worker, [] { return fakepcap_open_count() == 1; });
    QCOMPARE(QByteArray(fakepcap_last_device()), QByteArray("fake\xe9\xff"));
}

// What the window takes from the worker is its own: nothing in a record
// points back into the worker, its engine or the frame it came from.
void tst_ThreadNetmon::recordsOutliveTheWorker()
{
    auto worker = std::make_unique<ThreadNetmon>(fakeServices());
    worker->toggleNameResolution();
    for (int port = 1; port <= 50; ++port)
        push(testframes::tcp("192.0.2.1", static_cast<uint16_t>(port), "192.0.2.2", 80));
    worker->start();
    QTRY_VERIFY_WITH_TIMEOUT(fakepcap_script_length() == 0, 5000);
    worker->stopCapture();
    QVERIFY(worker->wait(5000));
    const RecordQueue::Batch batch = worker->takeRecords(std::numeric_limits<std::size_t>::max());
    worker.reset();

    QVERIFY(batch.records.size() >= 49); // the stop may land before the last frame
    for (size_t i = 0; i < batch.records.size(); ++i) {
        const NetworkInformation &info = batch.records[i];
        QCOMPARE(info.sourcePort, uint16_t(i + 1));
        QCOMPARE(Recorder::address(info.source), QStringLiteral("192.0.2.1"));
        QCOMPARE(info.protocol, uint16_t(protocolTcp));
    }
}

// Without an event loop nobody takes records, so the capture fills the queue,
// reads one frame more and waits for room with it: the script holds what is
// left after that. False when it did not come to that within the watchdog.
bool tst_ThreadNetmon::waitUntilTheCaptureWaitsForRoom(int frames)
{
    const int left = frames - int(ThreadNetmon::queueCapacity) - 1;
    const QDeadlineTimer watchdog(30000);
    while (fakepcap_script_length() > left && !watchdog.hasExpired())
        QThread::msleep(1);
    return fakepcap_script_length() == left;
}

void tst_ThreadNetmon::aReaderThatFallsBehindHoldsTheCaptureBack()
{
    ThreadNetmon worker(fakeServices());
    worker.toggleNameResolution();
    Recorder recorder(worker);
    const int frames = 40000;
    for (int i = 0; i < frames; ++i)
        push(testframes::udp("192.0.2.1", static_cast<uint16_t>(i % 50000), "192.0.2.2",
                             static_cast<uint16_t>(i / 50000)));
    worker.start();
    QVERIFY(waitUntilTheCaptureWaitsForRoom(frames));
    QCOMPARE(worker.counters().packets, quint64(ThreadNetmon::queueCapacity));

    QTRY_COMPARE_WITH_TIMEOUT(recorder.records.size(), size_t(frames), 10000);
    finish(worker);
    for (int i = 0; i < frames; ++i)
        QCOMPARE(recorder.records[size_t(i)].sourcePort, i % 50000);
    QCOMPARE(worker.counters().packets, quint64(frames));
    QVERIFY(recorder.notifications < frames / 100); // batches, not one call per frame
}

void tst_ThreadNetmon::stopWakesACaptureWaitingForRoom()
{
    ThreadNetmon worker(fakeServices());
    worker.toggleNameResolution();
    const int frames = 20000;
    for (int i = 0; i < frames; ++i)
        push(testframes::udp("192.0.2.1", 1, "192.0.2.2", 2));
    worker.start();
    QVERIFY(waitUntilTheCaptureWaitsForRoom(frames));

    stopEndsTheRun(worker);
}

QTEST_GUILESS_MAIN(tst_ThreadNetmon)
#include "tst_threadnetmon.moc"
