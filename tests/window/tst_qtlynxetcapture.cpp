#include "window/qtlynxet.h"

#include "livecapture.h"
#include "netnspair.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QLocale>
#include <QtTest>

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace {

const NetnsPair::End captureEnd{"10.238.0.1", "02:6c:78:00:05:01"};
const NetnsPair::End peerEnd{"10.238.0.2", "02:6c:78:00:05:02"};
constexpr uint16_t dnsPort = 53;
constexpr uint16_t otherPort = 40053;
constexpr int waitMs = 10000;
const QString errorStyle = QStringLiteral("QStatusBar { background: red; color: white; font-weight: normal; }");

// tcpdump's reading of a capture file: one line per frame, with its length
// on the wire.
struct TcpdumpReading
{
    QStringList lines;
    qint64 bytes = 0;
    QString linkType;
    QString error;
};

TcpdumpReading readWithTcpdump(const QString &file)
{
    TcpdumpReading reading;
    QProcess tcpdump;
    tcpdump.start(QStringLiteral("tcpdump"), {"-nn", "-e", "-r", file});
    if (!tcpdump.waitForFinished(30000) || tcpdump.exitCode() != 0) {
        reading.error = tcpdump.errorString() + QString::fromLocal8Bit(tcpdump.readAllStandardError());
        return reading;
    }
    const QString messages = QString::fromLocal8Bit(tcpdump.readAllStandardError());
    reading.linkType = QRegularExpression(QStringLiteral("link-type (\\S+)")).match(messages).captured(1);
    reading.lines = QString::fromLocal8Bit(tcpdump.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    const QRegularExpression length(QStringLiteral(", length (\\d+): "));
    for (const QString &line : reading.lines)
        reading.bytes += length.match(line).captured(1).toLongLong();
    return reading;
}

// The label's figures: frames kept, and frames not kept (0 when it says none).
struct KeptLabel
{
    qint64 kept = -1;
    qint64 notKept = 0;
};

KeptLabel readKeptLabel(const qtlynxet &window)
{
    const QString text = window.form().keptFramesStatus->text();
    KeptLabel label;
    const QRegularExpressionMatch kept = QRegularExpression(QStringLiteral("^(\\d+) frames kept")).match(text);
    if (kept.hasMatch())
        label.kept = kept.captured(1).toLongLong();
    const QRegularExpressionMatch notKept = QRegularExpression(QStringLiteral(", (\\d+) not kept")).match(text);
    if (notKept.hasMatch())
        label.notKept = notKept.captured(1).toLongLong();
    return label;
}

qint64 counter(const QLabel *label)
{
    return QLocale().toLongLong(label->text());
}

// A tmpfs of the size asked for, mounted on a folder for as long as this lives.
class SmallDisk
{
public:
    SmallDisk(const QString &folder, const QString &size) : path(folder)
    {
        mounted = QDir().mkpath(path)
            && QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", path}) == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            QProcess::execute("umount", {"-l", path});
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    const QString path;
    bool mounted = false;
};

// TMPDIR names another folder while this lives.
class TemporaryFolder
{
public:
    explicit TemporaryFolder(const QString &path) : before(qgetenv("TMPDIR")) { qputenv("TMPDIR", path.toLocal8Bit()); }
    ~TemporaryFolder()
    {
        if (before.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", before);
    }
    TemporaryFolder(const TemporaryFolder &) = delete;
    TemporaryFolder &operator=(const TemporaryFolder &) = delete;

private:
    const QByteArray before;
};

} // namespace

// The capture options on the real capture library, in a real window on one
// end of a veth pair: the window, its adapter inventory and the worker thread
// that Start begins all live in the capturing namespace.
class tst_QtlynxetCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void captureFilterPassesOnlyWhatItNames();
    void refusedCaptureFilterStartsNoCapture();
    void keptFramesAreSavedForTcpdump();
    void keptFramesStopAtTheSizeChosen();
    void rowFramesAreTheKeptFramesItsFilterMatches();
    void keptFramesStopWhenTheDiskIsFull();
    void stopRightAfterAReplayCountsEveryFrame();

private:
    void sendDatagrams(uint16_t port, int count, int size);
    void pingTheCaptureEnd();

    std::unique_ptr<NetnsPair> net;
    std::unique_ptr<NetnsPair::Entered> inside;
    std::unique_ptr<qtlynxet> window;
    QTemporaryDir files;
};

void tst_QtlynxetCapture::initTestCase()
{
    if (!NetnsPair::canRun())
        QSKIP(qPrintable(NetnsPair::skipReason()));
    const QString missing = missingTools({"tcpdump", "ping"});
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    QVERIFY(files.isValid());
    net = std::make_unique<NetnsPair>(captureEnd, peerEnd);
    QVERIFY2(net->isReady(), qPrintable(net->error()));
}

void tst_QtlynxetCapture::init()
{
    inside = net->enter(NetnsPair::First);
    QVERIFY(inside->isInside());
    window = std::make_unique<qtlynxet>(CaptureServices::system());
    window->show();
    // Look-ups would go to the machine's name server, outside these namespaces.
    window->form().resolveIP->click();
    QVERIFY(chooseAdapterInDialog(*window, net->interfaceName(NetnsPair::First)));
}

void tst_QtlynxetCapture::cleanup()
{
    window.reset();
    inside.reset();
}

// Bound, so that no port-unreachable answer comes back.
void tst_QtlynxetCapture::sendDatagrams(uint16_t port, int count, int size)
{
    const NetnsSocket receiver(*net, NetnsPair::First, SOCK_DGRAM);
    QVERIFY(receiver.bindTo(captureEnd.address, port));
    const NetnsSocket sender(*net, NetnsPair::Second, SOCK_DGRAM);
    QVERIFY(sender.connectTo(captureEnd.address, port));
    const QByteArray datagram(size, 'd');
    for (int i = 0; i < count; ++i)
        QVERIFY(sender.sendAll(datagram));
}

void tst_QtlynxetCapture::pingTheCaptureEnd()
{
    QString output;
    QVERIFY2(net->run(NetnsPair::Second, {"ping", "-c", "1", "-W", "5", captureEnd.address}, &output) == 0,
             qPrintable(output));
}

// The filter is sent last what it names: once those frames are counted, the
// others have passed the capture too.
void tst_QtlynxetCapture::captureFilterPassesOnlyWhatItNames()
{
    const qtlynxet &w = *window;
    QVERIFY(w.form().captureFilter->isEnabled());
    window->form().captureFilter->setText(QStringLiteral(" udp port 53 "));
    QVERIFY(startCapture(*window));
    QVERIFY(!w.form().captureFilter->isEnabled());
    QCOMPARE(w.form().captureFilter->text(), " udp port 53 ");
    QVERIFY(!w.form().keepFrames->isEnabled());

    pingTheCaptureEnd();
    sendDatagrams(otherPort, 3, 20);
    sendDatagrams(dnsPort, 3, 20);
    QTRY_COMPARE_WITH_TIMEOUT(counter(w.form().packetCount), 3, waitMs);
    QVERIFY(stopCapture(*window) >= 0);
    QVERIFY(w.form().captureFilter->isEnabled());

    const QAbstractItemModel &table = window->proxyModel();
    QTRY_COMPARE_WITH_TIMEOUT(table.rowCount(), 1, waitMs);
    QCOMPARE(table.index(0, PacketTableModel::ProtocolColumn).data().toString(), "UDP");
    QCOMPARE(table.index(0, PacketTableModel::DestinationPortColumn).data().toString(), "53");
    QCOMPARE(table.index(0, PacketTableModel::BytesColumn).data().toLongLong(), 3 * (14 + 20 + 8 + 20));
    QCOMPARE(counter(w.form().packetCount), 3);
    QCOMPARE(counter(w.form().skippedCount), 0);
}

// The library's words in red and no run; the same adapter without the
// filter captures.
void tst_QtlynxetCapture::refusedCaptureFilterStartsNoCapture()
{
    const qtlynxet &w = *window;
    window->form().captureFilter->setText(QStringLiteral("udp port"));
    QTest::mouseClick(window->form().buttonStartStop, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.form().statusBar->styleSheet(), errorStyle, waitMs);
    const QString message = w.form().statusBar->currentMessage();
    QVERIFY2(message.startsWith("Capture filter \"udp port\": ") && message.contains("syntax error"),
             qPrintable(message));
    QTRY_VERIFY_WITH_TIMEOUT(w.form().captureFilter->isEnabled(), waitMs);
    QCOMPARE(startStopText(w), "Start");
    QVERIFY(w.form().buttonInterfaces->isEnabled());

    window->form().captureFilter->clear();
    QVERIFY(startCapture(*window));
    QVERIFY(stopCapture(*window) >= 0);
}

// Every frame the run accepted is in the saved file, whole: tcpdump reads as
// many frames as the counter shows and as many bytes as the table holds.
void tst_QtlynxetCapture::keptFramesAreSavedForTcpdump()
{
    const qtlynxet &w = *window;
    QVERIFY(!w.form().buttonSaveFrames->isEnabled());
    window->form().keepFrames->click();
    QVERIFY(startCapture(*window));
    QVERIFY(!w.form().keepFrames->isEnabled());
    QVERIFY(!w.form().keptFramesLimit->isEnabled());
    QVERIFY(!w.form().buttonSaveFrames->isEnabled());
    pingTheCaptureEnd();
    sendDatagrams(otherPort, 4, 300);
    QVERIFY(!window->saveKeptFrames(files.filePath("early.pcap")));
    QVERIFY(waitUntilLinkIsQuiet(*net, *window));
    QVERIFY(stopCapture(*window) >= 0);

    const qint64 frames = counter(w.form().packetCount);
    QVERIFY(frames >= 4 + 2);
    QCOMPARE(readKeptLabel(w).kept, frames);
    QCOMPARE(readKeptLabel(w).notKept, 0);
    QVERIFY(w.form().buttonSaveFrames->isEnabled());
    const QString saved = files.filePath("kept.pcap");
    QVERIFY(window->saveKeptFrames(saved));
    QCOMPARE(w.form().statusBar->currentMessage(), QStringLiteral("Saved %1 frames to %2").arg(frames).arg(saved));

    const TcpdumpReading reading = readWithTcpdump(saved);
    QVERIFY2(reading.error.isEmpty(), qPrintable(reading.error));
    QCOMPARE(reading.linkType, "EN10MB");
    QCOMPARE(reading.lines.size(), frames);
    QCOMPARE(reading.bytes, tableBytes(window->packetModel()));
    QCOMPARE(reading.lines.filter(QStringLiteral("> %1.%2: UDP, length 300").arg(captureEnd.address).arg(otherPort)).size(),
             4);
    QCOMPARE(reading.lines.filter("ICMP echo request").size(), 1);
    QCOMPARE(reading.lines.filter("ICMP echo reply").size(), 1);
}

// The row's frames are those of the kept file that tcpdump reads with the
// row's capture filter: the datagrams of the row, not the ping beside them.
void tst_QtlynxetCapture::rowFramesAreTheKeptFramesItsFilterMatches()
{
    const qtlynxet &w = *window;
    const QString rowSaved = files.filePath("row.pcap");
    window->saveRowFrames(0, rowSaved);
    QCOMPARE(w.form().statusBar->currentMessage(),
             QStringLiteral("Cannot save %1: no frames were kept: tick Keep Frames before a capture").arg(rowSaved));

    window->form().keepFrames->click();
    QVERIFY(startCapture(*window));
    pingTheCaptureEnd();
    sendDatagrams(otherPort, 4, 300);
    sendDatagrams(otherPort + 1, 3, 200);
    QVERIFY(waitUntilLinkIsQuiet(*net, *window));
    window->saveRowFrames(0, rowSaved);
    QVERIFY(w.form().statusBar->currentMessage().endsWith("stop the capture first"));
    QVERIFY(stopCapture(*window) >= 0);

    int udpRow = -1;
    for (int row = 0; row < window->packetModel().rowCount(); ++row) {
        if (window->packetModel().plainText(row, PacketTableModel::DestinationPortColumn) == QString::number(otherPort))
            udpRow = row;
    }
    QVERIFY(udpRow >= 0);
    const QString filter = window->packetModel().captureFilter(udpRow);
    window->saveRowFrames(udpRow, rowSaved);
    QTRY_VERIFY_WITH_TIMEOUT(w.form().statusBar->currentMessage().startsWith("Saved"), waitMs);
    const QString allSaved = files.filePath("all.pcap");
    QVERIFY(window->saveKeptFrames(allSaved));

    QProcess tcpdump;
    tcpdump.start(QStringLiteral("tcpdump"), {"-nn", "-r", allSaved, filter});
    QVERIFY(tcpdump.waitForFinished(30000) && tcpdump.exitCode() == 0);
    const QList<QByteArray> matching = tcpdump.readAllStandardOutput().split('\n');
    const qsizetype expected = matching.size() - 1;
    QVERIFY2(expected >= 4, qPrintable(filter));
    const TcpdumpReading reading = readWithTcpdump(rowSaved);
    QVERIFY2(reading.error.isEmpty(), qPrintable(reading.error));
    QCOMPARE(reading.lines.size(), expected);
    QCOMPARE(reading.lines.filter("ICMP").size(), 0);
    QCOMPARE(reading.lines.filter(QStringLiteral(".%1: UDP, length 300").arg(otherPort)).size(), 4);
    window->saveRowFrames(udpRow, rowSaved);
    QTRY_COMPARE_WITH_TIMEOUT(w.form().statusBar->currentMessage(),
                              QStringLiteral("Saved %1 frames to %2").arg(expected).arg(rowSaved), waitMs);
}

// Frames past the size chosen are counted as not kept, in red, and the file
// holds the ones before them, never more than the size.
void tst_QtlynxetCapture::keptFramesStopAtTheSizeChosen()
{
    constexpr int datagrams = 1000;
    constexpr int datagramBytes = 1400;
    const qtlynxet &w = *window;
    window->form().keepFrames->click();
    window->form().keptFramesLimit->setValue(1);
    QVERIFY(startCapture(*window));
    sendDatagrams(otherPort, datagrams, datagramBytes);
    QTRY_VERIFY_WITH_TIMEOUT(counter(w.form().packetCount) >= datagrams, waitMs);
    QVERIFY(stopCapture(*window) >= 0);

    const KeptLabel label = readKeptLabel(w);
    QVERIFY2(label.notKept > 0, qPrintable(w.form().keptFramesStatus->text()));
    QVERIFY(w.form().keptFramesStatus->text().endsWith(" not kept: the size limit was reached"));
    QCOMPARE(w.form().keptFramesStatus->styleSheet(), "QLabel { color: red; }");
    QCOMPARE(label.kept + label.notKept, counter(w.form().packetCount));
    QCOMPARE(counter(w.form().droppedCount), 0);

    const QString saved = files.filePath("bounded.pcap");
    QVERIFY(window->saveKeptFrames(saved));
    QVERIFY(QFileInfo(saved).size() <= 1 << 20);
    // Not one more whole datagram would have fitted.
    QVERIFY(QFileInfo(saved).size() > (1 << 20) - (16 + 14 + 20 + 8 + datagramBytes));
    const TcpdumpReading reading = readWithTcpdump(saved);
    QVERIFY2(reading.error.isEmpty(), qPrintable(reading.error));
    QCOMPARE(reading.lines.size(), label.kept);
}

// The kept frames' folder is a 2 MB disk and the run sends twice that: while
// the run goes on, the label turns red with the frames the file really holds,
// keeping stops there, and Save writes exactly those frames, whole.
void tst_QtlynxetCapture::keptFramesStopWhenTheDiskIsFull()
{
    constexpr int datagrams = 3000;
    constexpr int datagramBytes = 1400;
    SmallDisk disk(files.filePath("small"), "2m");
    QVERIFY(disk.mounted);
    const TemporaryFolder temporary(disk.path);
    const qtlynxet &w = *window;
    window->form().keepFrames->click();
    window->form().keptFramesLimit->setValue(64);
    QVERIFY(startCapture(*window));
    // Twice what the disk holds is sent: on a busy machine the veth's backlog
    // may lose some before any capture sees them, but never half.
    sendDatagrams(otherPort, datagrams, datagramBytes);
    const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
    QTRY_VERIFY2_WITH_TIMEOUT(w.form().keptFramesStatus->text().endsWith(" not kept: " + noSpace),
                              qPrintable(w.form().keptFramesStatus->text()), waitMs);
    QCOMPARE(w.form().keptFramesStatus->styleSheet(), "QLabel { color: red; }");
    QCOMPARE(startStopText(w), "Stop");
    const KeptLabel during = readKeptLabel(w);
    QVERIFY(during.kept > 0);

    // The reason stays on the status bar after the stop.
    QTest::mouseClick(window->form().buttonStartStop, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(startStopText(w), "Start", waitMs);
    QTRY_VERIFY_WITH_TIMEOUT(w.form().buttonSaveFrames->isEnabled(), waitMs);
    const QString status = w.form().statusBar->currentMessage();
    QVERIFY2(status.startsWith("Cannot keep more frames in " + disk.path + "/lynxet-") && status.endsWith(noSpace),
             qPrintable(status));
    const KeptLabel label = readKeptLabel(w);
    QCOMPARE(label.kept, during.kept);
    QCOMPARE(label.kept + label.notKept, counter(w.form().packetCount));
    const QString saved = files.filePath("full.pcap");
    QVERIFY(window->saveKeptFrames(saved));
    QCOMPARE(w.form().statusBar->currentMessage(), QStringLiteral("Saved %1 frames to %2").arg(label.kept).arg(saved));
    const TcpdumpReading reading = readWithTcpdump(saved);
    QVERIFY2(reading.error.isEmpty(), qPrintable(reading.error));
    QCOMPARE(reading.lines.size(), label.kept);
}

// Stop is pressed as soon as the replay has ended: the frames the kernel has
// received but not yet handed over in a full buffer block count all the same,
// as tcpdump beside the window counts them.
void tst_QtlynxetCapture::stopRightAfterAReplayCountsEveryFrame()
{
    constexpr unsigned frames = 5000;
    const QString missing = missingTools({"tcpreplay"});
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    const QString scan = files.filePath("replay.pcap");
    QVERIFY(writePortScanCapture(scan, frames));
    TcpdumpBeside tcpdump(*net, NetnsPair::First);
    QVERIFY2(tcpdump.waitUntilListening(), qPrintable(tcpdump.messages()));
    QVERIFY(startCapture(*window));

    ReplayAtRate replay(*net, NetnsPair::Second, scan, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(replay.isFinished(), 60000);
    QVERIFY(stopCapture(*window) >= 0);
    QVERIFY2(replay.succeeded(), qPrintable(replay.output()));
    QCOMPARE(replay.framesSent(), qint64(frames));
    QVERIFY2(tcpdump.stop(), qPrintable(tcpdump.messages()));
    QVERIFY2(tcpdump.framesDroppedByKernel() == 0, qPrintable(tcpdump.messages()));
    QCOMPARE(tcpdump.framesCaptured(), qint64(frames));
    QCOMPARE(counter(window->form().droppedCount), 0);
    QCOMPARE(counter(window->form().packetCount), tcpdump.framesCaptured());
}

QTEST_MAIN(tst_QtlynxetCapture)
#include "tst_qtlynxetcapture.moc"
