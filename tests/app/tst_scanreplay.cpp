#include "window/qtlynxet.h"

#include "livecapture.h"
#include "netnspair.h"

#include <QTemporaryDir>
#include <QLocale>
#include <QtTest>

#include <algorithm>

namespace {

const NetnsPair::End captureEnd{"10.233.0.1", "02:6c:78:00:02:01"};
const NetnsPair::End peerEnd{"10.233.0.2", "02:6c:78:00:02:02"};
// What the scan file holds: 65,535 probes from 10.66.0.5:40001 to 10.66.1.1,
// each answered, three of them by open ports (SYN/ACK and the scanner's RST);
// every frame 60 bytes long.
constexpr qint64 scanFrames = 131073;
constexpr qint64 scanBytes = scanFrames * 60;
// A sanitized build is several times slower: there the rate only has to let
// the same path run, the full rate's goal is the release build's.
#ifdef SANITIZED_BUILD
constexpr int framesPerSecond = 4000;
#else
constexpr int framesPerSecond = 20000;
#endif
// Generous: the replay itself takes some 6.6 s (33 s sanitized).
constexpr int replayWaitMs = 120000;
constexpr int settleWaitMs = 60000;

// Whether the cell lists each of the ports 1 to 65,535 exactly once.
bool listsEveryPortOnce(const QString &cell)
{
    const QStringList parts = cell.split(',');
    if (parts.size() != 65535)
        return false;
    std::vector<int> ports;
    ports.reserve(65535);
    for (const QString &part : parts)
        ports.push_back(part.toInt());
    std::sort(ports.begin(), ports.end());
    for (int i = 0; i < 65535; ++i) {
        if (ports[size_t(i)] != i + 1)
            return false;
    }
    return true;
}

} // namespace

// A port scan replayed onto a veth pair at a steady rate while the real window
// captures the other end, "Resolve IPs" off, and tcpdump counts beside it.
class tst_ScanReplay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyFrameOfAPortScanIsCounted();

private:
    std::unique_ptr<NetnsPair> net;
    QTemporaryDir files;
};

void tst_ScanReplay::initTestCase()
{
    if (!NetnsPair::canRun())
        QSKIP(qPrintable(NetnsPair::skipReason()));
    const QString missing = missingTools({"tcpdump", "tcpreplay"});
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    QVERIFY(files.isValid());
    net = std::make_unique<NetnsPair>(captureEnd, peerEnd);
    QVERIFY2(net->isReady(), qPrintable(net->error()));
}

void tst_ScanReplay::cleanupTestCase()
{
    net.reset();
}

void tst_ScanReplay::everyFrameOfAPortScanIsCounted()
{
    const QString scan = files.filePath("scan.pcap");
    QVERIFY(writePortScanCapture(scan));

    auto inside = net->enter(NetnsPair::First);
    QVERIFY(inside->isInside());
    qtlynxet window(CaptureServices::system());
    window.show();
    QVERIFY(chooseAdapterInDialog(window, net->interfaceName(NetnsPair::First)));
    // Look-ups would go to the machine's name server, outside these namespaces.
    QTest::mouseClick(window.form().resolveIP, Qt::LeftButton);
    QVERIFY(!window.form().resolveIP->isChecked());

    TcpdumpBeside tcpdump(*net, NetnsPair::First);
    QVERIFY2(tcpdump.waitUntilListening(), qPrintable(tcpdump.messages()));
    QVERIFY(startCapture(window));

    ReplayAtRate replay(*net, NetnsPair::Second, scan, framesPerSecond);
    QTRY_VERIFY_WITH_TIMEOUT(replay.isFinished(), replayWaitMs);
    QVERIFY2(replay.succeeded(), qPrintable(replay.output()));
    QCOMPARE(replay.framesSent(), scanFrames);

    QTRY_COMPARE_WITH_TIMEOUT(window.form().packetCount->text(), QLocale().toString(qulonglong(scanFrames)), settleWaitMs);
    QVERIFY2(tcpdump.stop(), qPrintable(tcpdump.messages()));
    QVERIFY2(tcpdump.framesDroppedByKernel() == 0, qPrintable(tcpdump.messages()));
    QCOMPARE(tcpdump.framesCaptured(), scanFrames);
    QCOMPARE(window.form().droppedCount->text(), "0");

    // The whole scan is one conversation: every probe leaves the scanner's
    // one port, every answer comes back to it.
    const PacketTableModel &table = window.packetModel();
    QTRY_COMPARE_WITH_TIMEOUT(table.plainText(0, PacketTableModel::BytesColumn),
                              QString::number(scanBytes), settleWaitMs);
    QCOMPARE(table.rowCount(), 1);
    QCOMPARE(table.plainText(0, PacketTableModel::ProtocolColumn), "TCP");
    QCOMPARE(table.plainText(0, PacketTableModel::SourceIpColumn), "10.66.0.5");
    QCOMPARE(table.plainText(0, PacketTableModel::SourcePortColumn), "40001");
    QCOMPARE(table.plainText(0, PacketTableModel::DirColumn), "two-way");
    QCOMPARE(table.plainText(0, PacketTableModel::DestinationIpColumn), "10.66.1.1");
    QVERIFY(listsEveryPortOnce(table.plainText(0, PacketTableModel::DestinationPortColumn)));

    QVERIFY(stopCapture(window) >= 0);
    QCOMPARE(startStopText(window), "Start");
    QCOMPARE(window.form().packetCount->text(), QLocale().toString(qulonglong(scanFrames)));
}

QTEST_MAIN(tst_ScanReplay)
#include "tst_scanreplay.moc"
