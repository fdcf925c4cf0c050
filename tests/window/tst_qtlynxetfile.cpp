/*
 * Checks how the qtlynxet window reads capture files. Each test builds a pcap file from scripted
 * frames in a temporary directory and opens it by `openCaptureFile`, by a drop, or through a FIFO.
 * It then polls the status bar, proxy model, counters and traffic graph until they show the
 * expected values. `realLibrary` gives the window one scripted adapter that cannot be opened, so
 * most tests run without a real capture; only one test uses the system services, and it skips
 * unless run as root. `init` sets the time zone to UTC before each test so that shown times are
 * fixed.
 */
#include "engine/netmon.h"
#include "window/qtlynxet.h"
#include "window/trafficgraph.h"
#include "window/trafficpanel.h"

#include "inventory/scriptedadapters.h"

#include "pcapfile.h"

#include <QMimeData>
#include <QSettings>
#include <QUdpSocket>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

#include <set>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

namespace {

using testframes::TimedFrame;

// Three frames one second apart, each with a different protocol and no sub-second part. The byte
// arithmetic in `openedFileFillsTheTable_data` and `fifoIsReadAsAStream` relies on this order: a
// 42-byte UDP frame, then a 54-byte TCP frame, then the ICMP frame.
std::vector<TimedFrame> threeConversations()
{
    return {
        {testframes::udp("10.0.0.1", 1000, "10.0.0.2", 53), 1700000000, 0},
        {testframes::tcp("10.0.0.2", 80, "10.0.0.1", 40000), 1700000001, 0},
        {testframes::icmp("10.0.0.3", "10.0.0.1", 8), 1700000002, 0},
    };
}

// Every call of the factory lambda makes a fresh `Netmon` over a scripted adapter list holding one
// adapter whose name matches no real device, so starting a live run ends at once.
CaptureServices realLibrary()
{
    return {[] {
                return std::make_unique<Netmon>(std::string(), Netmon::defaultLibraryNames(),
                                                ScriptedAdapters::of({adapter("nosuch0", "10.0.0.1", "02-00-00-00-00-0A")}));
            },
            // Names stay on, but are asked of a closed local port: test
            // traffic never leaves the machine.
            ReverseLookupSettings{"127.0.0.1:9", false, std::chrono::seconds(1)}};
}

// Reads through the model it is given (the proxy, in the tests) and sorts the result, so
// comparisons do not depend on row order or view sorting.
QStringList protocolsShown(const QAbstractItemModel &table)
{
    QStringList protocols;
    for (int row = 0; row < table.rowCount(); ++row)
        protocols << table.index(row, PacketTableModel::ProtocolColumn).data().toString();
    protocols.sort();
    return protocols;
}

using Frames = std::vector<testframes::Frame>;

// The frames one after another, from a second of capture time on.
std::vector<TimedFrame> timed(const Frames &frames, int64_t second)
{
    // The third field is microseconds, as 250000 appearing as ".250" in the CSV test shows. Giving
    // it the frame's index keeps frames of the same second in file order, 0, 1, 2 microseconds
    // apart.
    std::vector<TimedFrame> timedFrames;
    for (const testframes::Frame &frame : frames)
        timedFrames.push_back({frame, 1700000000 + second, int32_t(timedFrames.size())});
    return timedFrames;
}

// Takes the first list by value and appends the second unchanged, so the file keeps this order
// even when later frames carry earlier times.
std::vector<TimedFrame> joined(std::vector<TimedFrame> frames, const std::vector<TimedFrame> &more)
{
    frames.insert(frames.end(), more.begin(), more.end());
    return frames;
}

// `at()` throws on an index past the end. The order of `indexes` becomes file order, which is how
// the fragment tests deliver fragments out of order.
Frames picked(const Frames &frames, std::initializer_list<size_t> indexes)
{
    Frames chosen;
    for (size_t index : indexes)
        chosen.push_back(frames.at(index));
    return chosen;
}

// Sums captured frame sizes. This is the byte total a conversation row should show when every
// frame counts at its own length.
qint64 sizeOf(const Frames &frames)
{
    qint64 size = 0;
    for (const testframes::Frame &frame : frames)
        size += qint64(frame.size());
    return size;
}

// Each row as "protocol source:port direction destination:port bytes packets".
QStringList conversations(const PacketTableModel &table)
{
    // Reads `PacketTableModel::plainText` directly rather than the proxy, so rows come in the
    // model's own order, and expected lists must follow that order.
    QStringList rows;
    for (int row = 0; row < table.rowCount(); ++row) {
        const auto cell = [&](int column) { return table.plainText(row, column); };
        rows << QStringLiteral("%1 %2:%3 %4 %5:%6 %7 %8")
                    .arg(cell(PacketTableModel::ProtocolColumn), cell(PacketTableModel::SourceIpColumn),
                         cell(PacketTableModel::SourcePortColumn), cell(PacketTableModel::DirColumn),
                         cell(PacketTableModel::DestinationIpColumn), cell(PacketTableModel::DestinationPortColumn),
                         cell(PacketTableModel::BytesColumn), cell(PacketTableModel::PacketsColumn));
    }
    return rows;
}

} // namespace

// Needed so `QTest::addColumn` and `QFETCH` can carry frame lists in the fragment test's data
// table.
Q_DECLARE_METATYPE(std::vector<TimedFrame>)

class tst_QtlynxetFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function, including before each data row.
    void init();
    void openedFileFillsTheTable_data();
    void openedFileFillsTheTable();
    void droppedFileIsOpened();
    void savedTableIsDatedByTheFrames();
    void liveStartAfterAFileClearsTheTable();
    void fileOpenedAfterAKeptRunForgetsItsFrames();
    void fifoIsReadAsAStream();
    void framesOfImpossibleLengthsAreSkipped();
    void laterFragmentsJoinTheirDatagramsRow_data();
    void laterFragmentsJoinTheirDatagramsRow();
    void graphShowsTheFilesBytesPerSecond();
    void selectionOverlayEqualsTheSelectedRowsSums();

private:
    // Writes `bytes` under `name` in `dir` and returns the full path.
    QString write(const char *name, const std::vector<uint8_t> &bytes);

    // Lives as long as the test object, so files from every test function share one directory,
    // which is removed when the run ends.
    QTemporaryDir dir;
};

void tst_QtlynxetFile::init()
{
    // Setting `TZ` alone does not affect already-initialised time conversion; `tzset` makes it
    // take effect, so times in the table, CSV and graph texts come out in UTC.
    qputenv("TZ", "UTC0");
    tzset();
}

QString tst_QtlynxetFile::write(const char *name, const std::vector<uint8_t> &bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    // `qFatal` aborts the whole test run, not just this test, when the file cannot be written.
    if (!testframes::writeFile(path.toStdString(), bytes))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void tst_QtlynxetFile::openedFileFillsTheTable_data()
{
    QTest::addColumn<size_t>("cutAt"); // 0: whole
    QTest::addColumn<QStringList>("protocols");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("error");
    // In "cut short", 24 + 58 + 70 keeps the file header and the first two complete records; the
    // remaining 20 bytes are the third record's 16-byte header plus 4 of its 42 captured bytes,
    // which is where "only got 4" in the expected status comes from.
    QTest::newRow("whole") << size_t(0) << QStringList{"ICMP", "TCP", "UDP"} << "Ready" << false;
    // Records of 16 + 42 and 16 + 54 bytes follow the file's 24; the third is cut.
    QTest::newRow("cut short") << size_t(24 + 58 + 70 + 20) << QStringList{"TCP", "UDP"}
                               << "{file}: truncated dump file; tried to read 42 captured bytes, only got 4" << true;
}

// The table shows the file's rows at their own times, the title names the
// file, and a fault leaves what was read before it, with the library's text in red
// after the file's path.
void tst_QtlynxetFile::openedFileFillsTheTable()
{
    QFETCH(size_t, cutAt);
    QFETCH(QStringList, protocols);
    QFETCH(QString, status);
    QFETCH(bool, error);
    std::vector<uint8_t> file = testframes::pcapFile(threeConversations());
    // A `cutAt` of zero leaves the file whole.
    if (cutAt)
        file.resize(cutAt);
    const QString path = write("three.pcap", file);

    qtlynxet window(realLibrary());
    window.show();
    window.openCaptureFile(path);
    // `{file}` is replaced by the real temporary path before comparing. The QTRY form polls for up
    // to 10 s because the file is read asynchronously.
    QTRY_COMPARE_WITH_TIMEOUT(window.form().statusBar->currentMessage(), status.replace("{file}", path), 10000);
    // The status bar turns red only on a read error; a clean read to the end leaves "Ready"
    // uncoloured.
    QCOMPARE(window.form().statusBar->styleSheet().contains(QLatin1String("red")), error);
    QTRY_COMPARE_WITH_TIMEOUT(protocolsShown(window.proxyModel()), protocols, 10000);
    // The first proxy row shows the newest frame read: the ICMP frame 2 s after the base time when
    // the file is whole, or the TCP frame 1 s after it when that record is cut off.
    QCOMPARE(window.proxyModel().index(0, PacketTableModel::TimestampColumn).data().toString(),
             cutAt ? QStringLiteral("22:13:21") : QStringLiteral("22:13:22"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Lynxet+ — three.pcap"));
    // After a regular file is read to its end, the button offers Start again. The `&` mnemonic
    // marker is removed before comparing.
    QCOMPARE(window.form().buttonStartStop->text().remove(u'&'), QStringLiteral("Start"));
}

void tst_QtlynxetFile::droppedFileIsOpened()
{
    const QString path = write("dropped.pcap", testframes::pcapFile(threeConversations()));
    qtlynxet window(realLibrary());
    window.show();
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    // The drag-enter event must be accepted, and that acceptance is asserted, because a widget
    // that refuses it would normally never receive the drop.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    QVERIFY(enter.isAccepted());
    // The drop carries the same local-file URL list; opening happens as a result of it, with no
    // call to `openCaptureFile`.
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    QTRY_COMPARE_WITH_TIMEOUT(protocolsShown(window.proxyModel()), (QStringList{"ICMP", "TCP", "UDP"}), 10000);
    QCOMPARE(window.windowTitle(), QStringLiteral("Lynxet+ — dropped.pcap"));
}

// A file's rows carry the dates of its frames into the CSV file, to the
// millisecond, here in UTC.
void tst_QtlynxetFile::savedTableIsDatedByTheFrames()
{
    // The second frame is the reply in the same UDP conversation 6400 s later. With a base time of
    // 22:13:20 UTC, that lands exactly on midnight, so the row's last time falls on the next day
    // while its first-seen time does not.
    const std::vector<TimedFrame> frames = {
        {testframes::udp("10.0.0.1", 1000, "10.0.0.2", 53), 1700000000, 250000},
        {testframes::udp("10.0.0.2", 53, "10.0.0.1", 1000), 1700006400, 999999},
        {testframes::icmp("10.0.0.3", "10.0.0.1", 8), 1700000002, 7000},
    };
    const QString path = write("dated.pcap", testframes::pcapFile(frames));
    qtlynxet window(realLibrary());
    window.show();
    window.openCaptureFile(path);
    QTRY_COMPARE_WITH_TIMEOUT(protocolsShown(window.proxyModel()), (QStringList{"ICMP", "UDP"}), 10000);
    // Makes sure First Seen is among the columns written, since the header lookup below depends on
    // finding it.
    window.showColumn(PacketTableModel::FirstSeenColumn, true);

    const QString csv = dir.filePath("dated.csv");
    QVERIFY(window.saveTableAsCsv(csv));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The header is the first line. An index above 1 ensures the column is not one of the first
    // two, Timestamp and Protocol, which the loop reads by position.
    const qsizetype firstSeen = lines.first().trimmed().split(',').indexOf("First Seen");
    QVERIFY(firstSeen > 1);
    QStringList times;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        // Skips lines too short to hold the First Seen field, such as the empty string after the
        // final newline.
        if (fields.size() > firstSeen)
            times << QString::fromLatin1(fields.first() + ' ' + fields[1] + ' ' + fields[firstSeen]);
    }
    // The ICMP row, whose only frame is .007 s past its second, is first and last seen at the same
    // time. The UDP row keeps its first frame's .250 as First Seen and its reply's .999 as
    // Timestamp.
    QCOMPARE(times, (QStringList{"Timestamp Protocol First Seen",
                                 "2023-11-14T22:13:22.007 ICMP 2023-11-14T22:13:22.007",
                                 "2023-11-15T00:00:00.999 UDP 2023-11-14T22:13:20.250"}));
}

// The adapter cannot be opened, so the run ends at once: what is left is
// what the start did to the file's rows.
void tst_QtlynxetFile::liveStartAfterAFileClearsTheTable()
{
    const QString path = write("first.pcap", testframes::pcapFile(threeConversations()));
    qtlynxet window(realLibrary());
    window.show();
    window.openCaptureFile(path);
    QTRY_COMPARE_WITH_TIMEOUT(window.proxyModel().rowCount(), 3, 10000);
    // Waiting for "Ready" makes sure reading has finished before Start is clicked, so no late rows
    // from the file can arrive after the clear.
    QTRY_COMPARE_WITH_TIMEOUT(window.form().statusBar->currentMessage(), QStringLiteral("Ready"), 10000);
    QCOMPARE(window.form().packetCount->text(), QStringLiteral("3"));

    QTest::mouseClick(window.form().buttonStartStop, Qt::LeftButton);
    // Plain `QCOMPARE`, not QTRY: the table, merged rows and counter must already be empty when
    // the click returns, before the failed run ends.
    QCOMPARE(window.proxyModel().rowCount(), 0);
    QCOMPARE(window.packetModel().mergedRowCount(), 0);
    QCOMPARE(window.form().packetCount->text(), QStringLiteral("0"));
    // The interfaces button comes back when the run ends because the scripted adapter cannot be
    // opened. The title then drops the file name.
    QTRY_VERIFY_WITH_TIMEOUT(window.form().buttonInterfaces->isEnabled(), 10000);
    QCOMPARE(window.windowTitle(), QStringLiteral("Lynxet+"));
}

void tst_QtlynxetFile::fileOpenedAfterAKeptRunForgetsItsFrames()
{
    // Capturing on the loopback adapter needs root, so the test skips otherwise.
    if (geteuid() != 0)
        QSKIP("needs root to capture on the loopback adapter");
    QTemporaryDir settingsDir;
    // Points user-scope native settings at a throwaway directory, so the stored adapter "lo" never
    // touches the user's real settings. `restoreSettings` then selects it.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Lynxet", "Lynxet+").setValue("adapter", QByteArray("lo"));
    qtlynxet window(CaptureServices::system());
    window.restoreSettings();
    QCOMPARE(window.activeInterfaceId(), QStringLiteral("lo"));
    window.show();
    // The system's resolver would be asked about the loopback address.
    window.form().resolveIP->click();
    QVERIFY(!window.form().resolveIP->isChecked());
    // Frames are kept only with this option on; the kept-frames status and save button checked
    // below depend on it.
    window.form().keepFrames->click();
    QTest::mouseClick(window.form().buttonStartStop, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window.form().buttonStartStop->text().remove(u'&'), QStringLiteral("Stop"), 10000);
    QUdpSocket socket;
    // Sends another datagram to local port 9 on each poll until the window counts at least one
    // packet. The write-size check keeps a failed send from counting as success.
    QTRY_VERIFY_WITH_TIMEOUT(socket.writeDatagram("kept", QHostAddress::LocalHost, 9) == 4
                                 && window.form().packetCount->text() != QStringLiteral("0"),
                             10000);
    QTest::mouseClick(window.form().buttonStartStop, Qt::LeftButton);
    // Saving kept frames becomes possible only after the run has stopped.
    QTRY_VERIFY_WITH_TIMEOUT(window.form().buttonSaveFrames->isEnabled(), 10000);
    QVERIFY(window.form().keptFramesStatus->text().contains(QStringLiteral("frames kept")));

    // Opening a file after a kept run must drop the kept frames: the status text empties, the save
    // button turns off, and `saveKeptFrames` fails.
    window.openCaptureFile(write("after.pcap", testframes::pcapFile(threeConversations())));
    QTRY_COMPARE_WITH_TIMEOUT(window.form().statusBar->currentMessage(), QStringLiteral("Ready"), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(window.form().buttonInterfaces->isEnabled(), 10000);
    QVERIFY(window.form().keptFramesStatus->text().isEmpty());
    QVERIFY(!window.form().buttonSaveFrames->isEnabled());
    QVERIFY(!window.saveKeptFrames(dir.filePath("none.pcap")));
}

// Records whose original length no link carries count as skipped; the sums
// hold the rest, unsigned, however large the numbers a file claims.
void tst_QtlynxetFile::framesOfImpossibleLengthsAreSkipped()
{
    const testframes::Frame udp = testframes::udp("10.0.0.1", 1000, "10.0.0.2", 53);
    // 1 << 20 is 1,048,576 bytes. The frame claiming exactly this wire length is kept, and the one
    // claiming one byte more is skipped.
    constexpr uint32_t longest = 1u << 20;
    // The fourth field is the wire length, where 0 means the frame's own captured length. The
    // first four frames are skipped: two huge lengths, one shorter than the captured bytes, and
    // one just over the limit. That leaves 2 packets.
    const std::vector<TimedFrame> frames{
        {udp, 1700000000, 0, 0x80000000u},
        {udp, 1700000000, 1, 0xffffffffu},
        {udp, 1700000000, 2, 41}, // one byte less on the wire than captured
        {udp, 1700000000, 3, longest + 1},
        {udp, 1700000000, 4, longest},
        {udp, 1700000000, 5, 0}, // its own 42 bytes
    };
    qtlynxet window(realLibrary());
    window.show();
    // Turning name lookups off keeps the table free of reverse-lookup results while the file is
    // read.
    window.form().resolveIP->click();
    QVERIFY(!window.form().resolveIP->isChecked());
    window.openCaptureFile(write("lengths.pcap", testframes::pcapFile(frames)));
    QTRY_COMPARE_WITH_TIMEOUT(window.form().statusBar->currentMessage(), QStringLiteral("Ready"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window.proxyModel().rowCount(), 1, 10000);

    // 1,048,576 + 42 = 1,048,618 bytes. Both kept frames go the same way, so all of it is source
    // bytes and none is destination bytes.
    const quint64 carried = longest + 42;
    const auto cell = [&window](int column) {
        return window.proxyModel().index(0, column).data(Qt::EditRole).toLongLong();
    };
    QCOMPARE(cell(PacketTableModel::BytesColumn), qlonglong(carried));
    QCOMPARE(cell(PacketTableModel::SourceBytesColumn), qlonglong(carried));
    QCOMPARE(cell(PacketTableModel::DestinationBytesColumn), 0);
    QCOMPARE(cell(PacketTableModel::PacketsColumn), 2);
    QCOMPARE(window.form().packetCount->text(), QStringLiteral("2"));
    // Kilobytes are the byte sum shifted right by 10 and formatted in the current locale:
    // 1,048,618 >> 10 = 1024.
    QCOMPARE(window.form().kbyteCount->text(), QLocale().toString(qulonglong(carried >> 10)));
    QCOMPARE(window.form().skippedCount->text(), QStringLiteral("4"));
}

void tst_QtlynxetFile::laterFragmentsJoinTheirDatagramsRow_data()
{
    QTest::addColumn<std::vector<TimedFrame>>("frames");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("skipped");

    using testframes::echoRequest;
    using testframes::fragments;
    using testframes::udpDatagram;
    const std::string a4 = "10.0.0.1", b4 = "10.0.0.2", a6 = "2001:db8::1", b6 = "2001:db8::2";
    // Three frames each, as an MTU of 1500 cuts 3,000 bytes of payload.
    const Frames udp4 = fragments(a4, b4, 17, 0x1234, udpDatagram(1000, 53, 3000), 1480);
    const Frames udp4Again = fragments(a4, b4, 17, 0x1234, udpDatagram(2000, 54, 3000), 1480);
    const Frames echo4 = fragments(a4, b4, 1, 0x0101, echoRequest(false, 3000), 1480);
    const Frames echo6 = fragments(a6, b6, 58, 0x01020304, echoRequest(true, 3000), 1448);
    const Frames udp6 = fragments(a6, b6, 17, 1, udpDatagram(1000, 53, 3000), 1448);
    const Frames otherUdp6 = fragments(a6, b6, 17, 2, udpDatagram(2000, 54, 3000), 1448);
    // An expected row ends with the summed frame sizes as bytes and the frame count as packets,
    // both from `sizeOf` and `size()`.
    const auto row = [](const QString &conversation, const Frames &frames) {
        return conversation + QStringLiteral(" %1 %2").arg(sizeOf(frames)).arg(frames.size());
    };

    QTest::newRow("IPv4 UDP in order") << timed(udp4, 0)
        << QStringList{row("UDP 10.0.0.1:1000 one-way 10.0.0.2:53", udp4)} << 0;
    QTest::newRow("IPv4 ICMP echo in order") << timed(echo4, 0)
        << QStringList{row("ICMP 10.0.0.1:Echo Request one-way 10.0.0.2:", echo4)} << 0;
    // The last fragment arrives first, yet all three still count in one row, so reassembly does
    // not depend on arrival order.
    QTest::newRow("IPv6 ICMPv6 echo, last first") << timed(picked(echo6, {2, 1, 0}), 0)
        << QStringList{row("ICMPv6 2001:db8::1:Echo Request one-way 2001:db8::2:", echo6)} << 0;
    // Two datagrams between the same hosts, with identifications 1 and 2, are interleaved and
    // still make two separate rows with their own ports.
    QTest::newRow("IPv6 UDP, interleaved datagrams")
        << timed({udp6[0], otherUdp6[1], otherUdp6[0], udp6[1], otherUdp6[2], udp6[2]}, 0)
        << QStringList{row("UDP 2001:db8::1:1000 one-way 2001:db8::2:53", udp6),
                       row("UDP 2001:db8::1:2000 one-way 2001:db8::2:54", otherUdp6)}
        << 0;
    // Without a first fragment, no ports are known, so both later fragments are skipped and no row
    // appears.
    QTest::newRow("IPv4 UDP, first never seen") << timed(picked(udp4, {1, 2}), 0) << QStringList{} << 2;
    // `joined` writes fragment 2 at second 0, then fragments 0 and 1 at second 31. The early
    // fragment is skipped, and the row holds only the two that follow.
    QTest::newRow("IPv4 UDP, a later fragment 31 s before its first")
        << joined(timed(picked(udp4, {2}), 0), timed(picked(udp4, {0, 1}), 31))
        << QStringList{row("UDP 10.0.0.1:1000 one-way 10.0.0.2:53", picked(udp4, {0, 1}))} << 1;
    // Reusing identification 0x1234 for a new datagram 10 s later gives a second row with that
    // datagram's ports, not extra bytes in the first row.
    QTest::newRow("IPv4 UDP, identification used again 10 s later")
        << joined(timed(udp4, 0), timed(udp4Again, 10))
        << QStringList{row("UDP 10.0.0.1:1000 one-way 10.0.0.2:53", udp4),
                       row("UDP 10.0.0.1:2000 one-way 10.0.0.2:54", udp4Again)}
        << 0;
    std::vector<TimedFrame> skippedFirst = timed(udp4, 0);
    // A wire length of 100, below the captured size, makes the first fragment invalid. Its two
    // later fragments then have no datagram to join, which gives 3 skipped.
    skippedFirst[0].wireLength = 100; // fewer bytes than captured: no frame a link carried
    QTest::newRow("IPv4 UDP, first fragment skipped") << skippedFirst << QStringList{} << 3;
}

// A file's fragments read through the worker into the table: every later
// fragment counts in its datagram's row, or as skipped.
void tst_QtlynxetFile::laterFragmentsJoinTheirDatagramsRow()
{
    QFETCH(std::vector<TimedFrame>, frames);
    QFETCH(QStringList, rows);
    QFETCH(int, skipped);
    qtlynxet window(realLibrary());
    window.show();
    window.form().resolveIP->click();
    QVERIFY(!window.form().resolveIP->isChecked());
    window.openCaptureFile(write("fragments.pcap", testframes::pcapFile(frames)));
    QTRY_COMPARE_WITH_TIMEOUT(window.form().statusBar->currentMessage(), QStringLiteral("Ready"), 10000);
    // The skipped count is awaited before the rows, so the whole file has been processed when the
    // rows are read.
    QTRY_COMPARE_WITH_TIMEOUT(window.form().skippedCount->text(), QString::number(skipped), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(conversations(window.packetModel()), rows, 10000);
    // Every frame either counts as a packet or is skipped, so packets are all frames minus the
    // skipped ones.
    QCOMPARE(window.form().packetCount->text(), QString::number(frames.size() - size_t(skipped)));
}

// No writer ever comes: the status says what the path is, in red, and the
// window is ready for the next file or a capture.
// The window stays responsive while the FIFO waits for a writer, and Stop
// ends that wait; a writer's frames then show as they come, and its close
// ends the run with a word in the status bar.
void tst_QtlynxetFile::fifoIsReadAsAStream()
{
    const QString path = dir.filePath("f.pcap");
    // Makes a named pipe. Opening it, the reader has nothing to read until some process opens the
    // write end.
    QCOMPARE(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    qtlynxet window(realLibrary());
    window.show();
    window.openCaptureFile(path);
    QTRY_COMPARE_WITH_TIMEOUT(window.form().statusBar->currentMessage(), QStringLiteral("Waiting for f.pcap ..."),
                              10000);
    // While the pipe waits for a writer, the window is in a running state, so the button offers
    // Stop.
    QCOMPARE(window.form().buttonStartStop->text().remove(u'&'), QStringLiteral("Stop"));
    QVERIFY(window.windowTitle().endsWith(QStringLiteral(" — f.pcap")));
    // Stop ends the wait without an error: the status bar is not red and the interfaces button
    // returns.
    QTest::mouseClick(window.form().buttonStartStop, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window.form().buttonInterfaces->isEnabled(), 10000);
    QCOMPARE(window.form().buttonStartStop->text().remove(u'&'), QStringLiteral("Start"));
    QVERIFY(!window.form().statusBar->styleSheet().contains(QLatin1String("red")));

    window.openCaptureFile(path);
    // Under POSIX, opening a FIFO for writing blocks until a reader has it open. Returning here
    // means the window's reader is waiting again.
    const int writeFd = open(path.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
    QVERIFY(writeFd >= 0);
    const std::vector<uint8_t> bytes = testframes::pcapFile(threeConversations());
    // 24-byte file header + 16-byte record header + 42-byte UDP frame = 82 bytes. Seeing exactly
    // one row before the rest is written shows that the stream is read record by record.
    const size_t firstRecordEnd = 24 + 16 + 42;
    QCOMPARE(::write(writeFd, bytes.data(), firstRecordEnd), ssize_t(firstRecordEnd));
    QTRY_COMPARE_WITH_TIMEOUT(window.proxyModel().rowCount(), 1, 10000);
    QCOMPARE(window.form().buttonStartStop->text().remove(u'&'), QStringLiteral("Stop"));
    QCOMPARE(::write(writeFd, bytes.data() + firstRecordEnd, bytes.size() - firstRecordEnd),
             ssize_t(bytes.size() - firstRecordEnd));
    // Closing the only writer gives the reader end of file, which ends the run with the
    // closed-by-writer message and Start on the button.
    close(writeFd);
    QTRY_COMPARE_WITH_TIMEOUT(window.form().statusBar->currentMessage(),
                              QStringLiteral("The stream ended: f.pcap was closed by its writer."), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window.proxyModel().rowCount(), 3, 10000);
    QCOMPARE(window.form().buttonStartStop->text().remove(u'&'), QStringLiteral("Start"));
}


// In and out are told by the local adapter's hardware address; a frame
// between two other hosts counts apart. Quiet seconds are empty bins.
void tst_QtlynxetFile::graphShowsTheFilesBytesPerSecond()
{
    // Each link is a pair of hardware addresses. Frames whose address matches the scripted adapter
    // in `realLibrary` count as in or out; the third link matches neither and counts under other.
    const testframes::Link in{"02-00-00-00-00-01", "02-00-00-00-00-0A"};
    const testframes::Link out{"02-00-00-00-00-0A", "02-00-00-00-00-01"};
    const testframes::Link between{"02-00-00-00-00-01", "02-00-00-00-00-02"};
    // Bin 0 gets 100 B in and 200 B out, bin 1 gets nothing, and bin 2 gets 300 B between other
    // hosts and 60 B in. The two UDP directions share one conversation row, which with the TCP row
    // makes 2 rows.
    const std::vector<TimedFrame> frames = {
        {testframes::resized(testframes::udp("10.0.0.2", 53, "10.0.0.1", 1000, in), 100), 1700000000, 100000},
        {testframes::resized(testframes::udp("10.0.0.1", 1000, "10.0.0.2", 53, out), 200), 1700000000, 900000},
        {testframes::resized(testframes::tcp("10.0.0.5", 80, "10.0.0.6", 4000, between), 300), 1700000002, 500000},
        {testframes::resized(testframes::udp("10.0.0.2", 53, "10.0.0.1", 1000, in), 60), 1700000002, 600000},
    };
    qtlynxet window(realLibrary());
    window.show();
    window.openCaptureFile(write("graph.pcap", testframes::pcapFile(frames)));
    QTRY_COMPARE_WITH_TIMEOUT(window.form().statusBar->currentMessage(), QStringLiteral("Ready"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window.proxyModel().rowCount(), 2, 10000);

    const TrafficSeries &series = window.traffic().series();
    QCOMPARE(series.firstBinUs(), 1700000000LL * 1000000);
    QCOMPARE(series.binWidthUs(), 1000000LL);
    // Bins start at the first frame's whole second, and the empty middle second still takes a bin,
    // so 3 bins cover seconds 0 to 2.
    QCOMPARE(series.binCount(), size_t(3));
    const auto figures = [&](size_t bin) {
        const TrafficSeries::Bin &b = series.bin(bin);
        return QList<quint64>{b.in, b.out, b.other};
    };
    QCOMPARE(figures(0), (QList<quint64>{100, 200, 0}));
    QCOMPARE(figures(1), (QList<quint64>{0, 0, 0}));
    QCOMPARE(figures(2), (QList<quint64>{60, 0, 300}));
    QCOMPARE(window.traffic().graph()->binText(2),
             QStringLiteral("2023-11-14 22:13:22\nIn: 60 B/s\nOut: 0 B/s\nBetween other hosts: 300 B/s"));

    // Under a kilobyte the counter shows a fraction, not the "0" of no traffic.
    QCOMPARE(window.form().kbyteCount->text(), QStringLiteral("0.64"));
    // 100 + 200 + 300 + 60 = 660 bytes, and 660 / 1024 ≈ 0.644, shown as "0.64".
    QCOMPARE(window.form().kbyteCount->toolTip(), QStringLiteral("660 bytes"));

    // After hiding the graph, Clear still empties the series, and the reference taken earlier sees
    // zero bins.
    window.traffic().toggleAction()->trigger();
    QVERIFY(!window.traffic().isShown());
    window.form().buttonClear->click();
    QCOMPARE(series.binCount(), size_t(0));
}

// Four conversations over six seconds, their frames interleaved and of
// changing sizes; the overlay is checked against sums the test makes itself
// from the frames it wrote.
void tst_QtlynxetFile::selectionOverlayEqualsTheSelectedRowsSums()
{
    // Indexed by conversation number. Numbers 0 and 2 are the UDP conversations that the selection
    // loop below picks.
    const testframes::Frame conversations[] = {
        testframes::udp("10.0.0.1", 1000, "10.0.0.2", 53),
        testframes::tcp("10.0.0.1", 40000, "10.0.0.3", 80),
        testframes::udp("10.0.0.4", 5000, "10.0.0.1", 123),
        testframes::icmp("10.0.0.5", "10.0.0.1", 8),
    };
    // The selected set drives both the quiet second and the expected sums, so the sums cover only
    // the rows that get selected.
    const std::set<int> selected = {0, 2};
    std::vector<TimedFrame> frames;
    // Six zeroed totals, one per second of the file.
    QList<quint64> expected(6);
    for (int second = 0; second < 6; ++second) {
        for (int i = 0; i < 12; ++i) {
            // Since 7 ≡ 3 (mod 4) and 3 is coprime to 4, the twelve values of `i` give each
            // conversation three frames per second. For example, second 0 gives conversations 0,
            // 3, 2, 1, 0, and so on.
            const int conversation = (i * 7 + second) % 4;
            // A quiet second for the selected rows: theirs is an empty bin.
            if (selected.count(conversation) && second == 3)
                continue;
            // Sizes run from 80 to 979 bytes. At second 0, i = 0 gives conversation 0 with 80
            // bytes, added to `expected[0]`; i = 1 gives conversation 3 with 80 + 37 + 15 = 132
            // bytes, not added.
            const size_t size = 80 + size_t(37 * i + 11 * second + 5 * conversation) % 900;
            // The twelve frames of a second are 80,000 µs apart, from 0 to 880,000, so all stay
            // within their second's bin.
            frames.push_back({testframes::resized(conversations[conversation], size), 1700000000 + second,
                              int32_t(i * 80000)});
            if (selected.count(conversation))
                expected[second] += size;
        }
    }

    qtlynxet window(realLibrary());
    window.show();
    window.openCaptureFile(write("overlay.pcap", testframes::pcapFile(frames)));
    QTRY_COMPARE_WITH_TIMEOUT(window.form().statusBar->currentMessage(), QStringLiteral("Ready"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window.proxyModel().rowCount(), 4, 10000);

    QItemSelectionModel *selection = window.form().tableView->selectionModel();
    // Selects the UDP conversation from the first host (conversation 0, not its TCP row) and the
    // row sent from the fourth host (conversation 2).
    for (int row = 0; row < window.proxyModel().rowCount(); ++row) {
        const QString source = window.proxyModel().index(row, PacketTableModel::SourceIpColumn).data().toString();
        if (source == "10.0.0.1" && window.proxyModel().index(row, PacketTableModel::ProtocolColumn).data().toString() == "UDP")
            selection->select(window.proxyModel().index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (source == "10.0.0.4")
            selection->select(window.proxyModel().index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QCOMPARE(window.traffic().selection().rows().size(), size_t(2));

    const TrafficSeries &overlay = window.traffic().selection().series();
    const auto overlayBins = [&] {
        QList<quint64> bins;
        for (size_t bin = 0; bin < overlay.binCount(); ++bin)
            bins << overlay.bin(bin).total();
        return bins;
    };
    // Polled, since the overlay is rebuilt after the selection changes. Its bins must equal the
    // sums, with 0 for second 3.
    QTRY_COMPARE_WITH_TIMEOUT(overlayBins(), expected, 10000);
    // The overlay uses the main series' first bin and width, so its bins line up second for
    // second.
    QCOMPARE(overlay.firstBinUs(), window.traffic().series().firstBinUs());
    QCOMPARE(overlay.binWidthUs(), window.traffic().series().binWidthUs());
    // The tooltip for the last bin ends with the selected rows' total in the current locale's
    // number format.
    QVERIFY2(window.traffic().graph()->binText(5).endsWith(
                 QStringLiteral("\nSelected rows: %1 B/s").arg(QLocale().toString(expected[5]))),
             qPrintable(window.traffic().graph()->binText(5)));

    // Clearing the selection empties the overlay series and removes the Selected line from the bin
    // text.
    selection->clearSelection();
    QCOMPARE(window.traffic().selection().series().binCount(), size_t(0));
    QVERIFY(!window.traffic().graph()->binText(5).contains("Selected"));
}

QTEST_MAIN(tst_QtlynxetFile)
#include "tst_qtlynxetfile.moc"
