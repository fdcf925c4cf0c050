// The search box, the count of rows shown, the Other box and the View
// menu's names and units, on a real window with the system's services file.

#include "engine/netmon.h"
#include "window/qtlynxet.h"
#include "window/viewtabs.h"

#include "inventory/scriptedadapters.h"
#include "window/nocaptureservices.h"
#include "filtermodel/packettablefixture.h"

#include <QFile>
#include <QLocale>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Conversations of every kind the search tells apart; one row, one flow each.
// 11 hosts.
const QStringList conversations = {
    "TCP 10.0.0.1:40000 10.0.0.2:80 100",
    "UDP gw.example=10.9.0.1:53 10.0.0.2:5353 80",
    "UDP [2001:db8::1]:53 [fe80::1]:40001 80",
    "TCP [fe80::2]:443 [2001:db8:1::5]:50000 60",
    "ICMP 192.168.7.1 10.0.0.1 98 Echo Request",
    "47 172.16.0.1 172.16.0.2 200",
    "ARP 10.0.0.3 10.0.0.1 42",
};

// Merged as the capture's records are, every tab's tables at once, and
// announced as at the publish tick.
void merge(qtlynxet &window, const QStringList &notations)
{
    PacketTableModel &model = window.packetModel();
    for (const QString &notation : notations) {
        for (const QString &endpoint : notation.split(u' ').mid(1, 2)) {
            if (!endpoint.contains(u'='))
                continue;
            // A throwaway UDP notation with the token as its source lets packet() parse the token,
            // so its source holds the address the name belongs to.
            const NetworkInformation named = packet(QStringLiteral("UDP %1 10.0.0.2 1").arg(endpoint));
            // The text before the '=' is the name, "gw.example" here. It is given before the row
            // is added.
            model.nameAddress(named.source, endpoint.section(u'=', 0, 0).toStdString());
        }
        // The row is only merged here. It does not reach the count or the tabs until publish()
        // runs, as countFollowsArrivalsAtThePublishTick checks.
        model.addItemToModel(packet(notation));
    }
}

void publish(qtlynxet &window)
{
    // Both models must publish: the first feeds the Conversations tab, the second feeds the Flows
    // and Hosts tabs. Leaving one out leaves those tabs behind.
    window.packetModel().publishChanges();
    window.viewTabs().captureViews().publishChanges();
}

QString shownCount(const qtlynxet &window)
{
    // The label reads like "4 of 7 rows shown": rows the filters let through, then all rows of the
    // tab shown.
    return window.form().rowsShown->text();
}

QAction *option(const qtlynxet &window, const char *name)
{
    // Options are found by object name. A missing one stops the test here with its name, rather
    // than crashing later on a null pointer.
    QAction *action = window.findChild<QAction *>(QString::fromLatin1(name));
    if (!action)
        qFatal("no View option %s", name);
    return action;
}

// The Conversations row whose source is the address.
int rowFrom(qtlynxet &window, const QString &source)
{
    const PacketTableModel &model = window.packetModel();
    // The scan walks the unfiltered model, so rows the search hides can still be found. It matches
    // the plain text of the source column, which for a named address is the name; the "gw.example"
    // lookups rely on that.
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.plainText(row, PacketTableModel::SourceIpColumn) == source)
            return row;
    }
    // qFatal does not return, so the function needs no return value after it.
    qFatal("no row from %s", qPrintable(source));
}

QString cell(qtlynxet &window, const QString &source, int column, int role = Qt::DisplayRole)
{
    const PacketTableModel &model = window.packetModel();
    // The row comes from rowFrom, and the role picks which text is read: the display text on
    // screen, the tooltip, or the edit value that holds the raw numbers.
    return model.index(rowFrom(window, source), column).data(role).toString();
}

// A cell of the row of a Flows or Hosts view whose first address is the one given.
QString viewCell(const QAbstractItemModel &view, const QString &address, int column, int role = Qt::DisplayRole)
{
    // A view with as many columns as HostColumn::Count is read as the Hosts view, keyed on its
    // Address column. Any other view is read as Flows, keyed on Address A.
    const int addressColumn = view.columnCount() == HostColumn::Count ? int(HostColumn::Address) : int(FlowColumn::AddressA);
    for (int row = 0; row < view.rowCount(); ++row) {
        // The first row whose key matches wins. The key is read in the display role.
        if (view.index(row, addressColumn).data().toString() == address)
            return view.index(row, column).data(role).toString();
    }
    qFatal("no row of %s", qPrintable(address));
}

QByteArray savedCsv(qtlynxet &window, const QString &path)
{
    // saveTableAsCsv writes the tab that is shown, with the filters applied, so callers pick the
    // tab and search first.
    if (!window.saveTableAsCsv(path))
        qFatal("cannot save %s", qPrintable(path));
    QFile csv(path);
    if (!csv.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return csv.readAll();
}

} // namespace

class tst_QtlynxetSearch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void searchFindsRowsOnEveryTab_data();
    void searchFindsRowsOnEveryTab();
    void searchReadsPortScansByTheirIndex_data();
    void searchReadsPortScansByTheirIndex();
    void countFollowsEveryFilterAtOnce();
    void countFollowsArrivalsAtThePublishTick();
    void otherBoxHidesTheRest_data();
    void otherBoxHidesTheRest();
    void namesShowBesideTheirNumbers();
    void severalPortsShowEachName_data();
    void severalPortsShowEachName();
    void unitsRoundWhatIsShownOnly();
    void optionsAreRemembered();

private:
    // It lives as long as the test object, so the settings and CSV files of every test function
    // share one folder.
    QTemporaryDir dir;
};

void tst_QtlynxetSearch::init()
{
    // A fixed English (US) locale makes digit grouping "1,207" and unit text "1.24 MB", whatever
    // the machine is set to.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Settings go into the temporary folder rather than the user's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("settings"));
    // Clearing before each function makes every test start from the defaults: names and units off,
    // Other ticked, as optionsAreRemembered expects.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Lynxet", "Lynxet+").clear();
}

void tst_QtlynxetSearch::searchFindsRowsOnEveryTab_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("conversations");
    QTest::addColumn<int>("flows");
    QTest::addColumn<int>("hosts");

    // An empty search hides nothing: 7 conversations, 7 flows, and 11 distinct addresses as hosts.
    QTest::newRow("nothing") << "" << 7 << 7 << 11;
    QTest::newRow("blanks") << "  " << 7 << 7 << 11;
    QTest::newRow("IPv4 block") << "10.0.0.0/8" << 4 << 4 << 4;
    QTest::newRow("narrow IPv4 block") << "10.9.0.0/16" << 1 << 1 << 1;
    QTest::newRow("bits past the prefix") << "10.9.255.255/16" << 1 << 1 << 1;
    QTest::newRow("host block") << "172.16.0.2/32" << 1 << 1 << 1;
    QTest::newRow("IPv6 link-local block") << "fe80::/10" << 2 << 2 << 2;
    QTest::newRow("IPv6 block in capitals") << "2001:DB8::/48" << 1 << 1 << 1;
    QTest::newRow("wide IPv6 block") << "2001:db8::/32" << 2 << 2 << 2;
    // A /0 block takes in every IPv4 row, 5 of 7, and every IPv4 host, 7 of 11. The two IPv6 rows
    // stay out.
    QTest::newRow("every IPv4 address") << "0.0.0.0/0" << 5 << 5 << 7;
    // An IPv4 prefix over 32 bits is not a block, and no cell holds the text itself.
    QTest::newRow("block past the family's bits is a text") << "10.0.0.0/33" << 0 << 0 << 0;
    QTest::newRow("port") << "53" << 2 << 2 << 4;
    QTest::newRow("port within blanks") << " 443 " << 1 << 1 << 2;
    // A bare number is read as a port only: "172" is not matched against 172.16.0.1.
    QTest::newRow("port matches no address") << "172" << 0 << 0 << 0;
    // Service names match port cells. Hosts have none, so the Hosts count is 0 even though port 53
    // alone finds 4 hosts.
    QTest::newRow("service") << "domain" << 2 << 2 << 0;
    QTest::newRow("service in mixed case") << "HttP" << 2 << 2 << 0;
    // mdns is UDP port 5353, found only in row 2.
    QTest::newRow("service of UDP only") << "mdns" << 1 << 1 << 0;
    QTest::newRow("host name in mixed case") << "GW.Example" << 1 << 1 << 1;
    QTest::newRow("part of a host name") << "example" << 1 << 1 << 1;
    // The address still matches although its cell shows gw.example.
    QTest::newRow("address behind its host name") << "10.9.0.1" << 1 << 1 << 1;
    QTest::newRow("IPv4 text") << "10.0.0.1" << 3 << 3 << 1;
    // Only 2001:db8:1::5 contains "db8:1"; 2001:db8::1 has "db8::1".
    QTest::newRow("IPv6 text in capitals") << "DB8:1" << 1 << 1 << 1;
    QTest::newRow("no match") << "no-such-host" << 0 << 0 << 0;
    // Terms: a row must match each. A host has one address and no port cells.
    QTest::newRow("two addresses: their conversation") << "10.0.0.1/32 10.0.0.2/32" << 1 << 1 << 0;
    // Each /128 is a single address, so only the row between the two matches.
    QTest::newRow("two IPv6 addresses") << "2001:db8::1/128 fe80::1/128" << 1 << 1 << 0;
    // GW matches gw.example and domain matches its port 53, both in row 2. The service term leaves
    // Hosts empty.
    QTest::newRow("host name and service") << "GW domain" << 1 << 1 << 0;
    // On Hosts, fe80::2 both lies in the block and takes part in a 443 flow. 2001:db8:1::5 is in
    // that flow but outside the block.
    QTest::newRow("IPv6 block and port") << "fe80::/10 443" << 1 << 1 << 1;
    QTest::newRow("block and port") << "10.0.0.0/8 53" << 1 << 1 << 2;
    QTest::newRow("a term matching nothing") << "10.0.0.0/8 no-such-host" << 0 << 0 << 0;
}

// One query filters the three tabs alike; the Hosts tab finds a port among
// the flows a host takes part in, and has no port cells to name.
void tst_QtlynxetSearch::searchFindsRowsOnEveryTab()
{
    QFETCH(QString, text);
    QFETCH(int, conversations);
    QFETCH(int, flows);
    QFETCH(int, hosts);
    qtlynxet window(noCapture());
    // The fetched int named conversations hides the list of that name, so the list is reached
    // through ::.
    merge(window, ::conversations);
    publish(window);

    // Setting the text filters at once: the counts are compared straight after, with no wait.
    window.form().searchBox->setText(text);
    QCOMPARE(window.proxyModel().rowCount(), conversations);
    QCOMPARE(window.viewTabs().flowProxy().rowCount(), flows);
    QCOMPARE(window.viewTabs().hostProxy().rowCount(), hosts);
}

void tst_QtlynxetSearch::searchReadsPortScansByTheirIndex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("rows");

    // "ftp" names three TCP ports, fewer than the scan's: the named ports are
    // looked up in the scan's cell.
    QTest::newRow("service of a port scanned") << "ftp" << 2;
    // The scan covers ports 1 to 30, so 53 is not in it.
    QTest::newRow("service of a port not scanned") << "domain" << 0;
    // Port 17 is only in the scan; the other row's port is 21.
    QTest::newRow("port scanned") << "17" << 1;
    // Port 21 is in the scan and is also the other row's only port.
    QTest::newRow("port of the one-port row") << "21" << 2;
}

// A scan's cell lists more ports than a text names: the search looks the
// named ports up in it rather than reading the cell.
void tst_QtlynxetSearch::searchReadsPortScansByTheirIndex()
{
    QFETCH(QString, text);
    QFETCH(int, rows);
    qtlynxet window(noCapture());
    QStringList scan;
    // The thirty frames differ only in destination port, so they merge into one row, as the check
    // of 2 rows below confirms.
    for (int port = 1; port <= 30; ++port)
        scan << QStringLiteral("TCP 10.0.0.9:40000 10.0.0.8:%1 60").arg(port);
    // A second conversation with port 21 alone, for the one-port row.
    scan << "TCP 10.0.0.7:40001 10.0.0.6:21 60";
    merge(window, scan);
    publish(window);
    QCOMPARE(window.proxyModel().rowCount(), 2);

    window.form().searchBox->setText(text);
    QCOMPARE(window.proxyModel().rowCount(), rows);
}

// The count is right as soon as any filter changes, on the tab shown, with
// the locale's digit grouping.
void tst_QtlynxetSearch::countFollowsEveryFilterAtOnce()
{
    qtlynxet window(noCapture());
    QStringList many;
    for (int n = 0; n < 1200; ++n)
        many << QStringLiteral("UDP 10.1.%1.%2:5000 10.2.0.1:53 60").arg(n / 200).arg(n % 200);
    merge(window, many);
    merge(window, conversations);
    publish(window);
    const Ui::qtlynxetClass &form = window.form();
    QCOMPARE(shownCount(window), QStringLiteral("1,207 of 1,207 rows shown"));

    // 10.1.5.1, 10.1.5.10 to 19 and 10.1.5.100 to 199 hold the text.
    form.searchBox->setText("10.1.5.0/24 10.1.5.1");
    QCOMPARE(shownCount(window), QStringLiteral("111 of 1,207 rows shown"));
    // Every generated source lies in 10.1/16: 1,200 rows.
    form.searchBox->setText("10.1.0.0/16");
    QCOMPARE(shownCount(window), QStringLiteral("1,200 of 1,207 rows shown"));
    form.searchBox->setText("10.1.5.0/24");
    QCOMPARE(shownCount(window), QStringLiteral("200 of 1,207 rows shown"));
    form.filterUDP->click();
    // All 200 of those rows are UDP, so unticking UDP hides them all.
    QCOMPARE(shownCount(window), QStringLiteral("0 of 1,207 rows shown"));
    form.searchBox->clear();
    // With the search empty and UDP still off, the 7 conversations less their 2 UDP rows leave 5.
    QCOMPARE(shownCount(window), QStringLiteral("5 of 1,207 rows shown"));
    form.filterPorts->setText("80");
    // Of the non-UDP rows, only row 1 has port 80.
    QCOMPARE(shownCount(window), QStringLiteral("1 of 1,207 rows shown"));

    window.viewTabs().setCurrentTab(ViewTabs::Hosts);
    QCOMPARE(shownCount(window), QStringLiteral("2 of 1,212 rows shown"));
    form.filterPorts->clear();
    // With no port filter and UDP off, the hosts of the TCP, ICMP, GRE and ARP rows make 8
    // distinct addresses.
    QCOMPARE(shownCount(window), QStringLiteral("8 of 1,212 rows shown"));
    form.filterOther->click();
    // Unticking Other drops the GRE row's two hosts, leaving 6.
    QCOMPARE(shownCount(window), QStringLiteral("6 of 1,212 rows shown"));
    window.viewTabs().setCurrentTab(ViewTabs::Flows);
    // The Flows total matches Conversations. The shown rows are the two TCP rows, ICMP and ARP: 4.
    QCOMPARE(shownCount(window), QStringLiteral("4 of 1,207 rows shown"));
}

// Rows merged show in the count when they are announced, not before; rows
// the filters hide count among those there are.
void tst_QtlynxetSearch::countFollowsArrivalsAtThePublishTick()
{
    qtlynxet window(noCapture());
    merge(window, conversations);
    publish(window);
    window.form().searchBox->setText("10.0.0.0/8");
    QCOMPARE(shownCount(window), QStringLiteral("4 of 7 rows shown"));

    merge(window, {"UDP 10.5.0.1:1 10.5.0.2:2 60", "UDP 172.20.0.1:1 172.20.0.2:2 60"});
    // Merged rows wait for the tick: the count keeps its old figures.
    QCOMPARE(shownCount(window), QStringLiteral("4 of 7 rows shown"));
    publish(window);
    QCOMPARE(shownCount(window), QStringLiteral("5 of 9 rows shown"));

    merge(window, {"UDP 172.21.0.1:1 172.21.0.2:2 60"});
    publish(window);
    QCOMPARE(shownCount(window), QStringLiteral("5 of 10 rows shown"));

    window.form().buttonClear->click();
    // Clear empties the table, so both figures drop to 0.
    QCOMPARE(shownCount(window), QStringLiteral("0 of 0 rows shown"));
}

void tst_QtlynxetSearch::otherBoxHidesTheRest_data()
{
    QTest::addColumn<QString>("unticked"); // protocol boxes: some of "TUIAO"
    QTest::addColumn<int>("conversations");
    QTest::addColumn<int>("flows");
    QTest::addColumn<int>("hosts");

    // Only the GRE row goes, along with its 2 hosts: 6 rows and 9 hosts remain.
    QTest::newRow("Other") << "O" << 6 << 6 << 9;
    QTest::newRow("all but Other") << "TUIA" << 1 << 1 << 2;
    QTest::newRow("all") << "TUIAO" << 0 << 0 << 0;
    // GRE and the two TCP rows go. The hosts of rows 2, 3, 5 and 7 make 7 distinct addresses.
    QTest::newRow("Other and TCP") << "OT" << 4 << 4 << 7;
}

// Protocols other than TCP, UDP, ICMP and ARP (here GRE) have a box of their own.
void tst_QtlynxetSearch::otherBoxHidesTheRest()
{
    QFETCH(QString, unticked);
    QFETCH(int, conversations);
    QFETCH(int, flows);
    QFETCH(int, hosts);
    qtlynxet window(noCapture());
    merge(window, ::conversations);
    publish(window);
    const Ui::qtlynxetClass &form = window.form();
    // Other starts ticked, so a click in the loop unticks it.
    QVERIFY(form.filterOther->isChecked());
    const std::pair<QChar, QCheckBox *> boxes[] = {{u'T', form.filterTCP},  {u'U', form.filterUDP},
                                                   {u'I', form.filterICMP}, {u'A', form.filterARP},
                                                   {u'O', form.filterOther}};
    for (const auto &[letter, box] : boxes) {
        if (unticked.contains(letter))
            box->click();
    }
    QCOMPARE(window.proxyModel().rowCount(), conversations);
    QCOMPARE(window.viewTabs().flowProxy().rowCount(), flows);
    QCOMPARE(window.viewTabs().hostProxy().rowCount(), hosts);
}

// Names go beside ports and in place of protocol numbers on screen only: the
// tooltip, the cell's value and the CSV keep the numbers.
void tst_QtlynxetSearch::namesShowBesideTheirNumbers()
{
    qtlynxet window(noCapture());
    merge(window, conversations);
    // This adds port 443 to row 1's conversation, so its destination port cell holds both 80 and
    // 443.
    merge(window, {"TCP 10.0.0.1:40000 10.0.0.2:443 60"});
    publish(window);
    // Taken before names are turned on. It is checked later to equal the edit value with names on.
    const QString twoPorts = cell(window, "10.0.0.1", PacketTableModel::DestinationPortColumn);
    QCOMPARE(cell(window, "gw.example", PacketTableModel::SourcePortColumn), QStringLiteral("53"));
    QCOMPARE(cell(window, "172.16.0.1", PacketTableModel::ProtocolColumn), QStringLiteral("47"));

    // trigger() flips the checkable option; the second trigger below turns names off again.
    option(window, "serviceNames")->trigger();
    QCOMPARE(cell(window, "gw.example", PacketTableModel::SourcePortColumn), QStringLiteral("53 (domain)"));
    QCOMPARE(cell(window, "gw.example", PacketTableModel::SourcePortColumn, Qt::ToolTipRole), QStringLiteral("53"));
    QCOMPARE(cell(window, "gw.example", PacketTableModel::SourcePortColumn, Qt::EditRole), QStringLiteral("53"));
    QCOMPARE(cell(window, "gw.example", PacketTableModel::DestinationPortColumn), QStringLiteral("5353 (mdns)"));
    QCOMPARE(cell(window, "fe80::2", PacketTableModel::SourcePortColumn), QStringLiteral("443 (https)"));
    // 50000 has no service name, so it shows as the bare number.
    QCOMPARE(cell(window, "fe80::2", PacketTableModel::DestinationPortColumn), QStringLiteral("50000"));
    QCOMPARE(cell(window, "10.0.0.1", PacketTableModel::DestinationPortColumn), QStringLiteral("80 (http), 443 (https)"));
    QCOMPARE(cell(window, "10.0.0.1", PacketTableModel::DestinationPortColumn, Qt::EditRole), twoPorts);
    QCOMPARE(cell(window, "172.16.0.1", PacketTableModel::ProtocolColumn), QStringLiteral("GRE"));
    QCOMPARE(cell(window, "172.16.0.1", PacketTableModel::ProtocolColumn, Qt::ToolTipRole), QStringLiteral("47"));
    QCOMPARE(cell(window, "10.0.0.3", PacketTableModel::ProtocolColumn), QStringLiteral("ARP"));
    // For the ICMP row, the source port cell shows the message type text.
    QCOMPARE(cell(window, "192.168.7.1", PacketTableModel::SourcePortColumn), QStringLiteral("Echo Request"));

    const QAbstractItemModel &flows = window.viewTabs().flowProxy();
    QCOMPARE(viewCell(flows, "gw.example", FlowColumn::PortA), QStringLiteral("53 (domain)"));
    QCOMPARE(viewCell(flows, "gw.example", FlowColumn::PortA, Qt::ToolTipRole), QStringLiteral("53"));
    QCOMPARE(viewCell(flows, "gw.example", FlowColumn::PortB), QStringLiteral("5353 (mdns)"));
    QCOMPARE(viewCell(flows, "10.0.0.1", FlowColumn::PortA), QStringLiteral("40000"));
    // A cell without a name has no tooltip.
    QCOMPARE(viewCell(flows, "10.0.0.1", FlowColumn::PortA, Qt::ToolTipRole), QString());
    QCOMPARE(viewCell(flows, "172.16.0.1", FlowColumn::Protocol), QStringLiteral("GRE"));
    QCOMPARE(viewCell(flows, "172.16.0.1", FlowColumn::Protocol, Qt::ToolTipRole), QStringLiteral("47"));
    QCOMPARE(viewCell(flows, "192.168.7.1", FlowColumn::Protocol), QStringLiteral("ICMP"));

    window.form().searchBox->setText("172.16.0.0/12");
    const QList<QByteArray> conversationLines = savedCsv(window, dir.filePath("names.csv")).split('\n');
    QVERIFY2(conversationLines.value(1).contains(",47,172.16.0.1,"), conversationLines.value(1).constData());
    window.viewTabs().setCurrentTab(ViewTabs::Flows);
    window.form().searchBox->setText("gw.example");
    const QList<QByteArray> flowLines = savedCsv(window, dir.filePath("flows.csv")).split('\n');
    QVERIFY2(flowLines.value(1).startsWith("UDP,gw.example,53,10.0.0.2,5353,"), flowLines.value(1).constData());

    option(window, "serviceNames")->trigger();
    QCOMPARE(cell(window, "gw.example", PacketTableModel::SourcePortColumn), QStringLiteral("53"));
    // With names off, the tooltip that held the number is gone.
    QCOMPARE(cell(window, "gw.example", PacketTableModel::SourcePortColumn, Qt::ToolTipRole), QString());
}

void tst_QtlynxetSearch::severalPortsShowEachName_data()
{
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("numbers");

    QTest::newRow("TCP, one port unnamed")
        << QStringList{"TCP 10.0.0.1:40000 10.0.0.9:443 60", "TCP 10.0.0.1:40000 10.0.0.9:80 60",
                       "TCP 10.0.0.1:40000 10.0.0.9:8123 60"}
        << "443 (https), 80 (http), 8123" << "443,80,8123";
    QTest::newRow("UDP names its own ports")
        << QStringList{"UDP 10.0.0.1:40000 10.0.0.9:53 60", "UDP 10.0.0.1:40000 10.0.0.9:123 60"}
        << "53 (domain), 123 (ntp)" << "53,123";
    QTest::newRow("none named") << QStringList{"TCP 10.0.0.1:40000 10.0.0.9:40001 60",
                                               "TCP 10.0.0.1:40000 10.0.0.9:40002 60"}
                                << "40001, 40002" << "40001,40002";
    QStringList scan;
    QStringList ports;
    // 200 ports make a scan whose list is longer than the cell shows.
    for (int port = 1; port <= 200; ++port) {
        scan << QStringLiteral("TCP 10.0.0.1:40000 10.0.0.9:%1 60").arg(port);
        ports << QString::number(port);
    }
    // An empty shown text marks the scan row: its display is checked by prefix, suffix and length
    // instead of exactly.
    QTest::newRow("a scan is cut short") << scan << QString() << ports.join(',');
}

// Names go beside each port of a cell on screen; the tooltip, the cell's
// value and the CSV keep the numbers.
void tst_QtlynxetSearch::severalPortsShowEachName()
{
    QFETCH(QStringList, frames);
    QFETCH(QString, shown);
    QFETCH(QString, numbers);
    qtlynxet window(noCapture());
    merge(window, frames);
    merge(window, {"TCP 10.0.0.7:40000 10.0.0.8:1 60"});
    publish(window);
    option(window, "serviceNames")->trigger();
    const int column = PacketTableModel::DestinationPortColumn;
    const QString text = cell(window, "10.0.0.1", column);
    if (shown.isEmpty()) {
        // The cell names what fits, then ends with ", " and an ellipsis.
        QVERIFY2(text.startsWith("1 (tcpmux), 2, ") && text.endsWith(QStringLiteral(", \u2026")), qPrintable(text));
        QVERIFY(text.size() < 260);
    } else {
        QCOMPARE(text, shown);
    }
    const QString numbersShown
        = numbers.size() > 200 ? numbers.left(numbers.lastIndexOf(',', 200) + 1) + QChar(0x2026) : numbers;
    QCOMPARE(cell(window, "10.0.0.1", column, Qt::ToolTipRole),
             QStringLiteral("%1 ports: %2").arg(frames.size()).arg(numbersShown));
    QCOMPARE(cell(window, "10.0.0.1", column, Qt::EditRole), numbers);

    const QList<QByteArray> lines = savedCsv(window, dir.filePath("ports.csv")).split('\n');
    const QByteArray csvLine = lines.value(1).contains(",10.0.0.9,") ? lines.value(1) : lines.value(2);
    // The comma list is quoted in the CSV so it stays one field.
    QVERIFY2(csvLine.contains(",\"" + numbers.toLatin1() + "\","), csvLine.constData());
}

// Sizes and rates round on screen; the tooltip and the CSV carry the exact figures.
void tst_QtlynxetSearch::unitsRoundWhatIsShownOnly()
{
    qtlynxet window(noCapture());
    // Frames at second 0, the rate counted at second 1 over seconds -1 and 0.
    window.packetModel().setClock([] { return int64_t(1000000); });
    window.viewTabs().captureViews().setClock([] { return int64_t(1000000); });
    // The first two frames are one conversation, one each way, 1,500 + 1,234,567 = 1,236,067
    // bytes. The 999-byte frame makes another.
    merge(window, {"UDP 10.0.0.1:1 10.0.0.2:2 1500", "UDP 10.0.0.2:2 10.0.0.1:1 1234567", "UDP 10.0.0.3:1 10.0.0.4:2 999"});
    // Rates are computed from the pinned clock before publishing, so the rate cells hold a figure.
    window.packetModel().refreshRates();
    publish(window);
    QCOMPARE(cell(window, "10.0.0.1", PacketTableModel::BytesColumn), QStringLiteral("1,236,067"));

    option(window, "units")->trigger();
    // Decimal units with two places: 1,236,067 bytes show as 1.24 MB.
    QCOMPARE(cell(window, "10.0.0.1", PacketTableModel::BytesColumn), QStringLiteral("1.24 MB"));
    QCOMPARE(cell(window, "10.0.0.1", PacketTableModel::BytesColumn, Qt::ToolTipRole), QStringLiteral("1,236,067 bytes"));
    QCOMPARE(cell(window, "10.0.0.1", PacketTableModel::SourceBytesColumn), QStringLiteral("1.50 kB"));
    QCOMPARE(cell(window, "10.0.0.1", PacketTableModel::DestinationBytesColumn), QStringLiteral("1.23 MB"));
    QCOMPARE(cell(window, "10.0.0.3", PacketTableModel::BytesColumn), QStringLiteral("999 B"));
    // 1,236,067 bytes × 8 = 9,888,536 bits over the two counted seconds gives 4,944,268 bit/s,
    // shown as 4.94 Mbit/s.
    QCOMPARE(cell(window, "10.0.0.1", PacketTableModel::RateColumn), QStringLiteral("4.94 Mbit/s"));
    QCOMPARE(cell(window, "10.0.0.1", PacketTableModel::RateColumn, Qt::ToolTipRole), QStringLiteral("4,944,268 bit/s"));
    QCOMPARE(cell(window, "10.0.0.1", PacketTableModel::PacketsColumn), QStringLiteral("2"));
    // The edit value is the plain number, without grouping.
    QCOMPARE(cell(window, "10.0.0.1", PacketTableModel::BytesColumn, Qt::EditRole), QStringLiteral("1236067"));

    const QAbstractItemModel &flows = window.viewTabs().flowProxy();
    QCOMPARE(viewCell(flows, "10.0.0.1", FlowColumn::BytesAToB), QStringLiteral("1.50 kB"));
    QCOMPARE(viewCell(flows, "10.0.0.1", FlowColumn::BytesBToA), QStringLiteral("1.23 MB"));
    QCOMPARE(viewCell(flows, "10.0.0.1", FlowColumn::BytesBToA, Qt::ToolTipRole), QStringLiteral("1,234,567 bytes"));
    QCOMPARE(viewCell(flows, "10.0.0.1", FlowColumn::PacketsBToA), QStringLiteral("1"));
    QCOMPARE(viewCell(flows, "10.0.0.1", FlowColumn::Rate), QStringLiteral("4.94 Mbit/s"));
    QCOMPARE(viewCell(flows, "10.0.0.1", FlowColumn::Rate, Qt::ToolTipRole), QStringLiteral("4,944,268 bit/s"));
    const QAbstractItemModel &hosts = window.viewTabs().hostProxy();
    QCOMPARE(viewCell(hosts, "10.0.0.3", HostColumn::BytesSent), QStringLiteral("999 B"));
    QCOMPARE(viewCell(hosts, "10.0.0.3", HostColumn::BytesReceived), QStringLiteral("0 B"));
    QCOMPARE(viewCell(hosts, "10.0.0.3", HostColumn::BytesSent, Qt::ToolTipRole), QStringLiteral("999 bytes"));

    // The rate column is made visible so that the CSV includes it.
    window.showColumn(PacketTableModel::RateColumn, true);
    const QByteArray conversationCsv = savedCsv(window, dir.filePath("units.csv"));
    QVERIFY2(conversationCsv.contains(",1236067,") && conversationCsv.contains(",4944268")
                 && !conversationCsv.contains("MB"),
             conversationCsv.constData());
    window.viewTabs().setCurrentTab(ViewTabs::Flows);
    const QByteArray flowCsv = savedCsv(window, dir.filePath("flows.csv"));
    // In the CSV the flow's byte and packet fields are raw: 1500 A to B, 1 packet and 1234567 B to
    // A.
    QVERIFY2(flowCsv.contains(",1500,1,1234567,") && flowCsv.contains(",4944268,") && !flowCsv.contains("MB"),
             flowCsv.constData());

    option(window, "units")->trigger();
    QCOMPARE(cell(window, "10.0.0.1", PacketTableModel::BytesColumn), QStringLiteral("1,236,067"));
    QCOMPARE(viewCell(flows, "10.0.0.1", FlowColumn::BytesBToA), QStringLiteral("1,234,567"));
    // With units off, the tooltip that held the exact figure is gone.
    QCOMPARE(viewCell(flows, "10.0.0.1", FlowColumn::BytesBToA, Qt::ToolTipRole), QString());
}

// A window started later shows the names and units the last one did.
void tst_QtlynxetSearch::optionsAreRemembered()
{
    {
        // The block ends this window before the second one starts; the second is expected to
        // restore what the first set.
        qtlynxet first(noCapture());
        // Settings were cleared in init, so both options start off.
        first.restoreSettings();
        QVERIFY(!option(first, "serviceNames")->isChecked());
        QVERIFY(!option(first, "units")->isChecked());
        option(first, "serviceNames")->trigger();
        option(first, "units")->trigger();
        // This click unticks Other, which starts ticked.
        first.form().filterOther->click();
    }
    qtlynxet second(noCapture());
    second.restoreSettings();
    QVERIFY(option(second, "serviceNames")->isChecked());
    QVERIFY(option(second, "units")->isChecked());
    QVERIFY(!second.form().filterOther->isChecked());
    merge(second, {"TCP 10.0.0.1:40000 10.0.0.2:80 1500", "47 172.16.0.1 172.16.0.2 200"});
    publish(second);
    // Other stays unticked after the restart, so the GRE row is hidden and only the TCP row shows.
    QCOMPARE(second.proxyModel().rowCount(), 1);
    QCOMPARE(cell(second, "10.0.0.1", PacketTableModel::DestinationPortColumn), QStringLiteral("80 (http)"));
    // Units carry over too: 1,500 bytes show as 1.50 kB.
    QCOMPARE(cell(second, "10.0.0.1", PacketTableModel::BytesColumn), QStringLiteral("1.50 kB"));
}

QTEST_MAIN(tst_QtlynxetSearch)
#include "tst_qtlynxetsearch.moc"
