/*
 * Runs the real window through one capture on a network-namespace veth pair, with "Resolve IPs"
 * pointed at a name server that never answers, and checks its counters against tcpdump's file as
 * read by tshark. initTestCase builds the pair once: loopback up in the capturing namespace and
 * four extra source addresses on the peer. The test enters the capturing namespace, then starts
 * the name server, the window, a receiver and tcpdump, and runs sendSteadily on a thread of its
 * own. namesPending is sampled while frames still flow, but it is asserted only after the totals
 * match.
 */
#include "window/qtlynxet.h"

#include "livecapture.h"
#include "netnspair.h"
#include "testdnsserver.h"

#include <QTemporaryDir>
#include <QLocale>
#include <QtTest>

#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

const NetnsPair::End captureEnd{"10.233.0.1", "02:6c:78:00:02:01"};
const NetnsPair::End peerEnd{"10.233.0.2", "02:6c:78:00:02:02"};
// Sources the capturing end has never heard of, added on the peer's end.
const QStringList newSources{"10.233.0.11", "10.233.0.12", "10.233.0.13", "10.233.0.14"};
constexpr uint16_t udpPort = 40225;
// With seconds at 3 this makes total 9000 datagrams; waitMs bounds every QTRY wait below.
constexpr int framesPerSecond = 3000;
constexpr int seconds = 3;
constexpr int waitMs = 30000;

// Returns one entry per UDP row, duplicates kept, sorted so that it compares with newSources
// (already ascending) whatever the row order; an empty list means no UDP row is shown yet.
QStringList shownSources(const QAbstractItemModel &table)
{
    QStringList sources;
    for (int row = 0; row < table.rowCount(); ++row)
        if (table.index(row, PacketTableModel::ProtocolColumn).data().toString() == "UDP")
            sources << table.index(row, PacketTableModel::SourceIpColumn).data().toString();
    sources.sort();
    return sources;
}

// Sends framesPerSecond datagrams a second, round robin from the senders,
// each source with its own datagram size.
void sendSteadily(const std::vector<NetnsSocket> &senders, int total, std::atomic_int &sent)
{
    // Deadlines are absolute on the monotonic clock, so time spent in sendAll does not stretch the
    // pace; after a late send the next sleeps return at once and the stream catches up.
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    // 1000000000 / 3000 = 333333 ns between datagrams.
    const long intervalNs = 1000000000L / framesPerSecond;
    for (int i = 0; i < total; ++i) {
        // Round robin over four senders: i = 5 picks sender 1, whose datagrams are 100 + 50 * 1 =
        // 150 bytes.
        const size_t source = size_t(i) % senders.size();
        // A failed send is not retried; only successes raise sent, which the test compares with
        // total.
        if (senders[source].sendAll(QByteArray(qsizetype(100 + 50 * source), 'd')))
            ++sent;
        next.tv_nsec += intervalNs;
        // tv_nsec must stay below one second for clock_nanosleep, so the overflow carries into
        // tv_sec.
        if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}

} // namespace

// The real window captures one end of a veth pair with "Resolve IPs" on,
// asking a name server on the capturing namespace's loopback that never
// answers, while a steady stream from new source addresses arrives and
// tcpdump captures beside it: no frame may be lost while names are pending.
class tst_SlowDns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyFrameCountedWhileNamesNeverCome();

private:
    // Made in initTestCase only after the skip check, so cleanupTestCase may reset an empty
    // pointer.
    std::unique_ptr<NetnsPair> net;
    QTemporaryDir files;
};

void tst_SlowDns::initTestCase()
{
    if (!NetnsPair::canRun())
        QSKIP(qPrintable(NetnsPair::skipReason()));
    const QString missing = missingTools({"tcpdump", "tshark"});
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    net = std::make_unique<NetnsPair>(captureEnd, peerEnd);
    QVERIFY2(net->isReady(), qPrintable(net->error()));
    QVERIFY(files.isValid());
    // The name server listens on this namespace's loopback, which must be up first.
    QCOMPARE(net->run(NetnsPair::First, {"ip", "link", "set", "lo", "up"}), 0);
    // Each new source gets its own /24 address on the peer's interface.
    for (const QString &source : newSources)
        QCOMPARE(net->run(NetnsPair::Second, {"ip", "addr", "add", source + "/24", "dev",
                                              net->interfaceName(NetnsPair::Second)}), 0);
}

void tst_SlowDns::cleanupTestCase()
{
    net.reset();
}

void tst_SlowDns::everyFrameCountedWhileNamesNeverCome()
{
    // Entered before the name server and window are made, so both live in the capturing namespace.
    auto inside = net->enter(NetnsPair::First);
    QVERIFY(inside->isInside());
    TestDnsServer dns;
    QVERIFY2(dns.isListening(), dns.errorText().c_str());
    // Every query without a scripted answer stays pending, so no name ever resolves.
    dns.neverAnswerUnscripted();
    CaptureServices services = CaptureServices::system();
    services.lookupSettings.servers = dns.serverAddress();
    // With the hosts file off, only the silent server can supply names.
    services.lookupSettings.consultHostsFile = false;
    qtlynxet window(services);
    window.show();
    QVERIFY(chooseAdapterInDialog(window, net->interfaceName(NetnsPair::First)));
    QVERIFY(window.form().resolveIP->isChecked());

    // Bound on the capturing end so the datagrams have a socket to reach.
    const NetnsSocket receiver(*net, NetnsPair::First, SOCK_DGRAM);
    QVERIFY(receiver.bindTo(captureEnd.address, udpPort));
    std::vector<NetnsSocket> senders;
    for (const QString &source : newSources) {
        senders.emplace_back(*net, NetnsPair::Second, SOCK_DGRAM);
        // Port 0 lets the kernel choose; what tells the sources apart is the bound address.
        QVERIFY(senders.back().bindTo(source, 0));
        QVERIFY(senders.back().connectTo(captureEnd.address, udpPort));
    }

    const QString file = files.filePath("slowdns.pcap");
    TcpdumpBeside tcpdump(*net, NetnsPair::First, file);
    // tcpdump must be listening before capture and sending start, or its file would miss frames.
    QVERIFY2(tcpdump.waitUntilListening(), qPrintable(tcpdump.messages()));
    QVERIFY(startCapture(window));

    const int total = framesPerSecond * seconds;
    std::atomic_int sent{0};
    // std::cref and std::ref stop std::thread from copying the senders and the counter.
    std::thread sender(sendSteadily, std::cref(senders), total, std::ref(sent));
    // The counters move while every record still waits for its names.
    QTRY_VERIFY_WITH_TIMEOUT(QLocale().toLongLong(window.form().packetCount->text()) >= framesPerSecond, waitMs);
    // Sampled once: queries were sent, yet no UDP row has appeared while frames are counted.
    const bool namesPending = dns.totalQueries() > 0 && shownSources(window.packetModel()).isEmpty();
    sender.join();
    QCOMPARE(sent.load(), total);

    QVERIFY(waitUntilLinkIsQuiet(*net, window));
    QVERIFY2(tcpdump.stop(), qPrintable(tcpdump.messages()));
    QVERIFY2(tcpdump.framesDroppedByKernel() == 0, qPrintable(tcpdump.messages()));
    const TsharkReading expected = readWithTshark(file);
    QVERIFY2(expected.error.isEmpty(), qPrintable(expected.error));
    // At least every datagram sent; any other frames on the link are allowed.
    QVERIFY(expected.frames.size() >= total);

    QTRY_COMPARE_WITH_TIMEOUT(window.form().packetCount->text(), QLocale().toString(qulonglong(expected.frames.size())), waitMs);
    // Shown kilobytes are bytes >> 10, e.g. 1500000 bytes show as 1464.
    QCOMPARE(window.form().kbyteCount->text(), QLocale().toString(qulonglong(expected.bytes >> 10)));
    QTRY_COMPARE_WITH_TIMEOUT(tableBytes(window.packetModel()), expected.bytes, waitMs);
    QCOMPARE(window.form().droppedCount->text(), "0");
    QCOMPARE(shownSources(window.packetModel()), newSources);
    QVERIFY2(namesPending, "the rows waited for names while frames were counted");

    const qint64 stoppingMs = stopCapture(window);
    // Stopping must take under 1.5 s even with lookups still outstanding.
    QVERIFY2(stoppingMs >= 0 && stoppingMs < 1500, qPrintable(QString::number(stoppingMs)));
    QCOMPARE(window.form().packetCount->text(), QLocale().toString(qulonglong(expected.frames.size())));
    QVERIFY(dns.totalQueries() >= newSources.size());
    // No lookup was answered, here checked for the first source.
    QCOMPARE(dns.answersSentFor(newSources.first().toStdString()), 0);
}

QTEST_MAIN(tst_SlowDns)
#include "tst_slowdns.moc"
