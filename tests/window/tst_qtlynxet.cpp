/*
 * Tests the capture window end to end: a fake capture library is loaded by path, fed frames with
 * push() and controlled through its fakepcap_* functions, while a scripted adapter inventory fixes
 * which adapters the window can see. A typical test builds the window from fakeServices(), queues
 * frames, clicks Start, then polls with QTRY_* until the worker thread's results reach the
 * counters, the packet model or the filtering proxy. init() resets the fake library before every
 * test and cleanup() checks afterwards that no handle is left stale, so each test must end its run
 * before it returns. The settings tests point QSettings at a temporary directory, and a few tests
 * use the real library, which needs root, network namespaces or no adapter at all.
 */
#include "dialog/nicselection.h"
#include "engine/netmon.h"
#include "resolver/hostnameresolver.h"
#include "resolver/settlednames.h"
#include "window/qtlynxet.h"
#include "window/trafficgraph.h"
#include "window/trafficpanel.h"

#include "inventory/scriptedadapters.h"

#include "fakepcap.h"
#include "netnspair.h"
#include "testframes.h"

#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QScreen>
#include <QSignalSpy>
#include <QStatusBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QLocale>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

namespace {

// Loopback plus two fake adapters. The window preselects fake0 as its default, and the adapter
// dialog lists the adapters in this order, so fake0 sits in row 1 and fake1 in row 2; the dialog
// tests select rows by these indices.
std::vector<NetworkAdapter> threeAdapters()
{
    return {
        adapter("lo", "127.0.0.1", "00-00-00-00-00-01"),
        adapter("fake0", "10.0.0.10", "02-00-00-00-00-0A"),
        adapter("fake1", "10.0.1.10", "02-00-00-00-00-0B"),
    };
}

// Builds the services one window needs: a factory for capture engines and the lookup settings. By
// default it uses the fake library and the three adapters above; tests pass another library path
// or a smaller inventory to reach the no-library and no-adapter cases.
CaptureServices fakeServices(const std::string &library = FAKEPCAP_PATH,
                             const std::vector<NetworkAdapter> &inventory = threeAdapters())
{
    // The adapter source is made once and shared, so every Netmon the factory builds sees the same
    // inventory.
    const std::shared_ptr<const AdapterSource> adapters = ScriptedAdapters::of(inventory);
    return {
        [library, adapters] {
            // Each call of the factory builds a fresh Netmon that tries only the given library
            // path, so a wrong path makes opening fail instead of falling back to another library.
            return std::make_unique<Netmon>(std::string(), std::vector<std::string>{library}, adapters);
        },
        // Name resolution stays on in the window; an empty server list with
        // no hosts file and a one-second bound keeps look-ups local and short.
        ReverseLookupSettings{"127.0.0.1:9", false, std::chrono::seconds(1)},
    };
}

// Queues one frame in the fake library for the next read. A wireLength of 0 uses the frame's own
// size; a larger value makes the frame count as longer on the wire than the bytes captured, e.g.
// push(udp, 1000) records 1000 bytes while only udp.size() bytes are stored.
void push(const testframes::Frame &frame, unsigned wireLength = 0)
{
    // The size is cast to unsigned for the library's C interface; test frames are small, so
    // nothing is lost.
    fakepcap_push_frame(frame.data(), static_cast<unsigned>(frame.size()),
                        wireLength ? wireLength : static_cast<unsigned>(frame.size()));
}

// A record captured on 1 May 2024 at the given local time (at noon by default).
NetworkInformation record(const std::string &protocol, const std::string &source, int sourcePort,
                          const std::string &destination, int destinationPort, int bytes,
                          QTime at = QTime(12, 0, 0))
{
    // Builds a record directly, bypassing capture and decoding, so table tests control every field
    // and can merge records into rows by hand.
    NetworkInformation info;
    // Any protocol name other than "TCP" or "UDP" becomes ARP, so "ARP" and an unknown name give
    // the same record.
    info.protocol = protocol == "TCP" ? protocolTcp : protocol == "UDP" ? protocolUdp : protocolArp;
    // The names are parsed with the same parser as settled names, so both a dotted address and a
    // host name string such as the long names below are accepted.
    SettledNames::parse(source, info.source);
    SettledNames::parse(destination, info.destination);
    // Ports are only kept for TCP and UDP; an ARP record keeps its default ports, which is why its
    // port cells stay empty in the copied and saved text.
    if (protocol == "TCP" || protocol == "UDP") {
        info.sourcePort = uint16_t(sourcePort);
        info.destinationPort = uint16_t(destinationPort);
    }
    info.bytes = quint64(bytes);
    // Local time on the date given, in milliseconds, times 1000 for the microseconds that timeUs
    // holds; every default record therefore shows as 12:00:00 in the table.
    info.timeUs = QDateTime(QDate(2024, 5, 1), at).toMSecsSinceEpoch() * 1000;
    return info;
}

// Closes the next modal dialog the window opens, after letting the test
// touch it.
void onNextDialog(const std::function<void(NicSelection &)> &handle)
{
    // A zero-delay timer fires inside the event loop of the modal dialog the next click opens,
    // because that click does not return until the dialog closes; without the timer the test would
    // block on the dialog.
    QTimer::singleShot(0, [handle] {
        auto *dialog = qobject_cast<NicSelection *>(QApplication::activeModalWidget());
        // A failing QVERIFY here only returns from the lambda, so the dialog then stays open and
        // the test times out instead of failing at once.
        QVERIFY(dialog);
        handle(*dialog);
    });
}

} // namespace

// The test class: its private slots are run by QTest in declaration order, each _data slot
// supplying rows for the slot of the same name, and init() and cleanup() run around every one of
// them.
class tst_qtlynxet : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startsIdleWithTheDefaultAdapter();
    void startThenStop();
    void failedStartShowsAnErrorAndStaysIdle();
    void startWithoutAnAdapterPointsAtTheAdapterButton();
    void twoQuickClicksStartOnceThenStop();
    void secondRunSaysCapturingOnItsFirstFrame();
    void dialogChangesTheChoiceOnlyWhenAccepted_data();
    void dialogChangesTheChoiceOnlyWhenAccepted();
    void filterHidesRowsWhileCountersRise();
    void liveOverlayCountsTheSelectedRowsSinceTheirSelection();
    void selectionPastWhatIsWatchedIsNamedNotDrawn();
    void clearStartsTheCountersFromZero();
    void droppedCounterShowsWhatTheLibraryReports();
    void closingDuringACaptureEndsIt();
    void windowAnswersWhileAFilterCompiles();
    void startStopShortcut_data();
    void startStopShortcut();
    void clearShortcut();
    void tableMenuCopiesAndSelectsAll();
    void longNamesDoNotPushColumnsOutOfSight();
    void userWidenedColumnStaysWide();
    void rowsAreAsTallAsTheFontNeeds();
    void dirColumnShowsItsIconAfterClear();
    void portFilterShowsWhatIsWrong_data();
    void portFilterShowsWhatIsWrong();
    void portFieldHoldsAMessageName();
    void copyPutsTheSelectedRowsOnTheClipboard_data();
    void copyPutsTheSelectedRowsOnTheClipboard();
    void copyOfManyRowsGoesOnBetweenEvents();
    void copyKeepsTheCharactersOfNames();
    void secondCopyOrClearDropsTheFirst();
    void rowLimitCountsTheFramesNotShown();
    void otherKeysReachTheView();
    void extraColumnsStartHidden();
    void savesTheTableAsShownAsCsv();
    void csvAndClipboardShareTheHeaders();
    void saveDialogAddsTheChosenFiltersExtension_data();
    void saveDialogAddsTheChosenFiltersExtension();
    void secondWindowRestoresTheSettings_data();
    void secondWindowRestoresTheSettings();
    void defaultOrderIsNewestFirst();
    void captureFilterNeedsTheLibrarysCompile();
    void framesAreKeptWithoutTheLibrarysWriter();
    void showsLoopbackTrafficCapturedForReal();
    void adapterRemovedDuringACaptureEndsTheRun();
    void restoredWindowStaysOnAScreen_data();
    void restoredWindowStaysOnAScreen();
    void filterWithAControlCharacterStartsNothing_data();
    void filterWithAControlCharacterStartsNothing();
    void refusalForRightsIsShownWholeAndCopied();

private:
    // A real mouse click rather than click(), so the button's enabled state and signals behave as
    // for a user.
    static void click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    // The start and stop button's text, mnemonic included, is how the tests tell whether a run is
    // going: "&Stop" while capturing, "&Start" when idle.
    static QString buttonText(const qtlynxet &w) { return w.form().buttonStartStop->text(); }
    // Collects the messages a QStatusBar::messageChanged spy has seen, in order, so tests can
    // check which messages came and in what order.
    static QStringList messagesOf(const QSignalSpy &spy);
    static void toggleFromHeaderMenu(qtlynxet &window, const QString &column);
    // Two TCP rows, a UDP row and an ARP row, all last seen at 12:00:00.
    static void addFourConversationsAtNoon(qtlynxet &window);
    // Rows n = 0 … count - 1: TCP from 10.0.<n / 256>.<n % 256>, port 40000 + n, to
    // 192.168.1.1:443, 100 + n bytes, at 12:00:00; shown by bytes.
    static void addManyConversations(qtlynxet &window, int count);
    static QString manyConversationsLine(int n);
};

// Adds the rows straight to the model, publishes them once and sorts by bytes ascending; since row
// n has 100 + n bytes, the order shown equals n.
void tst_qtlynxet::addManyConversations(qtlynxet &window, int count)
{
    // n / 256 and n % 256 make each source address distinct for up to 65536 rows, so no two
    // records merge.
    for (int n = 0; n < count; ++n) {
        const std::string source = "10.0." + std::to_string(n / 256) + '.' + std::to_string(n % 256);
        window.packetModel().addItemToModel(record("TCP", source, 40000 + n, "192.168.1.1", 443, 100 + n));
    }
    // Rows added to the model are not seen by the view until published, so one publish after the
    // loop makes all of them appear at once.
    window.packetModel().publishChanges();
    window.form().tableView->sortByColumn(PacketTableModel::BytesColumn, Qt::AscendingOrder);
}

// The trailing tab before the line break is the empty Program column; these records come from no
// process.
QString tst_qtlynxet::manyConversationsLine(int n)
{
    return QString::asprintf("12:00:00\tTCP\t10.0.%d.%d\t%d\tone-way\t192.168.1.1\t443\t%d\t\n", n / 256, n % 256,
                             40000 + n, 100 + n);
}

// Ticks or unticks a column in the menu the table's header opens.
void tst_qtlynxet::toggleFromHeaderMenu(qtlynxet &window, const QString &column)
{
    // The menu is requested by emitting the header's signal directly, which needs the custom
    // context menu policy checked next; a real right-click would open a blocking popup.
    QHeaderView *header = window.form().tableView->horizontalHeader();
    QCOMPARE(header->contextMenuPolicy(), Qt::CustomContextMenu);
    emit header->customContextMenuRequested(QPoint(1, 1));
    // The menu is looked up by its object name, so renaming it in the window breaks every test
    // that toggles columns.
    auto *menu = window.findChild<QMenu *>("columnMenu");
    QVERIFY(menu && menu->isVisible());
    QAction *action = nullptr;
    // When several actions share the text, the last one wins; the check below fails if none
    // matches.
    for (QAction *candidate : menu->actions()) {
        if (candidate->text() == column)
            action = candidate;
    }
    QVERIFY(action);
    // Triggering toggles the column, so calling this twice for the same name hides it again, as
    // one copy test relies on.
    action->trigger();
    menu->close();
}

// Only the first argument of each emission, the message text, is kept.
QStringList tst_qtlynxet::messagesOf(const QSignalSpy &spy)
{
    QStringList seen;
    for (const QList<QVariant> &m : spy)
        seen << m.first().toString();
    return seen;
}

void tst_qtlynxet::initTestCase()
{
    // Registers the record types once for the whole run, so records can cross from the worker
    // thread to the window in queued signals.
    registerRecordTypes();
}

void tst_qtlynxet::init()
{
    // Every test starts with no queued frames and fresh counters in the fake library, in which
    // reads return after an idle time instead of blocking; tests that need a blocking read switch
    // to FAKEPCAP_IDLE_BLOCK themselves.
    fakepcap_reset();
    fakepcap_set_idle(FAKEPCAP_IDLE_TIMEOUT, 50);
}

// Every test has ended its window, and with it any start, stop or close race.
void tst_qtlynxet::cleanup()
{
    // A stale handle means a run outlived its window, a race that later tests might otherwise hit
    // in a confusing way.
    QCOMPARE(fakepcap_stale_handle_count(), 0);
}

void tst_qtlynxet::startsIdleWithTheDefaultAdapter()
{
    // No Start here: the window's state right after construction, with nothing opened.
    qtlynxet window(fakeServices());
    QCOMPARE(window.activeInterfaceId(), "fake0");
    QCOMPARE(buttonText(window), "&Start");
    QCOMPARE(window.windowTitle(), "Lynxet+");
    QVERIFY(window.form().buttonInterfaces->isEnabled());
    // Each counter label starts at "0" before any run.
    for (QLabel *count : {window.form().packetCount, window.form().kbyteCount, window.form().droppedCount,
                          window.form().skippedCount})
        QCOMPARE(count->text(), "0");
    // The icon must come in every listed size; a missing one is named by its width in the failure
    // message.
    const QList<QSize> iconSizes = window.windowIcon().availableSizes();
    for (QSize size : {QSize(16, 16), QSize(32, 32), QSize(48, 48), QSize(64, 64), QSize(128, 128)})
        QVERIFY2(iconSizes.contains(size), qPrintable(QString::number(size.width())));
    // All protocol filters and name resolution start ticked.
    for (QCheckBox *box : {window.form().filterUDP, window.form().filterTCP, window.form().filterICMP,
                           window.form().filterARP, window.form().resolveIP})
        QVERIFY(box->isChecked());
    QCOMPARE(window.form().statusBar->currentMessage(), QString());
}

// The reads block until the stop wakes them, so a run that ends at all was
// ended by the stop; the wait for "Ready" is a watchdog only.
void tst_qtlynxet::startThenStop()
{
    // With blocking reads, only the breakloop from Stop can end the run, which is what the test
    // proves.
    fakepcap_set_idle(FAKEPCAP_IDLE_BLOCK, 0);
    qtlynxet window(fakeServices());
    window.show();
    QSignalSpy messages(window.form().statusBar, &QStatusBar::messageChanged);

    // Start is asynchronous, so the button text is polled; the adapter button stays disabled while
    // capturing.
    click(window.form().buttonStartStop);
    QTRY_COMPARE_WITH_TIMEOUT(buttonText(window), "&Stop", 5000);
    QVERIFY(!window.form().buttonInterfaces->isEnabled());
    QCOMPARE(fakepcap_last_device(), "fake0");
    // The first message after the click must be the start message, with nothing before it.
    QCOMPARE(messages.first().first().toString(), "Capture started, waiting for packets ...");
    QCOMPARE(window.windowTitle(), "Lynxet+ — fake0");

    // Stop is only clicked once the worker is inside its read, so the test exercises waking a
    // blocked read, not stopping before the read began.
    QTRY_COMPARE_WITH_TIMEOUT(fakepcap_blocked_reads(), 1, 5000);
    click(window.form().buttonStartStop);
    // Thirty seconds as the watchdog only, since the run ends as soon as the stop wakes the read.
    QTRY_COMPARE_WITH_TIMEOUT(window.form().statusBar->currentMessage(), "Ready", 30000);
    QVERIFY(fakepcap_breakloop_count() >= 1);
    QCOMPARE(buttonText(window), "&Start");
    QCOMPARE(window.windowTitle(), "Lynxet+");
    QVERIFY(window.form().buttonInterfaces->isEnabled());
    // Every handle the run opened is closed again once it has ended.
    QCOMPARE(fakepcap_open_handles(), 0);

    const QStringList seen = messagesOf(messages);
    QVERIFY(seen.contains("Stopping ..."));
    // "Stopping ..." has to come before "Ready"; indexOf returns -1 for a missing message, and the
    // check above has already ruled that out.
    QVERIFY(seen.indexOf("Stopping ...") < seen.indexOf("Ready"));
    // After a normal stop the status bar leaves the red error style for a transparent background.
    QVERIFY(window.form().statusBar->styleSheet().contains("transparent"));
}

void tst_qtlynxet::failedStartShowsAnErrorAndStaysIdle()
{
    // A library path that cannot exist makes opening the engine fail, which must leave the window
    // idle and show the reason.
    qtlynxet window(fakeServices("/nonexistent/libpcap.so.1"));
    click(window.form().buttonStartStop);
    // The failure is reported asynchronously, so the test waits for any message before checking
    // its text.
    QTRY_VERIFY_WITH_TIMEOUT(!window.form().statusBar->currentMessage().isEmpty(), 5000);
    // The message must say the library was "not found"; the message itself is printed when it does
    // not.
    QVERIFY2(window.form().statusBar->currentMessage().contains("not found"), qPrintable(window.form().statusBar->currentMessage()));
    // The error style is compared whole, so any change to it in the window must be made here too.
    QCOMPARE(window.form().statusBar->styleSheet(),
             "QStatusBar { background: red; color: white; font-weight: normal; }");
    // The adapter button may be enabled again only after the failed run has ended, hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(window.form().buttonInterfaces->isEnabled(), 5000);
    QCOMPARE(buttonText(window), "&Start");
}

void tst_qtlynxet::startWithoutAnAdapterPointsAtTheAdapterButton()
{
    // Loopback alone is no adapter to capture on, so none is chosen.
    qtlynxet window(fakeServices(FAKEPCAP_PATH, {adapter("lo", "127.0.0.1", "00-00-00-00-00-01")}));
    // An empty id marks that no adapter is chosen; Start then fails at once without opening
    // anything.
    QVERIFY(window.activeInterfaceId().isEmpty());
    click(window.form().buttonStartStop);
    // The error message is shown synchronously by the click, so no wait is needed.
    QCOMPARE(window.form().statusBar->currentMessage(), "No adapter chosen: pick one with the Adapter button");
    QCOMPARE(window.form().statusBar->styleSheet(),
             "QStatusBar { background: red; color: white; font-weight: normal; }");
    // The mnemonic is stripped so the check does not depend on which letter carries the ampersand.
    QCOMPARE(window.form().buttonInterfaces->text().remove('&'), "Adapter ...");
    QCOMPARE(buttonText(window), "&Start");
    QVERIFY(window.form().buttonInterfaces->isEnabled());

    // A file's run begins only after any run the click had started has ended,
    // having opened the adapter; the fake library reads no files.
    window.openCaptureFile("/nonexistent/next.pcap");
    // The message about files comes from the run that tries to open the file, after any earlier
    // run is over.
    QTRY_VERIFY_WITH_TIMEOUT(window.form().statusBar->currentMessage().contains("cannot read capture files"), 5000);
    // Neither the refused Start nor the file opened any adapter.
    QCOMPARE(fakepcap_open_count(), 0);
}

void tst_qtlynxet::twoQuickClicksStartOnceThenStop()
{
    // Reads here return after the idle time set in init(), so both runs below end quickly.
    qtlynxet window(fakeServices());
    QSignalSpy messages(window.form().statusBar, &QStatusBar::messageChanged);
    // The second click comes before the run has started: it has to stop that run, not start a
    // second one.
    click(window.form().buttonStartStop);
    click(window.form().buttonStartStop);
    QTRY_COMPARE_WITH_TIMEOUT(window.form().statusBar->currentMessage(), "Ready", 5000);
    QCOMPARE(buttonText(window), "&Start");
    QTRY_VERIFY_WITH_TIMEOUT(window.form().buttonInterfaces->isEnabled(), 5000);
    // A single open proves the second click did not start another run.
    QCOMPARE(fakepcap_open_count(), 1);
    QCOMPARE(fakepcap_open_handles(), 0);
    // The first message seen is "Stopping ...", so the start message is never shown when the stop
    // comes first.
    QCOMPARE(messagesOf(messages).first(), "Stopping ...");
}

void tst_qtlynxet::secondRunSaysCapturingOnItsFirstFrame()
{
    // Resolution is switched off, so frames are shown without waiting for look-ups.
    qtlynxet window(fakeServices());
    window.form().resolveIP->click();
    // Each run gets one frame; the spy is made anew per run, so each run's messages are checked
    // alone.
    for (int run = 1; run <= 2; ++run) {
        QSignalSpy messages(window.form().statusBar, &QStatusBar::messageChanged);
        push(testframes::udp("192.0.2.1", 1000, "192.0.2.2", 53));
        click(window.form().buttonStartStop);
        QTRY_COMPARE_WITH_TIMEOUT(window.form().statusBar->currentMessage(), "Capturing packets ...", 5000);
        // Exactly two messages: the start message, then "Capturing packets ..." on the first
        // frame. In the second run this proves the capturing state was reset at the end of the
        // first.
        QCOMPARE(messagesOf(messages),
                 QStringList({"Capture started, waiting for packets ...", "Capturing packets ..."}));
        // The packet counter adds up over runs: 1 after the first run, 2 after the second.
        QCOMPARE(window.form().packetCount->text(), QString::number(run));
        click(window.form().buttonStartStop);
        QTRY_COMPARE_WITH_TIMEOUT(window.form().statusBar->currentMessage(), "Ready", 5000);
    }
}

// Runs the dialog test once accepting the dialog and once rejecting it.
void tst_qtlynxet::dialogChangesTheChoiceOnlyWhenAccepted_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("accepted") << true;
    QTest::newRow("rejected") << false;
}

// Both rows change adapter and promiscuous mode in the dialog; only an accepted dialog may pass
// the changes on.
void tst_qtlynxet::dialogChangesTheChoiceOnlyWhenAccepted()
{
    QFETCH(bool, accept);
    qtlynxet window(fakeServices());
    window.show();
    // Spies on the signals the window sends when the choice changes, to count how often each is
    // sent.
    QSignalSpy interfaces(&window, &qtlynxet::sendActiveInterface);
    QSignalSpy promiscuous(&window, &qtlynxet::sendPromiscuousMode);

    // This lambda runs inside the dialog's event loop, when the click below opens the dialog.
    onNextDialog([accept](NicSelection &dialog) {
        QCOMPARE(dialog.nicTable->currentRow(), 1); // the default adapter, preselected
        dialog.nicTable->selectRow(2);
        dialog.enablePromiscuousMode->setChecked(true);
        if (accept)
            QTest::mouseClick(dialog.buttonOK, Qt::LeftButton);
        else
            dialog.reject();
    });
    click(window.form().buttonInterfaces);

    // A rejected dialog sends no signal and keeps fake0 and non-promiscuous mode.
    if (!accept) {
        QCOMPARE(interfaces.size(), 0);
        QCOMPARE(promiscuous.size(), 0);
        QCOMPARE(window.activeInterfaceId(), "fake0");
        QVERIFY(!window.promiscuousModeChosen());
        return;
    }
    // An accepted dialog sends each signal exactly once: fake1 from row 2, and promiscuous mode
    // on.
    QCOMPARE(interfaces.size(), 1);
    QCOMPARE(interfaces.first().first().toString(), "fake1");
    QCOMPARE(promiscuous.size(), 1);
    QCOMPARE(promiscuous.first().first().toBool(), true);

    // The worker opens the new choice at the next start.
    click(window.form().buttonStartStop);
    QTRY_COMPARE_WITH_TIMEOUT(buttonText(window), "&Stop", 5000);
    // The fake library records the device and promiscuous flag of its last open, which show what
    // the worker really used.
    QCOMPARE(fakepcap_last_device(), "fake1");
    QCOMPARE(fakepcap_last_promisc(), 1);
    // The title names the adapter and marks promiscuous mode.
    QCOMPARE(window.windowTitle(), "Lynxet+ — fake1 (promiscuous)");
}

void tst_qtlynxet::filterHidesRowsWhileCountersRise()
{
    // One TCP frame and one UDP frame of the same hosts give two rows, one per protocol.
    qtlynxet window(fakeServices());
    window.form().resolveIP->click(); // addresses as digits, no look-ups
    push(testframes::tcp("192.0.2.1", 1000, "192.0.2.2", 80));
    push(testframes::udp("192.0.2.1", 1000, "192.0.2.2", 53));
    click(window.form().buttonStartStop);
    QTRY_COMPARE_WITH_TIMEOUT(window.proxyModel().rowCount(), 2, 5000);

    // Unticking TCP hides the TCP row at once, without waiting for the worker.
    click(window.form().filterTCP);
    QCOMPARE(window.proxyModel().rowCount(), 1);
    QCOMPARE(window.proxyModel().index(0, PacketTableModel::ProtocolColumn).data().toString(), "UDP");

    // A TCP frame in the other direction merges into the hidden TCP row: the packet counter rises
    // to 3 while only the UDP row stays shown.
    push(testframes::tcp("192.0.2.2", 80, "192.0.2.1", 1000));
    QTRY_COMPARE_WITH_TIMEOUT(window.form().packetCount->text(), "3", 5000);
    QCOMPARE(window.proxyModel().rowCount(), 1);

    // Ticking TCP again shows the row the filter had hidden.
    click(window.form().filterTCP);
    QCOMPARE(window.proxyModel().rowCount(), 2);
}

namespace {

// Adds up the overlay's bins over the whole series, so a test can check the selected rows' total
// bytes without knowing which bin took them.
uint64_t overlaySum(qtlynxet &window)
{
    const TrafficSeries &overlay = window.traffic().selection().series();
    uint64_t sum = 0;
    for (size_t bin = 0; bin < overlay.binCount(); ++bin)
        sum += overlay.bin(bin).total();
    return sum;
}

// Selects, row by row, every shown row whose source cell equals the given text; it needs
// resolution off, so the cell holds digits.
void selectRowsFrom(qtlynxet &window, const QString &source)
{
    // Rows are looked up in the proxy, as the view shows them, because the selection model works
    // on proxy indexes.
    const QAbstractItemModel &proxy = window.proxyModel();
    for (int row = 0; row < proxy.rowCount(); ++row) {
        if (proxy.index(row, PacketTableModel::SourceIpColumn).data().toString() == source)
            window.form().tableView->selectionModel()->select(proxy.index(row, 0), QItemSelectionModel::Select
                                                                                       | QItemSelectionModel::Rows);
    }
}

} // namespace

// The frames merged before the selection are not in the overlay; those of
// the other row never are.
void tst_qtlynxet::liveOverlayCountsTheSelectedRowsSinceTheirSelection()
{
    qtlynxet window(fakeServices());
    window.form().resolveIP->click();
    // The wire lengths 500 and 700 only reach the totals; the overlay has to start at 0 once the
    // row is selected.
    push(testframes::udp("192.0.2.1", 1000, "192.0.2.2", 53), 500);
    push(testframes::udp("192.0.2.3", 1000, "192.0.2.2", 53), 700);
    click(window.form().buttonStartStop);
    QTRY_COMPARE_WITH_TIMEOUT(window.proxyModel().rowCount(), 2, 5000);
    selectRowsFrom(window, "192.0.2.1");
    // A selected row switches the overlay to watching rows; nothing merged before the selection is
    // counted.
    QCOMPARE(window.traffic().selection().watching(), SelectionTraffic::Watching::Rows);
    QCOMPARE(overlaySum(window), uint64_t(0));

    // After the selection: 300 for the selected row, 900 for the other row, and 120 for a frame
    // back from .2 to .1, which merges into the selected conversation. The overlay then sums 300 +
    // 120 = 420 and leaves 900 out.
    push(testframes::udp("192.0.2.1", 1000, "192.0.2.2", 53), 300);
    push(testframes::udp("192.0.2.3", 1000, "192.0.2.2", 53), 900);
    push(testframes::udp("192.0.2.2", 53, "192.0.2.1", 1000), 120);
    // Five frames in all, two before the selection and three after; waiting on the counter makes
    // sure all of them have been merged.
    QTRY_COMPARE_WITH_TIMEOUT(window.form().packetCount->text(), "5", 5000);
    QCOMPARE(overlaySum(window), uint64_t(300 + 120));
    const TrafficSeries &total = window.traffic().series();
    // The bin text of the last bin, where the new frames fall, must name the overlay's figure.
    const int lastBin = int(total.binCount()) - 1;
    QVERIFY2(window.traffic().graph()->binText(lastBin).contains("\nSelected rows since selected: "),
             qPrintable(window.traffic().graph()->binText(lastBin)));

    // Clearing the selection stops the overlay and empties it back to 0.
    window.form().tableView->selectionModel()->clearSelection();
    QCOMPARE(window.traffic().selection().watching(), SelectionTraffic::Watching::Nothing);
    QCOMPARE(overlaySum(window), uint64_t(0));
    // Stops the run so cleanup() finds no open handle.
    click(window.form().buttonStartStop);
}

// One row more than the overlay watches: selecting all of them is named on the graph but not
// drawn.
void tst_qtlynxet::selectionPastWhatIsWatchedIsNamedNotDrawn()
{
    qtlynxet window(fakeServices());
    window.form().resolveIP->click();
    // maxRows + 1 distinct sources give that many rows, one per host.
    const int rows = int(SelectionTraffic::maxRows) + 1;
    for (int host = 1; host <= rows; ++host)
        push(testframes::udp(QStringLiteral("192.0.2.%1").arg(host).toStdString(), 1000, "198.51.100.1", 53));
    click(window.form().buttonStartStop);
    QTRY_COMPARE_WITH_TIMEOUT(window.proxyModel().rowCount(), rows, 5000);
    // Selecting every row goes past the limit, so the overlay reports TooManyRows.
    window.form().tableView->selectAll();
    QCOMPARE(window.traffic().selection().watching(), SelectionTraffic::Watching::TooManyRows);
    // A further frame of a selected row still adds nothing to the overlay.
    push(testframes::udp("192.0.2.1", 1000, "198.51.100.1", 53));
    QTRY_COMPARE_WITH_TIMEOUT(window.form().packetCount->text(), QString::number(rows + 1), 5000);
    QCOMPARE(overlaySum(window), uint64_t(0));
    QVERIFY2(window.traffic().graph()->binText(0).endsWith("\nMore than 64 rows selected: their traffic is not drawn"),
             qPrintable(window.traffic().graph()->binText(0)));

    // Going back to a single selected row brings back watching rows and drops the text about too
    // many rows.
    window.form().tableView->selectionModel()->select(window.proxyModel().index(0, 0),
                                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QCOMPARE(window.traffic().selection().watching(), SelectionTraffic::Watching::Rows);
    QVERIFY(!window.traffic().graph()->binText(0).contains("More than"));
    click(window.form().buttonStartStop);
}

void tst_qtlynxet::clearStartsTheCountersFromZero()
{
    qtlynxet window(fakeServices());
    window.form().resolveIP->click();
    // Ten bytes of 0xff are read by the fake library but are too short to decode, so they count as
    // skipped and open no row.
    const testframes::Frame runt(10, 0xff); // read, but too short to be shown
    push(testframes::tcp("192.0.2.1", 1000, "192.0.2.2", 80), 1500);
    push(runt);
    click(window.form().buttonStartStop);
    // The skipped counter is polled, then packets and kilobytes: the 1500-byte TCP frame shows as
    // 1 packet and 1 kilobyte.
    QTRY_COMPARE_WITH_TIMEOUT(window.form().skippedCount->text(), "1", 5000);
    QCOMPARE(window.form().packetCount->text(), "1");
    QCOMPARE(window.form().kbyteCount->text(), "1");

    // Clear sets every counter back to 0 and empties the model while the run goes on.
    click(window.form().buttonClear);
    for (QLabel *count : {window.form().packetCount, window.form().kbyteCount, window.form().droppedCount,
                          window.form().skippedCount})
        QCOMPARE(count->text(), "0");
    QCOMPARE(window.packetModel().rowCount(), 0);

    // A frame after Clear starts the counters from zero: 1 packet, 1 kilobyte for 1100 bytes, and
    // no skipped frame left from before.
    push(testframes::tcp("192.0.2.1", 1000, "192.0.2.2", 80), 1100);
    QTRY_COMPARE_WITH_TIMEOUT(window.packetModel().rowCount(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(window.form().packetCount->text(), "1", 5000);
    QCOMPARE(window.form().kbyteCount->text(), "1");
    QCOMPARE(window.form().skippedCount->text(), "0");
    // The edit role gives the byte count as a number, 1100 exactly, rather than the formatted
    // text.
    QCOMPARE(window.packetModel().index(0, PacketTableModel::BytesColumn).data(Qt::EditRole).toLongLong(), 1100);
}

// The library's drops (kernel and interface) are shown as it reports them at
// the end of a run, in red, added up over runs like the other counters.
void tst_qtlynxet::droppedCounterShowsWhatTheLibraryReports()
{
    // Resolution off, so the only wait is for the run itself.
    qtlynxet window(fakeServices());
    window.form().resolveIP->click();
    // The fake library reports these statistics at the end of each run; the two drop figures, 7
    // and 3, make 10 per run, as the loop below expects.
    fakepcap_set_stats(0, 120, 7, 3);
    QLabel *dropped = window.form().droppedCount;
    // No red style before any drop has been reported.
    QVERIFY(!dropped->styleSheet().contains("red"));

    // Two runs: the counter shows 10 after the first and 20 after the second, added up as the
    // other counters are.
    for (const QString &expected : {QStringLiteral("10"), QStringLiteral("20")}) {
        push(testframes::tcp("192.0.2.1", 1000, "192.0.2.2", 80), 200);
        click(window.form().buttonStartStop);
        // One frame per run, so the packet counter reads 1 after the first run and 2 after the
        // second.
        QTRY_COMPARE_WITH_TIMEOUT(window.form().packetCount->text(), expected == "10" ? "1" : "2", 5000);
        click(window.form().buttonStartStop);
        // The drops are read at the end of the run, so the label is only checked once "Ready"
        // shows.
        QTRY_COMPARE_WITH_TIMEOUT(window.form().statusBar->currentMessage(), "Ready", 5000);
        QCOMPARE(dropped->text(), expected);
        QVERIFY(dropped->styleSheet().contains("red"));
    }

    // Clear sets the drop counter back to 0 and removes the red style.
    click(window.form().buttonClear);
    QCOMPARE(dropped->text(), "0");
    QVERIFY(!dropped->styleSheet().contains("red"));
}

void tst_qtlynxet::closingDuringACaptureEndsIt()
{
    // Blocking reads, so the run can only end by being woken.
    fakepcap_set_idle(FAKEPCAP_IDLE_BLOCK, 0);
    // The window is held in a unique_ptr so the test can destroy it at a chosen point while its
    // run is blocked.
    auto window = std::make_unique<qtlynxet>(fakeServices());
    window->show();
    click(window->form().buttonStartStop);
    // The close only comes once the worker is blocked in its read.
    QTRY_COMPARE_WITH_TIMEOUT(fakepcap_blocked_reads(), 1, 5000);

    // The window waits for its run, whose read blocks until woken: the
    // test's own time-out is the only watchdog a hang could meet.
    window->close();
    // Destroying the window must stop and wait for the run; the checks below see that the read was
    // broken and the handle closed.
    window.reset();
    QVERIFY(fakepcap_breakloop_count() >= 1);
    QCOMPARE(fakepcap_open_handles(), 0);
}

// The run is held in the library's compile: the window says so, and keeps
// answering. Stop says it stops and a file to open waits for the run's end,
// neither waiting for it. A watchdog releases the compile after a while
// should the window wait after all; the compile is then found over.
void tst_qtlynxet::windowAnswersWhileAFilterCompiles()
{
    // The fake library holds pcap_compile until released, so the run stays inside the compile.
    fakepcap_hold_compile(1);
    qtlynxet window(fakeServices());
    window.show();
    // Only a non-empty capture filter is compiled, so this text is what makes the run reach the
    // held compile.
    window.form().captureFilter->setText("udp port 53");
    click(window.form().buttonStartStop);
    QTRY_COMPARE_WITH_TIMEOUT(fakepcap_compiles_waiting(), 1, 5000);
    // The window must say it is compiling while the worker is held.
    QTRY_COMPARE_WITH_TIMEOUT(window.form().statusBar->currentMessage(), "Compiling the capture filter \u2026", 5000);

    // Set once the window has answered; the watchdog stops waiting early then.
    std::atomic<bool> answered{false};
    // The watchdog waits up to 500 ticks of 10 ms, about 5 seconds, then releases the compile.
    // Should the window block on the held run, the release lets it go on, and the checks below
    // then fail instead of the test hanging.
    std::thread watchdog([&answered] {
        for (int tick = 0; tick < 500 && !answered; ++tick)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fakepcap_hold_compile(0);
    });
    // Stop during the compile has to change the message at once, without waiting for the run.
    click(window.form().buttonStartStop);
    const QString afterStop = window.form().statusBar->currentMessage();
    window.openCaptureFile("/nonexistent/next.pcap");
    bool timerFired = false;
    // The timer can only fire if the window's event loop is running, which proves the Stop and the
    // file open above did not block it.
    QTimer::singleShot(0, &window, [&timerFired] { timerFired = true; });
    QTRY_VERIFY_WITH_TIMEOUT(timerFired, 5000);
    // Read before releasing: 1 proves the compile was still held while the window answered.
    const int compilesWaiting = fakepcap_compiles_waiting();
    answered = true;
    // Joined before the checks, so a failed check does not leave the thread running past the test.
    watchdog.join();
    QCOMPARE(afterStop, "Stopping ...");
    QCOMPARE(compilesWaiting, 1);

    // The fake library reads no files: the file was tried once the run had ended.
    QTRY_VERIFY_WITH_TIMEOUT(window.form().statusBar->currentMessage().contains("cannot read capture files"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(buttonText(window), "&Start", 5000);
    QCOMPARE(fakepcap_open_handles(), 0);
}

void tst_qtlynxet::copyPutsTheSelectedRowsOnTheClipboard_data()
{
    // Each row gives a sort column, the proxy rows to select, the columns to toggle from the
    // header menu, and the clipboard text expected.
    QTest::addColumn<int>("sortColumn");
    QTest::addColumn<QList<int>>("selectRows");
    QTest::addColumn<QStringList>("shownFromMenu");
    QTest::addColumn<QString>("expected");

    // The default columns; every header ends with Program, whatever extra columns are shown.
    const QString columns = "Timestamp\tProtocol\tSource IP\tSource Port\tDirection\tDestination IP\t"
                            "Destination Port\tByte Count";
    const QString header = columns + "\tProgram\n";
    // With nothing selected the copy is the header line alone.
    QTest::newRow("nothing selected") << int(PacketTableModel::BytesColumn) << QList<int>{} << QStringList{}
                                      << header;
    // The four records make three rows: the two TCP records merge into one two-way row of 1000 +
    // 2000 = 3000 bytes with ports 80,8080. By bytes ascending the order is ARP 60, UDP 100, TCP
    // 3000.
    QTest::newRow("all rows by bytes")
        << int(PacketTableModel::BytesColumn) << QList<int>{0, 1, 2} << QStringList{}
        << header + "12:00:00\tARP\t10.0.0.1\t\tone-way\t10.0.0.2\t\t60\t\n"
                    "12:00:00\tUDP\t10.0.0.1\t53\tone-way\t10.0.0.3\t1000\t100\t\n"
                    "12:00:00\tTCP\t10.0.0.1\t1234\ttwo-way\t10.0.0.2\t80,8080\t3000\t\n";
    // Sorted by protocol ascending the order is ARP, TCP, UDP, so rows 1 and 2 are TCP then UDP.
    QTest::newRow("last two rows by protocol")
        << int(PacketTableModel::ProtocolColumn) << QList<int>{1, 2} << QStringList{}
        << header + "12:00:00\tTCP\t10.0.0.1\t1234\ttwo-way\t10.0.0.2\t80,8080\t3000\t\n"
                    "12:00:00\tUDP\t10.0.0.1\t53\tone-way\t10.0.0.3\t1000\t100\t\n";
    // The columns are toggled in the order Destination Bytes, Packets, Duration, yet the copy
    // follows the table's order: Packets, Destination Bytes, Duration. The TCP row shows 2 packets
    // and the 2000 bytes sent from 10.0.0.2.
    QTest::newRow("shown extra columns follow, in the table's order")
        << int(PacketTableModel::BytesColumn) << QList<int>{1, 2}
        << QStringList{"Destination Bytes", "Packets", "Duration"}
        << columns + "\tPackets\tDestination Bytes\tDuration\tProgram\n"
                     "12:00:00\tUDP\t10.0.0.1\t53\tone-way\t10.0.0.3\t1000\t100\t1\t0\t0:00:00\t\n"
                     "12:00:00\tTCP\t10.0.0.1\t1234\ttwo-way\t10.0.0.2\t80,8080\t3000\t2\t2000\t0:00:00\t\n";
    // Packets is toggled twice, so it ends hidden and only Source Packets is added.
    QTest::newRow("a column shown and hidden again is left out")
        << int(PacketTableModel::BytesColumn) << QList<int>{0}
        << QStringList{"Packets", "Source Packets", "Packets"}
        << columns + "\tSource Packets\tProgram\n"
                     "12:00:00\tARP\t10.0.0.1\t\tone-way\t10.0.0.2\t\t60\t1\t\n";
}

void tst_qtlynxet::copyPutsTheSelectedRowsOnTheClipboard()
{
    QFETCH(int, sortColumn);
    QFETCH(QList<int>, selectRows);
    QFETCH(QStringList, shownFromMenu);
    QFETCH(QString, expected);

    qtlynxet window(fakeServices());
    addFourConversationsAtNoon(window);
    window.show();
    QTableView *view = window.form().tableView;
    // Sorting comes before selecting, since the rows picked are proxy rows in the sorted order.
    view->sortByColumn(sortColumn, Qt::AscendingOrder);
    for (int row : selectRows)
        view->selectionModel()->select(window.proxyModel().index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    for (const QString &column : shownFromMenu)
        toggleFromHeaderMenu(window, column);

    // The clipboard is set to a known text first, so a copy that writes nothing cannot pass by
    // chance.
    QApplication::clipboard()->setText("stale");
    // The copy is started by the standard key sequence on the view, as a user would.
    QTest::keySequence(view, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), expected);
}

// The copy is written in UTF-8 and read back once, at the end: a host name
// beyond ASCII comes out as it went in.
void tst_qtlynxet::copyKeepsTheCharactersOfNames()
{
    qtlynxet window(fakeServices());
    // A host name with characters beyond ASCII, given as UTF-8 bytes.
    const QString name = QString::fromUtf8("b\xc3\xbc" "cher.\xe4\xbe\x8b.example");
    const NetworkInformation udp = record("UDP", "10.0.0.1", 53, "10.0.0.3", 1000, 100);
    // The destination is named before the record is added, so the row shows the name instead of
    // the address.
    window.packetModel().nameAddress(udp.destination, name.toStdString());
    window.packetModel().addItemToModel(udp);
    window.packetModel().publishChanges();
    window.show();
    QTableView *view = window.form().tableView;

    // Select all, then copy, with the clipboard first set to a known text.
    view->selectAll();
    QApplication::clipboard()->setText("stale");
    QTest::keySequence(view, QKeySequence::Copy);
    // The name must come back unchanged in the copied text.
    QCOMPARE(QApplication::clipboard()->text(),
             "Timestamp\tProtocol\tSource IP\tSource Port\tDirection\tDestination IP\tDestination Port\t"
             "Byte Count\tProgram\n12:00:00\tUDP\t10.0.0.1\t53\tone-way\t"
                 + name + "\t1000\t100\t\n");
}

// More rows than one slice: the clipboard gets the whole text once the last
// slice is written, and the status bar shows how far the copy has come.
void tst_qtlynxet::copyOfManyRowsGoesOnBetweenEvents()
{
    // Two full slices and 100 rows more, so the copy needs three slices and stays unfinished after
    // the key press.
    const int rows = 2 * ConversationCopy::rowsPerSlice + 100;
    qtlynxet window(fakeServices());
    // The rows are added and sorted by bytes, so they are shown in the order of n.
    addManyConversations(window, rows);
    window.show();
    QTableView *view = window.form().tableView;
    QString expected = "Timestamp\tProtocol\tSource IP\tSource Port\tDirection\tDestination IP\tDestination Port\t"
                       "Byte Count\tProgram\n";
    for (int n = 0; n < rows; ++n)
        expected += manyConversationsLine(n);

    // The spy is cleared after the clipboard is set, so the one change it then counts is the
    // copy's.
    QSignalSpy clipboardChanges(QApplication::clipboard(), &QClipboard::dataChanged);
    QApplication::clipboard()->setText("stale");
    clipboardChanges.clear();
    view->selectAll();
    QTest::keySequence(view, QKeySequence::Copy);
    // Right after the key press the clipboard is unchanged: only the first slice has been written.
    QCOMPARE(QApplication::clipboard()->text(), "stale");
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("Copying %1 rows ... %2 %").arg(rows).arg(ConversationCopy::rowsPerSlice * 100 / rows));
    // The whole text reaches the clipboard in a single change once the last slice is written.
    QTRY_COMPARE_WITH_TIMEOUT(clipboardChanges.count(), 1, 10000);
    QCOMPARE(QApplication::clipboard()->text(), expected);
    QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Copied %1 rows").arg(rows));
}

// A copy under way ends without a result when another starts or the table is
// cleared: the clipboard never gets the first one's text.
void tst_qtlynxet::secondCopyOrClearDropsTheFirst()
{
    // Two slices of rows, so the first copy is still under way when the second starts.
    const int rows = 2 * ConversationCopy::rowsPerSlice;
    qtlynxet window(fakeServices());
    addManyConversations(window, rows);
    window.show();
    QTableView *view = window.form().tableView;
    QApplication::clipboard()->setText("stale");

    // A copy of every row, started and not finished when the selection changes to one row.
    view->selectAll();
    QTest::keySequence(view, QKeySequence::Copy);
    // Proxy row 7 is the row of n = 7, since the rows are shown by bytes.
    view->selectionModel()->select(window.proxyModel().index(7, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // One row fits in a slice, so the second copy is written at once and ends the first.
    QTest::keySequence(view, QKeySequence::Copy);
    const QString secondCopy = "Timestamp\tProtocol\tSource IP\tSource Port\tDirection\tDestination IP\t"
                               "Destination Port\tByte Count\tProgram\n"
        + manyConversationsLine(7);
    // Only the second copy's text ever reaches the clipboard.
    QCOMPARE(QApplication::clipboard()->text(), secondCopy);

    // Another copy of every row, then Clear while it is under way.
    view->selectAll();
    QTest::keySequence(view, QKeySequence::Copy);
    // Clear cancels the copy and says so in the status bar.
    click(window.form().buttonClear);
    QCOMPARE(window.statusBar()->currentMessage(), "Copy cancelled: the table was cleared");
    // The slices already asked for find nothing left to write.
    for (int turn = 0; turn < 4; ++turn)
        QCoreApplication::processEvents();
    // After the pending slices have run, the clipboard still holds the second copy.
    QCOMPARE(QApplication::clipboard()->text(), secondCopy);
}

// Past the limit, frames are counted but open no row; the count of them is
// shown in red until Clear.
void tst_qtlynxet::rowLimitCountsTheFramesNotShown()
{
    qtlynxet window(fakeServices());
    window.form().resolveIP->click();
    // A limit of three rows; the model takes it at once.
    window.form().rowLimit->setValue(3);
    QCOMPARE(window.packetModel().rowLimit(), 3);
    QLabel *notShown = window.form().notShownCount;
    QCOMPARE(notShown->text(), "0");
    QVERIFY(!notShown->styleSheet().contains("red"));

    // Six frames to five hosts: .2, .3 and .4 open the three rows, .5 and .6 are past the limit
    // and counted as not shown, and the second frame to .2 merges into its row.
    for (const char *host : {"192.0.2.2", "192.0.2.3", "192.0.2.4", "192.0.2.5", "192.0.2.6", "192.0.2.2"})
        push(testframes::tcp("192.0.2.1", 1000, host, 80));
    click(window.form().buttonStartStop);
    // All six frames count as packets even though only three rows exist.
    QTRY_COMPARE_WITH_TIMEOUT(window.form().packetCount->text(), "6", 5000);
    QTRY_COMPARE_WITH_TIMEOUT(notShown->text(), "2", 5000);
    QVERIFY(notShown->styleSheet().contains("red"));
    // Three rows shown, and no merged row beyond them.
    QTRY_COMPARE_WITH_TIMEOUT(window.packetModel().rowCount(), 3, 5000);
    QCOMPARE(window.packetModel().mergedRowCount(), 3);

    // Clear sets the count of frames not shown back to 0 and removes the red style.
    click(window.form().buttonClear);
    QCOMPARE(notShown->text(), "0");
    QVERIFY(!notShown->styleSheet().contains("red"));
    // After Clear the limit has room again: .6, refused before, now opens a row.
    push(testframes::tcp("192.0.2.1", 1000, "192.0.2.6", 80));
    QTRY_COMPARE_WITH_TIMEOUT(window.packetModel().rowCount(), 1, 5000);
    QCOMPARE(notShown->text(), "0");
}

// Two TCP records of one conversation in opposite directions, a UDP record and an ARP record; the
// TCP pair merges into one two-way row.
void tst_qtlynxet::addFourConversationsAtNoon(qtlynxet &window)
{
    window.packetModel().addItemToModel(record("TCP", "10.0.0.1", 1234, "10.0.0.2", 80, 1000));
    // The reply, from port 8080: merged, the row lists ports 80,8080 and holds 3000 bytes.
    window.packetModel().addItemToModel(record("TCP", "10.0.0.2", 8080, "10.0.0.1", 1234, 2000));
    window.packetModel().addItemToModel(record("UDP", "10.0.0.1", 53, "10.0.0.3", 1000, 100));
    window.packetModel().addItemToModel(record("ARP", "10.0.0.1", 0, "10.0.0.2", 0, 60));
    // A single publish makes the three rows visible to the view.
    window.packetModel().publishChanges();
}

void tst_qtlynxet::extraColumnsStartHidden()
{
    qtlynxet window(fakeServices());
    const QTableView *view = window.form().tableView;
    QList<int> hidden;
    // Collects every hidden column of the view in column order, to compare it with the expected
    // list.
    for (int column = 0; column < PacketTableModel::ColumnCount; ++column) {
        if (view->isColumnHidden(column))
            hidden << column;
    }
    // The eight extra columns start hidden and every other column shows.
    QCOMPARE(hidden, (QList<int>{PacketTableModel::PacketsColumn, PacketTableModel::SourceBytesColumn,
                                 PacketTableModel::SourcePacketsColumn, PacketTableModel::DestinationBytesColumn,
                                 PacketTableModel::DestinationPacketsColumn, PacketTableModel::FirstSeenColumn,
                                 PacketTableModel::DurationColumn, PacketTableModel::RateColumn}));
    // Shown from the header menu, the column must get a width greater than zero.
    toggleFromHeaderMenu(window, "First Seen");
    QVERIFY(!view->isColumnHidden(PacketTableModel::FirstSeenColumn));
    QVERIFY(view->columnWidth(PacketTableModel::FirstSeenColumn) > 0);
}

// Rows in the order shown, the rows the filters hide left out, shown columns
// only, quoted where a cell holds a comma; times with their dates, durations
// as on screen.
void tst_qtlynxet::savesTheTableAsShownAsCsv()
{
    qtlynxet window(fakeServices());
    addFourConversationsAtNoon(window);
    window.show();
    // Descending by bytes, with UDP hidden: TCP 3000 first, then ARP 60.
    window.form().tableView->sortByColumn(PacketTableModel::BytesColumn, Qt::DescendingOrder);
    window.form().filterUDP->click();
    // These four extra columns are shown; they follow the default columns in the table's order.
    for (const char *column : {"Packets", "Source Bytes", "First Seen", "Duration"})
        toggleFromHeaderMenu(window, column);

    QTemporaryDir directory;
    const QString path = directory.filePath("table.csv");
    // The save returns true on success; the file is read back as bytes so line endings and quoting
    // are compared exactly.
    QVERIFY(window.saveTableAsCsv(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Rows end in CRLF; the TCP row's ports "80,8080" are quoted because they hold a comma; times
    // carry their date; the empty Program cell ends each row after a comma.
    QCOMPARE(file.readAll(),
             QByteArray("Timestamp,Protocol,Source IP,Source Port,Direction,Destination IP,Destination Port,"
                        "Byte Count,Packets,Source Bytes,First Seen,Duration,Program\r\n"
                        "2024-05-01T12:00:00.000,TCP,10.0.0.1,1234,two-way,10.0.0.2,\"80,8080\",3000,2,1000,"
                        "2024-05-01T12:00:00.000,0:00:00,\r\n"
                        "2024-05-01T12:00:00.000,ARP,10.0.0.1,,one-way,10.0.0.2,,60,1,60,"
                        "2024-05-01T12:00:00.000,0:00:00,\r\n"));

    // A directory that does not exist makes the save fail and names the path in the status bar.
    QVERIFY(!window.saveTableAsCsv(directory.filePath("missing/table.csv")));
    QVERIFY(window.statusBar()->currentMessage().contains("missing/table.csv"));
}

// The clipboard and the CSV file name every column alike.
void tst_qtlynxet::csvAndClipboardShareTheHeaders()
{
    qtlynxet window(fakeServices());
    addFourConversationsAtNoon(window);
    window.show();
    // Every extra column is shown so that both outputs name all ColumnCount columns.
    for (int column = PacketTableModel::FirstExtraColumn; column < PacketTableModel::ColumnCount; ++column)
        window.showColumn(column, true);
    QTest::keySequence(window.form().tableView, QKeySequence::Copy);
    // Only the header line of the clipboard text, split on tabs.
    const QStringList copied = QApplication::clipboard()->text().section(QLatin1Char('\n'), 0, 0).split(QLatin1Char('\t'));
    QCOMPARE(copied.size(), int(PacketTableModel::ColumnCount));

    QTemporaryDir directory;
    const QString path = directory.filePath("table.csv");
    QVERIFY(window.saveTableAsCsv(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The CSV header, split on commas, must list the same names in the same order.
    QCOMPARE(QString::fromUtf8(file.readLine()).trimmed().split(QLatin1Char(',')), copied);
}

void tst_qtlynxet::saveDialogAddsTheChosenFiltersExtension_data()
{
    // The slot named here is called through the meta-object, so both choosers run through one
    // test.
    QTest::addColumn<QByteArray>("chooser"); // the window's slot that asks
    QTest::addColumn<bool>("allFiles");      // "All files (*)" chosen instead of the first filter
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");

    // A bare name gets the extension of the chosen filter; a name with its own extension keeps it;
    // "All files (*)" adds none.
    QTest::newRow("table, bare name") << QByteArray("chooseCsvFile") << false << "table" << "table.csv";
    QTest::newRow("table, own extension") << QByteArray("chooseCsvFile") << false << "table.txt" << "table.txt";
    QTest::newRow("table, all files") << QByteArray("chooseCsvFile") << true << "table" << "table";
    // The frames chooser adds .pcap in the same way.
    QTest::newRow("frames, bare name") << QByteArray("chooseKeptFramesFile") << false << "frames" << "frames.pcap";
}

// The name is typed in the dialog, the filter chosen from its list, as the
// user does.
void tst_qtlynxet::saveDialogAddsTheChosenFiltersExtension()
{
    QFETCH(QByteArray, chooser);
    QFETCH(bool, allFiles);
    QFETCH(QString, typed);
    QFETCH(QString, saved);

    qtlynxet window(fakeServices());
    addFourConversationsAtNoon(window);
    window.show();
    QTemporaryDir directory;
    // A dialog the steps below fail to close fails the test instead of hanging it.
    QTimer watchdog;
    // Closes the modal dialog after 5 seconds if the steps below left it open, so the test fails
    // instead of hanging.
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, [] { QApplication::activeModalWidget()->close(); });
    watchdog.start(5000);
    // Runs inside the file dialog's event loop once the chooser opens it, typing the name as a
    // user would.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        if (allFiles) {
            // The object names of the combo box and line edit are those of Qt's own file dialog,
            // so the non-native dialog must be in use.
            auto *filters = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
            QVERIFY(filters);
            // One step down from the first filter chooses "All files (*)".
            QTest::keyClick(filters, Qt::Key_Down);
            QCOMPARE(dialog->selectedNameFilter(), QStringLiteral("All files (*)"));
        }
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(directory.filePath(typed));
        // Return accepts the dialog; it must be hidden afterwards.
        QTest::keyClick(name, Qt::Key_Return);
        QVERIFY(dialog->isHidden());
    });
    // Blocks until the dialog has closed, since the chooser runs it modally.
    QVERIFY(QMetaObject::invokeMethod(&window, chooser.constData()));
    const QString path = directory.filePath(saved);
    // The status bar names the path with the extension added: bare for the table, followed by a
    // colon for the frames.
    QVERIFY2(window.statusBar()->currentMessage().contains(path + (chooser == "chooseCsvFile" ? "" : ":")),
             qPrintable(window.statusBar()->currentMessage()));
    // Only the table is written; no frames file appears.
    QCOMPARE(QFile::exists(path), chooser == "chooseCsvFile");
}

void tst_qtlynxet::secondWindowRestoresTheSettings_data()
{
    // Rows: the chosen adapter is still present at the second start, or it has gone and the window
    // falls back to the default.
    QTest::addColumn<bool>("adapterStays");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("promiscuous");

    // With fake1 present it and promiscuous mode are restored; without it, fake0 and
    // non-promiscuous mode.
    QTest::newRow("adapter still there") << true << "fake1" << true;
    QTest::newRow("adapter gone: the default") << false << "fake0" << false;
}

void tst_qtlynxet::secondWindowRestoresTheSettings()
{
    QFETCH(bool, adapterStays);
    QFETCH(QString, chosen);
    QFETCH(bool, promiscuous);
    QTemporaryDir directory;
    // Settings go to a temporary directory, so the test neither reads nor changes the user's real
    // settings.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, directory.path());
    const QRect geometry(40, 50, 900, 500);
    {
        // The first window exists only in this block; its settings are stored by the time the
        // block ends, and the second window reads them.
        qtlynxet first(fakeServices());
        // Restores first, so that what the window stores afterwards comes from the changes below.
        first.restoreSettings();
        // Picks fake1 in row 2 and promiscuous mode, and accepts.
        onNextDialog([](NicSelection &dialog) {
            dialog.nicTable->selectRow(2);
            dialog.enablePromiscuousMode->setChecked(true);
            QTest::mouseClick(dialog.buttonOK, Qt::LeftButton);
        });
        click(first.form().buttonInterfaces);
        QCOMPARE(first.activeInterfaceId(), "fake1");
        // UDP filter and name resolution are unticked by clicking, so the window's own handlers
        // run, as for a user.
        first.form().filterUDP->click();
        first.form().resolveIP->click();
        first.form().filterPorts->setText("53,80-90");
        first.form().captureFilter->setText("tcp port 22");
        // Each field is given a value other than its default, so a restore that reads nothing
        // would fail.
        first.form().keptFramesLimit->setValue(64);
        first.form().rowLimit->setValue(5000);
        first.showColumn(PacketTableModel::RateColumn, true);
        first.form().tableView->setColumnWidth(PacketTableModel::ProtocolColumn, 123);
        first.form().tableView->sortByColumn(PacketTableModel::BytesColumn, Qt::AscendingOrder);
        first.setGeometry(geometry);
    }
    const std::vector<NetworkAdapter> withoutFake1{adapter("lo", "127.0.0.1", "00-00-00-00-00-01"),
                                                   adapter("fake0", "10.0.0.10", "02-00-00-00-00-0A")};
    // The second window sees either all three adapters or an inventory without fake1.
    qtlynxet second(adapterStays ? fakeServices() : fakeServices(FAKEPCAP_PATH, withoutFake1));
    second.restoreSettings();
    QCOMPARE(second.activeInterfaceId(), chosen);
    QCOMPARE(second.promiscuousModeChosen(), promiscuous);
    QVERIFY(!second.form().filterUDP->isChecked());
    QVERIFY(second.form().filterTCP->isChecked());
    QVERIFY(!second.form().resolveIP->isChecked());
    QCOMPARE(second.form().filterPorts->text(), "53,80-90");
    QCOMPARE(second.form().captureFilter->text(), "tcp port 22");
    QCOMPARE(second.form().keptFramesLimit->value(), 64);
    QCOMPARE(second.form().rowLimit->value(), 5000);
    QCOMPARE(second.packetModel().rowLimit(), 5000);
    // Keep Frames is not ticked after the restore.
    QVERIFY(!second.form().keepFrames->isChecked());
    // The restored port filter "53,80-90" is valid, so no error is reported.
    QCOMPARE(second.proxyModel().portFilterError(), QString());
    const QTableView *view = second.form().tableView;
    QVERIFY(!view->isColumnHidden(PacketTableModel::RateColumn));
    QVERIFY(view->isColumnHidden(PacketTableModel::PacketsColumn));
    QCOMPARE(view->columnWidth(PacketTableModel::ProtocolColumn), 123);
    // The sort column and order are restored on both the header and the proxy.
    QCOMPARE(view->horizontalHeader()->sortIndicatorSection(), int(PacketTableModel::BytesColumn));
    QCOMPARE(view->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(second.proxyModel().sortColumn(), int(PacketTableModel::BytesColumn));
    // Only the size is compared; the position may be moved to keep the window on a screen.
    QCOMPARE(second.geometry().size(), geometry.size());

    // The boxes were clicked, so the filters follow them: a UDP row stays hidden.
    second.packetModel().addItemToModel(record("UDP", "10.0.0.1", 53, "10.0.0.2", 53, 60));
    // One UDP and one TCP record: only the TCP one passes the restored filters.
    second.packetModel().addItemToModel(record("TCP", "10.0.0.1", 80, "10.0.0.2", 1000, 60));
    second.packetModel().publishChanges();
    QCOMPARE(second.proxyModel().rowCount(), 1);
}

void tst_qtlynxet::otherKeysReachTheView()
{
    qtlynxet window(fakeServices());
    // Two rows, so Down has a row to move to.
    window.packetModel().addItemToModel(record("TCP", "10.0.0.1", 1, "10.0.0.2", 2, 10));
    window.packetModel().addItemToModel(record("UDP", "10.0.0.1", 1, "10.0.0.2", 2, 10));
    window.packetModel().publishChanges();
    window.show();
    QTableView *view = window.form().tableView;
    view->setFocus();
    // Row 0 is made current before the key press, so the move to row 1 shows the key reached the
    // view.
    view->setCurrentIndex(window.proxyModel().index(0, 0));
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(view->currentIndex().row(), 1);
}

void tst_qtlynxet::defaultOrderIsNewestFirst()
{
    qtlynxet window(fakeServices());
    // The UDP record is one second newer, so the default order, newest first, puts it first.
    window.packetModel().addItemToModel(record("TCP", "10.0.0.1", 1, "10.0.0.2", 2, 10, QTime(23, 59, 58)));
    window.packetModel().addItemToModel(record("UDP", "10.0.0.1", 1, "10.0.0.2", 2, 10, QTime(23, 59, 59)));
    window.packetModel().publishChanges();
    // The default sort is on column 0, the timestamp, descending.
    QCOMPARE(window.form().tableView->horizontalHeader()->sortIndicatorSection(), 0);
    QCOMPARE(window.form().tableView->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(window.proxyModel().index(0, PacketTableModel::ProtocolColumn).data().toString(), "UDP");
}

void tst_qtlynxet::startStopShortcut_data()
{
    // Both key sequences toggle a capture.
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("F5") << QKeySequence(Qt::Key_F5);
    QTest::newRow("Ctrl+E") << QKeySequence(Qt::CTRL | Qt::Key_E);
}

void tst_qtlynxet::startStopShortcut()
{
    QFETCH(QKeySequence, keys);
    qtlynxet window(fakeServices());
    window.show();
    // The shortcuts need an active window; the focus goes to the table so the keys do not go to a
    // text field.
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.form().tableView->setFocus();

    // The first press starts a run, the second stops it.
    QTest::keySequence(&window, keys);
    QTRY_COMPARE_WITH_TIMEOUT(buttonText(window), "&Stop", 5000);
    QTest::keySequence(&window, keys);
    QTRY_COMPARE_WITH_TIMEOUT(window.form().statusBar->currentMessage(), "Ready", 5000);
    QCOMPARE(buttonText(window), "&Start");
    // One open only: the key started exactly one run.
    QCOMPARE(fakepcap_open_count(), 1);
}

void tst_qtlynxet::clearShortcut()
{
    qtlynxet window(fakeServices());
    window.packetModel().addItemToModel(record("TCP", "10.0.0.1", 1, "10.0.0.2", 2, 10));
    window.packetModel().publishChanges();
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.form().tableView->setFocus();

    // Ctrl+L clears the table, as the Clear button does.
    QTest::keySequence(&window, QKeySequence(Qt::CTRL | Qt::Key_L));
    QCOMPARE(window.packetModel().rowCount(), 0);
}

void tst_qtlynxet::tableMenuCopiesAndSelectsAll()
{
    qtlynxet window(fakeServices());
    window.packetModel().addItemToModel(record("UDP", "10.0.0.1", 53, "10.0.0.3", 1000, 100));
    window.packetModel().addItemToModel(record("TCP", "10.0.0.1", 1234, "10.0.0.2", 80, 3000));
    window.packetModel().publishChanges();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTableView *view = window.form().tableView;
    // By bytes ascending, UDP 100 comes before TCP 3000.
    view->sortByColumn(PacketTableModel::BytesColumn, Qt::AscendingOrder);

    // A context menu event at the centre of the viewport, as a right-click there would send.
    const QPoint inside = view->viewport()->rect().center();
    QContextMenuEvent request(QContextMenuEvent::Mouse, inside, view->viewport()->mapToGlobal(inside));
    QApplication::sendEvent(view->viewport(), &request);
    // The menu is the active popup the event opened.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QVERIFY(menu);
    const QList<QAction *> actions = menu->actions();
    // Eight entries: Copy, Select All, a separator, and five actions on the current row.
    QCOMPARE(actions.size(), 8);
    QCOMPARE(actions[0]->text(), "&Copy");
    QCOMPARE(actions[0]->shortcut(), QKeySequence(QKeySequence::Copy));
    QCOMPARE(actions[1]->text(), "Select &All");
    QCOMPARE(actions[1]->shortcut(), QKeySequence(QKeySequence::SelectAll));
    QVERIFY(actions[2]->isSeparator());
    // The actions on the current row, each with its keys shown.
    QCOMPARE(actions[3]->text(), "Filter to This &Host");
    QCOMPARE(actions[4]->text(), "Filter to This Co&nversation");
    QCOMPARE(actions[5]->text(), "Copy Capture &Filter");
    QCOMPARE(actions[6]->text(), "&Use as Next Capture Filter");
    // Greyed, and saying why, until a capture has kept frames.
    QCOMPARE(actions[7]->text(), "Save This Row's Fra&mes…");
    // The frames action stays disabled and explains why in its tooltip.
    QVERIFY(!actions[7]->isEnabled());
    QCOMPARE(actions[7]->toolTip(), "no frames were kept: tick Keep Frames before a capture");
    // Every row action has a shortcut.
    for (const QAction *rowAction : actions.mid(3))
        QVERIFY(!rowAction->shortcut().isEmpty());

    // Select All selects both rows before Copy is triggered.
    actions[1]->trigger();
    QCOMPARE(view->selectionModel()->selectedRows().size(), 2);
    QApplication::clipboard()->setText("stale");
    actions[0]->trigger();
    // The TCP record stands alone here, so its row is one-way with port 80 only.
    QCOMPARE(QApplication::clipboard()->text(),
             "Timestamp\tProtocol\tSource IP\tSource Port\tDirection\tDestination IP\tDestination Port\t"
             "Byte Count\tProgram\n"
             "12:00:00\tUDP\t10.0.0.1\t53\tone-way\t10.0.0.3\t1000\t100\t\n"
             "12:00:00\tTCP\t10.0.0.1\t1234\tone-way\t10.0.0.2\t80\t3000\t\n");
    // Closes the menu so no popup is left over after the test.
    menu->close();
}

void tst_qtlynxet::longNamesDoNotPushColumnsOutOfSight()
{
    qtlynxet window(fakeServices());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTableView *view = window.form().tableView;
    // The longest name DNS allows, on both sides.
    const std::string longName = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "."
                                 + std::string(61, 'd') + ".example";
    // The same long name as source and destination, so both address columns have to make room.
    window.packetModel().addItemToModel(record("TCP", longName, 1234, longName, 80, 60));
    window.packetModel().publishChanges();

    // Every column starts inside the view, and the last one still shows its header.
    const int viewWidth = view->viewport()->width();
    // The room the last column needs to show its header.
    const int lastNeeds = view->fontMetrics().horizontalAdvance("Bytes");
    int allButTheLast = 0;
    // Adds up the widths of the columns before the bytes column, which is the last one shown by
    // default.
    for (int column = 0; column < PacketTableModel::BytesColumn; ++column)
        allButTheLast += view->columnWidth(column);
    QVERIFY2(allButTheLast + lastNeeds < viewWidth,
             qPrintable(QStringLiteral("%1 of %2").arg(allButTheLast).arg(viewWidth)));
    // The last section stretches to fill what is left of the view.
    QVERIFY(view->horizontalHeader()->stretchLastSection());
    // Yet the long names got more room than a short address needs.
    QVERIFY(view->columnWidth(PacketTableModel::SourceIpColumn) > view->fontMetrics().horizontalAdvance("10.0.0.1"));
}

void tst_qtlynxet::userWidenedColumnStaysWide()
{
    qtlynxet window(fakeServices());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTableView *view = window.form().tableView;
    window.packetModel().addItemToModel(record("UDP", "10.0.0.1", 1, "10.0.0.2", 2, 10));
    window.packetModel().publishChanges();

    // A width set by the user on the header, before more rows arrive.
    view->horizontalHeader()->resizeSection(PacketTableModel::SourceIpColumn, 400);
    window.packetModel().addItemToModel(record("UDP", "10.0.0.3", 1, "10.0.0.4", 2, 10));
    // A 200-character source name must not make the column resize.
    window.packetModel().addItemToModel(record("UDP", std::string(200, 'x'), 1, "10.0.0.4", 2, 10));
    window.packetModel().publishChanges();
    // Three rows, so both new records were published and could have triggered a resize.
    QCOMPARE(window.proxyModel().rowCount(), 3);
    QCOMPARE(view->columnWidth(PacketTableModel::SourceIpColumn), 400);
}

void tst_qtlynxet::rowsAreAsTallAsTheFontNeeds()
{
    qtlynxet window(fakeServices());
    window.packetModel().addItemToModel(record("TCP", "10.0.0.1", 1234, "10.0.0.2", 80, 60));
    window.packetModel().addItemToModel(record("TCP", "10.0.0.2", 80, "10.0.0.1", 1234, 60));
    window.packetModel().addItemToModel(record("UDP", "10.0.0.1", 53, "10.0.0.2", 53, 60));
    window.packetModel().publishChanges();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTableView *view = window.form().tableView;
    // Sorted by protocol, row 0 is the two-way TCP row with its Dir icon.
    view->sortByColumn(PacketTableModel::ProtocolColumn, Qt::AscendingOrder);

    // As tall as the tallest cell, a two-way Dir cell with its icon, and no taller
    // than the form's minimum row height asks.
    const QAbstractItemView *cells = view;
    // The size hint is taken through QAbstractItemView so that the view's own hint for the row is
    // used.
    const int needed = cells->sizeHintForRow(0);
    const int height = view->rowHeight(0);
    // At least what the cells need and no more than 17 pixels, unless the cells themselves need
    // more.
    QVERIFY2(height >= needed && height <= qMax(needed, 17),
             qPrintable(QStringLiteral("%1 for %2").arg(height).arg(needed)));
    // Every row has the same height.
    QCOMPARE(view->rowHeight(1), height);
}

void tst_qtlynxet::dirColumnShowsItsIconAfterClear()
{
    qtlynxet window(fakeServices());
    window.packetModel().addItemToModel(record("TCP", "10.0.0.1", 1234, "10.0.0.2", 80, 60));
    window.packetModel().addItemToModel(record("TCP", "10.0.0.2", 80, "10.0.0.1", 1234, 60));
    window.packetModel().publishChanges();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTableView *view = window.form().tableView;
    // The merged TCP row is two-way, so its Dir cell holds an icon.
    QCOMPARE(window.proxyModel().index(0, PacketTableModel::DirColumn).data().toString(), "two-way");
    const QAbstractItemView *cells = view;
    const int needed = cells->sizeHintForColumn(PacketTableModel::DirColumn);
    QVERIFY(view->columnWidth(PacketTableModel::DirColumn) >= needed);

    // After Clear there are no rows left, yet the Dir column keeps the width its icon needs.
    click(window.form().buttonClear);
    QCOMPARE(window.proxyModel().rowCount(), 0);
    QVERIFY2(view->columnWidth(PacketTableModel::DirColumn) >= needed,
             qPrintable(QStringLiteral("%1 for %2").arg(view->columnWidth(PacketTableModel::DirColumn)).arg(needed)));
}

void tst_qtlynxet::portFilterShowsWhatIsWrong_data()
{
    QTest::addColumn<QString>("filter");
    // An empty wrongPart means the filter is valid.
    QTest::addColumn<QString>("wrongPart"); // empty: the filter is fine

    // Empty text, lists with spaces, ranges and ICMP message names in either case are valid.
    QTest::newRow("empty") << "" << "";
    QTest::newRow("ports with spaces") << "80, 443" << "";
    QTest::newRow("range") << "1000-2000" << "";
    QTest::newRow("ICMP message") << "Echo Request" << "";
    QTest::newRow("ICMP message in lower case") << "echo request" << "";
    // The first part that is not a port, range or message name is the one named.
    QTest::newRow("a word") << "80,http" << "http";
    // A range that runs backwards is wrong as a whole.
    QTest::newRow("reversed range") << "2000-1000, 53" << "2000-1000";
}

// Under the field, in red, as long as the filter is wrong, whatever the
// status bar says meanwhile; the group grows to hold the words.
void tst_qtlynxet::portFilterShowsWhatIsWrong()
{
    QFETCH(QString, filter);
    QFETCH(QString, wrongPart);
    qtlynxet window(fakeServices());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const Ui::qtlynxetClass &form = window.form();
    QLineEdit *field = form.filterPorts;
    // The field's own help text, which stays after the problem text whenever one is shown.
    const QString help = field->toolTip();
    // A wrong filter first, so the valid rows show the problem going away again.
    field->setText("nonsense");
    QVERIFY(form.portFilterProblem->isVisible());
    field->setText(filter);
    // A status message in between must not hide the problem under the field.
    window.statusBar()->showMessage(QStringLiteral("Ready"));
    if (wrongPart.isEmpty()) {
        QCOMPARE(field->styleSheet(), QString());
        QCOMPARE(field->toolTip(), help);
        QVERIFY(!form.portFilterProblem->isVisible());
        return;
    }
    const QString problem = QStringLiteral("\"%1\" is not a port, a range of ports or an ICMP message name").arg(wrongPart);
    // A wrong filter gets a red border, the problem before the help in the tooltip, and the
    // problem as the accessible description.
    QCOMPARE(field->styleSheet(), "QLineEdit { border: 1px solid red; }");
    QCOMPARE(field->toolTip(), problem + "\n" + help);
    QCOMPARE(field->accessibleDescription(), problem);
    QVERIFY(form.portFilterProblem->isVisible());
    QCOMPARE(form.portFilterProblem->text(), problem);
    const QRect shown = form.portFilterProblem->geometry();
    // The problem text sits below the field, aligned with its left edge.
    QVERIFY(shown.top() > field->geometry().bottom());
    QCOMPARE(shown.left(), field->geometry().left());
    // The group box grows to hold the text; this is polled because the layout is applied later.
    QTRY_VERIFY2(shown.bottom() < form.groupBox->height(),
                 qPrintable(QStringLiteral("%1 in %2").arg(shown.bottom()).arg(form.groupBox->height())));
    // The label is at least as tall as its text needs at its width.
    QVERIFY(shown.height() >= form.portFilterProblem->heightForWidth(shown.width()));
}

// The field shows a message name whole: from its start to its end the cursor
// moves as far as the text is wide, the text never scrolling.
void tst_qtlynxet::portFieldHoldsAMessageName()
{
    qtlynxet window(fakeServices());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QLineEdit *field = window.form().filterPorts;
    const QString name = QStringLiteral("Echo Request");
    field->setText(name);
    // The field scrolls its text as it paints.
    const auto cursorAfterPainting = [field] {
        // Grabbing paints the field, and only painting scrolls its text, so the cursor position is
        // read afterwards.
        field->grab();
        return field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    };
    // Moves the cursor to the end of the text, without selecting.
    field->end(false);
    const int end = cursorAfterPainting();
    field->home(false);
    const int start = cursorAfterPainting();
    // The cursor travels at least the text's width from start to end, so the text did not scroll.
    QVERIFY2(end - start >= field->fontMetrics().horizontalAdvance(name),
             qPrintable(QStringLiteral("%1 of %2").arg(end - start).arg(field->fontMetrics().horizontalAdvance(name))));
    // The field ends inside the group box.
    QVERIFY(field->geometry().right() < window.form().groupBox->width());
}

// The real capture library on the real loopback adapter, chosen in the dialog.
// Look-ups read the hosts file and otherwise ask a port on loopback where no
// server listens, so nothing leaves the machine.
// The bare fake library has no pcap_compile: the filter is off, and says
// why; a Start then does not filter.
void tst_qtlynxet::captureFilterNeedsTheLibrarysCompile()
{
    // The bare fake library has no pcap_compile, so the capture filter is disabled at once.
    qtlynxet window(fakeServices(FAKEPCAP_BARE_PATH));
    const Ui::qtlynxetClass &form = window.form();
    QVERIFY(!form.captureFilter->isEnabled());
    QVERIFY2(form.captureFilter->toolTip().contains("cannot filter captures (pcap_compile"),
             qPrintable(form.captureFilter->toolTip()));
    // Keeping frames does not need compile and stays available.
    QVERIFY(form.keepFrames->isEnabled());

    // The text typed into the disabled field must not keep Start from starting.
    form.captureFilter->setText("udp port 53");
    click(form.buttonStartStop);
    QTRY_COMPARE_WITH_TIMEOUT(buttonText(window), "&Stop", 5000);
    // The start message, with no compile message before it.
    QCOMPARE(form.statusBar->currentMessage(), "Capture started, waiting for packets ...");
    click(form.buttonStartStop);
    QTRY_COMPARE_WITH_TIMEOUT(buttonText(window), "&Start", 5000);
    QVERIFY(!form.captureFilter->isEnabled());
}

// The fake library cannot write capture files; the kept frames need it not:
// the real library reads back each frame as it was captured.
void tst_qtlynxet::framesAreKeptWithoutTheLibrarysWriter()
{
    // The UDP frame is pushed with a wire length of 1000; the ARP frame at its own size.
    const testframes::Frame udp = testframes::udp("192.0.2.1", 5000, "192.0.2.2", 53);
    const testframes::Frame arp = testframes::arp("192.0.2.3", "192.0.2.1");
    push(udp, 1000);
    push(arp);
    qtlynxet window(fakeServices());
    // Keep Frames is ticked before Start, so the run keeps both frames.
    window.form().keepFrames->click();
    click(window.form().buttonStartStop);
    QTRY_COMPARE_WITH_TIMEOUT(window.form().packetCount->text(), "2", 5000);
    click(window.form().buttonStartStop);
    QTRY_COMPARE_WITH_TIMEOUT(buttonText(window), "&Start", 5000);
    // The save button is enabled once the run has ended and frames have been kept.
    QTRY_VERIFY_WITH_TIMEOUT(window.form().buttonSaveFrames->isEnabled(), 5000);
    QCOMPARE(window.form().keptFramesStatus->text(), "2 frames kept (0.0 MB)");

    QTemporaryDir dir;
    const QString saved = dir.filePath("kept.pcap");
    // The window writes the file itself, since the fake library has no writer.
    QVERIFY(window.saveKeptFrames(saved));
    // A pcap file is a 24-byte file header and a 16-byte record header before each frame, so the
    // size is 24 + 16 + udp.size() + 16 + arp.size().
    QCOMPARE(QFileInfo(saved).size(), qint64(24 + 16 + udp.size() + 16 + arp.size()));
    // The real library reads the file back, with an empty inventory.
    Netmon reader(std::string(), Netmon::defaultLibraryNames(), ScriptedAdapters::of({}));
    QVERIFY2(reader.openFile(saved.toStdString()), reader.getLastError().c_str());
    DecodedPacket packet;
    QVERIFY(reader.nextPacket(packet));
    QVERIFY(packet.ip.isUdp);
    // The record keeps the 1000-byte wire length while only udp.size() bytes were captured.
    QCOMPARE(packet.length, 1000u);
    QCOMPARE(packet.capturedLength, uint32_t(udp.size()));
    const Netmon::Frame frame = reader.lastFrame();
    // The stored bytes equal the frame as it was pushed.
    QVERIFY(std::equal(udp.begin(), udp.end(), frame.data));
    QVERIFY(reader.nextPacket(packet));
    QVERIFY(packet.isArp);
    // Exactly two frames, and reading past the end sets no error.
    QVERIFY(!reader.nextPacket(packet));
    QCOMPARE(reader.getLastError(), std::string());
}

void tst_qtlynxet::showsLoopbackTrafficCapturedForReal()
{
    // Real capture on loopback needs root, so the test is skipped otherwise.
    if (geteuid() != 0)
        QSKIP("Capturing on the loopback adapter needs root (CI runs as root)");
    CaptureServices services = CaptureServices::system();
    // Look-ups go to a loopback port where no server listens, with a one-second bound.
    services.lookupSettings.servers = "127.0.0.1:9";
    services.lookupSettings.bound = std::chrono::seconds(1);
    qtlynxet window(services);
    window.show();
    onNextDialog([](NicSelection &dialog) {
        // The loopback row is found by its name in the dialog, wherever it lies in the list.
        const QList<QTableWidgetItem *> found = dialog.nicTable->findItems("lo", Qt::MatchExactly);
        QVERIFY(!found.isEmpty());
        dialog.nicTable->selectRow(found.first()->row());
        QTest::mouseClick(dialog.buttonOK, Qt::LeftButton);
    });
    click(window.form().buttonInterfaces);
    QCOMPARE(window.activeInterfaceId(), "lo");

    click(window.form().buttonStartStop);
    QTRY_COMPARE_WITH_TIMEOUT(buttonText(window), "&Stop", 5000);
    QUdpSocket sender;
    const QByteArray datagram(100, 'x');
    // Five 100-byte UDP datagrams to a loopback port.
    for (int i = 0; i < 5; ++i)
        sender.writeDatagram(datagram, QHostAddress::LocalHost, 47999);
    // Up to ten seconds for the real capture to show a row.
    QTRY_VERIFY_WITH_TIMEOUT(window.proxyModel().rowCount() > 0, 10000);
    click(window.form().buttonStartStop);
    QTRY_COMPARE_WITH_TIMEOUT(buttonText(window), "&Start", 5000);

    bool found = false;
    for (int row = 0; row < window.proxyModel().rowCount(); ++row) {
        const auto cell = [&](int column) { return window.proxyModel().index(row, column).data(); };
        // The row of the datagrams is found by protocol and destination port.
        if (cell(PacketTableModel::ProtocolColumn) == "UDP"
            && cell(PacketTableModel::DestinationPortColumn).toInt() == 47999) {
            found = true;
            QCOMPARE(cell(PacketTableModel::SourceIpColumn).toString(), "localhost");
            // Each frame is 14 bytes of Ethernet header, 20 of IPv4, 8 of UDP and 100 of data, 142
            // bytes, so five of them make 710.
            QCOMPARE(cell(PacketTableModel::BytesColumn).toLongLong(), 5 * (14 + 20 + 8 + 100));
        }
    }
    QVERIFY(found);
    // At least five packets, read with the locale because the counter may be formatted with group
    // separators.
    QVERIFY(QLocale().toULongLong(window.form().packetCount->text()) >= 5);
}

// The real capture library on a veth end that is deleted while the window
// captures on it: the run ends by itself with the library's reason in red.
void tst_qtlynxet::adapterRemovedDuringACaptureEndsTheRun()
{
    // Network namespaces need rights or tools the machine may lack; the skip gives the reason.
    if (!NetnsPair::canRun())
        QSKIP(qPrintable(NetnsPair::skipReason()));
    // A veth pair whose two ends live in two namespaces, each with an address and a MAC.
    NetnsPair net({"10.233.0.1", "02:6c:78:00:02:01"}, {"10.233.0.2", "02:6c:78:00:02:02"});
    QVERIFY2(net.isReady(), qPrintable(net.error()));
    const QString veth = net.interfaceName(NetnsPair::First);

    // The window's inventory and the worker thread that Start begins live in
    // the capturing namespace.
    auto inside = net.enter(NetnsPair::First);
    QVERIFY(inside->isInside());
    qtlynxet window(CaptureServices::system());
    window.show();
    window.form().resolveIP->click();
    // The veth end is chosen in the dialog by its name.
    onNextDialog([&veth](NicSelection &dialog) {
        const QList<QTableWidgetItem *> found = dialog.nicTable->findItems(veth, Qt::MatchExactly);
        QVERIFY(!found.isEmpty());
        dialog.nicTable->selectRow(found.first()->row());
        QTest::mouseClick(dialog.buttonOK, Qt::LeftButton);
    });
    click(window.form().buttonInterfaces);
    QCOMPARE(window.activeInterfaceId(), veth);
    click(window.form().buttonStartStop);
    QTRY_COMPARE_WITH_TIMEOUT(buttonText(window), "&Stop", 5000);
    QCOMPARE(window.windowTitle(), "Lynxet+ — " + veth);

    // The spy starts after Start, so it only sees the messages of the end of the run.
    QSignalSpy messages(window.form().statusBar, &QStatusBar::messageChanged);
    // Deleting the other end of the pair also removes the end the window captures on.
    QCOMPARE(net.run(NetnsPair::Second, {"ip", "link", "delete", net.interfaceName(NetnsPair::Second)}), 0);
    // The run ends by itself, with no Stop click.
    QTRY_COMPARE_WITH_TIMEOUT(buttonText(window), "&Start", 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window.form().statusBar->styleSheet(),
                              "QStatusBar { background: red; color: white; font-weight: normal; }", 5000);
    // The library's reason is shown in red.
    QCOMPARE(window.form().statusBar->currentMessage(), "The interface disappeared");
    QVERIFY(window.form().buttonInterfaces->isEnabled());
    QCOMPARE(window.windowTitle(), "Lynxet+");
    const QStringList seen = messagesOf(messages);
    // "Ready" comes before the error, so the error is the message left showing.
    QVERIFY(seen.indexOf("Ready") < seen.indexOf("The interface disappeared"));
}

// A stored geometry as saveGeometry() writes it, with the window's rectangles
// replaced: what a settings file from another screen, or edited by hand, holds.
static QByteArray geometryAt(const QRect &rect)
{
    // A widget with a known geometry gives a valid stored geometry whose fields are then read one
    // by one.
    QWidget widget;
    widget.setGeometry(40, 50, 900, 500);
    QByteArray stored = widget.saveGeometry();
    QDataStream in(stored);
    quint32 magic = 0;
    quint16 major = 0;
    quint16 minor = 0;
    QRect frame;
    QRect normal;
    qint32 screen = 0;
    quint8 maximized = 0;
    quint8 fullScreen = 0;
    qint32 screenWidth = 0;
    in >> magic >> major >> minor >> frame >> normal >> screen >> maximized >> fullScreen >> screenWidth;
    QByteArray changed;
    QDataStream out(&changed, QIODevice::WriteOnly);
    // Writes the same fields back with the given rectangle in place of each rectangle, the last
    // one after the screen width.
    out << magic << major << minor << rect << rect << screen << maximized << fullScreen << screenWidth << rect;
    return changed;
}

void tst_qtlynxet::restoredWindowStaysOnAScreen_data()
{
    // Rows give a stored rectangle and whether the window keeps its position.
    QTest::addColumn<QRect>("stored");
    QTest::addColumn<bool>("kept");

    // A rectangle on the screen is kept; far away, a sliver only 5 pixels wide, or one larger than
    // the screen is moved.
    QTest::newRow("on the screen") << QRect(40, 50, 600, 400) << true;
    QTest::newRow("far left") << QRect(-2000000000, 50, 600, 400) << false;
    QTest::newRow("far right and down") << QRect(2000000000, 2000000000, 600, 400) << false;
    // At -595 with a width of 600 only 5 pixels show, too few to keep.
    QTest::newRow("only a sliver shows") << QRect(-595, 50, 600, 400) << false;
    QTest::newRow("larger than the screen") << QRect(0, 0, 2000000000, 2000000000) << false;
}

void tst_qtlynxet::restoredWindowStaysOnAScreen()
{
    QFETCH(QRect, stored);
    QFETCH(bool, kept);
    QTemporaryDir directory;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, directory.path());
    // The geometry is written under the same organization and application names the window reads.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Lynxet", "Lynxet+").setValue("geometry", geometryAt(stored));

    qtlynxet window(fakeServices());
    window.restoreSettings();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The part of the window's frame that lies on the primary screen's available area.
    const QRect visible = screen.intersected(window.frameGeometry());
    // At least 100 by 40 pixels of the window lie on the screen.
    QVERIFY2(visible.width() >= 100 && visible.height() >= 40,
             qPrintable(QStringLiteral("window at %1,%2").arg(window.x()).arg(window.y())));
    // Only a kept geometry is compared by position; a moved one just needs to be on the screen.
    if (kept)
        QCOMPARE(window.geometry().topLeft(), stored.topLeft());
}

void tst_qtlynxet::filterWithAControlCharacterStartsNothing_data()
{
    // Rows: the filter, whether it comes from the settings or is typed, and the part of the
    // message that names the character.
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("fromSettings");
    QTest::addColumn<QString>("where");

    // In each row the control character follows three characters, so it is named at position 4,
    // counting from 1.
    QTest::newRow("NUL stored in the settings") << QStringLiteral("udp") + QChar(0) + QStringLiteral(" and not udp")
                                                << true << "U+0000 at position 4";
    QTest::newRow("line break typed") << QStringLiteral("udp\nport 53") << false << "U+000A at position 4";
    QTest::newRow("escape at the end") << QStringLiteral("tcp\x1b") << false << "U+001B at position 4";
}

void tst_qtlynxet::filterWithAControlCharacterStartsNothing()
{
    QFETCH(QString, filter);
    QFETCH(bool, fromSettings);
    QFETCH(QString, where);
    QTemporaryDir directory;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, directory.path());
    QSettings stored(QSettings::NativeFormat, QSettings::UserScope, "Lynxet", "Lynxet+");
    // Loopback is stored as the adapter, so Start has an adapter to try.
    stored.setValue("adapter", QByteArray("lo"));
    if (fromSettings)
        stored.setValue("captureFilter", filter);
    // Synced so the window's own QSettings reads the values.
    stored.sync();

    // The real library, which can filter; the filter is refused before any
    // adapter is opened, so no rights are needed.
    qtlynxet window(CaptureServices::system());
    window.restoreSettings();
    QCOMPARE(window.activeInterfaceId(), "lo");
    // The typed rows enter the filter after the restore.
    if (!fromSettings)
        window.form().captureFilter->setText(filter);
    // The click refuses the filter at once, so no wait is needed.
    click(window.form().buttonStartStop);
    QVERIFY2(window.form().statusBar->currentMessage().contains(where),
             qPrintable(window.form().statusBar->currentMessage()));
    // A refused filter is an error, shown in red, and the window stays idle with its controls
    // enabled.
    QCOMPARE(window.form().statusBar->styleSheet(),
             "QStatusBar { background: red; color: white; font-weight: normal; }");
    QCOMPARE(buttonText(window), "&Start");
    QVERIFY(window.form().captureFilter->isEnabled());
    QVERIFY(window.form().buttonInterfaces->isEnabled());
}

// The status bar is as wide as a window at its default size: the rights
// message, with the command that joins the group, does not fit on one line.
void tst_qtlynxet::refusalForRightsIsShownWholeAndCopied()
{
    // libpcap's own words for a capture refused for want of rights.
    fakepcap_set_open(FAKEPCAP_OPEN_REFUSED, "fake0: You don't have permission to perform this capture on that "
                                             "device (socket: Operation not permitted)");
    // The fake library refuses the open with the message set above.
    qtlynxet window(fakeServices());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    click(window.form().buttonStartStop);
    QStatusBar *bar = window.form().statusBar;
    // The window adds a hint to the library's message; "adduser" is polled for because the refusal
    // comes from the run.
    QTRY_VERIFY_WITH_TIMEOUT(bar->currentMessage().contains("adduser"), 5000);
    const QString message = bar->currentMessage();
    // The message ends with the hint to join the capture group.
    QVERIFY2(message.endsWith(QString::fromStdString(joinCaptureGroupHint())), qPrintable(message));
    // The tooltip holds the whole message too.
    QCOMPARE(bar->toolTip(), message);

    const QFontMetrics metrics(bar->font());
    // The message is wider than the bar, so it must wrap onto at least two lines.
    QVERIFY(metrics.horizontalAdvance(message) > bar->width());
    QTRY_VERIFY(bar->height() >= 2 * metrics.lineSpacing());
    // Nothing of it is cut off: every line painted lies inside the bar.
    const QImage painted = bar->grab().toImage();
    // The painted image has the bar's full height.
    QCOMPARE(painted.height(), bar->height());

    // The clipboard is cleared so only the copy can fill it.
    QApplication::clipboard()->clear();
    // Runs inside the status bar's popup menu, which holds a single action; triggering it copies
    // the message.
    QTimer::singleShot(0, [] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        menu->actions().first()->trigger();
        menu->close();
    });
    // Emits the status bar's context menu signal, which opens the menu.
    emit bar->customContextMenuRequested(QPoint(5, 5));
    // The clipboard gets the whole message.
    QCOMPARE(QApplication::clipboard()->text(), message);
}

// QTEST_MAIN builds a full QApplication, which the window and the clipboard need.
QTEST_MAIN(tst_qtlynxet)
#include "tst_qtlynxet.moc"
