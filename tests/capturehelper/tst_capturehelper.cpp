#include "helperrun.h"
#include "netnspair.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const NetnsPair::End captureEnd{"10.232.0.1", "02:6c:78:00:01:01"};
const NetnsPair::End peerEnd{"10.232.0.2", "02:6c:78:00:01:02"};

QString capabilityLine(qint64 pid, const QString &name)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return QStringLiteral("(unreadable)");
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(name.toLatin1() + ':'))
            return QString::fromLatin1(line.mid(name.size() + 1)).trimmed();
    }
    return QStringLiteral("(missing)");
}

// A folder the attacker owns, holding code that ends any process loading it,
// also under the capture library's name, and the variables that point there.
class HostileFolder
{
public:
    HostileFolder()
    {
        ready = folder.isValid() && QFile::copy(HOSTILE_LIBRARY, folder.filePath("hostile.so"))
            && QFile::copy(HOSTILE_LIBRARY, folder.filePath("libpcap.so.1"))
            && runToEnd({"chmod", "-R", "a+rwx", folder.path()}).status == 0;
    }
    bool isReady() const { return ready; }
    QStringList variables() const
    {
        const QString library = folder.filePath("hostile.so");
        return {"LD_PRELOAD=" + library, "LD_AUDIT=" + library, "LD_LIBRARY_PATH=" + folder.path(),
                "QT_PLUGIN_PATH=" + folder.path()};
    }

private:
    QTemporaryDir folder;
    bool ready = false;
};

} // namespace

class tst_CaptureHelper : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void refusedStarts_data();
    void refusedStarts();
    void streamEqualsDirectCapture();
    void rightsAreGoneOnceCapturing_data();
    void rightsAreGoneOnceCapturing();
    void hostileFolderWouldBeLoadedWithoutRights();
    void refusesRightsFromAFolderOthersCanWrite();
    void readerGoingAwayEndsTheHelper();

private:
    // The captured end's traffic: ARP, five pings answered, then the marker.
    void makeTraffic(const NetnsPair &net);
};

void tst_CaptureHelper::init()
{
    if (!NetnsPair::canRun())
        QSKIP(qPrintable(NetnsPair::skipReason()));
    const QString missing = runToEnd({"sh", "-c", "command -v tcpdump setcap setpriv"}).status == 0
        ? QString()
        : QStringLiteral("tcpdump, setcap and setpriv are needed");
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
}

void tst_CaptureHelper::refusedStarts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("asNobody");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // "ADAPTER" stands for the captured end's name.
    QTest::newRow("unknown option") << QStringList{"--output", "/tmp/x", "ADAPTER"} << false << 2
                                    << "unknown option --output";
    QTest::newRow("value out of range") << QStringList{"--buffer-mb", "4096", "ADAPTER"} << false << 2
                                        << "from 1 to 1024";
    QTest::newRow("adapter the library does not list") << QStringList{"nosuch0"} << false << 4
                                                       << "no adapter named nosuch0.";
    QTest::newRow("filter the library refuses") << QStringList{"--filter", "port 99999999", "ADAPTER"} << false << 5
                                                << "capture filter refused: ";
    QTest::newRow("no rights") << QStringList{"ADAPTER"} << true << 3
                               << "To capture, join the group lynxet: sudo adduser nobody lynxet, then log in again.";
}

// Each refusal is one line on standard error with its own status, and no
// stream at all.
void tst_CaptureHelper::refusedStarts()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, asNobody);
    QFETCH(int, status);
    QFETCH(QString, message);
    NetnsPair net(captureEnd, peerEnd);
    QVERIFY2(net.isReady(), qPrintable(net.error()));
    arguments.replaceInStrings(QStringLiteral("ADAPTER"), net.interfaceName(NetnsPair::First));
    const Finished run = runToEnd(inNamespace(net.namespaceName(NetnsPair::First),
                                              QStringList{CAPTURE_HELPER} + arguments, asNobody));
    QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
    QVERIFY2(run.errors.startsWith("lynxet-capture: "), qPrintable(run.errors));
    QCOMPARE(run.status, status);
    QCOMPARE(run.output, QString());
}

void tst_CaptureHelper::makeTraffic(const NetnsPair &net)
{
    QCOMPARE(net.run(NetnsPair::Second, {"ping", "-c", "5", "-i", "0.2", "-W", "5", captureEnd.address}), 0);
    QVERIFY(net.sendFrame(NetnsPair::Second, markerFrame()));
}

// What tcpdump reads back from the helper's stream is what tcpdump itself
// captured beside it, frame for frame and byte for byte; and the stream
// ends with statistics that count every frame it holds.
void tst_CaptureHelper::streamEqualsDirectCapture()
{
    NetnsPair net(captureEnd, peerEnd);
    QVERIFY2(net.isReady(), qPrintable(net.error()));
    QTemporaryDir folder;
    const QString direct = folder.filePath("direct.pcap");
    const QString ns = net.namespaceName(NetnsPair::First);
    const QString adapter = net.interfaceName(NetnsPair::First);

    Running tcpdump(inNamespace(ns, {"tcpdump", "-i", adapter, "--immediate-mode", "-U", "-w", direct}));
    QVERIFY2(tcpdump.waitForOutput("listening on", QProcess::StandardError), qPrintable(tcpdump.errors()));
    Running helper(inNamespace(ns, {CAPTURE_HELPER, "--snaplen", "262144", adapter}));
    QVERIFY2(helper.waitForCapture(), qPrintable(helper.errors()));
    makeTraffic(net);
    QVERIFY2(helper.waitForOutput(endMarker), qPrintable(helper.errors()));
    QTRY_VERIFY_WITH_TIMEOUT(fileHolds(direct, endMarker), watchdogMs);
    QCOMPARE(helper.stop(), 0);
    QCOMPARE(tcpdump.stop(), 0);

    const QString fromHelper = readBack({"-"}, helper.output());
    QCOMPARE(fromHelper, readBack({direct}));
    QVERIFY2(fromHelper.count("ICMP echo") == 10, qPrintable(fromHelper));

    const QList<Block> blocks = blocksOf(helper.output());
    QVERIFY(!blocks.isEmpty());
    QCOMPARE(blocks.last().type, interfaceStatisticsBlock);
    const auto counters = statisticsOf(blocks.last());
    const int frames = countBlocks(blocks, enhancedPacketBlock);
    QCOMPARE(counters.count(deliveredOption) ? counters.at(deliveredOption) : 0, uint64_t(frames));
    QVERIFY(counters.count(receivedOption) && counters.at(receivedOption) >= uint64_t(frames));
    QVERIFY2(helper.errors().isEmpty(), qPrintable(helper.errors()));
}

void tst_CaptureHelper::rightsAreGoneOnceCapturing_data()
{
    QTest::addColumn<bool>("hostile");
    QTest::newRow("plain environment") << false;
    QTest::newRow("hostile environment") << true;
}

// Started as nobody, the helper captures with the rights of its file, yet
// holds none by the time the first byte of its stream is out; a hostile
// environment loads nothing into it.
void tst_CaptureHelper::rightsAreGoneOnceCapturing()
{
    QFETCH(bool, hostile);
    NetnsPair net(captureEnd, peerEnd);
    QVERIFY2(net.isReady(), qPrintable(net.error()));
    PrivilegedCopy copy(CAPTURE_HELPER, true);
    QVERIFY(copy.isReady());
    HostileFolder attacker;
    QVERIFY(attacker.isReady());

    Running helper(inNamespace(net.namespaceName(NetnsPair::First),
                               {copy.program(), net.interfaceName(NetnsPair::First)}, true,
                               hostile ? attacker.variables() : QStringList()));
    QVERIFY2(helper.waitForCapture(), qPrintable(helper.errors()));
    for (const char *set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
        QCOMPARE(capabilityLine(helper.pid(), set), QStringLiteral("0000000000000000"));
    QCOMPARE(capabilityLine(helper.pid(), "NoNewPrivs"), QStringLiteral("1"));
    QCOMPARE(capabilityLine(helper.pid(), "Uid").section('\t', 0, 0), QStringLiteral("65534"));
    makeTraffic(net);
    QVERIFY2(helper.waitForOutput(endMarker), qPrintable(helper.errors()));
    QCOMPARE(helper.stop(), 0);
}

// The check on the test itself: the hostile folder does get loaded where the
// loader is not in secure mode.
void tst_CaptureHelper::hostileFolderWouldBeLoadedWithoutRights()
{
    PrivilegedCopy copy(CAPTURE_HELPER, false);
    QVERIFY(copy.isReady());
    HostileFolder attacker;
    QVERIFY(attacker.isReady());
    // A sanitizer build would refuse a library preloaded before its own.
    const Finished run = runToEnd(asNobody() + attacker.variables()
                                  + QStringList{"ASAN_OPTIONS=verify_asan_link_order=0", copy.program(), "--list"});
    QCOMPARE(run.status, HOSTILE_EXIT_CODE);
}

void tst_CaptureHelper::refusesRightsFromAFolderOthersCanWrite()
{
    PrivilegedCopy copy(CAPTURE_HELPER, true, PrivilegedCopy::publicFolder | QFile::WriteOther);
    QVERIFY(copy.isReady());
    const Finished run = runToEnd(asNobody() + QStringList{copy.program(), "--list"});
    QVERIFY2(run.errors.contains("refusing to run with capture rights: "), qPrintable(run.errors));
    QVERIFY2(run.errors.contains("writable by everyone"), qPrintable(run.errors));
    QCOMPARE(run.status, 7);
    QCOMPARE(run.output, QString());
}

// With no traffic at all, the next statistics block finds the reader gone.
void tst_CaptureHelper::readerGoingAwayEndsTheHelper()
{
    NetnsPair net(captureEnd, peerEnd);
    QVERIFY2(net.isReady(), qPrintable(net.error()));
    const QString helper = inNamespace(net.namespaceName(NetnsPair::First),
                                       {CAPTURE_HELPER, net.interfaceName(NetnsPair::First)})
                               .join(' ');
    const Finished run = runToEnd({"bash", "-c", helper + " | head -c 32 >/dev/null; echo ${PIPESTATUS[0]}"});
    QCOMPARE(run.output.trimmed(), QStringLiteral("0"));
    QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors));
}

QTEST_GUILESS_MAIN(tst_CaptureHelper)
#include "tst_capturehelper.moc"
