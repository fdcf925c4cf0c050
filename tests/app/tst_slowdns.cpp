#include "dialog/nicselection.h"
#include "window/qtlynxet.h"

#include "netnspair.h"
#include "testdnsserver.h"

#include <QProcess>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

const NetnsPair::End captureEnd{"10.233.0.1", "02:6c:78:00:02:01"};
const NetnsPair::End peerEnd{"10.233.0.2", "02:6c:78:00:02:02"};
// Sources the capturing end has never heard of, added on the peer's end.
const QStringList newSources{"10.233.0.11", "10.233.0.12", "10.233.0.13", "10.233.0.14"};
constexpr uint16_t udpPort = 40225;
constexpr int framesPerSecond = 3000;
constexpr int seconds = 3;
constexpr int waitMs = 30000;
constexpr int dialogIdColumn = 1;

struct CaptureTotals
{
    qint64 frames = 0;
    qint64 bytes = 0;
};

// tshark reads tcpdump's file, so the expected figures do not come from the
// program's own decoder.
bool readCapture(const QString &file, CaptureTotals &totals, QString &error)
{
    QProcess tshark;
    tshark.start("tshark", {"-r", file, "-T", "fields", "-e", "frame.len"});
    if (!tshark.waitForFinished(waitMs) || tshark.exitCode() != 0) {
        error = "tshark: " + tshark.errorString() + QString::fromLocal8Bit(tshark.readAllStandardError());
        return false;
    }
    const QList<QByteArray> lines = tshark.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        ++totals.frames;
        totals.bytes += line.toLongLong();
    }
    return true;
}

// Sum of the Byte Count column.
qint64 tableBytes(const QAbstractItemModel &table)
{
    qint64 sum = 0;
    for (int row = 0; row < table.rowCount(); ++row)
        sum += table.index(row, PacketTableModel::BytesColumn).data().toString().remove(',').toLongLong();
    return sum;
}

QStringList shownSources(const QAbstractItemModel &table)
{
    QStringList sources;
    for (int row = 0; row < table.rowCount(); ++row)
        if (table.index(row, PacketTableModel::ProtocolColumn).data().toString() == "UDP")
            sources << table.index(row, PacketTableModel::SourceIpColumn).data().toString();
    sources.sort();
    return sources;
}

// tcpdump on one end, writing every frame to a file.
class Tcpdump
{
public:
    Tcpdump(const NetnsPair &net, NetnsPair::Side side, const QString &file)
    {
        process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process.start("ip", {"netns", "exec", net.namespaceName(side), "tcpdump", "-Z", "root", "-n",
                             "-B", "65536", "-i", net.interfaceName(side), "-w", file});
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
        while (!messages.contains("listening on") && process.state() != QProcess::NotRunning
               && !deadline.hasExpired()) {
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

sockaddr_in endpoint(const QString &address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, qPrintable(address), &a.sin_addr);
    return a;
}

// A UDP socket of the current namespace bound to address; -1 on failure.
int boundUdpSocket(const QString &address, uint16_t port)
{
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in local = endpoint(address, port);
    if (s >= 0 && bind(s, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Sends framesPerSecond datagrams a second, round robin from the sockets,
// each source with its own datagram size.
void sendSteadily(const std::vector<int> &sockets, const sockaddr_in &to, int total, std::atomic_int &sent)
{
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long intervalNs = 1000000000L / framesPerSecond;
    for (int i = 0; i < total; ++i) {
        const size_t source = size_t(i) % sockets.size();
        const std::vector<char> payload(100 + 50 * source, 'd');
        if (sendto(sockets[source], payload.data(), payload.size(), 0,
                   reinterpret_cast<const sockaddr *>(&to), sizeof to) == ssize_t(payload.size()))
            ++sent;
        next.tv_nsec += intervalNs;
        if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
}

QString plainText(const QAbstractButton *button)
{
    return button->text().remove('&');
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
    void chooseVethInDialog(qtlynxet &window);
    bool neighboursSettled();

    std::unique_ptr<NetnsPair> net;
    QTemporaryDir files;
};

void tst_SlowDns::initTestCase()
{
    if (!NetnsPair::canRun())
        QSKIP(qPrintable(NetnsPair::skipReason()));
    net = std::make_unique<NetnsPair>(captureEnd, peerEnd);
    QVERIFY2(net->isReady(), qPrintable(net->error()));
    QVERIFY(files.isValid());
    QCOMPARE(net->run(NetnsPair::First, {"ip", "link", "set", "lo", "up"}), 0);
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
    auto inside = net->enter(NetnsPair::First);
    QVERIFY(inside->isInside());
    TestDnsServer dns;
    QVERIFY2(dns.isListening(), dns.errorText().c_str());
    dns.neverAnswerUnscripted();
    CaptureServices services = CaptureServices::system();
    services.lookupSettings.servers = dns.serverAddress();
    services.lookupSettings.consultHostsFile = false;
    qtlynxet window(services);
    window.show();
    chooseVethInDialog(window);
    QVERIFY(window.form().resolveIP->isChecked());

    const int receiver = boundUdpSocket(captureEnd.address, udpPort);
    QVERIFY(receiver >= 0);
    std::vector<int> senders;
    {
        auto peer = net->enter(NetnsPair::Second);
        for (const QString &source : newSources)
            senders.push_back(boundUdpSocket(source, 0));
    }
    for (int s : senders)
        QVERIFY(s >= 0);

    const QString file = files.filePath("slowdns.pcap");
    Tcpdump tcpdump(*net, NetnsPair::First, file);
    QVERIFY2(tcpdump.waitUntilListening(), qPrintable(tcpdump.messages));
    QTest::mouseClick(window.form().buttonStartStop, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(plainText(window.form().buttonStartStop), "Stop", waitMs);

    const int total = framesPerSecond * seconds;
    std::atomic_int sent{0};
    std::thread sender(sendSteadily, senders, endpoint(captureEnd.address, udpPort), total, std::ref(sent));
    // The counters move while every record still waits for its names.
    QTRY_VERIFY_WITH_TIMEOUT(window.form().packetCount->text().toLongLong() >= framesPerSecond, waitMs);
    const bool namesPending = dns.totalQueries() > 0 && shownSources(window.packetModel()).isEmpty();
    sender.join();
    QCOMPARE(sent.load(), total);

    QTRY_VERIFY_WITH_TIMEOUT(neighboursSettled(), 20000);
    QTest::qWait(1500);
    QVERIFY2(tcpdump.stop(), qPrintable(tcpdump.messages));
    QVERIFY2(tcpdump.messages.contains(QRegularExpression("(^|\\n)0 packets dropped by kernel")),
             qPrintable(tcpdump.messages));
    CaptureTotals expected;
    QString error;
    QVERIFY2(readCapture(file, expected, error), qPrintable(error));
    QVERIFY(expected.frames >= total);

    QTRY_COMPARE_WITH_TIMEOUT(window.form().packetCount->text(), QString::number(expected.frames), waitMs);
    QCOMPARE(window.form().kbyteCount->text(), QString::number(expected.bytes >> 10));
    QTRY_COMPARE_WITH_TIMEOUT(tableBytes(window.packetModel()), expected.bytes, waitMs);
    QCOMPARE(window.form().droppedCount->text(), "0");
    QCOMPARE(shownSources(window.packetModel()), newSources);
    QVERIFY2(namesPending, "the rows waited for names while frames were counted");

    QElapsedTimer stopping;
    stopping.start();
    QTest::mouseClick(window.form().buttonStartStop, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window.form().statusBar->currentMessage(), "Ready", 5000);
    QVERIFY2(stopping.elapsed() < 1500, qPrintable(QString::number(stopping.elapsed())));
    QCOMPARE(window.form().packetCount->text(), QString::number(expected.frames));
    QVERIFY(dns.totalQueries() >= newSources.size());
    QCOMPARE(dns.answersSentFor(newSources.first().toStdString()), 0);

    close(receiver);
    for (int s : senders)
        close(s);
}

void tst_SlowDns::chooseVethInDialog(qtlynxet &window)
{
    const QString veth = net->interfaceName(NetnsPair::First);
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<NicSelection *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        const QList<QTableWidgetItem *> found = dialog->nicTable->findItems(veth, Qt::MatchExactly);
        if (found.isEmpty() || found.first()->column() != dialogIdColumn) {
            dialog->reject();
            return;
        }
        dialog->nicTable->selectRow(found.first()->row());
        QTest::mouseClick(dialog->buttonOK, Qt::LeftButton);
    });
    QTest::mouseClick(window.form().buttonInterfaces, Qt::LeftButton);
    QCOMPARE(window.activeInterfaceId(), veth);
}

// A neighbour entry used but not confirmed sends its own ARP probe some
// seconds later; both captures must see it before they are compared.
bool tst_SlowDns::neighboursSettled()
{
    for (NetnsPair::Side side : {NetnsPair::First, NetnsPair::Second}) {
        QString output;
        if (net->run(side, {"ip", "neigh", "show", "dev", net->interfaceName(side)}, &output) != 0
            || output.contains("DELAY") || output.contains("PROBE") || output.contains("INCOMPLETE"))
            return false;
    }
    return true;
}

QTEST_MAIN(tst_SlowDns)
#include "tst_slowdns.moc"
