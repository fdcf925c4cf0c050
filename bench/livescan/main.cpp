// A port scan replayed onto a veth pair at a steady rate while the real window
// captures the other end, "Resolve IPs" off (root only): how long posted
// events wait on the main thread from the first frame until the table has
// settled, and how long after the last frame it settles; the window opens the
// adapter itself, captures through lynxet-capture, or both in turn. Frames
// neither counted nor dropped are lost. Asserts no time.
//
//   bench_livescan [--rate frames-per-second] [--path direct|helper|both]
//                                                  (default 20000, both)

#include "eventprobe.h"
#include "livecapture.h"
#include "netnspair.h"

#include "window/qtlynxet.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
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

// The counters show their figures with digit grouping.
qint64 counted(const qtlynxet &window)
{
    return QLocale().toLongLong(window.form().packetCount->text());
}

qint64 dropped(const qtlynxet &window)
{
    return QLocale().toLongLong(window.form().droppedCount->text());
}

// Every frame sent is counted and merged, and the view lists every row.
bool settled(qtlynxet &window, const Sent &sent)
{
    const PacketTableModel &table = window.packetModel();
    return counted(window) == sent.frames && tableBytes(table) == sent.bytes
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

// The helper the build made: as root it needs no file capabilities.
CaptureServices servicesFor(const QString &path)
{
    CaptureServices services = CaptureServices::system();
    services.captureHelper = path == QLatin1String("helper") ? CAPTURE_HELPER : "";
    return services;
}

// A window of its own for each path. A table that does not settle still
// shows what was lost: after Stop, once the helper's final statistics have
// been read.
int captureScan(const QString &path, const NetnsPair &net, const QString &scan, int rate)
{
    qtlynxet window(servicesFor(path));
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
    const bool stopped = stopCapture(window) >= 0;
    std::printf("\n%s: %lld frames (%lld bytes) replayed at %d frames/s\n", qPrintable(path),
                figures.sent.frames, figures.sent.bytes, rate);
    std::printf("window counted %lld frames, dropped %lld, lost %lld (neither counted nor dropped)\n",
                counted(window), dropped(window), figures.sent.frames - counted(window) - dropped(window));
    printWaits(probe.waitsMs);
    if (figures.settleMs >= 0)
        std::printf("table settled %.0f ms after the last frame (as the main thread learnt of it)\n",
                    figures.settleMs);
    if (!figures.error.isEmpty())
        return fail(figures.error);
    return stopped ? 0 : fail("the capture did not stop");
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption rateOption("rate", "frames per second", "frames-per-second", "20000");
    const QCommandLineOption pathOption("path", "direct, helper or both", "path", "both");
    parser.addOptions({rateOption, pathOption});
    parser.process(app);
    const int rate = parser.value(rateOption).toInt();
    const QString path = parser.value(pathOption);
    const QStringList paths = path == QLatin1String("both") ? QStringList{"direct", "helper"} : QStringList{path};
    if (rate <= 0 || !parser.positionalArguments().isEmpty()
        || !QStringList({"direct", "helper", "both"}).contains(path))
        return fail("usage: bench_livescan [--rate frames-per-second] [--path direct|helper|both]");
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
    int status = 0;
    for (const QString &each : paths)
        status |= captureScan(each, net, scan, rate);
    return status;
}
