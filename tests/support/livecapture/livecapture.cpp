#include "livecapture.h"

#include "dialog/nicselection.h"
#include "framegenerator.h"
#include "window/qtlynxet.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int waitMs = 15000;
constexpr int dialogIdColumn = 1;
constexpr unsigned scanFrames = 2 * 65535 + 3;

// Gone with the test process, even if that one crashes.
void dieWithParent(QProcess &process)
{
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

void startInside(QProcess &process, const NetnsPair &net, NetnsPair::Side side, const QStringList &command)
{
    dieWithParent(process);
    process.start("ip", QStringList{"netns", "exec", net.namespaceName(side)} + command);
}

void killAndWait(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(waitMs);
}

} // namespace

bool chooseAdapterInDialog(qtlynxet &window, const QString &id)
{
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<NicSelection *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        const QList<QTableWidgetItem *> found = dialog->nicTable->findItems(id, Qt::MatchExactly);
        if (found.isEmpty() || found.first()->column() != dialogIdColumn) {
            dialog->reject();
            return;
        }
        dialog->nicTable->selectRow(found.first()->row());
        QTest::mouseClick(dialog->buttonOK, Qt::LeftButton);
    });
    QTest::mouseClick(window.form().buttonInterfaces, Qt::LeftButton);
    return window.activeInterfaceId() == id;
}

bool writePortScanCapture(const QString &path)
{
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(qPrintable(path), "wb"), &std::fclose);
    if (!file || !writePcapHeader(file.get(), FrameGenerator::snapshotLength))
        return false;
    FrameGenerator::Settings settings;
    settings.shape = FrameGenerator::Shape::SynScan;
    FrameGenerator generator(settings);
    FrameGenerator::Frame frame;
    for (unsigned i = 0; i < scanFrames; ++i) {
        generator.next(frame);
        if (!writePcapRecord(file.get(), frame))
            return false;
    }
    return true;
}

// Immediate mode gives each frame a ring slot as large as the snapshot, so a
// short snapshot and a 64 MB buffer make room for some 200,000 frames: tcpdump
// keeps up with a scan on a busy machine.
TcpdumpBeside::TcpdumpBeside(const NetnsPair &net, NetnsPair::Side side)
{
    startInside(process, net, side,
                {"tcpdump", "-Z", "root", "-n", "--immediate-mode", "-s", "128", "-B", "65536", "-i",
                 net.interfaceName(side), "-w", "/dev/null"});
}

TcpdumpBeside::~TcpdumpBeside()
{
    killAndWait(process);
}

bool TcpdumpBeside::waitUntilListening()
{
    QDeadlineTimer deadline(waitMs);
    while (!text.contains("listening on") && process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        process.waitForReadyRead(100);
        text += QString::fromLocal8Bit(process.readAllStandardError());
    }
    return text.contains("listening on");
}

// SIGINT makes tcpdump read what the kernel still holds for it and report.
bool TcpdumpBeside::stop()
{
    if (process.state() == QProcess::NotRunning || kill(pid_t(process.processId()), SIGINT) != 0
        || !process.waitForFinished(waitMs))
        return false;
    text += QString::fromLocal8Bit(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

qint64 TcpdumpBeside::reported(const QString &what) const
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("(?:^|\\n)(\\d+) packets? %1").arg(what)).match(text);
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

qint64 TcpdumpBeside::framesCaptured() const
{
    return reported("captured");
}

qint64 TcpdumpBeside::framesDroppedByKernel() const
{
    return reported("dropped by kernel");
}

ReplayAtRate::ReplayAtRate(const NetnsPair &net, NetnsPair::Side side, const QString &file, int framesPerSecond)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    // -K reads the whole file first, so reading it cannot slow the rate.
    startInside(process, net, side,
                {"tcpreplay", "-K", "--pps", QString::number(framesPerSecond), "-i", net.interfaceName(side), file});
}

ReplayAtRate::~ReplayAtRate()
{
    killAndWait(process);
}

bool ReplayAtRate::succeeded() const
{
    return isFinished() && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

qint64 ReplayAtRate::framesSent()
{
    const QRegularExpressionMatch match = QRegularExpression("Actual: (\\d+) packets").match(output());
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

QString ReplayAtRate::output()
{
    text += QString::fromLocal8Bit(process.readAll());
    return text;
}
