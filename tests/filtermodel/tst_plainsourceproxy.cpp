#include "filtermodel/mysortfilterproxymodel.h"

#include "filtermodel/packettablefixture.h"
#include "window/packettablemodel.h"

#include <QAbstractItemModelTester>
#include <QStandardItemModel>
#include <QTest>

namespace {

enum Column { Id, Protocol, Host, Bytes, Ports, Total, ColumnCount };

// "id|protocol|host|bytes|ports|total": id, bytes and total are numbers (total
// a quint64), the others texts. Port cells hold digits as text.
QList<QStandardItem*> plainRow(const QString& notation)
{
    const QStringList cells = notation.split(u'|');
    Q_ASSERT(cells.size() == ColumnCount);
    QList<QStandardItem*> items;
    for (int column = 0; column < ColumnCount; ++column) {
        auto* item = new QStandardItem;
        const QString& cell = cells[column];
        if (column == Id || column == Bytes)
            item->setData(cell.toInt(), Qt::DisplayRole);
        else if (column == Total)
            item->setData(cell.toULongLong(), Qt::DisplayRole);
        else
            item->setData(cell, Qt::DisplayRole);
        items << item;
    }
    return items;
}

// Byte counts, port texts and totals each in an order of their own, no two alike.
const QStringList plainTable = {
    "1|TCP|alpha|60|80|4294967296",
    "2|UDP|delta|1500|53|7",
    "3|ICMP|charlie|9|7|4294967295",
    "4|ARP|bravo|42|443|5000000000",
    "5|ICMPv6|echo|100000|1000|0",
    "6|2|foxtrot|10|9|4294967297",
};

// A QStandardItemModel, which offers the proxy none of the packet table's
// interfaces, the proxy over it, and a tester on each.
struct PlainTable
{
    PlainTable()
    {
        for (const QString& row : plainTable)
            model.appendRow(plainRow(row));
        proxy.setDynamicSortFilter(true);
        proxy.setSourceModel(&model);
    }

    // The ids of the rows the proxy shows, in its order.
    QList<int> visibleIds() const
    {
        QList<int> ids;
        for (int row = 0; row < proxy.rowCount(); ++row)
            ids << proxy.data(proxy.index(row, Id)).toInt();
        return ids;
    }

    int sourceRowOf(int id) const
    {
        const QModelIndexList found = model.match(model.index(0, Id), Qt::DisplayRole, id, 1, Qt::MatchExactly);
        return found.isEmpty() ? -1 : found.first().row();
    }

    QStandardItemModel model;
    QAbstractItemModelTester modelTester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
    MySortFilterProxyModel proxy;
    QAbstractItemModelTester proxyTester{&proxy, QAbstractItemModelTester::FailureReportingMode::QtTest};
};

void hideProtocols(MySortFilterProxyModel& proxy, const QString& hidden)
{
    const QStringList names = hidden.split(u' ', Qt::SkipEmptyParts);
    proxy.setHideArp(names.contains(QLatin1String("ARP")));
    proxy.setHideIcmp(names.contains(QLatin1String("ICMP")));
    proxy.setHideUdp(names.contains(QLatin1String("UDP")));
    proxy.setHideTcp(names.contains(QLatin1String("TCP")));
    proxy.setHideOther(names.contains(QLatin1String("Other")));
}

} // namespace

// The proxy over a source model that is only a QAbstractItemModel: it sorts
// by the cells' display values and reads the protocol switches from the
// Protocol column, while the search and the port filter, which only a
// packet table's own interfaces can answer, let every row through.
class tst_PlainSourceProxy : public QObject
{
    Q_OBJECT

private slots:
    void sortsByDisplayValues_data();
    void sortsByDisplayValues();
    void protocolSwitchesReadTheProtocolColumn_data();
    void protocolSwitchesReadTheProtocolColumn();
    void searchAndPortFilterPassEveryRow_data();
    void searchAndPortFilterPassEveryRow();
    void rowsChangingWhileSortedAndFiltered_data();
    void rowsChangingWhileSortedAndFiltered();
    void aFormerPacketTablesInterfacesAreForgotten();
};

void tst_PlainSourceProxy::sortsByDisplayValues_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<Qt::SortOrder>("order");
    QTest::addColumn<QList<int>>("ids");

    QTest::newRow("text ascending") << int(Host) << Qt::AscendingOrder << QList<int>{1, 4, 3, 2, 5, 6};
    QTest::newRow("text descending") << int(Host) << Qt::DescendingOrder << QList<int>{6, 5, 2, 3, 4, 1};
    // 9 < 10 < 42: as texts "10" would come first and "9" last.
    QTest::newRow("int by value") << int(Bytes) << Qt::AscendingOrder << QList<int>{3, 6, 4, 1, 2, 5};
    QTest::newRow("int by value, descending") << int(Bytes) << Qt::DescendingOrder << QList<int>{5, 2, 1, 4, 6, 3};
    // Values either side of 2^32 and above: no truncation to 32 bits.
    QTest::newRow("quint64 by value") << int(Total) << Qt::AscendingOrder << QList<int>{5, 2, 3, 1, 6, 4};
    QTest::newRow("digits held as text sort as text")
        << int(Ports) << Qt::AscendingOrder << QList<int>{5, 4, 2, 3, 1, 6};
    QTest::newRow("protocol names") << int(Protocol) << Qt::AscendingOrder << QList<int>{6, 4, 3, 5, 1, 2};
}

void tst_PlainSourceProxy::sortsByDisplayValues()
{
    QFETCH(int, column);
    QFETCH(Qt::SortOrder, order);
    QFETCH(QList<int>, ids);

    PlainTable table;
    table.proxy.sort(column, order);
    QCOMPARE(table.visibleIds(), ids);
}

void tst_PlainSourceProxy::protocolSwitchesReadTheProtocolColumn_data()
{
    QTest::addColumn<QString>("hidden");
    QTest::addColumn<QList<int>>("ids");

    QTest::newRow("none") << "" << QList<int>{1, 2, 3, 4, 5, 6};
    QTest::newRow("TCP") << "TCP" << QList<int>{2, 3, 4, 5, 6};
    QTest::newRow("ICMP takes ICMPv6 along") << "ICMP" << QList<int>{1, 2, 4, 6};
    QTest::newRow("ARP and UDP") << "ARP UDP" << QList<int>{1, 3, 5, 6};
    QTest::newRow("Other: a protocol number") << "Other" << QList<int>{1, 2, 3, 4, 5};
    QTest::newRow("all") << "TCP UDP ICMP ARP Other" << QList<int>{};
}

void tst_PlainSourceProxy::protocolSwitchesReadTheProtocolColumn()
{
    QFETCH(QString, hidden);
    QFETCH(QList<int>, ids);

    PlainTable table;
    hideProtocols(table.proxy, hidden);
    QCOMPARE(table.visibleIds(), ids);
}

void tst_PlainSourceProxy::searchAndPortFilterPassEveryRow_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QString>("portFilter");
    QTest::addColumn<QString>("hidden");
    QTest::addColumn<QList<int>>("ids");
    QTest::addColumn<QString>("portFilterError");

    const QList<int> all{1, 2, 3, 4, 5, 6};
    QTest::newRow("a host's text") << "alpha" << "" << "" << all << "";
    QTest::newRow("an address block") << "10.0.0.0/8" << "" << "" << all << "";
    QTest::newRow("a port") << "" << "80" << "" << all << "";
    QTest::newRow("a range and a message name") << "" << "1-10, echo request" << "" << all << "";
    QTest::newRow("only commas") << "" << ",," << "" << all << "";
    QTest::newRow("a wrong part is still named") << "" << "80, http" << "" << all << "http";
    QTest::newRow("the switches still apply") << "delta" << "53" << "UDP Other" << QList<int>{1, 3, 4, 5} << "";
}

void tst_PlainSourceProxy::searchAndPortFilterPassEveryRow()
{
    QFETCH(QString, search);
    QFETCH(QString, portFilter);
    QFETCH(QString, hidden);
    QFETCH(QList<int>, ids);
    QFETCH(QString, portFilterError);

    PlainTable table;
    table.proxy.setSearch(search);
    table.proxy.setPortFilter(portFilter);
    hideProtocols(table.proxy, hidden);
    QCOMPARE(table.visibleIds(), ids);
    QCOMPARE(table.proxy.portFilterError(), portFilterError);
}

// Sorted by bytes with UDP hidden, so the proxy shows 3, 6, 4, 1, 5. Each
// step acts on the row with the given id.
void tst_PlainSourceProxy::rowsChangingWhileSortedAndFiltered_data()
{
    QTest::addColumn<QString>("step"); // insert, remove, protocol or bytes
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("value"); // a row's notation, or the cell's new text
    QTest::addColumn<QList<int>>("ids");

    QTest::newRow("insert a shown row first in the source")
        << "insert" << 1 << "7|TCP|golf|50|22|1" << QList<int>{3, 6, 4, 7, 1, 5};
    QTest::newRow("insert a shown row last in the source")
        << "insert" << -1 << "7|TCP|golf|1|22|1" << QList<int>{7, 3, 6, 4, 1, 5};
    QTest::newRow("insert a hidden row") << "insert" << 3 << "7|UDP|golf|50|22|1" << QList<int>{3, 6, 4, 1, 5};
    QTest::newRow("remove a shown row") << "remove" << 1 << "" << QList<int>{3, 6, 4, 5};
    QTest::newRow("remove the first shown row") << "remove" << 3 << "" << QList<int>{6, 4, 1, 5};
    QTest::newRow("remove a hidden row") << "remove" << 2 << "" << QList<int>{3, 6, 4, 1, 5};
    QTest::newRow("a hidden row's protocol changes: shown in its place")
        << "protocol" << 2 << "TCP" << QList<int>{3, 6, 4, 1, 2, 5};
    QTest::newRow("a shown row's protocol changes: hidden")
        << "protocol" << 4 << "UDP" << QList<int>{3, 6, 1, 5};
    QTest::newRow("a sort value falls: moves first") << "bytes" << 5 << "1" << QList<int>{5, 3, 6, 4, 1};
    QTest::newRow("a sort value rises: moves last") << "bytes" << 3 << "200000" << QList<int>{6, 4, 1, 5, 3};
}

void tst_PlainSourceProxy::rowsChangingWhileSortedAndFiltered()
{
    QFETCH(QString, step);
    QFETCH(int, id);
    QFETCH(QString, value);
    QFETCH(QList<int>, ids);

    PlainTable table;
    table.proxy.sort(Bytes);
    hideProtocols(table.proxy, QStringLiteral("UDP"));
    QCOMPARE(table.visibleIds(), (QList<int>{3, 6, 4, 1, 5}));

    const int row = id < 0 ? table.model.rowCount() : table.sourceRowOf(id);
    QVERIFY(row >= 0);
    if (step == QLatin1String("insert"))
        table.model.insertRow(row, plainRow(value));
    else if (step == QLatin1String("remove"))
        table.model.removeRow(row);
    else if (step == QLatin1String("protocol"))
        table.model.setData(table.model.index(row, Protocol), value);
    else
        table.model.setData(table.model.index(row, Bytes), value.toInt());
    QCOMPARE(table.visibleIds(), ids);
}

// A proxy moved from a packet table to a plain model asks the old one nothing:
// its port filter and search pass every row and it sorts by display values.
void tst_PlainSourceProxy::aFormerPacketTablesInterfacesAreForgotten()
{
    auto packets = std::make_unique<PacketTableModel>();
    mergeAll(*packets, {"TCP 10.0.0.1:1234 10.0.0.2:80 60", "UDP 10.0.0.1:5353 10.0.0.3:53 80"});
    PlainTable table;
    table.proxy.setSourceModel(packets.get());
    table.proxy.setPortFilter(QStringLiteral("80"));
    table.proxy.setSearch(QStringLiteral("10.0.0.2"));
    table.proxy.sort(Bytes);
    QCOMPARE(table.proxy.rowCount(), 1);

    table.proxy.setSourceModel(&table.model);
    packets.reset();
    hideProtocols(table.proxy, QStringLiteral("ICMP"));
    QCOMPARE(table.visibleIds(), (QList<int>{6, 4, 1, 2}));
}

QTEST_MAIN(tst_PlainSourceProxy)
#include "tst_plainsourceproxy.moc"
