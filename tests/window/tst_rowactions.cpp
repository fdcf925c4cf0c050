// The actions on a table's current row: the search box, the clipboard and the
// next capture's filter, on a real window.

#include "engine/netmon.h"
#include "window/qtlynxet.h"
#include "window/viewtabs.h"

#include "inventory/scriptedadapters.h"
#include "window/nocaptureservices.h"
#include "filtermodel/packettablefixture.h"

#include <QClipboard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <pcap/pcap.h>

namespace {

// Rows of every kind; the TCP row lists two client ports. The last one's
// addresses hold others as text (10.0.0.10 holds 10.0.0.1).
const QStringList conversations = {
    "TCP 10.0.0.1:40000 10.0.0.2:80 100",
    "TCP 10.0.0.1:40001 10.0.0.2:80 100",
    "UDP 10.9.0.1:53 10.0.0.2:5353 80",
    "ICMP 192.168.7.1 10.0.0.1 98 Echo Request",
    "ARP 10.0.0.3 10.0.0.1 42",
    "UDP [2001:db8::1]:53 [fe80::1]:40001 80",
    "47 172.16.0.1 172.16.0.2 200",
    "UDP 10.0.0.10:1000 10.0.0.30:2000 60",
};

// Several protocols between two hosts, each pair of either family, beside rows
// that share one of the hosts or hold an address as text (10.0.0.20, fe80::12).
const QStringList pairs = {
    "TCP 10.0.0.1:40000 10.0.0.2:80 100",
    "UDP 10.0.0.2:5353 10.0.0.1:53 80",
    "ICMP 10.0.0.1 10.0.0.2 98 Echo Request",
    "TCP 10.0.0.1:40001 10.0.0.20:443 100",
    "UDP 10.0.0.12:53 10.0.0.2:5353 80",
    "UDP [fe80::1]:546 [fe80::2]:547 90",
    "TCP [fe80::2]:443 [fe80::1]:50000 60",
    "UDP [fe80::1]:5353 [fe80::12]:5353 90",
};

// Of the Conversations table, or of the view given.
QAction *rowAction(const qtlynxet &window, const char *name, const QWidget *view = nullptr)
{
    // Looks through the actions attached to the given view, or to the Conversations table if none
    // is given, matching them by object name. Every test finds its row actions this way.
    for (QAction *action : (view ? view : window.form().tableView)->actions()) {
        if (action->objectName() == QLatin1String(name))
            return action;
    }
    // qFatal ends the whole test run, not just one case, so a missing action stops every later
    // test.
    qFatal("no row action %s", name);
}

// Makes the view's current row the one from this source, as a click does.
void chooseRowFrom(qtlynxet &window, const QString &source)
{
    const MySortFilterProxyModel &proxy = window.proxyModel();
    for (int row = 0; row < proxy.rowCount(); ++row) {
        const QModelIndex index = proxy.index(row, PacketTableModel::SourceIpColumn);
        if (index.data().toString() == source) {
            // Sets the current row directly, with no mouse event, and the row actions then use
            // this index.
            window.form().tableView->setCurrentIndex(index);
            return;
        }
    }
    qFatal("no row from %s", qPrintable(source));
}

// The tab's view, with the focus, its current row the first between the two
// addresses in that order.
QTableView *chooseRowBetween(qtlynxet &window, ViewTabs::Tab tab, const QString &first, const QString &second)
{
    // The tab is switched first. Conversations rows match on the packet table's source and
    // destination columns, and Flows rows match on AddressA and AddressB.
    window.viewTabs().setCurrentTab(tab);
    QTableView *view = tab == ViewTabs::Flows ? window.viewTabs().flowView() : window.form().tableView;
    const int firstColumn = tab == ViewTabs::Flows ? int(FlowColumn::AddressA) : int(PacketTableModel::SourceIpColumn);
    const int secondColumn = tab == ViewTabs::Flows ? int(FlowColumn::AddressB) : int(PacketTableModel::DestinationIpColumn);
    const QAbstractItemModel *shown = view->model();
    for (int row = 0; row < shown->rowCount(); ++row) {
        if (shown->index(row, firstColumn).data().toString() == first
            && shown->index(row, secondColumn).data().toString() == second) {
            view->setCurrentIndex(shown->index(row, firstColumn));
            // The keyboard cases send their shortcut to this view, so it must hold the focus.
            view->setFocus();
            return view;
        }
    }
    qFatal("no row from %s to %s", qPrintable(first), qPrintable(second));
}

// Checks that a filter text compiles with libpcap for an Ethernet link. A dead handle with a
// 65535-byte snapshot length is enough for pcap_compile, so no device is opened.
bool compilesForEthernet(const QString &filter)
{
    pcap_t *dead = pcap_open_dead(DLT_EN10MB, 65535);
    bpf_program program{};
    // pcap_compile returns 0 on success, with optimisation on and an unknown netmask. The program
    // is freed only when it was compiled, and the handle is closed either way.
    const bool compiled = pcap_compile(dead, &program, filter.toLatin1().constData(), 1, PCAP_NETMASK_UNKNOWN) == 0;
    if (compiled)
        pcap_freecode(&program);
    pcap_close(dead);
    return compiled;
}

} // namespace

// Each test builds its own window over noCapture(), fills its model from the notation strings
// above, picks a row and drives the row actions found by name.
class tst_RowActions : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void actionsTakeTheCurrentRow_data();
    void actionsTakeTheCurrentRow();
    void keysWorkOnTheTable();
    void flowsAndHostsActOnTheirRow_data();
    void flowsAndHostsActOnTheirRow();
    void conversationFilterKeepsThePairsRows_data();
    void conversationFilterKeepsThePairsRows();
    void hostsOfferNoConversation();
    void withoutARowNothingChanges();

private:
    // The directory lives as long as the test object, so every test's settings go to the same
    // place, and init clears them.
    QTemporaryDir dir;
};

void tst_RowActions::init()
{
    // init runs before each test function. It points user-scope native settings at the temporary
    // directory and clears the Lynxet store, so nothing one test saved is read by the next.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("settings"));
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Lynxet", "Lynxet+").clear();
}

void tst_RowActions::actionsTakeTheCurrentRow_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("hostSearch");
    QTest::addColumn<int>("rowsOfTheHost");

    // The TCP row's two client ports, 40000 and 40001, are expected to collapse into one portrange
    // beside port 80. Searches use a /32 prefix for IPv4 and a /128 prefix for IPv6.
    QTest::newRow("tcp: both port cells") << "10.0.0.1" << "tcp and host 10.0.0.1 and host 10.0.0.2 and (port 80 or portrange 40000-40001)" << "10.0.0.1/32" << 3;
    QTest::newRow("udp") << "10.9.0.1" << "udp and host 10.9.0.1 and host 10.0.0.2 and (port 53 or port 5353)" << "10.9.0.1/32" << 1;
    // ICMP and ARP rows carry no ports, so their filters end after the two hosts. The row with
    // protocol number 47 becomes "ip proto 47".
    QTest::newRow("icmp: no ports") << "192.168.7.1" << "icmp and host 192.168.7.1 and host 10.0.0.1" << "192.168.7.1/32" << 1;
    QTest::newRow("arp") << "10.0.0.3" << "arp and host 10.0.0.3 and host 10.0.0.1" << "10.0.0.3/32" << 1;
    QTest::newRow("ipv6 udp") << "2001:db8::1" << "udp and host 2001:db8::1 and host fe80::1 and (port 53 or port 40001)" << "2001:db8::1/128" << 1;
    QTest::newRow("other protocol") << "172.16.0.1" << "ip proto 47 and host 172.16.0.1 and host 172.16.0.2" << "172.16.0.1/32" << 1;
}

void tst_RowActions::actionsTakeTheCurrentRow()
{
    QFETCH(QString, source);
    QFETCH(QString, filter);
    QFETCH(QString, hostSearch);
    QFETCH(int, rowsOfTheHost);
    qtlynxet window(noCapture());
    // All rows are added first and then published once, before any row is chosen.
    for (const QString &notation : conversations)
        window.packetModel().addItemToModel(packet(notation));
    window.packetModel().publishChanges();

    chooseRowFrom(window, source);
    rowAction(window, "copyCaptureFilter")->trigger();
    // The text is compared exactly, and then libpcap must accept it, so the expected string is
    // also a usable capture filter.
    QCOMPARE(QGuiApplication::clipboard()->text(), filter);
    QVERIFY2(compilesForEthernet(filter), qPrintable(filter));

    // With a row current the action must be enabled; withoutARowNothingChanges covers the case
    // with no row.
    QVERIFY(rowAction(window, "useCaptureFilter")->isEnabled());
    rowAction(window, "useCaptureFilter")->trigger();
    QCOMPARE(window.form().captureFilter->text(), filter);

    rowAction(window, "filterToHost")->trigger();
    // The row count is read from the proxy after the search box holds the host with its prefix.
    QCOMPARE(window.proxyModel().rowCount(), rowsOfTheHost);
    QCOMPARE(window.form().searchBox->text(), hostSearch);
}

// The shortcuts the menu shows act while the table has the focus.
void tst_RowActions::keysWorkOnTheTable()
{
    qtlynxet window(noCapture());
    window.packetModel().addItemToModel(packet(conversations[2]));
    window.packetModel().publishChanges();
    // A shortcut reaches only a focused widget in an active window. The test waits for activation,
    // then QTRY_VERIFY processes events until the table holds the focus.
    window.show();
    window.activateWindow();
    QTableView *table = window.form().tableView;
    table->setFocus();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_VERIFY(table->hasFocus());
    chooseRowFrom(window, "10.9.0.1");

    // Sends whatever key sequence the action reports, so the test follows the menu's shortcut
    // instead of a fixed chord.
    QTest::keySequence(table, rowAction(window, "useCaptureFilter")->shortcut());
    QCOMPARE(window.form().captureFilter->text(), QString("udp and host 10.9.0.1 and host 10.0.0.2 and (port 53 or port 5353)"));
    QTest::keySequence(table, rowAction(window, "filterToHost")->shortcut());
    QCOMPARE(window.form().searchBox->text(), QString("10.9.0.1/32"));
}

void tst_RowActions::flowsAndHostsActOnTheirRow_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("hostSearch");
    QTest::addColumn<int>("rowsOfTheHost");

    QTest::newRow("flow: its two ports") << int(ViewTabs::Flows) << "10.9.0.1" << "udp and host 10.9.0.1 and host 10.0.0.2 and (port 53 or port 5353)" << "10.9.0.1/32" << 1;
    QTest::newRow("ipv6 flow") << int(ViewTabs::Flows) << "2001:db8::1" << "udp and host 2001:db8::1 and host fe80::1 and (port 53 or port 40001)" << "2001:db8::1/128" << 1;
    QTest::newRow("icmp flow") << int(ViewTabs::Flows) << "192.168.7.1" << "icmp and host 192.168.7.1 and host 10.0.0.1" << "192.168.7.1/32" << 1;
    // A host row yields just "host" and the address, with no protocol and no ports.
    QTest::newRow("host") << int(ViewTabs::Hosts) << "172.16.0.2" << "host 172.16.0.2" << "172.16.0.2/32" << 1;
    QTest::newRow("ipv6 host") << int(ViewTabs::Hosts) << "fe80::1" << "host fe80::1" << "fe80::1/128" << 1;
    QTest::newRow("host held by another as text") << int(ViewTabs::Hosts) << "10.0.0.3" << "host 10.0.0.3" << "10.0.0.3/32" << 1;
}

void tst_RowActions::flowsAndHostsActOnTheirRow()
{
    QFETCH(int, tab);
    QFETCH(QString, address);
    QFETCH(QString, filter);
    QFETCH(QString, hostSearch);
    QFETCH(int, rowsOfTheHost);
    qtlynxet window(noCapture());
    for (const QString &notation : conversations)
        window.packetModel().addItemToModel(packet(notation));
    // Publishes through captureViews, which the Flows and Hosts tabs read. The packet table is not
    // published in this test.
    window.viewTabs().captureViews().publishChanges();
    window.viewTabs().setCurrentTab(tab);
    QTableView *view = tab == ViewTabs::Flows ? window.viewTabs().flowView() : window.viewTabs().hostView();
    const QAbstractItemModel *shown = view->model();
    const int addressColumn = tab == ViewTabs::Flows ? int(FlowColumn::AddressA) : int(HostColumn::Address);
    // There is no break, so the last matching row becomes current. The validity check then fails
    // the case if none matched.
    for (int row = 0; row < shown->rowCount(); ++row) {
        if (shown->index(row, addressColumn).data().toString() == address)
            view->setCurrentIndex(shown->index(row, addressColumn));
    }
    QVERIFY(view->currentIndex().isValid());

    // Each tab's view carries its own actions, so they are looked up on that view.
    rowAction(window, "copyCaptureFilter", view)->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), filter);
    QVERIFY2(compilesForEthernet(filter), qPrintable(filter));
    rowAction(window, "useCaptureFilter", view)->trigger();
    QCOMPARE(window.form().captureFilter->text(), filter);
    rowAction(window, "filterToHost", view)->trigger();
    // shown is the view's own model, so the count is the tab's rows left after the search.
    QCOMPARE(shown->rowCount(), rowsOfTheHost);
    QCOMPARE(window.form().searchBox->text(), hostSearch);
}

void tst_RowActions::conversationFilterKeepsThePairsRows_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("byKey");
    QTest::addColumn<QString>("search");
    QTest::addColumn<int>("rowsOfThePair");

    // These local ints hide the namespace-level conversations list within this function.
    const int conversations = ViewTabs::Conversations;
    const int flows = ViewTabs::Flows;
    QTest::newRow("conversation, menu") << conversations << "10.0.0.1" << "10.0.0.2" << false
                                        << "10.0.0.1/32 10.0.0.2/32" << 3;
    QTest::newRow("conversation the other way, key") << conversations << "10.0.0.2" << "10.0.0.1" << true
                                                     << "10.0.0.2/32 10.0.0.1/32" << 3;
    // Of the rows between fe80::1 and fe80::2, the DHCPv6 UDP row and the reversed TCP row stay,
    // and the row to fe80::12 drops out.
    QTest::newRow("ipv6 conversation, key") << conversations << "fe80::1" << "fe80::2" << true
                                            << "fe80::1/128 fe80::2/128" << 2;
    QTest::newRow("flow, key") << flows << "10.0.0.1" << "10.0.0.2" << true << "10.0.0.1/32 10.0.0.2/32" << 3;
    QTest::newRow("ipv6 flow, menu") << flows << "fe80::2" << "fe80::1" << false << "fe80::2/128 fe80::1/128" << 2;
}

// The search keeps every protocol's rows between the two hosts and no row
// that shares only one of them, in Conversations and Flows alike.
void tst_RowActions::conversationFilterKeepsThePairsRows()
{
    QFETCH(int, tab);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, byKey);
    QFETCH(QString, search);
    QFETCH(int, rowsOfThePair);
    qtlynxet window(noCapture());
    for (const QString &notation : pairs)
        window.packetModel().addItemToModel(packet(notation));
    window.packetModel().publishChanges();
    // Both the packet table and the tab views are published, since a case may use either tab.
    window.viewTabs().captureViews().publishChanges();
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTableView *view = chooseRowBetween(window, ViewTabs::Tab(tab), first, second);
    QAction *action = rowAction(window, "filterToConversation", view);
    // The shortcut is pinned to Ctrl+Shift+H, so the keyboard cases send that chord.
    QCOMPARE(action->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H));

    if (byKey) {
        // A key is sent only once the view really holds the focus; the menu cases call trigger
        // directly.
        QTRY_VERIFY(view->hasFocus());
        QTest::keySequence(view, action->shortcut());
    } else {
        action->trigger();
    }
    QCOMPARE(view->model()->rowCount(), rowsOfThePair);
    QCOMPARE(window.form().searchBox->text(), search);
}

// A host's row has one address: the action is greyed on the Hosts tab, its
// key does nothing there, and it comes back on Flows.
void tst_RowActions::hostsOfferNoConversation()
{
    qtlynxet window(noCapture());
    for (const QString &notation : pairs)
        window.packetModel().addItemToModel(packet(notation));
    window.viewTabs().captureViews().publishChanges();
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.viewTabs().setCurrentTab(ViewTabs::Hosts);
    QTableView *hosts = window.viewTabs().hostView();
    // Any host row will do, since each has one address: here it is the first in the model's order.
    hosts->setCurrentIndex(hosts->model()->index(0, 0));
    hosts->setFocus();
    QTRY_VERIFY(hosts->hasFocus());
    QAction *action = rowAction(window, "filterToConversation", hosts);
    // The action is disabled while the Hosts tab shows a host row.
    QVERIFY(!action->isEnabled());

    // Both the key and a direct trigger are tried. Triggering a disabled QAction does nothing, so
    // the search box must stay empty.
    QTest::keySequence(hosts, action->shortcut());
    action->trigger();
    QCOMPARE(window.form().searchBox->text(), QString());
    // The same action object, found on the Hosts view, becomes enabled once Flows is the current
    // tab.
    window.viewTabs().setCurrentTab(ViewTabs::Flows);
    QVERIFY(action->isEnabled());
}

void tst_RowActions::withoutARowNothingChanges()
{
    // No packets are added, so there is no current row. The fields hold text beforehand so that
    // any change would show.
    qtlynxet window(noCapture());
    window.form().captureFilter->setText("port 22");
    window.form().searchBox->setText("10.0.0.9");
    // All three actions come from the Conversations table; copyCaptureFilter is left out, as it
    // changes neither field.
    for (const char *name : {"useCaptureFilter", "filterToHost", "filterToConversation"})
        rowAction(window, name)->trigger();
    QCOMPARE(window.form().captureFilter->text(), QString("port 22"));
    QCOMPARE(window.form().searchBox->text(), QString("10.0.0.9"));
}

// QTEST_MAIN creates a full application object, which the windows, focus and clipboard need.
QTEST_MAIN(tst_RowActions)
#include "tst_rowactions.moc"
