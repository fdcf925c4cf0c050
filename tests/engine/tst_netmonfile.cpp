/*
 * Tests Netmon reading saved pcap files through openFile, repeated nextPacket calls and closeLive.
 * pathOf writes frames built with the testframes helpers into a temporary directory. Each test
 * opens them with the system library, except the library rows, which load the fake library or a
 * missing one. The cases cover timestamps and lengths for Ethernet and raw IP, errors from cut or
 * foreign files reported by getLastError, reopening after closeLive, refusal of FIFOs, sockets,
 * devices and folders, and libraries that cannot read files.
 */
#include "decode/decodedtext.h"
#include "engine/netmon.h"

#include "inventory/scriptedadapters.h"

#include "pcapfile.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using testframes::TimedFrame;

// The link type numbers a file names; the library hands raw IP on as DLT_RAW.
constexpr uint32_t fileLinkEthernet = 1;
constexpr uint32_t fileLinkRaw = 101;
// Used only to build a file whose link type the engine refuses at open.
constexpr uint32_t fileLinkWifi = 105;

std::unique_ptr<Netmon> engineWith(const std::vector<std::string> &libraryNames)
{
    return std::make_unique<Netmon>(std::string(), libraryNames,
                                    ScriptedAdapters::of({adapter("eth0", "10.0.0.1", "02-00-00-00-00-0A")}));
}

std::unique_ptr<Netmon> realEngine()
{
    // Uses the system library names, for tests that need real file reading.
    return engineWith(Netmon::defaultLibraryNames());
}

// Three frames with distinct seconds and microseconds; with rawIp the Ethernet header is stripped
// so the same packets fit a raw IP file.
std::vector<TimedFrame> threeFrames(bool rawIp)
{
    const auto link = [rawIp](testframes::Frame frame) {
        return rawIp ? testframes::rawFromEthernet(frame) : frame;
    };
    return {
        {link(testframes::udp("10.0.0.1", 1000, "10.0.0.2", 53)), 1700000000, 123456},
        {link(testframes::tcp("10.0.0.2", 80, "10.0.0.1", 40000)), 1700000001, 999999},
        {link(testframes::icmp("10.0.0.3", "10.0.0.1", 8)), 1700000002, 0},
    };
}

} // namespace

class tst_NetmonFile : public QObject
{
    Q_OBJECT

private slots:
    void readsEveryFrameWithItsTimeThenEnds_data();
    void readsEveryFrameWithItsTimeThenEnds();
    void faultyFileKeepsTheFramesBeforeTheFault_data();
    void faultyFileKeepsTheFramesBeforeTheFault();
    void closeLiveClosesTheFile();
    void onlyRegularFilesAreRead_data();
    void onlyRegularFilesAreRead();
    void libraryThatCannotReadFilesSaysSo_data();
    void libraryThatCannotReadFilesSaysSo();

private:
    // Writes bytes to name inside dir and returns the path; a failed write aborts the whole run
    // through qFatal.
    QString pathOf(const char *name, const std::vector<uint8_t> &bytes);

    // Lives as long as the test object, so files from earlier slots remain until the end.
    QTemporaryDir dir;
};

QString tst_NetmonFile::pathOf(const char *name, const std::vector<uint8_t> &bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (!testframes::writeFile(path.toStdString(), bytes))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void tst_NetmonFile::readsEveryFrameWithItsTimeThenEnds_data()
{
    QTest::addColumn<uint32_t>("linkType");
    QTest::addColumn<int>("frameOffset"); // where the IPv4 header starts
    QTest::newRow("Ethernet") << fileLinkEthernet << 14;
    QTest::newRow("raw IP") << fileLinkRaw << 0;
}

void tst_NetmonFile::readsEveryFrameWithItsTimeThenEnds()
{
    QFETCH(uint32_t, linkType);
    QFETCH(int, frameOffset);
    // Raw IP rows get frames without the Ethernet header, matching the file's link type.
    const std::vector<TimedFrame> frames = threeFrames(linkType == fileLinkRaw);
    const QString path = pathOf("whole.pcap", testframes::pcapFile(frames, linkType));

    const auto engine = realEngine();
    QVERIFY2(engine->openFile(path.toStdString()), engine->getLastError().c_str());
    QVERIFY(engine->isCaptureOpen());

    DecodedPacket packet;
    QVERIFY(engine->nextPacket(packet));
    QVERIFY(packet.captured && packet.valid && packet.ip.isUdp);
    QCOMPARE(sourceText(packet), std::string("10.0.0.1"));
    QCOMPARE(packet.ports.destination, uint16_t(53));
    QCOMPARE(packet.timeSeconds, int64_t(1700000000));
    QCOMPARE(packet.timeMicroseconds, int32_t(123456));
    // UDP over IPv4 with no payload is 20 + 8 = 28 bytes, plus 14 of Ethernet in that row: 42 or
    // 28.
    QCOMPARE(packet.capturedLength, uint32_t(frameOffset + 28));

    QVERIFY(engine->nextPacket(packet));
    QVERIFY(packet.valid && packet.ip.isTcp);
    QCOMPARE(packet.timeSeconds, int64_t(1700000001));
    // 999999 is the largest microsecond value, so it must come through unchanged.
    QCOMPARE(packet.timeMicroseconds, int32_t(999999));

    QVERIFY(engine->nextPacket(packet));
    QVERIFY(packet.valid && packet.ip.isIcmp);
    // The third frame was built as ICMP type 8.
    QCOMPARE(icmpName(packet), std::string("Echo Request"));
    QCOMPARE(packet.timeSeconds, int64_t(1700000002));
    QCOMPARE(packet.timeMicroseconds, int32_t(0));

    // The end of the file ends the read as a stop does: no error.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Checked twice: a read after the end must stay quiet every time.
        QVERIFY(!engine->nextPacket(packet));
        QVERIFY(!packet.captured);
        QCOMPARE(engine->getLastError(), std::string());
    }
}

void tst_NetmonFile::faultyFileKeepsTheFramesBeforeTheFault_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("framesBeforeFault"); // -1: the file does not open
    QTest::addColumn<QString>("error");

    // Ethernet file of the three frames; the rows below cut it at chosen offsets.
    const std::vector<uint8_t> whole = testframes::pcapFile(threeFrames(false));
    const auto bytes = [](const std::vector<uint8_t> &file, size_t length) {
        return QByteArray(reinterpret_cast<const char *>(file.data()), qsizetype(length));
    };
    // Records of 16 + 42, 16 + 54 and 16 + 42 bytes follow the 24 of the header.
    const size_t thirdRecord = 24 + 58 + 70;
    // Ten bytes into the third record's header: the first two frames still read, then the error.
    QTest::newRow("cut in a record's header")
        << bytes(whole, thirdRecord + 10) << 2
        << "truncated dump file; tried to read 16 header bytes, only got 10";
    // 16 + 20 = 36 bytes past the third record's start: its full header and 20 of its 42 frame
    // bytes.
    QTest::newRow("cut in a frame")
        << bytes(whole, thirdRecord + 16 + 20) << 2
        << "truncated dump file; tried to read 42 captured bytes, only got 20";
    // The library counts from behind the four bytes that name the format.
    QTest::newRow("cut in the file's header")
        << bytes(whole, 10) << -1 << "truncated dump file; tried to read 24 file header bytes, only got 6";
    // With no bytes, not even the four-byte format mark can be read.
    QTest::newRow("empty") << QByteArray() << -1
                           << "truncated dump file; tried to read 4 file header bytes, only got 0";
    // Text in no known capture format fails at open.
    QTest::newRow("not a capture") << QByteArray("hello, this is not a capture file at all\n") << -1
                                   << "unknown file format";
    // The same frames labelled with link type 105, which the open must reject.
    const std::vector<uint8_t> user0 = testframes::pcapFile(threeFrames(false), fileLinkWifi);
    QTest::newRow("link type it cannot decode")
        << bytes(user0, user0.size()) << -1 << "Unsupported link type: IEEE802_11 (105)";
}

void tst_NetmonFile::faultyFileKeepsTheFramesBeforeTheFault()
{
    QFETCH(QByteArray, content);
    QFETCH(int, framesBeforeFault);
    QFETCH(QString, error);
    const QString path = pathOf("faulty.pcap", std::vector<uint8_t>(content.begin(), content.end()));

    const auto engine = realEngine();
    const bool opened = engine->openFile(path.toStdString());
    // A framesBeforeFault of -1 means the open itself must fail.
    QCOMPARE(opened, framesBeforeFault >= 0);
    if (!opened) {
        QCOMPARE(QString::fromStdString(engine->getLastError()), error);
        // A failed open leaves no capture open.
        QVERIFY(!engine->isCaptureOpen());
        return;
    }
    DecodedPacket packet;
    for (int frame = 0; frame < framesBeforeFault; ++frame) {
        QVERIFY(engine->nextPacket(packet));
        QVERIFY(packet.valid);
    }
    // After the good frames the read fails, and getLastError holds the library's message for the
    // cut.
    QVERIFY(!engine->nextPacket(packet));
    QCOMPARE(QString::fromStdString(engine->getLastError()), error);
}

void tst_NetmonFile::closeLiveClosesTheFile()
{
    const QString path = pathOf("closed.pcap", testframes::pcapFile(threeFrames(false)));
    const auto engine = realEngine();
    DecodedPacket packet;
    // Two rounds show that the engine can reopen the same file after closeLive.
    for (int round = 0; round < 2; ++round) {
        QVERIFY(engine->openFile(path.toStdString()));
        QVERIFY(engine->nextPacket(packet));
        QCOMPARE(packet.timeSeconds, int64_t(1700000000)); // each open reads from the start
        engine->closeLive();
        QVERIFY(!engine->isCaptureOpen());
        // After closeLive, nextPacket fails with its own message instead of quietly.
        QVERIFY(!engine->nextPacket(packet));
        QCOMPARE(engine->getLastError(), std::string("No capture is open."));
    }
    // A missing file's error ends with the path and the system's reason.
    QVERIFY(!engine->openFile(dir.filePath("missing.pcap").toStdString()));
    QVERIFY2(QString::fromStdString(engine->getLastError()).endsWith("missing.pcap: No such file or directory"),
             engine->getLastError().c_str());
}

void tst_NetmonFile::onlyRegularFilesAreRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    QTest::newRow("FIFO without a writer") << "fifo" << ": a FIFO, not a capture file";
    QTest::newRow("socket") << "socket" << ": a socket, not a capture file";
    QTest::newRow("device") << "device" << ": a device, not a capture file";
    QTest::newRow("folder") << "folder" << ": a folder, not a capture file";
}

// Refused at once, naming the path. Should the open wait for a writer after
// all, a watchdog writes one empty stream to the FIFO after a while, so that
// the test fails on the wrong message instead of hanging.
void tst_NetmonFile::onlyRegularFilesAreRead()
{
    QFETCH(QString, kind);
    QFETCH(QString, error);
    // The device row replaces this path with /dev/null; the other rows create their node here.
    QString path = dir.filePath(kind);
    int socketFd = -1;
    if (kind == "fifo") {
        QCOMPARE(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    } else if (kind == "socket") {
        socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // qstrncpy keeps the path within sun_path and terminates it.
        qstrncpy(address.sun_path, path.toLocal8Bit().constData(), sizeof address.sun_path);
        QCOMPARE(bind(socketFd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    } else if (kind == "device") {
        path = QStringLiteral("/dev/null");
    } else {
        QVERIFY(QDir(dir.path()).mkdir(kind));
    }
    // Set once openFile returns, so the watchdog stops waiting.
    std::atomic<bool> opened{false};
    std::thread watchdog([&] {
        // 500 ticks of 10 ms give openFile about five seconds.
        for (int tick = 0; tick < 500 && !opened; ++tick)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!opened && kind == "fifo")
            close(open(path.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC));
    });

    const auto engine = realEngine();
    const bool accepted = engine->openFile(path.toStdString());
    opened = true;
    // Joined before any check, so the thread never outlives the locals it captures by reference.
    watchdog.join();
    if (socketFd >= 0)
        close(socketFd);
    QVERIFY(!accepted);
    QVERIFY(!engine->isCaptureOpen());
    // The expected message is the path followed by the kind's text.
    QCOMPARE(QString::fromStdString(engine->getLastError()), path + error);
}

void tst_NetmonFile::libraryThatCannotReadFilesSaysSo_data()
{
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("error");
    // The fake library loads but has no pcap_open_offline.
    QTest::newRow("without pcap_open_offline")
        << FAKEPCAP_PATH
        << "This version of the packet capture library libpcap cannot read capture files "
           "(pcap_open_offline is missing).";
    // A name that loads nothing gives the not-found message instead.
    QTest::newRow("no library")
        << "libpcap-that-is-not-there.so"
        << "The packet capture library libpcap (https://www.tcpdump.org/) was not found. "
           "Please install it (Debian and Ubuntu: package libpcap0.8).";
}

void tst_NetmonFile::libraryThatCannotReadFilesSaysSo()
{
    QFETCH(QString, library);
    QFETCH(QString, error);
    const QString path = pathOf("unread.pcap", testframes::pcapFile(threeFrames(false)));
    const auto engine = engineWith({library.toStdString()});
    // The file itself is a valid capture, so the library alone decides the failure.
    QVERIFY(!engine->openFile(path.toStdString()));
    QCOMPARE(QString::fromStdString(engine->getLastError()), error);
    QVERIFY(!engine->isCaptureOpen());
}

QTEST_GUILESS_MAIN(tst_NetmonFile)
#include "tst_netmonfile.moc"
