// The Flows and Hosts tabs of the window, filled from a capture file.

#include "engine/netmon.h"
#include "window/qtlynxet.h"
#include "window/viewtabs.h"

#include "inventory/scriptedadapters.h"

#include "pcapfile.h"

#include <QClipboard>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

using testframes::TimedFrame;

// Two flows between 10.0.0.1 and 10.0.0.2 (TCP both ways, UDP), ICMP from
// 10.0.0.3 and ARP from 10.0.0.4.
std::vector<TimedFrame> capture()
{
    // Five frames, each a whole second apart. The two TCP frames are one flow in both directions,
    // four seconds apart, so the capture yields four conversations, four flows and four hosts.
    return {
        {testframes::udp("10.0.0.1", 1000, "10.0.0.2", 53), 1700000000, 0},
        {testframes::tcp("10.0.0.2", 80, "10.0.0.1", 40000), 1700000001, 0},
        {testframes::icmp("10.0.0.3", "10.0.0.1", 8), 1700000002, 0},
        {testframes::arp("10.0.0.4", "10.0.0.1"), 1700000003, 0},
        {testframes::tcp("10.0.0.1", 40000, "10.0.0.2", 80), 1700000005, 0},
    };
}

CaptureServices realLibrary()
{
    // The first member is a factory: each call builds a new Netmon over the scripted adapter list.
    return {[] {
                return std::make_unique<Netmon>(std::string(), Netmon::defaultLibraryNames(),
                                                ScriptedAdapters::of({adapter("nosuch0", "10.0.0.1", "02-00-00-00-00-0A")}));
            },
            // Names are asked of a closed local port: test traffic never leaves the machine.
            ReverseLookupSettings{"127.0.0.1:9", false, std::chrono::seconds(1)}};
}

// The first column of the rows a view shows, in its order.
QStringList firstColumn(const QAbstractItemModel &table)
{
    // Cells are read in the view's row order, so comparisons check order as well as content.
    QStringList cells;
    for (int row = 0; row < table.rowCount(); ++row)
        cells << table.index(row, 0).data().toString();
    return cells;
}

// Flows appear in the order their first frames arrive: UDP, TCP, ICMP, ARP.
const QStringList everyFlow{"UDP", "TCP", "ICMP", "ARP"};
const QStringList everyHost{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};

} // namespace

class tst_QtlynxetViews : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void tabsShowOneCaptureThreeWays();
    void filtersActOnEveryTab_data();
    void filtersActOnEveryTab();
    void copyTakesTheShownTabsSelection_data();
    void copyTakesTheShownTabsSelection();
    void csvSavesTheShownTab();
    void clearEmptiesEveryTab();
    void chosenTabIsRemembered();
    void fullTablesKeepAFrameOutOfEveryTab();

private:
    // A window that has read the capture, every view filled.
    void open(qtlynxet &window);
    // The window starts reading the capture.
    void startReading(qtlynxet &window);

    QTemporaryDir dir;
};

void tst_QtlynxetViews::init()
{
    // The frames carry seconds since the epoch. Fixing the zone makes the times shown on screen
    // and in the CSV the same on any machine.
    qputenv("TZ", "UTC0");
    // tzset makes the C library read the new TZ.
    tzset();
    // Settings go into the temporary folder. Unlike the search tests, they are not cleared here.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("settings"));
}

void tst_QtlynxetViews::startReading(qtlynxet &window)
{
    const QString path = dir.filePath("capture.pcap");
    // The frames are written as a pcap file before each read.
    if (!testframes::writeFile(path.toStdString(), testframes::pcapFile(capture())))
        qFatal("cannot write %s", qPrintable(path));
    // The window is shown so the tabs' widgets report as visible.
    window.show();
    // Reading goes on while the test runs, so open() waits for its results.
    window.openCaptureFile(path);
}

void tst_QtlynxetViews::open(qtlynxet &window)
{
    startReading(window);
    ViewTabs &tabs = window.viewTabs();
    // Each count is polled for up to 10 s, since the tables fill as the file is read.
    QTRY_COMPARE_WITH_TIMEOUT(window.proxyModel().rowCount(), 4, 10000);
    // Each tab is waited for on its own, since it fills separately from the others.
    QTRY_COMPARE_WITH_TIMEOUT(firstColumn(tabs.flowProxy()), everyFlow, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(firstColumn(tabs.hostProxy()), everyHost, 10000);
}

// The Conversations table stays in the first tab; each tab shows its view.
void tst_QtlynxetViews::tabsShowOneCaptureThreeWays()
{
    qtlynxet window(realLibrary());
    open(window);
    ViewTabs &tabs = window.viewTabs();
    QCOMPARE(tabs.tabs()->count(), 3);
    QCOMPARE(tabs.tabs()->tabText(0), QStringLiteral("Conversations"));
    QCOMPARE(tabs.tabs()->tabText(1), QStringLiteral("Flows"));
    QCOMPARE(tabs.tabs()->tabText(2), QStringLiteral("Hosts"));
    // The Conversations table is the first tab's widget itself, and it is shown first.
    QCOMPARE(tabs.tabs()->currentWidget(), window.form().tableView);
    QVERIFY(window.form().tableView->isVisible());

    tabs.tabs()->setCurrentIndex(ViewTabs::Flows);
    QVERIFY(tabs.flowView()->isVisible());
    QVERIFY(!window.form().tableView->isVisible());
    const QAbstractItemModel &flows = *tabs.flowView()->model();
    QCOMPARE(flows.index(1, FlowColumn::AddressA).data().toString(), QStringLiteral("10.0.0.2"));
    QCOMPARE(flows.index(1, FlowColumn::PacketsBToA).data().toString(), QStringLiteral("1"));
    QCOMPARE(flows.index(1, FlowColumn::FirstSeen).data().toString(), QStringLiteral("22:13:21"));
    // The TCP frames come one and five seconds into the capture: 4 seconds apart.
    QCOMPARE(flows.index(1, FlowColumn::Duration).data().toString(), QStringLiteral("0:00:04"));

    tabs.tabs()->setCurrentIndex(ViewTabs::Hosts);
    QVERIFY(tabs.hostView()->isVisible());
    const QAbstractItemModel &hosts = *tabs.hostView()->model();
    QCOMPARE(hosts.index(0, HostColumn::Flows).data().toString(), QStringLiteral("4"));
    QCOMPARE(hosts.index(0, HostColumn::PacketsReceived).data().toString(), QStringLiteral("3"));
}

void tst_QtlynxetViews::filtersActOnEveryTab_data()
{
    QTest::addColumn<QString>("unticked"); // protocol boxes: some of "TUIA"
    QTest::addColumn<QString>("ports");
    QTest::addColumn<int>("conversations");
    QTest::addColumn<QStringList>("flows");
    QTest::addColumn<QStringList>("hosts");

    QTest::newRow("no TCP") << "T" << "" << 3 << QStringList{"UDP", "ICMP", "ARP"} << everyHost;
    QTest::newRow("no TCP, UDP") << "TU" << "" << 2 << QStringList{"ICMP", "ARP"}
                                 << QStringList{"10.0.0.1", "10.0.0.3", "10.0.0.4"};
    QTest::newRow("no ICMP, ARP") << "IA" << "" << 2 << QStringList{"UDP", "TCP"}
                                  << QStringList{"10.0.0.1", "10.0.0.2"};
    QTest::newRow("port 80") << "" << "80" << 1 << QStringList{"TCP"} << QStringList{"10.0.0.1", "10.0.0.2"};
    // No conversation or flow is shown, yet Hosts still lists the two ends of the port-53 flow.
    QTest::newRow("port 53, no UDP") << "U" << "53" << 0 << QStringList{} << QStringList{"10.0.0.1", "10.0.0.2"};
}

// The boxes and the port field filter every tab alike, the one shown or not.
void tst_QtlynxetViews::filtersActOnEveryTab()
{
    QFETCH(QString, unticked);
    QFETCH(QString, ports);
    QFETCH(int, conversations);
    QFETCH(QStringList, flows);
    QFETCH(QStringList, hosts);
    qtlynxet window(realLibrary());
    open(window);
    // Hosts is shown while the filters change, so the Conversations and Flows tabs are filtered
    // while hidden.
    window.viewTabs().setCurrentTab(ViewTabs::Hosts);
    const Ui::qtlynxetClass &form = window.form();
    const std::pair<QChar, QCheckBox *> boxes[] = {
        {u'T', form.filterTCP}, {u'U', form.filterUDP}, {u'I', form.filterICMP}, {u'A', form.filterARP}};
    for (const auto &[letter, box] : boxes) {
        if (unticked.contains(letter))
            box->click();
    }
    form.filterPorts->setText(ports);
    QCOMPARE(window.proxyModel().rowCount(), conversations);
    QCOMPARE(firstColumn(window.viewTabs().flowProxy()), flows);
    QCOMPARE(firstColumn(window.viewTabs().hostProxy()), hosts);
}

void tst_QtlynxetViews::copyTakesTheShownTabsSelection_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QList<int>>("rows"); // selected, in the view's order
    QTest::addColumn<QString>("copied");

    const QString flowHeader = QStringLiteral("Protocol\tAddress A\tPort A\tAddress B\tPort B\tPackets A → B\t"
                                              "Bytes A → B\tPackets B → A\tBytes B → A\tFirst Seen\tDuration\t"
                                              "Last Seen\tRate\tProgram\n");
    const QString hostHeader = QStringLiteral("Address\tPackets Sent\tBytes Sent\tPackets Received\tBytes Received\t"
                                              "Flows\tName\tFirst Seen\tLast Seen\tDuration\tRate\tProgram\n");
    // One 54-byte TCP frame went each way.
    QTest::newRow("flows: one") << int(ViewTabs::Flows) << QList<int>{1}
                                << flowHeader + "TCP\t10.0.0.2\t80\t10.0.0.1\t40000\t1\t54\t1\t54\t22:13:21\t0:00:04\t"
                                                "22:13:25\t0\t\n";
    // ICMP and ARP leave the port cells empty and have no reply.
    QTest::newRow("flows: two") << int(ViewTabs::Flows) << QList<int>{2, 3}
                                << flowHeader + "ICMP\t10.0.0.3\t\t10.0.0.1\t\t1\t42\t0\t0\t22:13:22\t0:00:00\t22:13:22\t0\t\n"
                                                "ARP\t10.0.0.4\t\t10.0.0.1\t\t1\t42\t0\t0\t22:13:23\t0:00:00\t22:13:23\t0\t\n";
    QTest::newRow("hosts: first and last") << int(ViewTabs::Hosts) << QList<int>{0, 3}
                                           << hostHeader + "10.0.0.1\t2\t96\t3\t138\t4\t\t22:13:20\t22:13:25\t0:00:05\t0\t\n"
                                                           "10.0.0.4\t1\t42\t0\t0\t1\t\t22:13:23\t22:13:23\t0:00:00\t0\t\n";
}

// Ctrl+C copies the selected rows of the tab shown, with a header, as the
// Conversations tab does.
void tst_QtlynxetViews::copyTakesTheShownTabsSelection()
{
    QFETCH(int, tab);
    QFETCH(QList<int>, rows);
    QFETCH(QString, copied);
    qtlynxet window(realLibrary());
    open(window);
    window.viewTabs().setCurrentTab(tab);
    QTableView *view = tab == ViewTabs::Flows ? window.viewTabs().flowView() : window.viewTabs().hostView();
    // In multi-selection mode, each selectRow adds a row rather than replacing the selection.
    view->setSelectionMode(QAbstractItemView::MultiSelection);
    for (int row : rows)
        view->selectRow(row);
    // A stale text makes the check fail if the copy writes nothing.
    QApplication::clipboard()->setText("stale");
    QTest::keySequence(view, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), copied);
}

// The CSV file holds the shown tab, its times dated.
void tst_QtlynxetViews::csvSavesTheShownTab()
{
    qtlynxet window(realLibrary());
    open(window);
    window.viewTabs().setCurrentTab(ViewTabs::Hosts);
    window.viewTabs().hostView()->sortByColumn(HostColumn::BytesSent, Qt::DescendingOrder);
    const QString path = dir.filePath("hosts.csv");
    QVERIFY(window.saveTableAsCsv(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The CSV uses CRLF line ends and full date-times, where the screen shows only the time of
    // day.
    QCOMPARE(QString::fromUtf8(file.readAll()),
             QStringLiteral("Address,Packets Sent,Bytes Sent,Packets Received,Bytes Received,Flows,Name,First Seen,"
                            "Last Seen,Duration,Rate,Program\r\n"
                            "10.0.0.1,2,96,3,138,4,,2023-11-14T22:13:20.000,2023-11-14T22:13:25.000,0:00:05,0,\r\n"
                            "10.0.0.2,1,54,2,96,2,,2023-11-14T22:13:20.000,2023-11-14T22:13:25.000,0:00:05,0,\r\n"
                            "10.0.0.3,1,42,0,0,1,,2023-11-14T22:13:22.000,2023-11-14T22:13:22.000,0:00:00,0,\r\n"
                            "10.0.0.4,1,42,0,0,1,,2023-11-14T22:13:23.000,2023-11-14T22:13:23.000,0:00:00,0,\r\n"));
}

void tst_QtlynxetViews::clearEmptiesEveryTab()
{
    qtlynxet window(realLibrary());
    open(window);
    // Flows is shown when Clear is clicked, and still every tab empties.
    window.viewTabs().setCurrentTab(ViewTabs::Flows);
    window.form().buttonClear->click();
    QCOMPARE(window.proxyModel().rowCount(), 0);
    QCOMPARE(window.viewTabs().flowProxy().rowCount(), 0);
    QCOMPARE(window.viewTabs().hostProxy().rowCount(), 0);
}

// With room for two rows, ICMP and ARP open none anywhere, the TCP frame back
// still merges, and the window counts the two frames as not shown.
void tst_QtlynxetViews::fullTablesKeepAFrameOutOfEveryTab()
{
    qtlynxet window(realLibrary());
    // The limit is set before the read starts, so it applies to the whole capture.
    window.form().rowLimit->setValue(2);
    startReading(window);
    // ICMP and ARP would each need a third row, so both frames go uncounted in any tab.
    QTRY_COMPARE_WITH_TIMEOUT(window.form().notShownCount->text(), QStringLiteral("2"), 10000);
    // All five frames are still counted as read.
    QTRY_COMPARE_WITH_TIMEOUT(window.form().packetCount->text(), QStringLiteral("5"), 10000);
    ViewTabs &tabs = window.viewTabs();
    QTRY_COMPARE_WITH_TIMEOUT(firstColumn(tabs.flowProxy()), (QStringList{"UDP", "TCP"}), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(firstColumn(tabs.hostProxy()), (QStringList{"10.0.0.1", "10.0.0.2"}), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(window.proxyModel().rowCount(), 2, 10000);
    // The reverse TCP frame merges into the existing flow rather than needing a new row.
    QCOMPARE(tabs.flowProxy().index(1, FlowColumn::PacketsBToA).data().toString(), QStringLiteral("1"));
}

void tst_QtlynxetViews::chosenTabIsRemembered()
{
    {
        qtlynxet first(realLibrary());
        first.restoreSettings();
        // With no tab saved yet, the window starts on Conversations.
        QCOMPARE(first.viewTabs().currentTab(), ViewTabs::Conversations);
        first.viewTabs().setCurrentTab(ViewTabs::Hosts);
    }
    qtlynxet second(realLibrary());
    second.restoreSettings();
    QCOMPARE(second.viewTabs().currentTab(), ViewTabs::Hosts);
    // Restoring the tab also brings the Hosts view to the front, not just the recorded index.
    QCOMPARE(second.viewTabs().tabs()->currentWidget(), second.viewTabs().hostView());
}

QTEST_MAIN(tst_QtlynxetViews)
#include "tst_qtlynxetviews.moc"
