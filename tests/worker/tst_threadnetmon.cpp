/*
 * Drives the capture worker thread end to end against a fake pcap library, one scripted adapter
 * and a local DNS server, and checks what reaches the window side. fakeServices hands the worker
 * two factories: one for the capture engine and one for a name resolver tied to the worker's stop
 * flag. The fakepcap_* calls script frames, set how reads behave and report opens, reads and open
 * handles. Recorder turns the worker's signals into events, records and per-batch counters,
 * draining the record queue on each packet notification. Each test builds a worker, attaches a
 * Recorder before start, pushes frames, then stops, waits and flushes posted events so the last
 * signals land.
 */
#include "engine/netmon.h"
#include "resolver/hostnameresolver.h"
#include "worker/threadnetmon.h"

#include "engine/scriptedadapters.h"

#include "fakepcap.h"
#include "testdnsserver.h"
#include "testframes.h"

#include <QElapsedTimer>
#include <QtTest>

#include <limits>

namespace {

// The adapter's device name, which the open-parameter check expects the capture to open.
const char *const scriptedDevice = "fake0";
// The adapter's MAC. Frames sent to it come out with destinationMac.isLocal and incoming set.
const char *const localMac = "02-00-00-00-00-0A";

std::shared_ptr<const AdapterSource> scriptedAdapters()
{
    // A single scripted adapter, so the engine has only this device to pick.
    return ScriptedAdapters::of({adapter(scriptedDevice, "10.0.0.10", localMac)});
}

// Collects what the worker reports, on the main thread through queued
// connections, the way the window receives it.
class Recorder : public QObject
{
public:
    // Connect before start, since signals emitted before a connection exists are not delivered to
    // it.
    explicit Recorder(ThreadNetmon &worker)
    {
        connect(&worker, &ThreadNetmon::sendStatusbarMessage, this, [this](const StatusbarMessage &m) {
            // Errors get an "error: " prefix so a failed start's message can be told apart from
            // status text in the one list.
            events << (m.error ? QStringLiteral("error: ") : QString()) + m.statusText;
        });
        connect(&worker, &ThreadNetmon::setCaptureRunning, this, [this] { events << "running"; });
        connect(&worker, &ThreadNetmon::setCaptureStopped, this, [this] { events << "stopped"; });
        connect(&worker, &ThreadNetmon::sendPacketDetails, this, [this, &worker] {
            // Takes everything queued when the signal is handled. Such a take may come back empty,
            // and then it adds nothing to counts or kilobytes.
            RecordQueue::Batch batch = worker.takeRecords(std::numeric_limits<std::size_t>::max());
            ++notifications;
            for (NetworkInformation &info : batch.records)
                records.push_back(std::move(info));
            if (!batch.records.empty()) {
                counts << batch.packetCount;
                kilobytes << batch.kilobytes;
            }
        });
    }

    QStringList events;
    std::vector<NetworkInformation> records;
    // Counts every packet-details signal, empty takes included, so a test can bound how many
    // signals a run sends.
    int notifications = 0;
    // The counters after the last record of each batch taken.
    QList<quint64> counts;
    QList<quint64> kilobytes;
};

void push(const testframes::Frame &frame)
{
    // The captured length and the wire length both equal the frame's size.
    fakepcap_push_frame(frame.data(), static_cast<unsigned>(frame.size()),
                        static_cast<unsigned>(frame.size()));
}

void pushWithWireLength(const testframes::Frame &frame, unsigned wireLength)
{
    // The captured length stays the frame's size while the wire length is set on its own, so byte
    // counting can be checked against a length the frame does not have.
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
    void idleCaptureRepeatsCapturingUntilAFrameIsAccepted();
    void countsFramesAndKilobytes_data();
    void countsFramesAndKilobytes();
    void secondRunContinuesCountersAndKeepsStartedMessage();
    void protocolSwitchesDecideAcceptance_data();
    void protocolSwitchesDecideAcceptance();
    void recordsCarryTheFrameFields_data();
    void recordsCarryTheFrameFields();
    void stopWakesABlockedRead();
    void stopEndsAWaitingLookUp();
    void recordsOutliveTheWorker();
    void aReaderThatFallsBehindHoldsTheCaptureBack();
    void stopWakesACaptureWaitingForRoom();

private:
    CaptureServices fakeServices(const std::string &libraryName = FAKEPCAP_PATH) const;
    void runUntil(ThreadNetmon &worker, const std::function<bool()> &done);
    static int waitUntilTheCaptureWaitsForRoom();
    static void finish(ThreadNetmon &worker);
    static void stopPromptly(ThreadNetmon &worker);

    // Started once in initTestCase and shared by every test; its address goes into each resolver's
    // settings.
    std::unique_ptr<TestDnsServer> dns;
};

CaptureServices tst_ThreadNetmon::fakeServices(const std::string &libraryName) const
{
    ReverseLookupSettings settings;
    // Only the test server is asked. With the hosts file off, no local entry can answer first.
    settings.servers = dns->serverAddress();
    settings.consultHostsFile = false;
    settings.bound = std::chrono::seconds(30); // only the stop flag may end a look-up early
    // The factories are kept in the returned services and called later, so they capture the
    // library name and the settings by value.
    return {
        [libraryName] {
            return std::make_unique<Netmon>(std::string(), std::vector<std::string>{libraryName},
                                            scriptedAdapters());
        },
        [settings](const std::atomic_bool &stop) {
            // The resolver gets the worker's stop flag by address, which lets stopCapture end a
            // look-up the server never answers.
            return std::make_unique<HostNameResolver>(&stop, settings);
        },
    };
}

void tst_ThreadNetmon::finish(ThreadNetmon &worker)
{
    worker.stopCapture();
    QVERIFY(worker.wait(5000));
    // Delivers the signals the worker posted before it ended, so the Recorder holds the final
    // "stopped" and the last records before the test reads them.
    QCoreApplication::sendPostedEvents();
}

// The run ends well within the window's first wait, and closes its capture.
void tst_ThreadNetmon::stopPromptly(ThreadNetmon &worker)
{
    QElapsedTimer timer;
    timer.start();
    worker.stopCapture();
    QVERIFY(worker.wait(5000));
    QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(fakepcap_open_handles(), 0);
}

void tst_ThreadNetmon::runUntil(ThreadNetmon &worker, const std::function<bool()> &done)
{
    worker.start();
    // QTRY keeps the event loop running while it polls, so queued signals reach the Recorder and
    // the condition can come true. The 5 s limit fails the test instead of hanging it.
    QTRY_VERIFY_WITH_TIMEOUT(done(), 5000);
    finish(worker);
}

void tst_ThreadNetmon::initTestCase()
{
    registerRecordTypes();
    dns = std::make_unique<TestDnsServer>();
    QVERIFY2(dns->isListening(), dns->errorText().c_str());
    // The answer is in mixed case; the records expect "alpha.example" in lower case.
    dns->answerName("192.0.2.1", "Alpha.Example");
    dns->answerName("192.0.2.2", "beta.example");
    // Answered, yet ARP records keep their addresses even with resolution on.
    dns->answerName("10.9.9.1", "arp-sender.example");
    // Never answered, so a look-up for it lasts until the 30 s bound or the stop flag ends it.
    dns->neverAnswer("192.0.2.99");
}

void tst_ThreadNetmon::init()
{
    fakepcap_reset();
    // Each test starts from an empty script, with reads that time out after 50 ms when no frame is
    // queued.
    fakepcap_set_idle(FAKEPCAP_IDLE_TIMEOUT, 50);
}

void tst_ThreadNetmon::failedStartReportsOneError_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<int>("openMode");
    QTest::addColumn<QString>("libraryMessage");
    QTest::addColumn<QString>("expected");

    const QString missing = QStringLiteral("/nonexistent/libpcap.so.1");
    // The expected text comes from building an engine directly on the missing path, so the row
    // matches whatever message the engine gives instead of a fixed string.
    const QString missingText = QString::fromStdString(
        Netmon(std::string(), {missing.toStdString()}, scriptedAdapters())
            .getLastError());
    QTest::newRow("library missing") << missing << int(FAKEPCAP_OPEN_OK) << QString() << missingText;
    QTest::newRow("open refused with a message")
        << FAKEPCAP_PATH << int(FAKEPCAP_OPEN_REFUSED) << "fake0: No such device exists"
        << "fake0: No such device exists";
    // An empty library message is replaced by the generic text.
    QTest::newRow("open refused without a message")
        << FAKEPCAP_PATH << int(FAKEPCAP_OPEN_REFUSED) << "" << "An unknown error occurred";
    // A handle returned together with a message still counts as a failed start that reports the
    // message.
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

    // Exactly one event: no status before the error and neither "running" nor "stopped" after it.
    QCOMPARE(recorder.events, QStringList{"error: " + expected});
    QCOMPARE(fakepcap_open_handles(), 0);
}

void tst_ThreadNetmon::idleCaptureRepeatsCapturingUntilAFrameIsAccepted()
{
    // With 100 ms read time-outs, about six pass in the 650 ms before the frame is pushed.
    fakepcap_set_idle(FAKEPCAP_IDLE_TIMEOUT, 100);
    ThreadNetmon worker(fakeServices());
    Recorder recorder(worker);
    worker.start();
    QTest::qWait(650);
    QCOMPARE(fakepcap_last_device(), scriptedDevice);
    QCOMPARE(fakepcap_last_timeout(), 1000);
    QCOMPARE(fakepcap_last_snaplen(), 65536);
    QCOMPARE(fakepcap_last_promisc(), 0);
    push(testframes::udp("192.0.2.1", 5000, "192.0.2.2", 53));
    QTRY_COMPARE_WITH_TIMEOUT(recorder.records.size(), size_t(1), 5000);
    // Leaves about three more time-outs' worth of time after acceptance, so any further
    // "Capturing" messages would show in the count.
    QTest::qWait(300);
    finish(worker);

    QCOMPARE(recorder.events.first(), "Capture started, waiting for packets ...");
    QCOMPARE(recorder.events.at(1), "running");
    QCOMPARE(recorder.events.last(), "stopped");
    const auto capturing = recorder.events.count("Capturing packets ...");
    // One per read time-out of 100 ms while nothing is accepted, none after.
    QVERIFY2(capturing >= 4 && capturing <= 10, qPrintable(QString::number(capturing)));
    // Besides the repeats there are only the started message, "running" and "stopped".
    QCOMPARE(recorder.events.size(), capturing + 3);
}

void tst_ThreadNetmon::countsFramesAndKilobytes_data()
{
    QTest::addColumn<quint64>("presetPackets");
    QTest::addColumn<quint64>("presetBytes");
    QTest::addColumn<QList<unsigned>>("wireLengths");
    QTest::addColumn<QList<quint64>>("counts");
    QTest::addColumn<QList<quint64>>("kilobytes");

    // Kilobytes are whole 1024-byte units: 1000 bytes give 0, and 1000+30 = 1030 bytes give 1.
    QTest::newRow("1000 then 30 bytes cross one kilobyte")
        << quint64(0) << quint64(0) << QList<unsigned>{1000, 30} << QList<quint64>{1, 2}
        << QList<quint64>{0, 1};
    // Packets start at 2^32−1, so one frame gives 2^32. Bytes start at 2^42−10, so adding 10 gives
    // exactly 2^42, which is 2^32 kilobytes, and the next 1024 bytes add one more kilobyte.
    const quint64 fourBillion = quint64(1) << 32;
    QTest::newRow("past four billion stays exact")
        << fourBillion - 1 << (fourBillion << 10) - 10 << QList<unsigned>{10, 1024}
        << QList<quint64>{fourBillion, fourBillion + 1} << QList<quint64>{fourBillion, fourBillion + 1};
}

void tst_ThreadNetmon::countsFramesAndKilobytes()
{
    QFETCH(quint64, presetPackets);
    QFETCH(quint64, presetBytes);
    QFETCH(QList<unsigned>, wireLengths);
    QFETCH(QList<quint64>, counts);
    QFETCH(QList<quint64>, kilobytes);

    ThreadNetmon worker(fakeServices());
    // Resolution starts on, and toggling turns it off. recordsCarryTheFrameFields relies on the
    // same thing by toggling only when resolve is false.
    worker.toggleNameResolution();
    worker.presetCounters(presetPackets, presetBytes);
    Recorder recorder(worker);
    worker.start();
    for (unsigned length : wireLengths) {
        // Waits for each frame's batch before pushing the next, so every frame adds one counter
        // entry and the lists line up with wireLengths.
        const auto taken = recorder.counts.size();
        pushWithWireLength(testframes::tcp("192.0.2.1", 1, "192.0.2.2", 2), length);
        QTRY_COMPARE_WITH_TIMEOUT(recorder.counts.size(), taken + 1, 5000);
    }
    finish(worker);

    QCOMPARE(recorder.counts, counts);
    QCOMPARE(recorder.kilobytes, kilobytes);
    for (qsizetype i = 0; i < wireLengths.size(); ++i)
        QCOMPARE(recorder.records.at(size_t(i)).bytes, int(wireLengths.at(i)));
}

void tst_ThreadNetmon::secondRunContinuesCountersAndKeepsStartedMessage()
{
    ThreadNetmon worker(fakeServices());
    worker.toggleNameResolution();
    Recorder recorder(worker);
    pushWithWireLength(testframes::udp("192.0.2.1", 1, "192.0.2.2", 2), 1000);
    runUntil(worker, [&] { return recorder.counts.size() == 1; });

    // Cleared so the second run must again report the started message itself.
    recorder.events.clear();
    pushWithWireLength(testframes::udp("192.0.2.1", 1, "192.0.2.2", 2), 100);
    runUntil(worker, [&] { return recorder.counts.size() == 2; });

    // The counters carry over between runs: the 100-byte frame brings the total to 1100 bytes,
    // which is 1 kilobyte.
    QCOMPARE(recorder.counts, (QList<quint64>{1, 2}));
    QCOMPARE(recorder.kilobytes, (QList<quint64>{0, 1}));
    QCOMPARE(recorder.events,
             (QStringList{"Capture started, waiting for packets ...", "running", "stopped"}));
    // Each run opens its own capture and closes it.
    QCOMPARE(fakepcap_open_count(), 2);
    QCOMPARE(fakepcap_open_handles(), 0);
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
    // Member pointers let one row name pick its toggle. Each toggle switches its protocol off from
    // the default on.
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
    // An IPv4 frame with protocol 2, which is recorded by its number.
    push(testframes::ipv4("192.0.2.1", "192.0.2.2", 2));
    push(testframes::resized(testframes::arp("10.9.9.1", "10.9.9.2"), 10)); // undecodable
    // Six frames were scripted. An empty script plus more than six reads means the reader got past
    // the last frame, so the rejected frames were also seen.
    runUntil(worker, [&] { return fakepcap_script_length() == 0 && fakepcap_read_count() > 6; });

    QStringList protocols;
    for (const NetworkInformation &info : recorder.records)
        protocols << QString::fromStdString(info.protocol);
    QCOMPARE(protocols, accepted);
    // The packet counter counts only accepted frames.
    QCOMPARE(recorder.counts.last(), quint64(accepted.size()));
}

void tst_ThreadNetmon::recordsCarryTheFrameFields_data()
{
    QTest::addColumn<bool>("resolve");
    QTest::addColumn<QString>("expected"); // protocol|source|sport|sporttext|destination|dport|dporttext|icmp

    QTest::newRow("TCP resolved, lower case")
        << true << "TCP|alpha.example|1234|1234|beta.example|80|80|";
    QTest::newRow("TCP unresolved") << false << "TCP|192.0.2.1|1234|1234|192.0.2.2|80|80|";
    QTest::newRow("ICMP after TCP has no ports")
        << false << "ICMP|192.0.2.2|0||192.0.2.1|0||Echo Reply";
    QTest::newRow("IGMP shows its number") << false << "2|192.0.2.1|0||192.0.2.2|0||";
    QTest::newRow("ARP addresses are never resolved") << true << "ARP|10.9.9.1|0||10.9.9.2|0||";
}

void tst_ThreadNetmon::recordsCarryTheFrameFields()
{
    QFETCH(bool, resolve);
    QFETCH(QString, expected);

    ThreadNetmon worker(fakeServices());
    if (!resolve)
        worker.toggleNameResolution();
    Recorder recorder(worker);
    // A foreign source MAC and the adapter's own destination MAC make each frame incoming.
    const testframes::Link incoming{"02-00-00-00-00-01", localMac};
    // The TCP frame always goes first. For other protocols a second frame follows, two records are
    // awaited and the last one is checked, which shows that no TCP ports carry over.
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
        QString::fromStdString(info.protocol),
        QString::fromStdString(info.sourceIp),
        QString::number(info.sourcePort),
        QString::fromStdString(info.sourcePortText),
        QString::fromStdString(info.destinationIp),
        QString::number(info.destinationPort),
        QString::fromStdString(info.destinationPortText),
        QString::fromStdString(info.icmpType),
    }.join('|');
    QCOMPARE(actual, expected);
    QCOMPARE(info.sourceMac.text, std::string("02-00-00-00-00-01"));
    QVERIFY(!info.sourceMac.isLocal);
    QCOMPARE(info.destinationMac.text, std::string(localMac));
    QVERIFY(info.destinationMac.isLocal);
    QVERIFY(info.incoming);
}

void tst_ThreadNetmon::stopWakesABlockedRead()
{
    // Reads block instead of timing out, so only stopCapture can end the one in progress.
    fakepcap_set_idle(FAKEPCAP_IDLE_BLOCK, 0);
    ThreadNetmon worker(fakeServices());
    Recorder recorder(worker);
    worker.start();
    // Waits until a read is actually blocked, so the stop lands in the middle of it.
    QTRY_VERIFY_WITH_TIMEOUT(fakepcap_blocked_reads() == 1, 5000);

    stopPromptly(worker);
    // A failed QVERIFY inside stopPromptly returns only from that helper, so the test has to stop
    // here itself.
    if (QTest::currentTestFailed())
        return;
    QCoreApplication::sendPostedEvents();
    QCOMPARE(recorder.events.last(), "stopped");
}

void tst_ThreadNetmon::stopEndsAWaitingLookUp()
{
    ThreadNetmon worker(fakeServices());
    Recorder recorder(worker);
    // Resolution is left on and this source is never answered.
    push(testframes::udp("192.0.2.99", 1, "192.0.2.2", 2));
    worker.start();
    // Waits until the server has seen the query, so the stop lands during the look-up. With the 30
    // s bound, only the stop flag can end it within stopPromptly's limit.
    QTRY_VERIFY_WITH_TIMEOUT(dns->queriesFor("192.0.2.99") > 0, 5000);

    stopPromptly(worker);
}

// What the window takes from the worker is its own: nothing in a record
// points back into the worker, its engine or the frame it came from.
void tst_ThreadNetmon::recordsOutliveTheWorker()
{
    // Held in a unique_ptr so it can be destroyed before the records are read. With no Recorder,
    // the records stay queued until takeRecords.
    auto worker = std::make_unique<ThreadNetmon>(fakeServices());
    worker->toggleNameResolution();
    for (int port = 1; port <= 50; ++port)
        push(testframes::tcp("192.0.2.1", static_cast<uint16_t>(port), "192.0.2.2", 80));
    worker->start();
    // An empty script means every frame has been read.
    QTRY_VERIFY_WITH_TIMEOUT(fakepcap_script_length() == 0, 5000);
    worker->stopCapture();
    QVERIFY(worker->wait(5000));
    const RecordQueue::Batch batch = worker->takeRecords(std::numeric_limits<std::size_t>::max());
    // From here the checks read only the taken batch.
    worker.reset();

    QVERIFY(batch.records.size() >= 49); // the stop may land before the last frame
    for (size_t i = 0; i < batch.records.size(); ++i) {
        const NetworkInformation &info = batch.records[i];
        // The i-th record comes from the frame with source port i+1, so order is kept.
        QCOMPARE(info.sourcePortText, std::to_string(i + 1));
        QCOMPARE(info.sourceIp, std::string("192.0.2.1"));
        QCOMPARE(info.sourceMac.text, std::string("02-00-00-00-00-01"));
    }
}

// Without an event loop nobody takes records, so the capture fills the queue
// and then waits; the script stops shrinking.
int tst_ThreadNetmon::waitUntilTheCaptureWaitsForRoom()
{
    int left = fakepcap_script_length();
    // Returns once the length has stayed the same for five polls in a row, about 250 ms. msleep
    // runs no events, so no Recorder slot drains the queue meanwhile.
    for (int stable = 0; stable < 5;) {
        QThread::msleep(50);
        const int now = fakepcap_script_length();
        stable = now == left ? stable + 1 : 0;
        left = now;
    }
    return left;
}

void tst_ThreadNetmon::aReaderThatFallsBehindHoldsTheCaptureBack()
{
    ThreadNetmon worker(fakeServices());
    worker.toggleNameResolution();
    Recorder recorder(worker);
    // Source port i equals each frame's index, since every index is below 50000, and the
    // destination port is always 0.
    const int frames = 40000;
    for (int i = 0; i < frames; ++i)
        push(testframes::udp("192.0.2.1", static_cast<uint16_t>(i % 50000), "192.0.2.2",
                             static_cast<uint16_t>(i / 50000)));
    worker.start();
    const int left = waitUntilTheCaptureWaitsForRoom();
    // Frames still left in the script show the capture stopped for room before reaching the end.
    QVERIFY2(left > 0 && left < frames, qPrintable(QString::number(left)));

    // This wait runs events, so the Recorder drains the queue and the capture resumes until every
    // frame arrives.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.records.size(), size_t(frames), 10000);
    finish(worker);
    // Order and count survive the stall.
    for (int i = 0; i < frames; ++i)
        QCOMPARE(recorder.records[size_t(i)].sourcePort, i % 50000);
    QCOMPARE(recorder.counts.last(), quint64(frames));
    QVERIFY(recorder.notifications < frames / 100); // batches, not one call per frame
}

void tst_ThreadNetmon::stopWakesACaptureWaitingForRoom()
{
    ThreadNetmon worker(fakeServices());
    worker.toggleNameResolution();
    // With no Recorder the queue is never drained, so the capture must stall.
    for (int i = 0; i < 20000; ++i)
        push(testframes::udp("192.0.2.1", 1, "192.0.2.2", 2));
    worker.start();
    // The script stops shrinking with frames still left, so the capture is waiting for room when
    // the stop comes.
    QVERIFY(waitUntilTheCaptureWaitsForRoom() > 0);

    stopPromptly(worker);
}

QTEST_GUILESS_MAIN(tst_ThreadNetmon)
#include "tst_threadnetmon.moc"
