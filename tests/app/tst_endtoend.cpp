#include "window/qtlynxet.h"

#include "livecapture.h"
#include "netnspair.h"

#include <QClipboard>
#include <QProcess>
#include <QTemporaryDir>
#include <QLocale>
#include <QtTest>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <functional>

namespace {

const NetnsPair::End captureEnd{"10.232.0.1", "02:6c:78:00:01:01"};
const NetnsPair::End peerEnd{"10.232.0.2", "02:6c:78:00:01:02"};
const QString captureEnd6 = QStringLiteral("fd00:e2e::1");
const QString peerEnd6 = QStringLiteral("fd00:e2e::2");
constexpr uint16_t tcpPort = 40223;
constexpr uint16_t udpPort = 40224;
constexpr int waitMs = 15000;

// The solicited-node multicast group of an IPv6 address as /proc/net/igmp6
// writes it, 32 hex digits; empty for no address.
QString solicitedNodeGroup(const QString &address)
{
    unsigned char bytes[16];
    if (inet_pton(AF_INET6, address.toLatin1().constData(), bytes) != 1)
        return {};
    return QStringLiteral("ff0200000000000000000001ff")
        + QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes + 13), 3).toHex());
}

// What tcpdump wrote for one capture run, grouped as the table groups this
// test's traffic: one conversation per protocol and address pair.
struct CaptureTotals
{
    qint64 frames = 0;
    qint64 bytes = 0;
    QMap<QString, qint64> bytesByConversation;
    QStringList framesOfOtherKinds;

    void add(const CaptureTotals &other)
    {
        frames += other.frames;
        bytes += other.bytes;
        for (auto it = other.bytesByConversation.begin(); it != other.bytesByConversation.end(); ++it)
            bytesByConversation[it.key()] += it.value();
        framesOfOtherKinds += other.framesOfOtherKinds;
    }
};

// The clipboard's or the printed table's lines without their first field, the
// time: live rows are dated when merged, printed ones by their frames. The
// rows' order follows those times, so it is set aside too; the header stays first.
QStringList withoutTimes(const QString &text)
{
    QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    for (QString &line : lines)
        line = line.section(u'\t', 1);
    std::sort(lines.begin() + qMin<qsizetype>(1, lines.size()), lines.end());
    return lines;
}

// Without the Program column as well, which --print leaves out: files carry no processes.
QStringList copiedWithoutTimes(qtlynxet &window)
{
    window.showColumn(PacketTableModel::ProgramColumn, false);
    QTableView *view = window.form().tableView;
    view->setFocus();
    view->selectAll();
    QTest::keySequence(view, QKeySequence::Copy);
    return withoutTimes(QApplication::clipboard()->text());
}

// The same frames, as tcpdump wrote them, read by lynxet --print.
QStringList printedWithoutTimes(const QString &file)
{
    QProcess print;
    print.start(QStringLiteral(LYNXET_BINARY), {"--print", file, "--no-names"});
    if (!print.waitForFinished(60000) || print.exitCode() != 0)
        return {QStringLiteral("--print failed: ") + QString::fromLocal8Bit(print.readAllStandardError())};
    return withoutTimes(QString::fromUtf8(print.readAllStandardOutput()));
}

QString conversationKey(const QString &protocol, const QString &a, const QString &b)
{
    return QStringLiteral("%1 %2 %3").arg(protocol, std::min(a, b), std::max(a, b));
}

QString protocolText(const QString &ipProtocol)
{
    static const QMap<QString, QString> names{{"1", "ICMP"}, {"6", "TCP"}, {"17", "UDP"}};
    return names.value(ipProtocol, ipProtocol);
}

// The protocol behind an IPv6 header and the hop-by-hop or fragment header
// that may follow it; a later fragment's is its first fragment's.
QString ipv6ProtocolText(const QString &next, const QString &hopByHopNext, const QString &fragmentNext)
{
    const QString upper = !fragmentNext.isEmpty() ? fragmentNext : !hopByHopNext.isEmpty() ? hopByHopNext : next;
    return upper == QLatin1String("58") ? QStringLiteral("ICMPv6") : protocolText(upper);
}

enum CaptureField { ArpSender, ArpTarget, IpProtocol, IpSource, IpDestination, Ipv6Source, Ipv6Destination,
                    Ipv6Next, Ipv6HopByHopNext, Ipv6FragmentNext };

bool readCapture(const QString &file, CaptureTotals &totals, QString &error)
{
    const TsharkReading reading = readWithTshark(
        file, {"arp.src.proto_ipv4", "arp.dst.proto_ipv4", "ip.proto", "ip.src", "ip.dst", "ipv6.src", "ipv6.dst",
               "ipv6.nxt", "ipv6.hopopts.nxt", "ipv6.fraghdr.nxt"});
    error = reading.error;
    if (!error.isEmpty())
        return false;
    totals.frames += reading.frames.size();
    totals.bytes += reading.bytes;
    for (const TsharkFrame &frame : reading.frames) {
        const QStringList &f = frame.fields;
        QString key;
        if (!f[ArpSender].isEmpty())
            key = conversationKey("ARP", f[ArpSender], f[ArpTarget]);
        else if (!f[IpProtocol].isEmpty())
            key = conversationKey(protocolText(f[IpProtocol]), f[IpSource], f[IpDestination]);
        else if (!f[Ipv6Next].isEmpty())
            key = conversationKey(ipv6ProtocolText(f[Ipv6Next], f[Ipv6HopByHopNext], f[Ipv6FragmentNext]),
                                  f[Ipv6Source], f[Ipv6Destination]);
        if (key.isEmpty())
            totals.framesOfOtherKinds << f.join('\t');
        else
            totals.bytesByConversation[key] += frame.length;
    }
    return true;
}

QStringList rowTexts(const QAbstractItemModel &table, int row)
{
    QStringList cells;
    for (int column = 0; column < table.columnCount(); ++column)
        cells << table.index(row, column).data().toString();
    return cells;
}

// The cells of the first shown row of the protocol; empty when there is none.
QStringList shownRow(const QAbstractItemModel &table, const QString &protocol)
{
    for (int row = 0; row < table.rowCount(); ++row) {
        const QStringList cells = rowTexts(table, row);
        if (cells[PacketTableModel::ProtocolColumn] == protocol)
            return cells;
    }
    return {};
}

// What differs between the shown rows and the conversations tcpdump saw;
// empty when each conversation has exactly one row with its byte sum.
QString tableDifference(const QAbstractItemModel &table, const QMap<QString, qint64> &expected)
{
    QMap<QString, qint64> shown;
    QStringList differences;
    for (int row = 0; row < table.rowCount(); ++row) {
        const QStringList cells = rowTexts(table, row);
        const QString key = conversationKey(cells[PacketTableModel::ProtocolColumn],
                                            cells[PacketTableModel::SourceIpColumn],
                                            cells[PacketTableModel::DestinationIpColumn]);
        if (shown.contains(key))
            differences << "second row for " + key;
        shown[key] = QLocale().toLongLong(cells[PacketTableModel::BytesColumn]); // shown with digit grouping
    }
    for (auto it = expected.begin(); it != expected.end(); ++it) {
        if (shown.value(it.key(), -1) != it.value())
            differences << QStringLiteral("%1: table %2, tcpdump %3").arg(it.key()).arg(shown.value(it.key(), -1)).arg(it.value());
    }
    for (const QString &key : shown.keys()) {
        if (!expected.contains(key))
            differences << "row not in the capture file: " + key;
    }
    return differences.join("; ");
}

} // namespace

// The real program on a veth pair between two network namespaces: the window
// captures one end while tcpdump captures the same end, and the system's own
// tools and sockets talk from the other namespace.
class tst_EndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void tableAndCountersMatchTcpdump();
    void fragmentedDatagramsCountInTheirRows();

private:
    struct RunPorts
    {
        uint16_t tcpClient = 0;
        uint16_t udpSender = 0;
    };

    void turnIpv6On();
    bool ipv6HasSettled(NetnsPair::Side side) const;
    void openWindow(qtlynxet &window);
    void captureRun(qtlynxet &window, const std::function<void()> &makeTraffic, CaptureTotals &totals);
    void makeTraffic(RunPorts &ports);
    void makeFragmentedTraffic();
    void pingFrom(NetnsPair::Side side, const QString &address, int count, int payloadLength = 56);
    void exchangeOverTcp(uint16_t &clientPort);
    void sendUdpOneWay(const QString &address, int datagrams, int datagramLength, uint16_t &senderPort);
    void flushNeighbours();

    std::unique_ptr<NetnsPair> net;
    QTemporaryDir files;
    int runs = 0;
};

void tst_EndToEnd::initTestCase()
{
    if (!NetnsPair::canRun())
        QSKIP(qPrintable(NetnsPair::skipReason()));
    const QString missing = missingTools({"tcpdump", "tshark", "ping"});
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    net = std::make_unique<NetnsPair>(captureEnd, peerEnd);
    QVERIFY2(net->isReady(), qPrintable(net->error()));
    QVERIFY(files.isValid());
}

void tst_EndToEnd::cleanupTestCase()
{
    net.reset();
}

void tst_EndToEnd::tableAndCountersMatchTcpdump()
{
    // The window, its dialog's inventory and the worker threads started by
    // Start all live in the capturing namespace.
    auto inside = net->enter(NetnsPair::First);
    QVERIFY(inside->isInside());
    qtlynxet window(CaptureServices::system());
    openWindow(window);
    if (QTest::currentTestFailed())
        return;

    RunPorts first;
    CaptureTotals firstRun;
    captureRun(window, [&] { makeTraffic(first); }, firstRun);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(printedWithoutTimes(files.filePath(QStringLiteral("run1.pcap"))), copiedWithoutTimes(window));

    const QAbstractItemModel &table = window.proxyModel();
    const QStringList icmp = shownRow(table, "ICMP");
    QCOMPARE(icmp.value(PacketTableModel::SourceIpColumn), peerEnd.address);
    QCOMPARE(icmp.value(PacketTableModel::SourcePortColumn), "Echo Request,Echo Reply");
    QCOMPARE(icmp.value(PacketTableModel::DirColumn), "two-way");
    QCOMPARE(icmp.value(PacketTableModel::DestinationIpColumn), captureEnd.address);
    QCOMPARE(icmp.value(PacketTableModel::DestinationPortColumn), "Echo Reply,Echo Request");

    const QStringList tcp = shownRow(table, "TCP");
    QCOMPARE(tcp.value(PacketTableModel::SourceIpColumn), peerEnd.address);
    QCOMPARE(tcp.value(PacketTableModel::SourcePortColumn), QString::number(first.tcpClient));
    QCOMPARE(tcp.value(PacketTableModel::DirColumn), "two-way");
    QCOMPARE(tcp.value(PacketTableModel::DestinationPortColumn), QString::number(tcpPort));

    const QStringList udp = shownRow(table, "UDP");
    QCOMPARE(udp.value(PacketTableModel::SourceIpColumn), peerEnd.address);
    QCOMPARE(udp.value(PacketTableModel::SourcePortColumn), QString::number(first.udpSender));
    QCOMPARE(udp.value(PacketTableModel::DirColumn), "one-way");
    QCOMPARE(udp.value(PacketTableModel::DestinationPortColumn), QString::number(udpPort));

    const QStringList arp = shownRow(table, "ARP");
    QCOMPARE(arp.value(PacketTableModel::DirColumn), "two-way");
    QCOMPARE(arp.value(PacketTableModel::SourcePortColumn), QString());
    QCOMPARE(arp.value(PacketTableModel::DestinationPortColumn), QString());

    RunPorts second;
    CaptureTotals bothRuns = firstRun;
    captureRun(window, [&] { makeTraffic(second); }, bothRuns);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(bothRuns.frames > firstRun.frames);
    QCOMPARE(shownRow(table, "TCP").value(PacketTableModel::SourcePortColumn),
             QStringLiteral("%1,%2").arg(first.tcpClient).arg(second.tcpClient));
    QCOMPARE(shownRow(table, "UDP").value(PacketTableModel::DirColumn), "one-way");
}

// Datagrams larger than the link's MTU of 1,500 bytes, from ping and UDP
// sockets over both IP versions: each conversation's row holds every fragment
// tcpdump saw, and none is skipped.
void tst_EndToEnd::fragmentedDatagramsCountInTheirRows()
{
    turnIpv6On();
    if (QTest::currentTestFailed())
        return;
    auto inside = net->enter(NetnsPair::First);
    QVERIFY(inside->isInside());
    qtlynxet window(CaptureServices::system());
    openWindow(window);
    if (QTest::currentTestFailed())
        return;

    CaptureTotals run;
    captureRun(window, [this] { makeFragmentedTraffic(); }, run);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(window.form().skippedCount->text(), "0");
    const QString icmp = conversationKey("ICMP", captureEnd.address, peerEnd.address);
    const QString icmpv6 = conversationKey("ICMPv6", captureEnd6, peerEnd6);
    const QString udp = conversationKey("UDP", captureEnd.address, peerEnd.address);
    const QString udp6 = conversationKey("UDP", captureEnd6, peerEnd6);
    // Two echo requests and their replies of three frames each, two
    // datagrams of six frames; IPv6 may add neighbour discovery between the ends.
    QCOMPARE(run.bytesByConversation.value(icmp), 4 * (2 * 1514 + 82));
    QVERIFY(run.bytesByConversation.value(icmpv6) >= 4 * (2 * 1510 + 174));
    QCOMPARE(run.bytesByConversation.value(udp), 2 * (5 * 1514 + 642));
    QCOMPARE(run.bytesByConversation.value(udp6), 2 * (5 * 1510 + 830));
}

// Without router solicitations, which go on for as long as no router
// answers, and with MLDv1, whose reports run on a timer per group that
// /proc/net/igmp6 shows (MLDv2's go out on timers it does not show); their
// repeat goes out at once. The capture starts once neither end has anything
// left to send by itself.
void tst_EndToEnd::turnIpv6On()
{
    for (NetnsPair::Side side : {NetnsPair::First, NetnsPair::Second}) {
        const QString conf = QStringLiteral("net.ipv6.conf.%1.").arg(net->interfaceName(side));
        for (const char *setting : {"router_solicitations=0", "accept_dad=0", "force_mld_version=1",
                                    "mldv1_unsolicited_report_interval=1"})
            QCOMPARE(net->run(side, {"sysctl", "-q", "-w", conf + QLatin1String(setting)}), 0);
    }
    QVERIFY2(net->addIpv6Address(NetnsPair::First, captureEnd6 + "/64"), qPrintable(net->error()));
    QVERIFY2(net->addIpv6Address(NetnsPair::Second, peerEnd6 + "/64"), qPrintable(net->error()));
    QVERIFY2(QTest::qWaitFor([this] { return ipv6HasSettled(NetnsPair::First) && ipv6HasSettled(NetnsPair::Second); },
                             60000),
             "the ends' IPv6 addresses or multicast reports did not settle");
}

// No address of the end is tentative (its duplicate address detection sends
// probes), each has joined its solicited-node group, and no group's report
// timer still runs.
bool tst_EndToEnd::ipv6HasSettled(NetnsPair::Side side) const
{
    constexpr unsigned timerRunning = 0x1;
    const QString name = net->interfaceName(side);
    QString addresses;
    QString groups;
    if (net->run(side, {"ip", "-6", "-o", "addr", "show", "dev", name}, &addresses) != 0
        || net->run(side, {"cat", "/proc/net/igmp6"}, &groups) != 0 || addresses.contains("tentative"))
        return false;
    QStringList joined;
    for (const QString &line : groups.split(u'\n', Qt::SkipEmptyParts)) {
        // index, interface, group, users, flags, timer
        const QStringList fields = line.simplified().split(u' ');
        if (fields.size() < 6 || fields[1] != name)
            continue;
        if (fields[4].toUInt(nullptr, 16) & timerRunning)
            return false;
        joined << fields[2];
    }
    for (const QString &line : addresses.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.simplified().split(u' ');
        const qsizetype at = fields.indexOf(QStringLiteral("inet6"));
        if (at >= 0 && at + 1 < fields.size()
            && !joined.contains(solicitedNodeGroup(fields[at + 1].section(u'/', 0, 0))))
            return false;
    }
    return true;
}

void tst_EndToEnd::openWindow(qtlynxet &window)
{
    window.show();
    QString listedAddress;
    QVERIFY(chooseAdapterInDialog(window, net->interfaceName(NetnsPair::First), &listedAddress));
    QCOMPARE(listedAddress, captureEnd.address);
    // Look-ups would go to the machine's name server, outside these namespaces.
    QTest::mouseClick(window.form().resolveIP, Qt::LeftButton);
    QVERIFY(!window.form().resolveIP->isChecked());
}

// One press of Start to the table's final state, with tcpdump on the same
// interface for the whole time; totals gains what tcpdump saw.
void tst_EndToEnd::captureRun(qtlynxet &window, const std::function<void()> &makeTraffic, CaptureTotals &totals)
{
    const QString file = files.filePath(QStringLiteral("run%1.pcap").arg(++runs));
    TcpdumpBeside tcpdump(*net, NetnsPair::First, file, TcpdumpBeside::Keep::WholeFrames);
    QVERIFY2(tcpdump.waitUntilListening(), qPrintable(tcpdump.messages()));
    QVERIFY(startCapture(window));

    makeTraffic();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(waitUntilLinkIsQuiet(*net, window));
    QVERIFY2(tcpdump.stop(), qPrintable(tcpdump.messages()));
    QVERIFY2(tcpdump.framesDroppedByKernel() == 0, qPrintable(tcpdump.messages()));

    CaptureTotals run;
    QString error;
    QVERIFY2(readCapture(file, run, error), qPrintable(error));
    QVERIFY2(run.framesOfOtherKinds.isEmpty(), qPrintable(run.framesOfOtherKinds.join('\n')));
    totals.add(run);

    QTRY_COMPARE_WITH_TIMEOUT(window.form().packetCount->text(), QLocale().toString(qulonglong(totals.frames)), waitMs);
    QCOMPARE(window.form().kbyteCount->text(), QLocale().toString(qulonglong(totals.bytes >> 10)));
    QTRY_COMPARE_WITH_TIMEOUT(tableDifference(window.proxyModel(), totals.bytesByConversation), QString(), waitMs);

    // The adapter is quiet, so the run's read waits until the stop wakes it.
    QVERIFY2(stopCapture(window) >= 0, "the run did not end at the stop");
    QCOMPARE(startStopText(window), "Start");
    QCOMPARE(window.form().packetCount->text(), QLocale().toString(qulonglong(totals.frames)));
    QCOMPARE(window.form().kbyteCount->text(), QLocale().toString(qulonglong(totals.bytes >> 10)));
}

// The peer speaks first in every protocol, so it is the source of every row.
void tst_EndToEnd::makeTraffic(RunPorts &ports)
{
    flushNeighbours();
    pingFrom(NetnsPair::Second, captureEnd.address, 3);
    pingFrom(NetnsPair::First, peerEnd.address, 3);
    exchangeOverTcp(ports.tcpClient);
    sendUdpOneWay(captureEnd.address, 4, 200, ports.udpSender);
}

// Echo requests of 3,000 bytes and UDP datagrams of 8,000.
void tst_EndToEnd::makeFragmentedTraffic()
{
    uint16_t senderPort = 0;
    for (const QString &address : {captureEnd.address, captureEnd6}) {
        pingFrom(NetnsPair::Second, address, 2, 3000);
        sendUdpOneWay(address, 2, 8000, senderPort);
    }
}

// Empty caches make the next packet ask for the hardware address again.
void tst_EndToEnd::flushNeighbours()
{
    for (NetnsPair::Side side : {NetnsPair::First, NetnsPair::Second})
        QCOMPARE(net->run(side, {"ip", "neigh", "flush", "dev", net->interfaceName(side)}), 0);
}

void tst_EndToEnd::pingFrom(NetnsPair::Side side, const QString &address, int count, int payloadLength)
{
    QString output;
    QVERIFY2(net->run(side, {"ping", "-n", "-c", QString::number(count), "-i", "0.2", "-W", "5", "-s",
                             QString::number(payloadLength), address}, &output) == 0,
             qPrintable(output));
}

// The peer connects to a listener at the capturing end; each side sends,
// then both close in order, so the last frame has passed when this returns.
void tst_EndToEnd::exchangeOverTcp(uint16_t &clientPort)
{
    const QByteArray request(3000, 'q');
    const QByteArray reply(5000, 'r');
    const NetnsSocket listener(*net, NetnsPair::First, SOCK_STREAM);
    const int on = 1;
    setsockopt(listener.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    QVERIFY(listener.bindTo(captureEnd.address, tcpPort));
    QVERIFY(listen(listener.fd(), 1) == 0);
    const NetnsSocket client(*net, NetnsPair::Second, SOCK_STREAM);
    QVERIFY(client.connectTo(captureEnd.address, tcpPort));
    clientPort = client.localPort();
    const NetnsSocket server = listener.acceptOne();
    QVERIFY(server.isOpen());

    QVERIFY(client.sendAll(request));
    QVERIFY(shutdown(client.fd(), SHUT_WR) == 0);
    QCOMPARE(server.receiveToEnd(), request);
    QVERIFY(server.sendAll(reply));
    QVERIFY(shutdown(server.fd(), SHUT_WR) == 0);
    QCOMPARE(client.receiveToEnd(), reply);
}

// A bound receiver at the capturing end's address, so no port-unreachable
// answer comes back.
void tst_EndToEnd::sendUdpOneWay(const QString &address, int datagrams, int datagramLength, uint16_t &senderPort)
{
    const int family = address.contains(u':') ? AF_INET6 : AF_INET;
    const NetnsSocket receiver(*net, NetnsPair::First, SOCK_DGRAM, family);
    QVERIFY(receiver.bindTo(address, udpPort));
    const NetnsSocket sender(*net, NetnsPair::Second, SOCK_DGRAM, family);
    QVERIFY(sender.connectTo(address, udpPort));
    senderPort = sender.localPort();
    const QByteArray datagram(datagramLength, 'u');
    for (int i = 0; i < datagrams; ++i) {
        QVERIFY(sender.sendAll(datagram));
        QByteArray buffer(datagramLength + 1, '\0');
        QCOMPARE(recv(receiver.fd(), buffer.data(), size_t(buffer.size()), 0), ssize_t(datagram.size()));
    }
}

QTEST_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
