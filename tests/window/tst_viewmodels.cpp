// The Flows and Hosts models over their tables, and the proxy over them.

#include "conversations/recordnotation.h"
#include "filtermodel/mysortfilterproxymodel.h"
#include "window/flowtablemodel.h"
#include "window/hosttablemodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include <cstdlib>
#include <ctime>
#include <map>
#include <numeric>
#include <memory>

namespace {

// Stands in for the address labels the models consult. An address with no entry gets an empty
// string, which the expected texts show as an empty Name cell and which the name sort places
// first.
class FakeLabels : public AddressLabels
{
public:
    std::string label(AddressId address) const override
    {
        const auto found = names.find(address);
        return found == names.end() ? std::string() : found->second;
    }

    // Filled through Fixture::label. A label set after publishing still shows on the next read of
    // a cell, as clearEmptiesTheModel relies on.
    std::map<AddressId, std::string> names;
};

// Chooses which of the two models a Fixture builds over the same tables.
enum class View { Flows, Hosts };

// The tables, one view's model over them, its tester and a proxy.
struct Fixture
{
    // Members are built in declaration order, so addresses exists before tables, and tables,
    // labels and programs exist before the model takes them. Destruction runs in reverse, so the
    // proxy and tester go before the model they watch, and the model goes before the tables it
    // reads. Keep that order when adding members.
    explicit Fixture(View view)
    {
        if (view == View::Flows)
            model = std::make_unique<FlowTableModel>(tables, labels, programs);
        else
            model = std::make_unique<HostTableModel>(tables, labels, programs);
        // The tester is attached before any frame is added, so every insertion, change and reset a
        // test triggers later is checked against the item model rules and fails the running test
        // function.
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The clock reads nowUs through this on each call, so a test moves time by assigning the
        // field before calling refreshRates. The clock starts at 0.
        model->setClock([this] { return nowUs; });
        proxy.setSourceModel(model.get());
    }

    // Frames only enter the tables. The model announces the resulting rows on its next
    // publishChanges, and rowCount stays at the published count until then.
    void add(const QStringList& frames)
    {
        for (const QString& frame : frames)
            tables.add(frameRecord(addresses, frame));
    }

    // Keyed by the id the address table gives this text, so the model shows the name wherever a
    // row holds that address.
    void label(const QString& address, const char* name) { labels.names[addressId(addresses, address)] = name; }

    // Every row the model announced, in its own order.
    QString text() const
    {
        // Asks for rows 0 to rowCount()-1, so only published rows appear. The expected texts put
        // the header line first, then one tab-separated line per row.
        std::vector<int> rows(size_t(model->rowCount()));
        std::iota(rows.begin(), rows.end(), 0);
        return model->tabSeparatedText(rows);
    }

    // The given column of the rows the proxy shows, in its order.
    QStringList shown(int column) const
    {
        // Reads the proxy's display text, after its sorting and filtering, not the model's.
        QStringList cells;
        for (int row = 0; row < proxy.rowCount(); ++row)
            cells << proxy.index(row, column).data().toString();
        return cells;
    }

    AddressTable addresses;
    ViewTables tables{addresses};
    FakeLabels labels;
    ProgramLabels programs;
    std::unique_ptr<ViewTableModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    MySortFilterProxyModel proxy;
    int64_t nowUs = 0;
};

// Prepended to every expected text, since the model's tab-separated output starts with its column
// headers.
const QString flowHeaderLine = QStringLiteral(
    "Protocol\tAddress A\tPort A\tAddress B\tPort B\tPackets A → B\tBytes A → B\tPackets B → A\tBytes B → A\t"
    "First Seen\tDuration\tLast Seen\tRate\tProgram\n");
const QString hostHeaderLine = QStringLiteral(
    "Address\tPackets Sent\tBytes Sent\tPackets Received\tBytes Received\tFlows\tName\tFirst Seen\tLast Seen\t"
    "Duration\tRate\tProgram\n");

} // namespace

class tst_ViewModels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rowsShowTheTables_data();
    void rowsShowTheTables();
    void rowsAreAnnouncedWhenPublished();
    void proxySortsByNumbers_data();
    void proxySortsByNumbers();
    void filtersHideRows_data();
    void filtersHideRows();
    void rateFollowsTheClock();
    void clearEmptiesTheModel();
};

void tst_ViewModels::initTestCase()
{
    // The expected times are rendered in the process time zone. Fixing it at UTC makes a stamp of
    // @100 always read 00:01:40. tzset makes the C library pick up the new value.
    setenv("TZ", "UTC0", 1);
    tzset();
}

void tst_ViewModels::rowsShowTheTables_data()
{
    QTest::addColumn<View>("view");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QString>("text");

    // A is the source of the flow's first frame, whichever way later frames go.
    const QStringList tcp{"TCP 10.0.0.2:80 10.0.0.1:40000 60 @100", "TCP 10.0.0.1:40000 10.0.0.2:80 1500 @101.5",
                          "TCP 10.0.0.1:40000 10.0.0.2:80 40 @3700"};
    QTest::newRow("flows: both directions")
        << View::Flows << tcp
        << flowHeaderLine + "TCP\t10.0.0.2\t80\t10.0.0.1\t40000\t1\t60\t2\t1540\t00:01:40\t1:00:00\t01:01:40\t0\t\n";
    QTest::newRow("hosts: sent and received")
        << View::Hosts << tcp
        << hostHeaderLine + "10.0.0.2\t1\t60\t2\t1540\t1\t\t00:01:40\t01:01:40\t1:00:00\t0\t\n"
                        "10.0.0.1\t2\t1540\t1\t60\t1\t\t00:01:40\t01:01:40\t1:00:00\t0\t\n";
    // Another port of the same pair is another flow; ICMP and ARP flows have no ports.
    const QStringList mixed{"UDP 10.0.0.1:53 10.0.0.2:1000 80 @1", "UDP 10.0.0.1:53 10.0.0.2:1001 90 @2",
                            "ICMP 10.0.0.2 10.0.0.1 98 8 @3", "ICMP 10.0.0.1 10.0.0.2 98 0 @3",
                            "ARP 10.0.0.3 10.0.0.1 42 @4", "ICMPv6 2001:db8::1 ff02::1 70 135 @5"};
    // The two UDP frames differ only in port B and so make two rows. The two ICMP frames are
    // opposite directions of one flow, giving one packet each way, and portless protocols leave
    // both port cells empty.
    QTest::newRow("flows: ports, messages, ARP, IPv6")
        << View::Flows << mixed
        << flowHeaderLine + "UDP\t10.0.0.1\t53\t10.0.0.2\t1000\t1\t80\t0\t0\t00:00:01\t0:00:00\t00:00:01\t0\t\n"
                        "UDP\t10.0.0.1\t53\t10.0.0.2\t1001\t1\t90\t0\t0\t00:00:02\t0:00:00\t00:00:02\t0\t\n"
                        "ICMP\t10.0.0.2\t\t10.0.0.1\t\t1\t98\t1\t98\t00:00:03\t0:00:00\t00:00:03\t0\t\n"
                        "ARP\t10.0.0.3\t\t10.0.0.1\t\t1\t42\t0\t0\t00:00:04\t0:00:00\t00:00:04\t0\t\n"
                        "ICMPv6\t2001:db8::1\t\tff02::1\t\t1\t70\t0\t0\t00:00:05\t0:00:00\t00:00:05\t0\t\n";
    QTest::newRow("hosts: flows counted per host")
        << View::Hosts << mixed
        << hostHeaderLine + "10.0.0.1\t3\t268\t2\t140\t4\t\t00:00:01\t00:00:04\t0:00:03\t0\t\n"
                        "10.0.0.2\t1\t98\t3\t268\t3\t\t00:00:01\t00:00:03\t0:00:02\t0\t\n"
                        "10.0.0.3\t1\t42\t0\t0\t1\t\t00:00:04\t00:00:04\t0:00:00\t0\t\n"
                        "2001:db8::1\t1\t70\t0\t0\t1\t\t00:00:05\t00:00:05\t0:00:00\t0\t\n"
                        "ff02::1\t0\t0\t1\t70\t1\t\t00:00:05\t00:00:05\t0:00:00\t0\t\n";
    // A host talking to itself sends and receives each frame, in one flow.
    QTest::newRow("hosts: talking to itself")
        << View::Hosts << QStringList{"UDP 127.0.0.1:5000 127.0.0.1:5001 50 @7", "UDP 127.0.0.1:5001 127.0.0.1:5000 60 @8"}
        << hostHeaderLine + "127.0.0.1\t2\t110\t2\t110\t1\t\t00:00:07\t00:00:08\t0:00:01\t0\t\n";
}

void tst_ViewModels::rowsShowTheTables()
{
    QFETCH(View, view);
    QFETCH(QStringList, frames);
    QFETCH(QString, text);
    Fixture fixture(view);
    fixture.add(frames);
    // Without publishing, the model would announce no rows and text() would list none.
    fixture.model->publishChanges();
    QCOMPARE(fixture.text(), text);
}

// Merged rows change at once, but the view hears of them only when published:
// new rows as one insertion, a changed row as a change of that row alone.
void tst_ViewModels::rowsAreAnnouncedWhenPublished()
{
    Fixture fixture(View::Flows);
    QSignalSpy inserted(fixture.model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(fixture.model.get(), &QAbstractItemModel::dataChanged);
    fixture.add({"TCP 10.0.0.1:1 10.0.0.2:80 60", "TCP 10.0.0.1:2 10.0.0.2:80 60", "TCP 10.0.0.1:3 10.0.0.2:80 60"});
    // The three flows differ by port A, so they become three rows, but only once published.
    QCOMPARE(fixture.model->rowCount(), 0);
    fixture.model->publishChanges();
    QCOMPARE(inserted.size(), 1);
    // rowsInserted carries the parent, first and last row, so arguments 1 and 2 show the whole
    // range 0 to 2 arriving in one signal.
    QCOMPARE(inserted[0][1].toInt(), 0);
    QCOMPARE(inserted[0][2].toInt(), 2);
    QCOMPARE(changed.size(), 0);

    fixture.add({"TCP 10.0.0.2:80 10.0.0.1:2 1000", "TCP 10.0.0.2:80 10.0.0.1:2 1000"});
    QCOMPARE(fixture.model->rowCount(), 3);
    // The merged value is readable before publishing: two 1000-byte frames give 2000, formatted
    // with the default locale's grouping.
    QCOMPARE(fixture.model->index(1, FlowColumn::BytesBToA).data().toString(), QLocale().toString(2000));
    fixture.model->publishChanges();
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(changed.size(), 1);
    // dataChanged's first two arguments are the top-left and bottom-right indexes. Both being on
    // row 1 means rows 0 and 2 were not announced.
    QCOMPARE(changed[0][0].toModelIndex().row(), 1);
    QCOMPARE(changed[0][1].toModelIndex().row(), 1);

    // A publish with nothing merged since the last one emits no signal.
    fixture.model->publishChanges();
    QCOMPARE(changed.size(), 1);
}

void tst_ViewModels::proxySortsByNumbers_data()
{
    QTest::addColumn<View>("view");
    QTest::addColumn<int>("column");
    QTest::addColumn<Qt::SortOrder>("order");
    QTest::addColumn<QStringList>("shown"); // the sort column's cells

    // As texts, 10.0.0.10 would come before 10.0.0.9, 1,000 before 900 and port 1024 before 80.
    QTest::newRow("flows by address") << View::Flows << int(FlowColumn::AddressA) << Qt::AscendingOrder
                                      << QStringList{"10.0.0.9", "10.0.0.10", "beta.example"};
    QTest::newRow("flows by port") << View::Flows << int(FlowColumn::PortA) << Qt::AscendingOrder
                                   << QStringList{"9", "80", "1024"};
    QTest::newRow("flows by bytes") << View::Flows << int(FlowColumn::BytesAToB) << Qt::DescendingOrder
                                    << QStringList{QLocale().toString(1000), "900", "5"};
    // A name is shown in place of its address, which it still sorts by.
    QTest::newRow("hosts by address") << View::Hosts << int(HostColumn::Address) << Qt::AscendingOrder
                                      << QStringList{"alpha.example", "10.0.0.9", "10.0.0.10", "beta.example"};
    QTest::newRow("hosts by bytes sent") << View::Hosts << int(HostColumn::BytesSent) << Qt::AscendingOrder
                                         << QStringList{"0", "5", "900", QLocale().toString(1000)};
    QTest::newRow("hosts by first seen") << View::Hosts << int(HostColumn::FirstSeen) << Qt::AscendingOrder
                                         << QStringList{"00:00:20", "00:00:30", "00:00:30", "00:01:40"};
    // Names sort as texts, rows without one first.
    QTest::newRow("hosts by name") << View::Hosts << int(HostColumn::Name) << Qt::AscendingOrder
                                   << QStringList{"", "", "alpha.example", "beta.example"};
}

void tst_ViewModels::proxySortsByNumbers()
{
    QFETCH(View, view);
    QFETCH(int, column);
    QFETCH(Qt::SortOrder, order);
    QFETCH(QStringList, shown);
    Fixture fixture(view);
    fixture.add({"UDP 10.0.0.10:1024 10.0.0.1:53 1000 @30", "UDP 10.0.0.9:80 10.0.0.1:53 900 @20",
                 "UDP 10.0.0.100:9 10.0.0.1:53 5 @100"});
    fixture.label("10.0.0.1", "alpha.example");
    fixture.label("10.0.0.100", "beta.example");
    fixture.model->publishChanges();
    fixture.proxy.sort(column, order);
    QCOMPARE(fixture.shown(column), shown);
}

void tst_ViewModels::filtersHideRows_data()
{
    QTest::addColumn<View>("view");
    QTest::addColumn<QString>("hidden"); // switched off: some of "TUIA"
    QTest::addColumn<QString>("ports");
    QTest::addColumn<QStringList>("shown"); // the first column, in the table's order

    // A protocol without a name, here 47, shows as its number.
    const QStringList allFlows{"TCP", "UDP", "ICMP", "ARP", "47"};
    QTest::newRow("flows: all") << View::Flows << "" << "" << allFlows;
    QTest::newRow("flows: no TCP, no ARP") << View::Flows << "TA" << "" << QStringList{"UDP", "ICMP", "47"};
    // Only the UDP flow has a port, 53, in the range 50 to 60.
    QTest::newRow("flows: port range") << View::Flows << "" << "50-60" << QStringList{"UDP"};
    // 40000 is the TCP flow's port A and 443 its port B, so matching either end is enough.
    QTest::newRow("flows: either end's port") << View::Flows << "" << "443, 40000" << QStringList{"TCP"};
    // TCP passes through 443. UDP would pass through 53 but is switched off, and the other flows
    // have no ports.
    QTest::newRow("flows: switches and ports") << View::Flows << "U" << "53,443" << QStringList{"TCP"};
    // 10.0.0.1 takes part in every flow, 10.0.0.2 in TCP only, 10.0.0.3 in UDP and ICMP, 10.0.0.4 in
    // ARP, 10.0.0.5 in GRE.
    const QStringList allHosts{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"};
    QTest::newRow("hosts: all") << View::Hosts << "" << "" << allHosts;
    QTest::newRow("hosts: no TCP") << View::Hosts << "T" << "" << QStringList{"10.0.0.1", "10.0.0.3", "10.0.0.4", "10.0.0.5"};
    QTest::newRow("hosts: no TCP, UDP") << View::Hosts << "TU" << "" << QStringList{"10.0.0.1", "10.0.0.3", "10.0.0.4", "10.0.0.5"};
    QTest::newRow("hosts: no TCP, UDP, ICMP") << View::Hosts << "TUI" << "" << QStringList{"10.0.0.1", "10.0.0.4", "10.0.0.5"};
    // Other protocols are never hidden.
    QTest::newRow("hosts: all switched off") << View::Hosts << "TUIA" << "" << QStringList{"10.0.0.1", "10.0.0.5"};
    QTest::newRow("hosts: by a flow's port") << View::Hosts << "" << "443" << QStringList{"10.0.0.1", "10.0.0.2"};
    QTest::newRow("hosts: wide range") << View::Hosts << "" << "1-65535" << QStringList{"10.0.0.1", "10.0.0.2", "10.0.0.3"};
    // Wider than the host's ports, so read from its list, ending on one of them.
    QTest::newRow("hosts: range from a port") << View::Hosts << "" << "5353-6000" << QStringList{"10.0.0.1", "10.0.0.3"};
    // No flow uses port 22, so no host passes.
    QTest::newRow("hosts: no port listed") << View::Hosts << "" << "22" << QStringList{};
}

void tst_ViewModels::filtersHideRows()
{
    QFETCH(View, view);
    QFETCH(QString, hidden);
    QFETCH(QString, ports);
    QFETCH(QStringList, shown);
    Fixture fixture(view);
    fixture.add({"TCP 10.0.0.1:40000 10.0.0.2:443 60", "UDP 10.0.0.1:53 10.0.0.3:5353 60",
                 "ICMP 10.0.0.3 10.0.0.1 98 8", "ARP 10.0.0.4 10.0.0.1 42", "47 10.0.0.5 10.0.0.1 100"});
    fixture.model->publishChanges();
    // Each letter in hidden switches one protocol off. shown reads the proxy only after every
    // switch and the port filter are set.
    fixture.proxy.setHideTcp(hidden.contains(u'T'));
    fixture.proxy.setHideUdp(hidden.contains(u'U'));
    fixture.proxy.setHideIcmp(hidden.contains(u'I'));
    fixture.proxy.setHideArp(hidden.contains(u'A'));
    fixture.proxy.setPortFilter(ports);
    QCOMPARE(fixture.shown(0), shown);
}

// The Rate column counts the two whole seconds before the clock's, and falls
// to 0 once the traffic is older.
void tst_ViewModels::rateFollowsTheClock()
{
    Fixture fixture(View::Hosts);
    // The frames fall in seconds 100 and 101, so at 102 s both lie in the two counted seconds. The
    // expected 6000 equals their 1000+500 = 1500 bytes × 8 spread over 2 seconds.
    fixture.add({"UDP 10.0.0.1:1 10.0.0.2:2 1000 @100", "UDP 10.0.0.1:1 10.0.0.2:2 500 @101.5"});
    fixture.model->publishChanges();
    // The spy is attached after publishing, so it counts only the signals from refreshRates.
    QSignalSpy changed(fixture.model.get(), &QAbstractItemModel::dataChanged);
    fixture.nowUs = 102 * 1000000LL;
    fixture.model->refreshRates();
    // One dataChanged per host row: the sender and the receiver of the flow show the same rate.
    QCOMPARE(changed.size(), 2);
    QCOMPARE(fixture.model->plainText(0, HostColumn::Rate), QStringLiteral("6000"));
    QCOMPARE(fixture.model->plainText(1, HostColumn::Rate), QStringLiteral("6000"));
    // At 110 s the traffic is eight seconds old, so both rows change to 0, which gives two more
    // signals.
    fixture.nowUs = 110 * 1000000LL;
    fixture.model->refreshRates();
    QCOMPARE(changed.size(), 4);
    QCOMPARE(fixture.model->plainText(0, HostColumn::Rate), QStringLiteral("0"));
    // Rows whose traffic has ended are not announced again.
    fixture.model->refreshRates();
    QCOMPARE(changed.size(), 4);
}

void tst_ViewModels::clearEmptiesTheModel()
{
    Fixture fixture(View::Flows);
    fixture.add({"TCP 10.0.0.1:1 10.0.0.2:80 60"});
    fixture.model->publishChanges();
    // The label is set after publishing and read straight away, so the name is looked up when the
    // cell is read.
    fixture.label("10.0.0.2", "server.example");
    QCOMPARE(fixture.model->index(0, FlowColumn::AddressB).data().toString(), QStringLiteral("server.example"));
    // The tables are cleared inside the callback given to resetAround, and rowCount is 0
    // afterwards with no publish needed.
    fixture.model->resetAround([&fixture] { fixture.tables.clear(); });
    QCOMPARE(fixture.model->rowCount(), 0);
    // After the reset, new frames publish from row 0 again and the old flow does not return.
    fixture.add({"UDP 10.0.0.3:1 10.0.0.4:53 60"});
    fixture.model->publishChanges();
    QCOMPARE(fixture.shown(FlowColumn::Protocol), QStringList{"UDP"});
}

QTEST_GUILESS_MAIN(tst_ViewModels)
#include "tst_viewmodels.moc"
