#include "dialog/nicselection.h"
#include "window/qtlynxet.h"

#include "netnspair.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const NetnsPair::End captureEnd{"10.232.0.1", "02:6c:78:00:01:01"};
const NetnsPair::End peerEnd{"10.232.0.2", "02:6c:78:00:01:02"};
constexpr uint16_t tcpPort = 40223;
constexpr uint16_t udpPort = 40224;
constexpr int waitMs = 15000;
// Columns of the adapter dialog's table.
constexpr int dialogIdColumn = 1;
constexpr int dialogAddressColumn = 2;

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

QStringList copiedWithoutTimes(qtlynxet &window)
{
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

// tshark reads the file, so the expected figures do not come from the
// program's own decoder.
bool readCapture(const QString &file, CaptureTotals &totals, QString &error)
{
    QProcess tshark;
    tshark.start("tshark", {"-r", file, "-T", "fields", "-E", "occurrence=f", "-e", "frame.len", "-e",
                            "arp.src.proto_ipv4", "-e", "arp.dst.proto_ipv4", "-e", "ip.proto", "-e", "ip.src",
                            "-e", "ip.dst"});
    if (!tshark.waitForFinished(waitMs) || tshark.exitCode() != 0) {
        error = "tshark: " + tshark.errorString() + QString::fromLocal8Bit(tshark.readAllStandardError());
        return false;
    }
    const QStringList lines = QString::fromLatin1(tshark.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList f = line.split('\t');
        if (f.size() != 6) {
            error = "unexpected tshark line: " + line;
            return false;
        }
        const qint64 length = f[0].toLongLong();
        ++totals.frames;
        totals.bytes += length;
        if (!f[1].isEmpty())
            totals.bytesByConversation[conversationKey("ARP", f[1], f[2])] += length;
        else if (!f[3].isEmpty())
            totals.bytesByConversation[conversationKey(protocolText(f[3]), f[4], f[5])] += length;
        else
            totals.framesOfOtherKinds << line;
    }
    return true;
}

// tcpdump on one end of the link, writing every frame to a file as it comes.
class Tcpdump
{
public:
    Tcpdump(const NetnsPair &net, NetnsPair::Side side, const QString &file)
    {
        // Gone with the test process, even if that one crashes.
        process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process.start("ip", {"netns", "exec", net.namespaceName(side), "tcpdump", "-Z", "root", "-n",
                             "--immediate-mode", "-U", "-i", net.interfaceName(side), "-w", file});
    }
    ~Tcpdump()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(waitMs);
        }
    }
    Tcpdump(const Tcpdump &) = delete;
    Tcpdump &operator=(const Tcpdump &) = delete;

    bool waitUntilListening()
    {
        QDeadlineTimer deadline(waitMs);
        while (!messages.contains("listening on") && process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            process.waitForReadyRead(100);
            messages += QString::fromLocal8Bit(process.readAllStandardError());
        }
        return messages.contains("listening on");
    }

    // SIGINT makes tcpdump finish the file and report its kernel drops.
    bool stop()
    {
        if (process.state() == QProcess::NotRunning || kill(pid_t(process.processId()), SIGINT) != 0
            || !process.waitForFinished(waitMs))
            return false;
        messages += QString::fromLocal8Bit(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QString messages;

private:
    QProcess process;
};

// A socket file descriptor, closed with this object.
class Fd
{
public:
    explicit Fd(int fd = -1) : fd(fd) { }
    Fd(Fd &&other) noexcept : fd(std::exchange(other.fd, -1)) { }
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd &operator=(Fd &&) = delete;

    int get() const { return fd; }
    bool isOpen() const { return fd >= 0; }

private:
    int fd;
};

// A socket of one namespace; reads give up after five seconds instead of hanging.
Fd socketIn(const NetnsPair &net, NetnsPair::Side side, int type)
{
    auto inside = net.enter(side);
    if (!inside->isInside())
        return Fd();
    Fd s(socket(AF_INET, type | SOCK_CLOEXEC, 0));
    const timeval timeout{5, 0};
    setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return s;
}

using EndpointCall = int (*)(int, const sockaddr *, socklen_t);

// bind() or connect() with an IPv4 address and port.
bool callWithEndpoint(EndpointCall call, const Fd &s, const QString &address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    return inet_pton(AF_INET, qPrintable(address), &a.sin_addr) == 1
        && call(s.get(), reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
}

uint16_t localPort(const Fd &s)
{
    sockaddr_in a{};
    socklen_t size = sizeof a;
    return getsockname(s.get(), reinterpret_cast<sockaddr *>(&a), &size) == 0 ? ntohs(a.sin_port) : 0;
}

bool sendAll(const Fd &s, const QByteArray &data)
{
    for (qsizetype sent = 0; sent < data.size();) {
        const ssize_t n = send(s.get(), data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Everything up to the peer's end of stream.
QByteArray receiveToEnd(const Fd &s)
{
    QByteArray data;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(s.get(), buffer, sizeof buffer, 0)) > 0)
        data.append(buffer, n);
    return n == 0 ? data : QByteArray("receive failed");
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

private:
    struct RunPorts
    {
        uint16_t tcpClient = 0;
        uint16_t udpSender = 0;
    };

    void chooseVethInDialog(qtlynxet &window);
    void captureRun(qtlynxet &window, RunPorts &ports, CaptureTotals &totals);
    void makeTraffic(RunPorts &ports);
    void pingFrom(NetnsPair::Side side);
    void exchangeOverTcp(uint16_t &clientPort);
    void sendUdpOneWay(uint16_t &senderPort);
    void flushNeighbours();
    void waitUntilLinkIsQuiet(qtlynxet &window);
    bool neighboursSettled();
    void stopCapture(qtlynxet &window);

    static void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

    std::unique_ptr<NetnsPair> net;
    QTemporaryDir files;
    int runs = 0;
};

void tst_EndToEnd::initTestCase()
{
    if (!NetnsPair::canRun())
        QSKIP(qPrintable(NetnsPair::skipReason()));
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
    window.show();
    chooseVethInDialog(window);
    // Look-ups would go to the machine's name server, outside these namespaces.
    click(window.form().resolveIP);
    QVERIFY(!window.form().resolveIP->isChecked());

    RunPorts first;
    CaptureTotals firstRun;
    captureRun(window, first, firstRun);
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
    captureRun(window, second, bothRuns);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(bothRuns.frames > firstRun.frames);
    QCOMPARE(shownRow(table, "TCP").value(PacketTableModel::SourcePortColumn),
             QStringLiteral("%1,%2").arg(first.tcpClient).arg(second.tcpClient));
    QCOMPARE(shownRow(table, "UDP").value(PacketTableModel::DirColumn), "one-way");
}

void tst_EndToEnd::chooseVethInDialog(qtlynxet &window)
{
    const QString veth = net->interfaceName(NetnsPair::First);
    QString listedAddress;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<NicSelection *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        const QList<QTableWidgetItem *> found = dialog->nicTable->findItems(veth, Qt::MatchExactly);
        if (found.isEmpty() || found.first()->column() != dialogIdColumn) {
            dialog->reject();
            return;
        }
        const int row = found.first()->row();
        listedAddress = dialog->nicTable->item(row, dialogAddressColumn)->text();
        dialog->nicTable->selectRow(row);
        QTest::mouseClick(dialog->buttonOK, Qt::LeftButton);
    });
    click(window.form().buttonInterfaces);
    QCOMPARE(listedAddress, captureEnd.address);
    QCOMPARE(window.activeInterfaceId(), veth);
}

// One press of Start to the table's final state, with tcpdump on the same
// interface for the whole time; totals gains what tcpdump saw.
void tst_EndToEnd::captureRun(qtlynxet &window, RunPorts &ports, CaptureTotals &totals)
{
    const QString file = files.filePath(QStringLiteral("run%1.pcap").arg(++runs));
    Tcpdump tcpdump(*net, NetnsPair::First, file);
    QVERIFY2(tcpdump.waitUntilListening(), qPrintable(tcpdump.messages));

    click(window.form().buttonStartStop);
    QTRY_COMPARE_WITH_TIMEOUT(window.form().buttonStartStop->text().remove(QLatin1Char('&')), "Stop", waitMs);

    makeTraffic(ports);
    if (QTest::currentTestFailed())
        return;
    waitUntilLinkIsQuiet(window);
    QVERIFY2(tcpdump.stop(), qPrintable(tcpdump.messages));
    QVERIFY2(tcpdump.messages.contains(QRegularExpression("(^|\\n)0 packets dropped by kernel")),
             qPrintable(tcpdump.messages));

    CaptureTotals run;
    QString error;
    QVERIFY2(readCapture(file, run, error), qPrintable(error));
    QVERIFY2(run.framesOfOtherKinds.isEmpty(), qPrintable(run.framesOfOtherKinds.join('\n')));
    totals.add(run);

    QTRY_COMPARE_WITH_TIMEOUT(window.form().packetCount->text(), QString::number(totals.frames), waitMs);
    QCOMPARE(window.form().kbyteCount->text(), QString::number(totals.bytes >> 10));
    QTRY_COMPARE_WITH_TIMEOUT(tableDifference(window.proxyModel(), totals.bytesByConversation), QString(), waitMs);

    stopCapture(window);
    QCOMPARE(window.form().packetCount->text(), QString::number(totals.frames));
    QCOMPARE(window.form().kbyteCount->text(), QString::number(totals.bytes >> 10));
}

// The peer speaks first in every protocol, so it is the source of every row.
void tst_EndToEnd::makeTraffic(RunPorts &ports)
{
    flushNeighbours();
    pingFrom(NetnsPair::Second);
    pingFrom(NetnsPair::First);
    exchangeOverTcp(ports.tcpClient);
    sendUdpOneWay(ports.udpSender);
}

// Empty caches make the next packet ask for the hardware address again.
void tst_EndToEnd::flushNeighbours()
{
    for (NetnsPair::Side side : {NetnsPair::First, NetnsPair::Second})
        QCOMPARE(net->run(side, {"ip", "neigh", "flush", "dev", net->interfaceName(side)}), 0);
}

void tst_EndToEnd::pingFrom(NetnsPair::Side side)
{
    const NetnsPair::Side other = side == NetnsPair::First ? NetnsPair::Second : NetnsPair::First;
    QString output;
    QVERIFY2(net->run(side, {"ping", "-n", "-c", "3", "-i", "0.2", "-W", "5", net->end(other).address}, &output) == 0,
             qPrintable(output));
}

// The peer connects to a listener at the capturing end; each side sends,
// then both close in order, so the last frame has passed when this returns.
void tst_EndToEnd::exchangeOverTcp(uint16_t &clientPort)
{
    const QByteArray request(3000, 'q');
    const QByteArray reply(5000, 'r');
    const Fd listener = socketIn(*net, NetnsPair::First, SOCK_STREAM);
    const int on = 1;
    setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    QVERIFY(callWithEndpoint(::bind, listener, captureEnd.address, tcpPort));
    QVERIFY(listen(listener.get(), 1) == 0);
    const Fd client = socketIn(*net, NetnsPair::Second, SOCK_STREAM);
    QVERIFY(callWithEndpoint(::connect, client, captureEnd.address, tcpPort));
    clientPort = localPort(client);
    const Fd server(accept(listener.get(), nullptr, nullptr));
    QVERIFY(server.isOpen());

    QVERIFY(sendAll(client, request));
    QVERIFY(shutdown(client.get(), SHUT_WR) == 0);
    QCOMPARE(receiveToEnd(server), request);
    QVERIFY(sendAll(server, reply));
    QVERIFY(shutdown(server.get(), SHUT_WR) == 0);
    QCOMPARE(receiveToEnd(client), reply);
}

// A bound receiver, so no port-unreachable answer comes back.
void tst_EndToEnd::sendUdpOneWay(uint16_t &senderPort)
{
    const Fd receiver = socketIn(*net, NetnsPair::First, SOCK_DGRAM);
    QVERIFY(callWithEndpoint(::bind, receiver, captureEnd.address, udpPort));
    const Fd sender = socketIn(*net, NetnsPair::Second, SOCK_DGRAM);
    QVERIFY(callWithEndpoint(::connect, sender, captureEnd.address, udpPort));
    senderPort = localPort(sender);
    const QByteArray datagram(200, 'u');
    for (int i = 0; i < 4; ++i) {
        QVERIFY(sendAll(sender, datagram));
        char buffer[512];
        QCOMPARE(recv(receiver.get(), buffer, sizeof buffer, 0), ssize_t(datagram.size()));
    }
}

// A neighbour entry that was used but not confirmed sends its own ARP probe
// some seconds later; both captures must see those before they are compared.
// Then the window's counter must stand still for longer than a capture
// buffer holds frames.
void tst_EndToEnd::waitUntilLinkIsQuiet(qtlynxet &window)
{
    QTRY_VERIFY_WITH_TIMEOUT(neighboursSettled(), 20000);
    QDeadlineTimer deadline(20000);
    QString before;
    do {
        before = window.form().packetCount->text();
        QTest::qWait(1500);
    } while (window.form().packetCount->text() != before && !deadline.hasExpired());
}

bool tst_EndToEnd::neighboursSettled()
{
    for (NetnsPair::Side side : {NetnsPair::First, NetnsPair::Second}) {
        QString output;
        if (net->run(side, {"ip", "neigh", "show", "dev", net->interfaceName(side)}, &output) != 0
            || output.contains("DELAY") || output.contains("PROBE") || output.contains("INCOMPLETE"))
            return false;
    }
    return true;
}

void tst_EndToEnd::stopCapture(qtlynxet &window)
{
    QElapsedTimer timer;
    timer.start();
    click(window.form().buttonStartStop);
    QTRY_COMPARE_WITH_TIMEOUT(window.form().statusBar->currentMessage(), "Ready", 1500);
    QVERIFY(timer.elapsed() < 1500);
    QCOMPARE(window.form().buttonStartStop->text().remove(QLatin1Char('&')), "Start");
}

QTEST_MAIN(tst_EndToEnd)
#include "tst_endtoend.moc"
