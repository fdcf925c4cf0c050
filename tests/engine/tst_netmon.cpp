/*
 * Tests Netmon against the fakepcap library loaded by path. fakepcap's functions script opens,
 * frames, read results, statistics and blocking, and count the calls the engine makes. init resets
 * fakepcap before each test, and cleanup fails any test that leaves a stale handle behind. The
 * tests cover loading the library and its entry points, picking the default interface from
 * scripted adapters, opening and its error texts, and link types. They also cover what each read
 * result does to the record and to later reads, statistics across counter wrap, and stopping a
 * capture with wakeUp from another thread before, during or after opening.
 */
#include "decode/decodedtext.h"
#include "engine/netmon.h"
#include "fakepcap.h"
#include "inventory/scriptedadapters.h"

#include <QtTest>

#include <pcap/pcap.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

// These texts are compared word for word with getLastError.
const std::string missingLibraryMessage =
    "The packet capture library libpcap (https://www.tcpdump.org/) was not found. "
    "Please install it (Debian and Ubuntu: package libpcap0.8).";
const std::string missingEntryPointMessage =
    "The packet capture library libpcap is too old: an entry point it needs is missing. "
    "Please install libpcap 1.0 or later (Debian and Ubuntu: package libpcap0.8).";
// The text a read leaves when no capture is open.
const std::string noCaptureMessage = "No capture is open.";

std::shared_ptr<const AdapterSource> twoAdapters()
{
    return ScriptedAdapters::of({adapter("lo", "127.0.0.1", "00-00-00-00-00-00"),
                                 adapter("eth0", "192.168.1.20", "02-00-00-00-00-01")});
}

std::unique_ptr<Netmon> fakeEngine(const std::string &id = std::string())
{
    // An empty id leaves the interface to be picked from twoAdapters.
    return std::make_unique<Netmon>(id, std::vector<std::string>{FAKEPCAP_PATH}, twoAdapters());
}

// A 60-byte ARP request from 02-00-00-00-00-02 for 10.0.0.1.
std::vector<unsigned char> arpRequest()
{
    std::vector<unsigned char> frame{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0, 0, 0, 0x02, 0x08, 0x06,
                                     0, 1, 8, 0, 6, 4, 0, 1, 0x02, 0, 0, 0, 0, 0x02, 10, 0, 0, 2,
                                     0, 0, 0, 0, 0, 0, 10, 0, 0, 1};
    // Pads with zeros to 60 bytes, the length readResults expects in the record.
    frame.resize(60, 0);
    return frame;
}

void pushArpRequest()
{
    const std::vector<unsigned char> frame = arpRequest();
    fakepcap_push_frame(frame.data(), unsigned(frame.size()), 60);
}

// The time-out is a watchdog: a condition that holds is waited for however long it takes.
bool waitFor(const std::function<bool()> &condition, int ms = 30000)
{
    // Polls every 2 ms and returns false only once the deadline has passed with the condition
    // still false.
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace

class tst_Netmon : public QObject
{
    Q_OBJECT

private slots:
    // fakepcap's state lives for the whole process, so each test starts from a reset.
    void init() { fakepcap_reset(); }
    // Every test must end with fakepcap_stale_handle_count at zero, whatever its own checks found.
    void cleanup() { QCOMPARE(fakepcap_stale_handle_count(), 0); }

    void missingLibraryLeavesUsableEngine();
    void libraryNamesAreTriedInTurn();
    void missingEntryPointReleasesLibrary();
    void defaultNamesAreTheSystemLibraries();

    void defaultInterface_data();
    void defaultInterface();
    void givenInterfaceIsKept();
    void inventoryIsRebuiltNotAppended();

    void openLiveAsksForTheSettings_data();
    void openLiveAsksForTheSettings();
    void openFailures_data();
    void openFailures();
    void errorTextKeepsAnEarlierFailure();
    void linkTypes_data();
    void linkTypes();
    void readResults_data();
    void readResults();
    void undecodableFrameIsCaptured();
    void readWithoutCaptureFails();
    void secondOpenClosesTheFirst();
    void closeWithoutCaptureDoesNothing();
    void destructorClosesTheCapture();
    void temporaryEngineLeavesOtherCapturing();

    void statistics_data();
    void statistics();
    void statisticsOfANewCaptureStartAtZero();
    void statisticsUnavailable();

    void wakeUpEndsBlockedRead();
    void stopAroundOpening_data();
    void stopAroundOpening();
    void stopEndsWithItsRun_data();
    void stopEndsWithItsRun();
    void optionalEntryPointsMissing();
    void wakeUpWithoutCaptureTouchesNothing();
    void wakeUpRacesClose();
    void filterWithAControlCharacterIsRefused_data();
    void filterWithAControlCharacterIsRefused();
};

void tst_Netmon::missingLibraryLeavesUsableEngine()
{
    // The library does not load, yet the adapters are still listed. Each failure leaves its own
    // text: the load error after openLive, the no-capture text after a read.
    Netmon engine("", {"/nonexistent/libpcap-for-tests.so"}, twoAdapters());
    QCOMPARE(engine.getLastError(), missingLibraryMessage);
    QCOMPARE(engine.getInterface(), std::string());
    QCOMPARE(engine.getAdapters().size(), size_t(2));
    QVERIFY(!engine.openLive());
    QCOMPARE(engine.getLastError(), missingLibraryMessage);
    DecodedPacket packet;
    QVERIFY(!engine.nextPacket(packet));
    QCOMPARE(engine.getLastError(), noCaptureMessage);
    CaptureStatistics stats;
    QVERIFY(!engine.readStatistics(stats));
}

void tst_Netmon::libraryNamesAreTriedInTurn()
{
    // The missing first path is skipped and leaves no error behind.
    Netmon engine("", {"/nonexistent/libpcap-for-tests.so", FAKEPCAP_PATH}, twoAdapters());
    QCOMPARE(engine.getLastError(), std::string());
    QVERIFY(engine.openLive());
    QCOMPARE(fakepcap_open_count(), 1);
}

void tst_Netmon::missingEntryPointReleasesLibrary()
{
    // The NOSEND library loads but lacks an entry point. The later name is not tried, and no open
    // ever reaches a library.
    Netmon engine("", {FAKEPCAP_NOSEND_PATH, FAKEPCAP_PATH}, twoAdapters());
    QCOMPARE(engine.getLastError(), missingEntryPointMessage);
    QCOMPARE(engine.getInterface(), std::string());
    QVERIFY(!engine.openLive());
    QCOMPARE(engine.getLastError(), missingEntryPointMessage);
    QCOMPARE(fakepcap_open_count(), 0);
}

void tst_Netmon::defaultNamesAreTheSystemLibraries()
{
    const std::vector<std::string> expected{"libpcap.so.1", "libpcap.so.0.8", "libpcap.so"};
    QCOMPARE(Netmon::defaultLibraryNames(), expected);
}

void tst_Netmon::defaultInterface_data()
{
    QTest::addColumn<QString>("firstIp");
    QTest::addColumn<QString>("secondIp");
    QTest::addColumn<QString>("expected");
    QTest::newRow("first inactive, second active") << "127.0.0.1" << "10.0.0.2" << "second";
    QTest::newRow("both active") << "10.0.0.1" << "10.0.0.2" << "first";
    QTest::newRow("none active") << "0.0.0.0" << "" << "";
}

void tst_Netmon::defaultInterface()
{
    QFETCH(QString, firstIp);
    QFETCH(QString, secondIp);
    QFETCH(QString, expected);
    Netmon engine("", {FAKEPCAP_PATH},
                  ScriptedAdapters::of({adapter("first", firstIp.toStdString(), "02-00-00-00-00-01"),
                                        adapter("second", secondIp.toStdString(), "02-00-00-00-00-02")}));
    QCOMPARE(QString::fromStdString(engine.getInterface()), expected);
}

void tst_Netmon::givenInterfaceIsKept()
{
    QCOMPARE(fakeEngine("wlan7")->getInterface(), std::string("wlan7"));
}

void tst_Netmon::inventoryIsRebuiltNotAppended()
{
    auto engine = fakeEngine();
    QCOMPARE(engine->getAdapters().size(), size_t(2));
    // A second call still gives two adapters, so each call rebuilds the list instead of adding to
    // it.
    QCOMPARE(engine->getAdapters().size(), size_t(2));
}

void tst_Netmon::openLiveAsksForTheSettings_data()
{
    QTest::addColumn<bool>("setPromiscuous");
    QTest::addColumn<bool>("promiscuous");
    QTest::addColumn<int>("expectedFlag");
    // Promiscuous mode is off until it is set. The same test pins the snapshot length 65536 and
    // time-out 100 passed at open.
    QTest::newRow("never set") << false << false << 0;
    QTest::newRow("set on") << true << true << 1;
    QTest::newRow("set off") << true << false << 0;
}

void tst_Netmon::openLiveAsksForTheSettings()
{
    QFETCH(bool, setPromiscuous);
    QFETCH(bool, promiscuous);
    QFETCH(int, expectedFlag);
    auto engine = fakeEngine();
    if (setPromiscuous)
        engine->setPromiscuousMode(promiscuous);
    QVERIFY(engine->openLive());
    QVERIFY(engine->isCaptureOpen());
    QCOMPARE(QString(fakepcap_last_device()), QString("eth0"));
    QCOMPARE(fakepcap_last_promisc(), expectedFlag);
    QCOMPARE(fakepcap_last_snaplen(), 65536);
    QCOMPARE(fakepcap_last_timeout(), 100);
}

void tst_Netmon::openFailures_data()
{
    // The hint follows ". " and is added only to messages that show missing rights.
    const QString grant = ". " + QString::fromStdString(joinCaptureGroupHint());
    const QString notPermitted = "eth0: socket: Operation not permitted";
    const QString noPermission = "eth0: You don't have permission to perform this capture on that device "
                                 "(Attempt to create packet socket failed - CAP_NET_RAW may be required)";
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("expected");
    QTest::newRow("refused with message") << int(FAKEPCAP_OPEN_REFUSED) << "eth9: No such device exists"
                                          << "eth9: No such device exists";
    QTest::newRow("refused without message") << int(FAKEPCAP_OPEN_REFUSED) << "" << "";
    QTest::newRow("handle with message") << int(FAKEPCAP_OPEN_HANDLE_WITH_MESSAGE)
                                         << "eth0: promiscuous mode not supported"
                                         << "eth0: promiscuous mode not supported";
    // Both the library's and the system's wording of a rights failure get the hint. Other messages
    // pass through unchanged, and an empty message gives an empty error.
    QTest::newRow("no rights, library's words") << int(FAKEPCAP_OPEN_REFUSED) << noPermission << noPermission + grant;
    QTest::newRow("no rights, system's words") << int(FAKEPCAP_OPEN_REFUSED) << notPermitted << notPermitted + grant;
    QTest::newRow("no rights, handle with message") << int(FAKEPCAP_OPEN_HANDLE_WITH_MESSAGE)
                                                    << "eth0: Permission denied" << "eth0: Permission denied" + grant;
    // A trailing full stop is dropped before the hint is joined, so the text never shows ". .".
    QTest::newRow("no rights, message ends a sentence") << int(FAKEPCAP_OPEN_REFUSED) << "eth0: Permission denied."
                                                        << "eth0: Permission denied" + grant;
}

void tst_Netmon::openFailures()
{
    QFETCH(int, mode);
    QFETCH(QString, message);
    QFETCH(QString, expected);
    auto engine = fakeEngine();
    engine->setInterface("");
    fakepcap_set_open(mode, message.toUtf8().constData());
    QVERIFY(!engine->openLive());
    QCOMPARE(QString::fromStdString(engine->getLastError()), expected);
    QVERIFY(!engine->isCaptureOpen());
    QCOMPARE(QString(fakepcap_last_device()), QString());
    // No handle stays open, even when open returned a handle together with a message.
    QCOMPARE(fakepcap_open_handles(), 0);
    DecodedPacket packet;
    QVERIFY(!engine->nextPacket(packet));
}

void tst_Netmon::errorTextKeepsAnEarlierFailure()
{
    auto engine = fakeEngine();
    fakepcap_set_open(FAKEPCAP_OPEN_REFUSED, "eth0: No such device exists");
    QVERIFY(!engine->openLive());
    fakepcap_set_open(FAKEPCAP_OPEN_OK, nullptr);
    QVERIFY(engine->openLive());
    // A successful open does not clear the text of the earlier failure.
    QCOMPARE(engine->getLastError(), std::string("eth0: No such device exists"));
}

void tst_Netmon::linkTypes_data()
{
    QTest::addColumn<int>("linkType");
    QTest::addColumn<QString>("expectedError");
    QTest::newRow("Ethernet") << int(DLT_EN10MB) << "";
    QTest::newRow("raw IP") << int(DLT_RAW) << "";
    QTest::newRow("Linux cooked") << int(DLT_LINUX_SLL) << "";
    // A rejected type is named the way the library names it, with the number in brackets. A type
    // with no name shows the number alone.
    QTest::newRow("Wi-Fi with radio headers") << int(DLT_IEEE802_11_RADIO)
                                              << "Unsupported link type: IEEE802_11_RADIO (127)";
    QTest::newRow("a type the library has no name for") << 4242 << "Unsupported link type: 4242";
}

// The decoder follows the capture's link type; one it cannot read starts no
// capture at all rather than one that shows nothing.
void tst_Netmon::linkTypes()
{
    QFETCH(int, linkType);
    QFETCH(QString, expectedError);
    auto engine = fakeEngine();
    fakepcap_set_datalink(linkType);
    const bool supported = expectedError.isEmpty();
    QCOMPARE(engine->openLive(), supported);
    QCOMPARE(QString::fromStdString(engine->getLastError()), expectedError);
    QCOMPARE(engine->isCaptureOpen(), supported);
    // An unsupported type leaves no handle: the one opened is closed again.
    QCOMPARE(fakepcap_open_handles(), supported ? 1 : 0);
    if (supported)
        QCOMPARE(engine->linkType(), linkType);
}

void tst_Netmon::readResults_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("libraryError");
    QTest::addColumn<bool>("goesOn");
    QTest::addColumn<QString>("expectedError");
    const QString earlier = "eth0: No such device exists";
    // 0 is a time-out and keeps the earlier open failure text. -1 sets the library's text, or "The
    // capture failed." when it has none, and so does any other negative value except -2. -2 ends
    // the capture with an empty text.
    QTest::newRow("time-out") << 0 << "" << true << earlier;
    QTest::newRow("error with the library's text") << -1 << "The interface disappeared" << false
                                                   << "The interface disappeared";
    QTest::newRow("error without text") << -1 << "" << false << "The capture failed.";
    QTest::newRow("unknown failure") << -7 << "" << false << "The capture failed.";
    QTest::newRow("break or end of file") << -2 << "" << false << "";
}

// A time-out goes on, anything else ends the capture: the record carries
// nothing of the frame before, the error text says why it ended (nothing for
// a stop, whatever failed before), and later reads end at once without asking
// the library again.
void tst_Netmon::readResults()
{
    QFETCH(int, result);
    QFETCH(QString, libraryError);
    QFETCH(bool, goesOn);
    QFETCH(QString, expectedError);
    auto engine = fakeEngine();
    // The refused open leaves a text behind, which shows which results overwrite it.
    fakepcap_set_open(FAKEPCAP_OPEN_REFUSED, "eth0: No such device exists");
    QVERIFY(!engine->openLive());
    fakepcap_set_open(FAKEPCAP_OPEN_OK, nullptr);
    QVERIFY(engine->openLive());
    pushArpRequest();
    if (result == -1)
        fakepcap_push_error(libraryError.toUtf8().constData());
    else
        fakepcap_push_result(result);
    DecodedPacket packet;
    QVERIFY(engine->nextPacket(packet));
    QVERIFY(packet.captured);
    QVERIFY(packet.valid);
    QVERIFY(packet.isArp);
    QCOMPARE(packet.length, 60u);
    QCOMPARE(ipv4Text(packet.arpTarget), std::string("10.0.0.1"));
    // The scripted result follows the ARP frame, and the record is cleared whether or not reading
    // goes on.
    QCOMPARE(engine->nextPacket(packet), goesOn);
    QVERIFY(!packet.captured);
    QVERIFY(!packet.valid);
    QVERIFY(!packet.isArp);
    QCOMPARE(packet.length, 0u);
    QCOMPARE(packet.arpTarget.address, 0u);
    QCOMPARE(macText(packet.sourceMac), std::string());
    QCOMPARE(QString::fromStdString(engine->getLastError()), expectedError);
    pushArpRequest();
    QCOMPARE(engine->nextPacket(packet), goesOn);
    QCOMPARE(packet.captured, goesOn);
    // Only a time-out lets the third read reach the library; otherwise the ended capture answers
    // at once.
    QCOMPARE(fakepcap_read_count(), goesOn ? 3 : 2);
    QCOMPARE(QString::fromStdString(engine->getLastError()), expectedError);
}

// Frames the decoder cannot use still count as read.
void tst_Netmon::undecodableFrameIsCaptured()
{
    auto engine = fakeEngine();
    QVERIFY(engine->openLive());
    // A 10-byte runt, too short to decode, reported with a length of 60.
    const unsigned char runt[10] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0, 0};
    fakepcap_push_frame(runt, sizeof runt, 60);
    DecodedPacket packet;
    QVERIFY(engine->nextPacket(packet));
    QVERIFY(packet.captured);
    QVERIFY(!packet.valid);
}

void tst_Netmon::readWithoutCaptureFails()
{
    auto engine = fakeEngine();
    DecodedPacket packet;
    QVERIFY(!engine->nextPacket(packet));
    QCOMPARE(engine->getLastError(), noCaptureMessage);
    QVERIFY(engine->openLive());
    engine->closeLive();
    QVERIFY(!engine->isCaptureOpen());
    QVERIFY(!engine->nextPacket(packet));
    QCOMPARE(fakepcap_read_count(), 0);
}

void tst_Netmon::secondOpenClosesTheFirst()
{
    auto engine = fakeEngine();
    QVERIFY(engine->openLive());
    QVERIFY(engine->openLive());
    QCOMPARE(fakepcap_open_count(), 2);
    QCOMPARE(fakepcap_close_count(), 1);
    // Two opens, one close, one handle left: the second open closed the first handle.
    QCOMPARE(fakepcap_open_handles(), 1);
    DecodedPacket packet;
    QVERIFY(engine->nextPacket(packet));
}

void tst_Netmon::closeWithoutCaptureDoesNothing()
{
    auto engine = fakeEngine();
    engine->closeLive();
    engine->closeLive();
    QCOMPARE(fakepcap_close_count(), 0);
    QCOMPARE(engine->getLastError(), std::string());
}

void tst_Netmon::destructorClosesTheCapture()
{
    // The engine is destroyed at the end of the statement, and its handle with it.
    fakeEngine()->openLive();
    QCOMPARE(fakepcap_open_count(), 1);
    QCOMPARE(fakepcap_open_handles(), 0);
}

void tst_Netmon::temporaryEngineLeavesOtherCapturing()
{
    auto worker = fakeEngine();
    QVERIFY(worker->openLive());
    {
        // Other engines loading the same library, including one that fails on an entry point, must
        // not disturb the worker's open capture.
        Netmon temporary("", {FAKEPCAP_PATH}, twoAdapters());
        QCOMPARE(temporary.getInterface(), std::string("eth0"));
    }
    {
        Netmon failing("", {FAKEPCAP_NOSEND_PATH}, twoAdapters());
        QCOMPARE(failing.getLastError(), missingEntryPointMessage);
    }
    const std::vector<unsigned char> frame = arpRequest();
    fakepcap_push_frame(frame.data(), unsigned(frame.size()), 60);
    DecodedPacket packet;
    QVERIFY(worker->nextPacket(packet));
    QVERIFY(packet.isArp);
    QVERIFY(worker->openLive());
    QCOMPARE(fakepcap_open_handles(), 1);
}

void tst_Netmon::statistics_data()
{
    QTest::addColumn<QList<uint>>("first");  // the library's received, dropped, dropped by the interface
    QTest::addColumn<QList<uint>>("second");
    QTest::addColumn<quint64>("received");
    QTest::addColumn<quint64>("dropped");
    // Dropped is kernel plus interface drops: 4 + 3 = 7.
    QTest::newRow("kernel and interface drops add up") << QList<uint>{10, 2, 1} << QList<uint>{25, 4, 3}
                                                       << quint64(25) << quint64(7);
    QTest::newRow("nothing new") << QList<uint>{10, 2, 1} << QList<uint>{10, 2, 1} << quint64(10) << quint64(3);
    // Received goes 0xfffffff0 to 0x10, a rise of 0x20, giving 0x100000010. Kernel drops rise by 5
    // to 0x100000003 and interface drops by 2 to 0x100000001. dropped is their sum.
    QTest::newRow("counters wrap") << QList<uint>{0xfffffff0u, 0xfffffffeu, 0xffffffffu} << QList<uint>{0x10, 3, 1}
                                   << quint64(0x100000010ull) << quint64(0x100000003ull + 0x100000001ull);
}

// The library's 32-bit counters run since the capture opened and wrap; the
// engine's totals keep counting past that.
void tst_Netmon::statistics()
{
    QFETCH(QList<uint>, first);
    QFETCH(QList<uint>, second);
    QFETCH(quint64, received);
    QFETCH(quint64, dropped);
    auto engine = fakeEngine();
    QVERIFY(engine->openLive());
    CaptureStatistics stats;
    fakepcap_set_stats(0, first[0], first[1], first[2]);
    QVERIFY(engine->readStatistics(stats));
    fakepcap_set_stats(0, second[0], second[1], second[2]);
    QVERIFY(engine->readStatistics(stats));
    QCOMPARE(quint64(stats.received), received);
    QCOMPARE(quint64(stats.dropped), dropped);
}

void tst_Netmon::statisticsOfANewCaptureStartAtZero()
{
    auto engine = fakeEngine();
    QVERIFY(engine->openLive());
    CaptureStatistics stats;
    fakepcap_set_stats(0, 100, 40, 2);
    QVERIFY(engine->readStatistics(stats));
    // After reopening, the totals come from the new capture alone: 3 and 1, not 103 and 41.
    QVERIFY(engine->openLive());
    fakepcap_set_stats(0, 3, 1, 0);
    QVERIFY(engine->readStatistics(stats));
    QCOMPARE(stats.received, uint64_t(3));
    QCOMPARE(stats.dropped, uint64_t(1));
}

// Nothing open, or the library failing to count, leaves the totals as they were.
void tst_Netmon::statisticsUnavailable()
{
    auto engine = fakeEngine();
    CaptureStatistics stats;
    // A preset value shows whether a failed call writes to the totals.
    stats.dropped = 9;
    QVERIFY(!engine->readStatistics(stats));
    QVERIFY(engine->openLive());
    // PCAP_ERROR makes the stats call fail while the counters are set.
    fakepcap_set_stats(PCAP_ERROR, 5, 5, 5);
    QVERIFY(!engine->readStatistics(stats));
    QCOMPARE(stats.dropped, uint64_t(9));
    fakepcap_set_stats(0, 5, 1, 0);
    QVERIFY(engine->readStatistics(stats));
    QCOMPARE(stats.dropped, uint64_t(1));
    engine->closeLive();
    QVERIFY(!engine->readStatistics(stats));
    QCOMPARE(stats.dropped, uint64_t(1));
}

void tst_Netmon::wakeUpEndsBlockedRead()
{
    // From here on, reads block until they are broken.
    fakepcap_set_idle(FAKEPCAP_IDLE_BLOCK, 0);
    auto engine = fakeEngine();
    QVERIFY(engine->openLive());
    DecodedPacket packet;
    // Preset so the test can see that the ended read clears the record.
    packet.valid = true;
    auto read = std::async(std::launch::async, [&] { return engine->nextPacket(packet); });
    // Waits until the read really blocks, so wakeUp hits a read in progress.
    QVERIFY(waitFor([] { return fakepcap_blocked_reads() == 1; }));
    engine->wakeUp();
    QVERIFY(read.wait_for(std::chrono::seconds(5)) == std::future_status::ready);
    QVERIFY(!read.get());
    QVERIFY(!packet.valid);
    QCOMPARE(engine->getLastError(), std::string());
    QCOMPARE(fakepcap_breakloop_count(), 1);
    QVERIFY(!engine->nextPacket(packet));
    // After the stop, the second read ends without reaching the library.
    QCOMPARE(fakepcap_read_count(), 1);
}

void tst_Netmon::stopAroundOpening_data()
{
    QTest::addColumn<bool>("whileOpening");
    QTest::newRow("before opening") << false;
    QTest::newRow("while opening") << true;
}

// A stop asked for before the capture is open must still end it: on a quiet
// adapter the first read would otherwise wait for ever.
void tst_Netmon::stopAroundOpening()
{
    QFETCH(bool, whileOpening);
    fakepcap_set_idle(FAKEPCAP_IDLE_BLOCK, 0);
    auto engine = fakeEngine();
    if (whileOpening)
        fakepcap_hold_open(1);
    else
        engine->wakeUp();
    auto open = std::async(std::launch::async, [&] { return engine->openLive(); });
    if (whileOpening) {
        QVERIFY(waitFor([] { return fakepcap_opens_waiting() == 1; }));
        engine->wakeUp();
        fakepcap_hold_open(0);
    }
    QVERIFY(open.get());
    DecodedPacket packet;
    auto read = std::async(std::launch::async, [&] { return engine->nextPacket(packet); });
    const bool ended = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended)
        engine->wakeUp();
    QVERIFY(ended);
    QVERIFY(!read.get());
    QCOMPARE(engine->getLastError(), std::string());
}

void tst_Netmon::stopEndsWithItsRun_data()
{
    QTest::addColumn<bool>("openFails");
    QTest::newRow("capture closed") << false;
    QTest::newRow("open refused") << true;
}

// Once its run is over a stop is forgotten: the next capture reads.
void tst_Netmon::stopEndsWithItsRun()
{
    QFETCH(bool, openFails);
    auto engine = fakeEngine();
    QVERIFY(engine->openLive());
    // The stop arrives during the first run. Closing or a refused open ends that run, and the next
    // open must read normally.
    engine->wakeUp();
    if (openFails) {
        fakepcap_set_open(FAKEPCAP_OPEN_REFUSED, "eth0: No such device exists");
        QVERIFY(!engine->openLive());
        fakepcap_set_open(FAKEPCAP_OPEN_OK, nullptr);
    } else {
        engine->closeLive();
    }
    QVERIFY(engine->openLive());
    pushArpRequest();
    DecodedPacket packet;
    QVERIFY(engine->nextPacket(packet));
    QVERIFY(packet.isArp);
}

// Without pcap_breakloop a stop still ends the capture, once the read has
// timed out; without pcap_stats nothing is counted.
void tst_Netmon::optionalEntryPointsMissing()
{
    Netmon engine("", {FAKEPCAP_BARE_PATH}, twoAdapters());
    QCOMPARE(engine.getLastError(), std::string());
    QVERIFY(engine.openLive());
    DecodedPacket packet;
    // Without breakloop the read times out, returning true with nothing captured. After wakeUp,
    // the next time-out ends the capture with no error text.
    QVERIFY(engine.nextPacket(packet));
    QVERIFY(!packet.captured);
    CaptureStatistics stats;
    QVERIFY(!engine.readStatistics(stats));
    engine.wakeUp();
    QVERIFY(!engine.nextPacket(packet));
    QCOMPARE(engine.getLastError(), std::string());
}

void tst_Netmon::wakeUpWithoutCaptureTouchesNothing()
{
    auto engine = fakeEngine();
    engine->wakeUp();
    QVERIFY(engine->openLive());
    engine->closeLive();
    engine->wakeUp();
    // wakeUp with no capture open never calls breakloop.
    QCOMPARE(fakepcap_breakloop_count(), 0);
}

// The window wakes the worker from its own thread while the worker may be
// closing the capture: a closed handle must never reach the library.
void tst_Netmon::wakeUpRacesClose()
{
    auto engine = fakeEngine();
    std::atomic<bool> done{false};
    // Calls wakeUp nonstop while the main thread opens and closes 2000 times. A closed handle
    // passed to the library would show in cleanup's stale handle count.
    std::thread waker([&] {
        while (!done)
            engine->wakeUp();
    });
    for (int i = 0; i < 2000; ++i) {
        QVERIFY(engine->openLive());
        engine->closeLive();
    }
    done = true;
    waker.join();
    QCOMPARE(fakepcap_open_handles(), 0);
}

void tst_Netmon::filterWithAControlCharacterIsRefused_data()
{
    QTest::addColumn<QByteArray>("filter");
    QTest::addColumn<QString>("where");
    // The explicit length 16 keeps the bytes after the NUL. The error gives the byte in hex and
    // its offset.
    QTest::newRow("NUL") << QByteArray("udp\0 and not udp", 16) << "0x00 at offset 3";
    QTest::newRow("line break") << QByteArray("udp\nport 53") << "0x0a at offset 3";
    QTest::newRow("delete") << QByteArray("tcp\x7f") << "0x7f at offset 3";
}

// The library would read the filter up to a NUL only, so what is applied
// would not be what is shown.
void tst_Netmon::filterWithAControlCharacterIsRefused()
{
    QFETCH(QByteArray, filter);
    QFETCH(QString, where);
    Netmon engine("eth0", {FAKEPCAP_PATH}, twoAdapters());
    engine.setCaptureFilter(filter.toStdString());
    QVERIFY(!engine.openLive());
    const QString error = QString::fromStdString(engine.getLastError());
    QVERIFY2(error.startsWith("Capture filter refused: it holds a control character (" + where + ")"),
             qPrintable(error));
    QVERIFY(!engine.isCaptureOpen());
    // The filter is refused before any handle is opened.
    QCOMPARE(fakepcap_open_handles(), 0);
}

QTEST_GUILESS_MAIN(tst_Netmon)
#include "tst_netmon.moc"
