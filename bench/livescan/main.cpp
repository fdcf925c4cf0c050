// A port scan replayed onto a veth pair at a steady rate while the real window
// captures the other end, "Resolve IPs" off (root only): how long posted
// events wait on the main thread from the first frame until the table has
// settled, and how long after the last frame it settles. Asserts no time.
//
//   bench_livescan [--rate frames-per-second]      (default 20000)

#include "eventprobe.h"
#include "livecapture.h"
#include "netnspair.h"

#include "window/qtlynxet.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>

namespace {

const NetnsPair::End captureEnd{"10.234.0.1", "02:6c:78:00:03:01"};
const NetnsPair::End peerEnd{"10.234.0.2", "02:6c:78:00:03:02"};
constexpr int giveUpMs = 60000;

struct Sent
{
    qint64 frames = -1;
    qint64 bytes = -1;
};

// Every frame sent is counted and merged, and the view lists every row.
bool settled(qtlynxet &window, const Sent &sent)
{
    const PacketTableModel &table = window.packetModel();
    return window.form().packetCount->text().toLongLong() == sent.frames && tableBytes(table) == sent.bytes
        && window.proxyModel().rowCount() == table.mergedRowCount();
}

struct Figures
{
    Sent sent;
    double settleMs = -1;
    QString error;
};

Figures replayScan(qtlynxet &window, const NetnsPair &net, const QString &scan, int rate, EventProbe &probe)
{
    Figures figures;
    ReplayAtRate replay(net, NetnsPair::Second, scan, rate);
    QElapsedTimer sinceLastFrame;
    QEventLoop loop;
    QObject::connect(&replay.tool(), &QProcess::finished, &loop, [&] {
        sinceLastFrame.start();
        figures.sent = {replay.framesSent(), replay.bytesSent()};
        if (figures.sent.frames < 0) {
            figures.error = "tcpreplay: " + replay.output();
            loop.quit();
        }
    });
    probe.onEvent = [&] {
        if (sinceLastFrame.isValid() && figures.settleMs < 0 && settled(window, figures.sent)) {
            figures.settleMs = static_cast<double>(sinceLastFrame.nsecsElapsed()) / 1e6;
            loop.quit();
        }
    };
    QTimer::singleShot(giveUpMs, &loop, [&] {
        const PacketTableModel &table = window.packetModel();
        figures.error = QStringLiteral("the table did not settle: %1 frames counted, %2 bytes in %3 rows, %4 shown")
                            .arg(window.form().packetCount->text())
                            .arg(tableBytes(table))
                            .arg(table.mergedRowCount())
                            .arg(window.proxyModel().rowCount());
        loop.quit();
    });
    loop.exec();
    probe.onEvent = nullptr;
    return figures;
}

int fail(const QString &why)
{
    std::fprintf(stderr, "bench_livescan: %s\n", qPrintable(why));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int rate = arguments.size() == 3 && arguments[1] == "--rate" ? arguments[2].toInt() : 20000;
    if (rate <= 0 || (arguments.size() != 1 && arguments.size() != 3))
        return fail("usage: bench_livescan [--rate frames-per-second]");
    if (!NetnsPair::canRun())
        return fail(NetnsPair::skipReason());

    QTemporaryDir files;
    const QString scan = files.filePath("scan.pcap");
    if (!files.isValid() || !writePortScanCapture(scan))
        return fail("cannot write " + scan);
    NetnsPair net(captureEnd, peerEnd);
    if (!net.isReady())
        return fail(net.error());

    auto inside = net.enter(NetnsPair::First);
    qtlynxet window(CaptureServices::system());
    window.resize(1200, 800);
    window.show();
    if (!chooseAdapterInDialog(window, net.interfaceName(NetnsPair::First)))
        return fail("the adapter dialog does not list " + net.interfaceName(NetnsPair::First));
    QTest::mouseClick(window.form().resolveIP, Qt::LeftButton);
    if (!startCapture(window))
        return fail("the capture did not start: " + window.statusBar()->currentMessage());

    EventProbe probe;
    const Figures figures = replayScan(window, net, scan, rate, probe);
    probe.finish();
    if (!figures.error.isEmpty())
        return fail(figures.error);

    std::printf("live scan: %lld frames (%lld bytes) replayed at %d frames/s\n", figures.sent.frames,
                figures.sent.bytes, rate);
    std::printf("window counted %s frames, dropped %s\n", qPrintable(window.form().packetCount->text()),
                qPrintable(window.form().droppedCount->text()));
    printWaits(probe.waitsMs);
    std::printf("table settled %.0f ms after the last frame (as the main thread learnt of it)\n",
                figures.settleMs);
    if (stopCapture(window) < 0)
        return fail("the capture did not stop");
    return 0;
}
