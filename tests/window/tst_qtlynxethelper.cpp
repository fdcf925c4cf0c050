#include "window/qtlynxet.h"

#include "helperrun.h"
#include "livecapture.h"
#include "netnspair.h"
#include "worker/captureservices.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

const NetnsPair::End captureEnd{"10.239.0.1", "02:6c:78:00:06:01"};
const NetnsPair::End peerEnd{"10.239.0.2", "02:6c:78:00:06:02"};
constexpr uint16_t dnsPort = 53;
constexpr int waitMs = 10000;
const QString errorStyle = QStringLiteral("QStatusBar { background: red; color: white; font-weight: normal; }");

// This process's children running program, whichever thread started them.
QList<qint64> childrenRunning(const QString &program)
{
    QList<qint64> found;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile children(tasks.filePath(task + "/children"));
        if (!children.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &pid : children.readAll().split(' ')) {
            if (!pid.trimmed().isEmpty()
                && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(QString::fromLatin1(pid))) == program)
                found << pid.toLongLong();
        }
    }
    return found;
}

// Reaped, not a zombie.
bool isGone(qint64 pid)
{
    return !QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

// Without CAP_NET_RAW in this thread's effective set while it lives; threads
// started meanwhile, as a worker's, start without it too.
class WithoutCaptureRights
{
public:
    WithoutCaptureRights()
    {
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct lowered[_LINUX_CAPABILITY_U32S_3];
        std::copy(std::begin(saved), std::end(saved), std::begin(lowered));
        lowered[0].effective &= ~(1u << CAP_NET_RAW);
        changed = syscall(SYS_capset, &header, lowered) == 0;
    }
    ~WithoutCaptureRights()
    {
        if (changed)
            syscall(SYS_capset, &header, saved);
    }
    WithoutCaptureRights(const WithoutCaptureRights &) = delete;
    WithoutCaptureRights &operator=(const WithoutCaptureRights &) = delete;

    bool isReady() const { return changed; }

private:
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[_LINUX_CAPABILITY_U32S_3] = {};
    bool changed = false;
};

} // namespace

// The window captures through a copy of lynxet-capture set up as the package
// installs it, in the capturing namespace of a veth pair.
class tst_QtlynxetHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void capturesThroughTheHelperUntilStop();
    void droppedShowsTheHelpersFinalStatistics();
    void helperWithoutRightsShowsTheGroupHint();
    void missingHelperIsNamedWithoutRights();

private:
    void openWindow(const QString &helper);
    void sendDatagrams(uint16_t port, int count, int size);

    std::unique_ptr<NetnsPair> net;
    std::unique_ptr<NetnsPair::Entered> inside;
    std::unique_ptr<qtlynxet> window;
    QTemporaryDir files;
};

void tst_QtlynxetHelper::initTestCase()
{
    if (!NetnsPair::canRun())
        QSKIP(qPrintable(NetnsPair::skipReason()));
    const QString missing = missingTools({"tcpdump", "setcap", "setpriv"});
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    QVERIFY(files.isValid());
    net = std::make_unique<NetnsPair>(captureEnd, peerEnd);
    QVERIFY2(net->isReady(), qPrintable(net->error()));
}

void tst_QtlynxetHelper::cleanup()
{
    window.reset();
    inside.reset();
}

void tst_QtlynxetHelper::openWindow(const QString &helper)
{
    inside = net->enter(NetnsPair::First);
    QVERIFY(inside->isInside());
    CaptureServices services = CaptureServices::system();
    services.captureHelper = helper.toStdString();
    window = std::make_unique<qtlynxet>(services);
    window->show();
    // Look-ups would go to the machine's name server, outside these namespaces.
    window->form().resolveIP->click();
    QVERIFY(chooseAdapterInDialog(*window, net->interfaceName(NetnsPair::First)));
}

// Bound, so that no port-unreachable answer comes back.
void tst_QtlynxetHelper::sendDatagrams(uint16_t port, int count, int size)
{
    const NetnsSocket receiver(*net, NetnsPair::First, SOCK_DGRAM);
    QVERIFY(receiver.bindTo(captureEnd.address, port));
    const NetnsSocket sender(*net, NetnsPair::Second, SOCK_DGRAM);
    QVERIFY(sender.connectTo(captureEnd.address, port));
    const QByteArray datagram(size, 'd');
    for (int i = 0; i < count; ++i)
        QVERIFY(sender.sendAll(datagram));
}

// The helper captures with the filter the window was given; the window shows
// and keeps what it read, and Stop ends the helper and reaps it.
void tst_QtlynxetHelper::capturesThroughTheHelperUntilStop()
{
    PrivilegedCopy copy(CAPTURE_HELPER, true);
    QVERIFY(copy.isReady());
    openWindow(copy.program());
    const qtlynxet &w = *window;
    window->form().captureFilter->setText(QStringLiteral("udp port 53"));
    window->form().keepFrames->click();
    QVERIFY(startCapture(*window));
    // Said once the helper's stream has begun: it captures from then on.
    QTRY_COMPARE_WITH_TIMEOUT(w.form().statusBar->currentMessage(),
                              "Capture started, waiting for packets ...", waitMs);
    const QList<qint64> helpers = childrenRunning(copy.program());
    QCOMPARE(helpers.size(), 1);

    sendDatagrams(dnsPort, 3, 20);
    QTRY_COMPARE_WITH_TIMEOUT(w.form().packetCount->text(), "3", waitMs);
    QVERIFY(stopCapture(*window) >= 0);
    QVERIFY(isGone(helpers.front()));
    QVERIFY(childrenRunning(copy.program()).isEmpty());

    const QAbstractItemModel &table = window->proxyModel();
    QTRY_COMPARE_WITH_TIMEOUT(table.rowCount(), 1, waitMs);
    QCOMPARE(table.index(0, PacketTableModel::ProtocolColumn).data().toString(), "UDP");
    QCOMPARE(table.index(0, PacketTableModel::DestinationPortColumn).data().toString(), "53");
    QCOMPARE(table.index(0, PacketTableModel::BytesColumn).data().toLongLong(), 3 * (14 + 20 + 8 + 20));
    QCOMPARE(w.form().droppedCount->text(), "0");

    const QString kept = files.filePath("kept.pcap");
    QVERIFY(window->saveKeptFrames(kept));
    const Finished reading = runToEnd({"tcpdump", "-nn", "-r", kept});
    QCOMPARE(reading.status, 0);
    QCOMPARE(reading.output.count(captureEnd.address + ".53: "), 3);
}

// The kernel cannot be made to drop frames on purpose: a stand-in writes
// statistics with one drop, then at SIGTERM a last frame and its final
// statistics. Stop shows them.
void tst_QtlynxetHelper::droppedShowsTheHelpersFinalStatistics()
{
    openWindow(HELPER_STANDIN);
    const qtlynxet &w = *window;
    QVERIFY(startCapture(*window));
    QTRY_COMPARE_WITH_TIMEOUT(w.form().packetCount->text(), "2", waitMs);
    QVERIFY(stopCapture(*window) >= 0);
    QCOMPARE(w.form().packetCount->text(), "3");
    QCOMPARE(w.form().droppedCount->text(), QString::number(HELPER_STANDIN_DROPS));
}

// As a user outside the group finds it: the helper runs without its rights.
// Its words, with the command that joins the group, show in red; nothing
// captures, and the helper is gone.
void tst_QtlynxetHelper::helperWithoutRightsShowsTheGroupHint()
{
    const QString wrapper = files.filePath("as-nobody");
    QFile script(wrapper);
    QVERIFY(script.open(QIODevice::WriteOnly));
    const QString setpriv = runToEnd({"sh", "-c", "command -v setpriv"}).output.trimmed();
    const QString env = runToEnd({"sh", "-c", "command -v env"}).output.trimmed();
    QStringList nobody = asNobody();
    nobody.replace(0, setpriv);
    nobody.replace(nobody.size() - 1, env);
    script.write(QStringLiteral("#!/bin/sh\nexec %1 %2 \"$@\"\n").arg(nobody.join(' '), CAPTURE_HELPER).toLocal8Bit());
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    openWindow(wrapper);
    const qtlynxet &w = *window;

    QTest::mouseClick(window->form().buttonStartStop, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.form().statusBar->styleSheet(), errorStyle, waitMs);
    const QString message = w.form().statusBar->currentMessage();
    QVERIFY2(message.endsWith("To capture, join the group lynxet: sudo adduser nobody lynxet, then log in again."),
             qPrintable(message));
    QTRY_COMPARE_WITH_TIMEOUT(startStopText(w), "Start", waitMs);
    QVERIFY(childrenRunning(CAPTURE_HELPER).isEmpty());
    QCOMPARE(w.form().packetCount->text(), "0");
}

// A development build without the helper and without the rights says where
// the helper was looked for.
void tst_QtlynxetHelper::missingHelperIsNamedWithoutRights()
{
    const QString missing = files.filePath("lib/lynxet/lynxet-capture");
    WithoutCaptureRights lowered;
    QVERIFY(lowered.isReady());
    openWindow(missing);
    const qtlynxet &w = *window;
    QTest::mouseClick(window->form().buttonStartStop, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w.form().statusBar->styleSheet(), errorStyle, waitMs);
    QCOMPARE(w.form().statusBar->currentMessage(), "No capture helper installed (" + missing + "): see the README");
    QTRY_COMPARE_WITH_TIMEOUT(startStopText(w), "Start", waitMs);
}

QTEST_MAIN(tst_QtlynxetHelper)
#include "tst_qtlynxethelper.moc"
