/*
 * Tests MySortFilterProxyModel over a PacketTableModel filled from packet notation. It covers the
 * protocol switches, the port filter and its error text, multi-term search, sorting, and how
 * filtering and sorting follow rows that change, arrive or are published late. Table joins a
 * CaptureTables, the model, the proxy and an item-model tester on each, and merges the records
 * before the proxy gets its source. Sorting is checked against pairwiseLessThan(), which asks the
 * model for each cell's sort value, and pairwiseSorted(), which applies that rule in a stable sort
 * to predict the proxy's order. mixedConversations() draws repeatable random tables from a seed
 * for those checks.
 */
#include "filtermodel/mysortfilterproxymodel.h"

#include "filtermodel/packettablefixture.h"
#include "window/packettablemodel.h"

#include "attribution/attribution.h"
#include "conversations/icmpmessages.h"
#include "merge/capturetables.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <functional>
#include <numeric>
#include <random>

namespace {

// One row each, in this source order.
const QStringList sampleTable = {
    "TCP 10.0.0.1:1234 10.0.0.2:80 60",           // 0
    "UDP 10.0.0.1:5353 10.0.0.3:53 80",           // 1
    "ICMP 10.0.0.1 10.0.0.2 98 Echo Request",     // 2
    "ARP 10.0.0.1 10.0.0.2 42",                   // 3
    "2 10.0.0.1 10.0.0.5 60",                     // 4
    "TCP 10.0.0.4:443 10.0.0.2:8080 60",          // 5
    "TCP 10.0.0.4:443 10.0.0.2:80 60",            //   joins 5: 8080,80
    "UDP 10.0.0.6:0 10.0.0.7:0 60",               // 6: no ports at all
};

// Source model, proxy and a tester on each.
struct Table
{
    explicit Table(const QStringList& packets, const QStringList& times = {})
    {
        // A supplied time list replaces the stepping clock. Later merges in the tests pass the
        // same member, so the clock goes on from where the constructor stopped. The records are
        // merged before setSourceModel, so the proxy starts from a full model.
        if (!times.isEmpty())
            this->times = ListedTimes(times);
        mergeAll(model, packets, this->times);
        proxy.setDynamicSortFilter(true);
        proxy.setSourceModel(&model);
    }

    QList<int> visibleSourceRows() const
    {
        QList<int> rows;
        // Walks proxy rows in display order and maps each back to its source row, so a test sees
        // both which rows pass and in what order.
        for (int row = 0; row < proxy.rowCount(); ++row)
            rows << proxy.mapToSource(proxy.index(row, 0)).row();
        return rows;
    }

    QStringList column(int column) const
    {
        QStringList cells;
        for (int row = 0; row < proxy.rowCount(); ++row)
            cells << renderCell(proxy.data(proxy.index(row, column), Qt::EditRole));
        return cells;
    }

    // Members are built in declaration order. tables comes before model, which is constructed from
    // it, and each tester follows the model it watches and reports failures as test failures. The
    // stepping clock starts at 10:00:00 and moves one second per record.
    FrameTimes times = SteppingClock();
    CaptureTables tables;
    PacketTableModel model{tables};
    QAbstractItemModelTester modelTester{&model,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest};
    MySortFilterProxyModel proxy;
    QAbstractItemModelTester proxyTester{&proxy,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest};
};

void applySwitches(MySortFilterProxyModel& proxy, const QString& hidden)
{
    // All four switches are set on every call, so a protocol missing from the list is shown again.
    // An empty string turns every switch off.
    const QStringList names = hidden.split(u' ', Qt::SkipEmptyParts);
    proxy.setHideArp(names.contains(QLatin1String("ARP")));
    proxy.setHideIcmp(names.contains(QLatin1String("ICMP")));
    proxy.setHideUdp(names.contains(QLatin1String("UDP")));
    proxy.setHideTcp(names.contains(QLatin1String("TCP")));
}

using ProxySetter = std::function<void(MySortFilterProxyModel&)>;

// The comparison of two cells as the proxy defines it, asked of the model and
// the collator pair by pair: what the proxy's precomputed keys must agree with.
bool pairwiseLessThan(const PacketTableModel& model, int column, int left, int right)
{
    // The branches are checked in order. Two numbers compare by value. A number against text reads
    // the text with toLongLong, which gives 0 for text that is not a number. Text against a number
    // compares the text with the number's decimal form through the collator. Two addresses of one
    // known family compare as (high, low) pairs. Anything else goes to the collator, and equal
    // texts are never less.
    SortValueSource::Value l;
    SortValueSource::Value r;
    model.sortValue(left, column, l);
    model.sortValue(right, column, r);
    if (l.isNumber && r.isNumber)
        return l.number < r.number;
    if (l.isNumber)
        return l.number < r.text->toLongLong();
    if (r.isNumber)
        return QString::localeAwareCompare(*l.text, QString::number(r.number)) < 0;
    if (l.address.family == r.address.family
        && l.address.family != SortValueSource::AddressValue::Family::None)
        return std::pair(l.address.high, l.address.low) < std::pair(r.address.high, r.address.low);
    return *l.text != *r.text && QString::localeAwareCompare(*l.text, *r.text) < 0;
}

// Model rows in the order a stable sort by the pairwise rule leaves them,
// starting from the given order.
QList<int> pairwiseSorted(const PacketTableModel& model, int column, Qt::SortOrder order, QList<int> rows)
{
    // Descending swaps the arguments instead of negating the result, so equal cells keep their
    // relative order in both directions.
    std::stable_sort(rows.begin(), rows.end(), [&](int left, int right) {
        return order == Qt::AscendingOrder ? pairwiseLessThan(model, column, left, right)
                                           : pairwiseLessThan(model, column, right, left);
    });
    return rows;
}

// Which host list mixedConversations draws from.
enum class Addresses { Mixed, BothFamilies, Ipv4Only, Ipv6Only };

// Conversations whose cells mix what a column can mix: numbers and texts in
// Destination Port (one port, several, none, message names), addresses of
// both families and host names, texts that collators order differently.
QStringList mixedConversations(Addresses kind, unsigned seed, int count)
{
    // Host names carry their address after '=', so packet() can still parse them while the name
    // becomes the cell's text.
    static const char* const mixed[] = {"10.0.0.1", "10.0.0.10", "9.1.2.3", "2001:db8::1", "2001:db8::a",
                                        "fe80::1", "gw.example=10.9.0.1", "Gw-2.example=10.9.0.2", "a-b=10.9.0.3",
                                        "ab=10.9.0.4", "10host=10.9.0.5",
                                        "192.168.1.20"};
    static const char* const ipv4[] = {"10.0.0.1", "10.0.0.10", "9.1.2.3", "192.168.1.20", "172.16.0.3"};
    static const char* const ipv6[] = {"2001:db8::1", "2001:db8::a", "fe80::1", "::1", "2001:db8::10"};
    static const char* const bothFamilies[] = {"10.0.0.1", "9.1.2.3", "192.168.1.20", "2001:db8::1", "fe80::1", "::1"};
    static const char* const icmpNames[] = {"Echo Request", "Echo Reply", "Time Exceeded"};
    const auto pickFrom = [](const auto& list, std::mt19937& random) {
        return QString::fromLatin1(list[random() % std::size(list)]);
    };
    // A fixed seed gives the same list on every run, so a failing row can be reproduced.
    std::mt19937 random(seed);
    const auto address = [&] {
        switch (kind) {
        case Addresses::Mixed:
            return pickFrom(mixed, random);
        case Addresses::BothFamilies:
            return pickFrom(bothFamilies, random);
        case Addresses::Ipv4Only:
            return pickFrom(ipv4, random);
        case Addresses::Ipv6Only:
            return pickFrom(ipv6, random);
        }
        return QString();
    };
    // Hosts containing a colon are IPv6 and need brackets before the port, as setEndpoint expects.
    const auto endpoint = [](const QString& host, int port) {
        return host.contains(u':') ? QStringLiteral("[%1]:%2").arg(host).arg(port)
                                   : QStringLiteral("%1:%2").arg(host).arg(port);
    };
    QStringList packets;
    for (int i = 0; i < count; ++i) {
        const QString source = address();
        const QString destination = address();
        // Byte counts run from 40 to 3039.
        const int bytes = 40 + int(random() % 3000);
        // Of the six outcomes, three give TCP or UDP with ports from the list (0 among them), one
        // gives ICMP with a message name, and two give ARP without ports.
        switch (random() % 6) {
        case 0:
        case 1:
        case 2: {
            static const int ports[] = {0, 7, 53, 80, 443, 1000, 8080, 40000};
            const char* protocol = random() % 2 ? "TCP" : "UDP";
            packets << QStringLiteral("%1 %2 %3 %4")
                           .arg(QLatin1String(protocol), endpoint(source, ports[random() % 8]),
                                endpoint(destination, ports[random() % 8]))
                           .arg(bytes);
            break;
        }
        case 3:
            packets << QStringLiteral("ICMP %1 %2 %3 %4")
                           .arg(source, destination)
                           .arg(bytes)
                           .arg(pickFrom(icmpNames, random));
            break;
        default:
            packets << QStringLiteral("ARP %1 %2 %3").arg(source, destination).arg(bytes);
            break;
        }
    }
    return packets;
}

// One column of texts as a source that hands out its sort values, for texts
// the conversation table never shows.
class TextColumnModel : public QAbstractTableModel, public SortValueSource
{
public:
    explicit TextColumnModel(const QStringList& texts) : texts(texts) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override
    {
        // A valid parent has no children, as a flat table model must report.
        return parent.isValid() ? 0 : int(texts.size());
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override
    {
        if (role != Qt::DisplayRole && role != Qt::EditRole)
            return {};
        return index.column() == 0 ? texts[index.row()] : QString();
    }
    void sortValue(int row, int column, Value& value) const override
    {
        // Column 1 is always the empty text. The pointers lead into the model's own strings, so
        // they stay valid as long as the model does.
        value.text = column == 0 ? &texts[row] : &empty;
    }

private:
    QStringList texts;
    QString empty;
};

// Conversations between two hosts, the pair's own rows first, and rows that
// share one host with the pair or hold its addresses as text.
const QStringList pairTable = {
    "TCP 10.0.0.1:40000 10.0.0.2:80 100",              // 0: program "Web Content"
    "UDP 10.0.0.2:5353 10.0.0.1:53 80",                // 1
    "ICMP 10.0.0.1 10.0.0.2 98 Echo Request",          // 2
    "TCP 10.0.0.1:40001 10.0.0.20:443 100",            // 3: programs "webfsd" and "contentd"
    "UDP 10.0.0.12:53 10.0.0.2:5353 80",               // 4
    "UDP [fe80::1]:546 [fe80::2]:547 90",              // 5
    "UDP [fe80::1]:5353 [fe80::12]:5353 90",           // 6
    "TCP gw.example=10.9.0.1:443 10.0.0.1:50000 60",   // 7
};

// Labels the conversation row, and its flow, with the programs named, as an
// attribution does; in pairTable each row opened its own flow.
void labelPrograms(CaptureTables& tables, uint32_t row, const std::vector<std::string>& names)
{
    Attribution attribution;
    // Each name becomes one program of the attribution.
    for (const std::string& name : names)
        attribution.programs.push_back(Program{1000, name, "user", name});
    const ConversationTable::Row& conversation = tables.conversations().row(row);
    // The flow runs from the row to itself and takes the row's own endpoints.
    tables.programs().label(FlowRows{row, row, conversation.source, conversation.destination}, attribution);
}

} // namespace

// QFETCH needs these custom types declared as metatypes.
Q_DECLARE_METATYPE(ProxySetter)
Q_DECLARE_METATYPE(Addresses)

class tst_MySortFilterProxyModel : public QObject
{
    Q_OBJECT

private slots:
    void filter_data();
    void filter();
    void portFilterError_data();
    void portFilterError();
    void searchTermsAllMatch_data();
    void searchTermsAllMatch();
    void everyShownMessageNameIsAPart();
    void icmpv6LikeIcmp();
    void hugeCellFilters();
    void hiddenRowsGoOnGatheringAndComeBack();
    void sort_data();
    void sort();
    void sortAgreesWithThePairwiseRule_data();
    void sortAgreesWithThePairwiseRule();
    void emptyTextSortsBeforeOneTheCollatorIgnores();
    void changedRowsAreReadAgain();
    void defaultOrderIsNewestTimestampFirst();
    void changedRowMovesToItsSortedPlace();
    void settersClearTheSelection_data();
    void settersClearTheSelection();
    void searchFollowsPublishedRows_data();
    void searchFollowsPublishedRows();
};

void tst_MySortFilterProxyModel::filter_data()
{
    QTest::addColumn<QString>("hidden");
    QTest::addColumn<QString>("ports");
    QTest::addColumn<QList<int>>("visible");

    // Row 4's protocol 2 is none of the four switches, so it stays when all four are hidden. Row
    // 6, with ports 0, matches none of the port filters below.
    QTest::newRow("nothing hidden") << "" << "" << QList<int>{0, 1, 2, 3, 4, 5, 6};
    QTest::newRow("TCP hidden") << "TCP" << "" << QList<int>{1, 2, 3, 4, 6};
    QTest::newRow("UDP hidden") << "UDP" << "" << QList<int>{0, 2, 3, 4, 5};
    QTest::newRow("ICMP hidden") << "ICMP" << "" << QList<int>{0, 1, 3, 4, 5, 6};
    QTest::newRow("ARP hidden") << "ARP" << "" << QList<int>{0, 1, 2, 4, 5, 6};
    QTest::newRow("all four hidden, protocol 2 stays") << "TCP UDP ICMP ARP" << ""
                                                       << QList<int>{4};
    // A port part matches a source or destination port: 80 finds row 0 and also row 5, whose
    // destination cell holds both 8080 and 80.
    QTest::newRow("port 80") << "" << "80" << QList<int>{0, 5};
    // "8" matches no port as a whole number, so this is not a prefix search.
    QTest::newRow("whole parts only") << "" << "8" << QList<int>{};
    QTest::newRow("either port") << "" << "53,443" << QList<int>{1, 5};
    QTest::newRow("empty part inside") << "" << "53,,443" << QList<int>{1, 5};
    QTest::newRow("trailing comma") << "" << "53,443," << QList<int>{1, 5};
    QTest::newRow("blanks around parts ignored") << "" << " 53 , 443 " << QList<int>{1, 5};
    QTest::newRow("only commas") << "" << ",,," << QList<int>{};
    QTest::newRow("only blanks") << "" << "   " << QList<int>{};
    QTest::newRow("ICMP type name") << "" << "Echo Request" << QList<int>{2};
    QTest::newRow("port and switch") << "TCP" << "80,53" << QList<int>{1};
    QTest::newRow("name in lower case") << "" << "echo request" << QList<int>{2};
    QTest::newRow("name in upper case, among ports") << "" << "443, ECHO REQUEST" << QList<int>{2, 5};
    QTest::newRow("name in mixed case") << "" << "eCHO rEQUEST" << QList<int>{2};
    // 1000-2000 catches row 0 by its source port 1234. In the next row, 5000-6000 catches row 1 by
    // 5353.
    QTest::newRow("range") << "" << "1000-2000" << QList<int>{0};
    QTest::newRow("range with blanks") << "" << " 5000 - 6000 " << QList<int>{1};
    // Both ends are included: 53 in row 1, and 80 in rows 0 and 5.
    QTest::newRow("range bounds included") << "" << "53-80" << QList<int>{0, 1, 5};
    QTest::newRow("range of one port") << "" << "80-80" << QList<int>{0, 5};
    QTest::newRow("range and port") << "" << "8081-9000, 443" << QList<int>{5};
    // A part that is not a port is looked for as it stands and matches nothing here, while the
    // other parts still apply. 65616 and a reversed range likewise show no rows.
    QTest::newRow("wrong part looked for as it stands") << "" << "80,foo" << QList<int>{0, 5};
    QTest::newRow("port past the range") << "" << "65616" << QList<int>{};
    QTest::newRow("reversed range") << "" << "2000-1000" << QList<int>{};
    QTest::newRow("leading zero") << "" << "080" << QList<int>{0, 5};
}

void tst_MySortFilterProxyModel::filter()
{
    QFETCH(QString, hidden);
    QFETCH(QString, ports);
    QFETCH(QList<int>, visible);
    Table table(sampleTable);
    applySwitches(table.proxy, hidden);
    table.proxy.setPortFilter(ports);
    QCOMPARE(table.visibleSourceRows(), visible);

    // Clearing the switches and the filter must bring every row back.
    applySwitches(table.proxy, QString());
    table.proxy.setPortFilter(QString());
    QCOMPARE(table.proxy.rowCount(), table.model.rowCount());
}

void tst_MySortFilterProxyModel::portFilterError_data()
{
    QTest::addColumn<QString>("ports");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << "" << "";
    QTest::newRow("ports with blanks") << " 80 , 443 " << "";
    QTest::newRow("only commas and blanks") << ", ,," << "";
    QTest::newRow("range") << "1000-2000" << "";
    QTest::newRow("range with blanks") << "1000 - 2000" << "";
    QTest::newRow("whole range") << "0-65535" << "";
    QTest::newRow("message name") << "Echo Request, 80" << "";
    QTest::newRow("ICMPv6 message name") << "Neighbor Solicitation" << "";
    // The error names the first wrong part, trimmed of blanks.
    QTest::newRow("first wrong part named") << "80, foo ,bar" << "foo";
    QTest::newRow("past the last port") << "65536" << "65536";
    QTest::newRow("reversed range") << "2000-1000" << "2000-1000";
    QTest::newRow("three ends") << "1-2-3" << "1-2-3";
    QTest::newRow("open range") << "1000-" << "1000-";
    QTest::newRow("sign") << "+80" << "+80";
    QTest::newRow("negative") << "-5" << "-5";
    QTest::newRow("name in another case") << "echo request, NEIGHBOR SOLICITATION" << "";
    QTest::newRow("name with a letter wrong") << "echo requests" << "echo requests";
}

void tst_MySortFilterProxyModel::portFilterError()
{
    QFETCH(QString, ports);
    QFETCH(QString, error);
    MySortFilterProxyModel proxy;
    // Setting a bad filter first shows that a good one clears the error, not merely leaves it
    // empty.
    proxy.setPortFilter(QStringLiteral("wrong"));
    QCOMPARE(proxy.portFilterError(), QStringLiteral("wrong"));
    proxy.setPortFilter(ports);
    QCOMPARE(proxy.portFilterError(), error);
}

void tst_MySortFilterProxyModel::searchTermsAllMatch_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QList<int>>("visible");

    const QList<int> all{0, 1, 2, 3, 4, 5, 6, 7};
    QTest::newRow("the pair's rows, either way, every protocol") << "10.0.0.1/32 10.0.0.2/32" << QList<int>{0, 1, 2};
    QTest::newRow("the pair in the other order") << "10.0.0.2/32 10.0.0.1/32" << QList<int>{0, 1, 2};
    QTest::newRow("bare addresses are texts: 10.0.0.12 holds 10.0.0.1")
        << "10.0.0.1 10.0.0.2" << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("IPv6 pair") << "fe80::1/128 fe80::2/128" << QList<int>{5};
    QTest::newRow("address and port") << "10.0.0.1/32 443" << QList<int>{3, 7};
    QTest::newRow("block and text") << "10.0.0.0/8 gw" << QList<int>{7};
    QTest::newRow("mixed case") << "GW.Example 50000" << QList<int>{7};
    QTest::newRow("extra blanks and tabs") << "  10.0.0.1/32 \t  10.0.0.2/32  " << QList<int>{0, 1, 2};
    // Quotes keep the words together. Apart, "Web" and "Content" also match row 3 through "webfsd"
    // and "contentd", since case is ignored.
    QTest::newRow("quoted phrase") << "\"Web Content\"" << QList<int>{0};
    QTest::newRow("the phrase's words apart") << "Web Content" << QList<int>{0, 3};
    QTest::newRow("quoted phrase in another case, and a port") << "80 \"web CONTENT\"" << QList<int>{0};
    QTest::newRow("unclosed quote runs to the end") << "10.0.0.2/32 \"Web Cont" << QList<int>{0};
    // Empty or blank quotes are no term, which leaves 53: row 1's destination port and row 4's
    // source port.
    QTest::newRow("empty quotes ask for nothing") << "\"\" 53 \" \"" << QList<int>{1, 4};
    QTest::newRow("a term matching nothing hides every row") << "10.0.0.1/32 no-such-host" << QList<int>{};
    QTest::newRow("only blanks") << " \t " << all;
}

// A row shows when it matches every term; each term matches as a search of
// that term alone does.
void tst_MySortFilterProxyModel::searchTermsAllMatch()
{
    QFETCH(QString, search);
    QFETCH(QList<int>, visible);
    Table table(pairTable);
    // Program labels are added after the merge, directly to the capture tables the model reads.
    labelPrograms(table.tables, 0, {"Web Content"});
    labelPrograms(table.tables, 3, {"webfsd", "contentd"});
    table.proxy.setSearch(search);
    QCOMPARE(table.visibleSourceRows(), visible);
}

void tst_MySortFilterProxyModel::everyShownMessageNameIsAPart()
{
    MySortFilterProxyModel proxy;
    // Every type of both versions, including those that map to a catch-all message, must give a
    // name the port filter accepts.
    for (int type = 0; type < 256; ++type) {
        for (IcmpVersion version : {IcmpVersion::V4, IcmpVersion::V6}) {
            const char* name = icmpMessageName(version, icmpMessageCode(version, uint8_t(type)));
            proxy.setPortFilter(QString::fromUtf8(name));
            QVERIFY2(proxy.portFilterError().isEmpty(), name);
        }
    }
}

void tst_MySortFilterProxyModel::icmpv6LikeIcmp()
{
    Table table({"ICMPv6 fe80::1 fe80::2 86 Neighbor Solicitation",
                 "ICMP 10.0.0.1 10.0.0.2 98 Echo Request",
                 "UDP [2001:db8::1]:5353 [ff02::fb]:5353 80", "TCP 10.0.0.1:1 10.0.0.2:2 60"});
    // An ICMPv6 message name and a port mix in one filter. Hiding ICMP then hides the ICMPv6 row
    // too.
    table.proxy.setPortFilter(QStringLiteral("Neighbor Solicitation, 5353"));
    QCOMPARE(table.visibleSourceRows(), (QList<int>{0, 2}));
    table.proxy.setPortFilter(QString());
    table.proxy.setHideIcmp(true);
    QCOMPARE(table.visibleSourceRows(), (QList<int>{2, 3}));
    table.proxy.setHideUdp(true);
    QCOMPARE(table.visibleSourceRows(), (QList<int>{3}));
}

// A scan leaves one cell of every port, read by the filter through the table's index.
void tst_MySortFilterProxyModel::hugeCellFilters()
{
    QStringList packets;
    // All 65535 records share their endpoints, so they merge into row 0 with every destination
    // port in one cell. The UDP row 1 never matches.
    for (int port = 1; port <= 65535; ++port)
        packets << QStringLiteral("TCP 10.0.0.1:40000 10.0.0.2:%1 60").arg(port);
    packets << QStringLiteral("UDP 10.0.0.3:53 10.0.0.4:53 60");
    Table table(packets);
    table.proxy.setPortFilter(QStringLiteral("65535"));
    QCOMPARE(table.visibleSourceRows(), QList<int>{0});
    table.proxy.setPortFilter(QStringLiteral("70-79,30000-30010"));
    QCOMPARE(table.visibleSourceRows(), QList<int>{0});
    // 40000 is row 0's source port.
    table.proxy.setPortFilter(QStringLiteral("40000"));
    QCOMPARE(table.visibleSourceRows(), QList<int>{0});
}

void tst_MySortFilterProxyModel::hiddenRowsGoOnGatheringAndComeBack()
{
    Table table(sampleTable);
    table.proxy.setHideTcp(true);
    // These are merged while TCP is hidden. The reversed packet joins row 0, and the new TCP
    // record opens row 7.
    mergeAll(table.model, {"TCP 10.0.0.2:80 10.0.0.1:1234 40", "TCP 10.0.0.8:1 10.0.0.9:2 10"}, table.times);
    QCOMPARE(table.visibleSourceRows(), (QList<int>{1, 2, 3, 4, 6}));
    table.proxy.setHideTcp(false);
    QCOMPARE(table.visibleSourceRows(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Row 0 is now two-way with 60 + 40 = 100 bytes, stamped at the ninth clock reading, 10:00:08,
    // because the eight sample records took 10:00:00 to 10:00:07.
    QCOMPARE(renderRows(table.proxy).first(),
             QStringLiteral("10:00:08|TCP|10.0.0.1|1234|two-way|10.0.0.2|#80|#100"));
}

void tst_MySortFilterProxyModel::sort_data()
{
    QTest::addColumn<QStringList>("packets");
    QTest::addColumn<int>("column");
    QTest::addColumn<Qt::SortOrder>("order");
    QTest::addColumn<QStringList>("cells");

    QTest::newRow("bytes as numbers")
        << QStringList{"ARP 10.0.0.1 10.0.0.2 1000", "ARP 10.0.0.1 10.0.0.3 999",
                       "ARP 10.0.0.1 10.0.0.4 80"}
        << int(PacketTableModel::BytesColumn) << Qt::AscendingOrder
        << QStringList{"#80", "#999", "#1000"};
    // The first two records share their endpoints and merge into 2147483647 + 2 = 2147483649, past
    // 32 bits.
    QTest::newRow("bytes past 32 bits")
        << QStringList{"ARP 10.0.0.1 10.0.0.2 2147483647", "ARP 10.0.0.1 10.0.0.2 2",
                       "ARP 10.0.0.1 10.0.0.3 5"}
        << int(PacketTableModel::BytesColumn) << Qt::DescendingOrder
        << QStringList{"#2147483649", "#5"};
    // Source ports sort as text, so "1000" comes before "443" and "80".
    QTest::newRow("source ports as text")
        << QStringList{"TCP 10.0.0.1:80 10.0.0.2:1 10", "TCP 10.0.0.1:1000 10.0.0.3:1 10",
                       "TCP 10.0.0.1:443 10.0.0.4:1 10"}
        << int(PacketTableModel::SourcePortColumn) << Qt::AscendingOrder
        << QStringList{"1000", "443", "80"};
    QTest::newRow("single destination ports as numbers")
        << QStringList{"TCP 10.0.0.1:1 10.0.0.2:8080 10", "TCP 10.0.0.1:1 10.0.0.3:80 10",
                       "TCP 10.0.0.1:1 10.0.0.4:443 10"}
        << int(PacketTableModel::DestinationPortColumn) << Qt::AscendingOrder
        << QStringList{"#80", "#443", "#8080"};
    // The ICMP row's empty destination port sorts before the number 80.
    QTest::newRow("empty destination port before a number")
        << QStringList{"TCP 10.0.0.1:1 10.0.0.2:80 10", "ICMP 10.0.0.1 10.0.0.3 98 Echo Request"}
        << int(PacketTableModel::DestinationPortColumn) << Qt::AscendingOrder
        << QStringList{"", "#80"};
    QTest::newRow("IPv4 addresses by value")
        << QStringList{"ARP 10.0.0.10 10.0.0.1 42", "ARP 9.0.0.1 10.0.0.1 42",
                       "ARP 10.0.0.2 10.0.0.1 42"}
        << int(PacketTableModel::SourceIpColumn) << Qt::AscendingOrder
        << QStringList{"9.0.0.1", "10.0.0.2", "10.0.0.10"};
    QTest::newRow("IPv6 addresses by value")
        << QStringList{"UDP [2001:db8::10]:1 [2001:db8::1]:2 10",
                       "UDP [2001:db8::a]:1 [2001:db8::1]:2 10",
                       "UDP [fe80::1]:1 [2001:db8::1]:2 10"}
        << int(PacketTableModel::SourceIpColumn) << Qt::AscendingOrder
        << QStringList{"2001:db8::a", "2001:db8::10", "fe80::1"};
    QTest::newRow("names, or addresses of two families, alphabetically")
        << QStringList{"UDP gw.example=10.9.0.1:1 10.0.0.1:2 10", "UDP [2001:db8::1]:1 [2001:db8::2]:2 10",
                       "UDP 10.0.0.10:1 10.0.0.1:2 10", "UDP 10.0.0.9:1 10.0.0.1:2 10"}
        << int(PacketTableModel::SourceIpColumn) << Qt::AscendingOrder
        << QStringList{"10.0.0.9", "10.0.0.10", "2001:db8::1", "gw.example"};
    // The first two records merge into one two-way row, and descending puts it before the one-way
    // row.
    QTest::newRow("direction")
        << QStringList{"ARP 10.0.0.1 10.0.0.2 42", "ARP 10.0.0.2 10.0.0.1 42",
                       "ARP 10.0.0.1 10.0.0.3 42"}
        << int(PacketTableModel::DirColumn) << Qt::DescendingOrder
        << QStringList{"two-way", "one-way"};
}

void tst_MySortFilterProxyModel::sort()
{
    QFETCH(QStringList, packets);
    QFETCH(int, column);
    QFETCH(Qt::SortOrder, order);
    QFETCH(QStringList, cells);
    Table table(packets);
    table.proxy.sort(column, order);
    QStringList got = table.column(column);
    // Several rows can share a cell, so duplicates are dropped and only the order of distinct
    // values is compared.
    got.removeDuplicates();
    QCOMPARE(got, cells);
}

// Every column, in collators that order texts differently: the order the
// proxy gives a table is the one a stable sort by the pairwise rule gives,
// even where the rule is no order at all (a number and two texts, addresses
// of two families and names).
void tst_MySortFilterProxyModel::sortAgreesWithThePairwiseRule_data()
{
    QTest::addColumn<Addresses>("addresses");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("column");
    QTest::addColumn<Qt::SortOrder>("order");
    const std::pair<const char*, Addresses> tables[] = {{"mixed", Addresses::Mixed},
                                                        {"IPv4 and IPv6", Addresses::BothFamilies},
                                                        {"IPv4", Addresses::Ipv4Only},
                                                        {"IPv6", Addresses::Ipv6Only}};
    // 4 address kinds × 3 locales × every column × 2 orders gives the rows.
    for (const auto& [name, addresses] : tables) {
        for (const char* locale : {"C", "en_US", "sv_SE"}) {
            for (int column = 0; column < PacketTableModel::ColumnCount; ++column) {
                for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder})
                    QTest::addRow("%s, %s, column %d, %s", name, locale, column,
                                  order == Qt::AscendingOrder ? "ascending" : "descending")
                        << addresses << QString::fromLatin1(locale) << column << order;
            }
        }
    }
}

void tst_MySortFilterProxyModel::sortAgreesWithThePairwiseRule()
{
    QFETCH(Addresses, addresses);
    QFETCH(QString, locale);
    QFETCH(int, column);
    QFETCH(Qt::SortOrder, order);
    const QLocale before;
    // The default locale chooses the collator behind localeAwareCompare. The old locale is
    // restored before the comparisons, because a failing QCOMPARE returns at once.
    QLocale::setDefault(QLocale(locale));
    // No testers: they would read every cell at each of the merges.
    PacketTableModel model;
    FrameTimes times = SteppingClock();
    mergeAll(model, mixedConversations(addresses, 7, 400), times);
    // 400 records from seed 7 take 10:00:00 to 10:06:39. One more reading, 10:06:40, fixes the
    // clock so refreshRates computes the same rates on every run.
    const int64_t now = times();
    model.setClock([now] { return now; });
    model.refreshRates();
    MySortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    const auto shownRows = [&proxy] {
        QList<int> rows;
        for (int row = 0; row < proxy.rowCount(); ++row)
            rows << proxy.mapToSource(proxy.index(row, 0)).row();
        return rows;
    };
    QList<int> sourceOrder(model.rowCount());
    // sourceOrder is 0, 1, 2, …, so the prediction starts from the unsorted order.
    std::iota(sourceOrder.begin(), sourceOrder.end(), 0);
    proxy.sort(column, order);
    const QList<int> shown = shownRows();
    const QList<int> expected = pairwiseSorted(model, column, order, sourceOrder);
    // A second click sorts what the first left.
    const Qt::SortOrder other = order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    proxy.sort(column, other);
    const QList<int> shownAgain = shownRows();
    // The reverse sort is predicted from the first sort's result, not from source order, because
    // ties stay where the first sort left them.
    const QList<int> expectedAgain = pairwiseSorted(model, column, other, expected);
    QLocale::setDefault(before);
    QCOMPARE(shown, expected);
    QCOMPARE(shownAgain, expectedAgain);
}

// QString::localeAwareCompare puts an empty text first, even before a text
// the collator finds equal to it (a control character alone).
void tst_MySortFilterProxyModel::emptyTextSortsBeforeOneTheCollatorIgnores()
{
    const QLocale before;
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    TextColumnModel model({QStringLiteral("\x01"), QString()});
    MySortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    // The final order tells something only if this collator really treats a leading control
    // character as nothing.
    const bool collatorIgnoresIt = QString::localeAwareCompare(QStringLiteral("\x01" "a"), QStringLiteral("a")) == 0;
    proxy.sort(0, Qt::AscendingOrder);
    const QList<int> shown = {proxy.mapToSource(proxy.index(0, 0)).row(), proxy.mapToSource(proxy.index(1, 0)).row()};
    QLocale::setDefault(before);
    QVERIFY(collatorIgnoresIt);
    // Row 1, the empty text, must come first.
    QCOMPARE(shown, (QList<int>{1, 0}));
}

// Rows that change after a sort are placed by their new values, while the
// others keep the places their keys gave them.
void tst_MySortFilterProxyModel::changedRowsAreReadAgain()
{
    // Seed 11 gives 300 IPv4-only records. Seed 12 later adds 40 more, which may join existing
    // rows or open new ones.
    Table table(mixedConversations(Addresses::Ipv4Only, 11, 300));
    for (int column : {int(PacketTableModel::BytesColumn), int(PacketTableModel::SourceIpColumn)}) {
        table.proxy.sort(column, Qt::AscendingOrder);
        mergeAll(table.model, mixedConversations(Addresses::Ipv4Only, 12, 40), table.times);
        const QList<int> shown = table.visibleSourceRows();
        QCOMPARE(shown.size(), table.model.rowCount());
        // No row may be pairwise less than the row above it. The size check before this shows that
        // no row was lost or shown twice.
        for (qsizetype i = 1; i < shown.size(); ++i)
            QVERIFY2(!pairwiseLessThan(table.model, column, shown[i], shown[i - 1]),
                     qPrintable(QStringLiteral("column %1, rows %2 and %3").arg(column).arg(i - 1).arg(i)));
    }
}

// Shortly after midnight the new day's rows sort below the evening's.
void tst_MySortFilterProxyModel::defaultOrderIsNewestTimestampFirst()
{
    // With ListedTimes, 00:00:05 falls on the day after 23:59:58.
    Table table({"ARP 10.0.0.1 10.0.0.2 42", "ARP 10.0.0.1 10.0.0.3 42", "ARP 10.0.0.1 10.0.0.4 42",
                 "ARP 10.0.0.1 10.0.0.5 42"},
                {"23:59:58", "00:00:05", "23:59:59", "09:05:03"});
    QTableView view;
    view.setModel(&table.proxy);
    view.setSortingEnabled(true);
    // A view with sorting enabled shows the proxy's sort column and order, which must be column 0,
    // descending.
    QCOMPARE(view.horizontalHeader()->sortIndicatorSection(), 0);
    QCOMPARE(view.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(table.column(0), (QStringList{"23:59:59", "23:59:58", "09:05:03", "00:00:05"}));
}

void tst_MySortFilterProxyModel::changedRowMovesToItsSortedPlace()
{
    Table table({"ARP 10.0.0.1 10.0.0.2 42", "ARP 10.0.0.1 10.0.0.3 42",
                 "ARP 10.0.0.1 10.0.0.4 42"});
    table.proxy.sort(0, Qt::DescendingOrder);
    QCOMPARE(table.column(PacketTableModel::DestinationIpColumn),
             (QStringList{"10.0.0.4", "10.0.0.3", "10.0.0.2"}));
    mergeAll(table.model, {"ARP 10.0.0.2 10.0.0.1 42"}, table.times);
    QCOMPARE(table.column(PacketTableModel::DestinationIpColumn),
             (QStringList{"10.0.0.2", "10.0.0.4", "10.0.0.3"}));

    table.model.setDeferredNotification(true);
    mergeAll(table.model, {"ARP 10.0.0.3 10.0.0.1 42", "ARP 10.0.0.1 10.0.0.6 42"}, table.times);
    QCOMPARE(table.proxy.rowCount(), 3);
    table.model.publishChanges();
    QCOMPARE(table.column(PacketTableModel::DestinationIpColumn),
             (QStringList{"10.0.0.6", "10.0.0.3", "10.0.0.2", "10.0.0.4"}));
}

void tst_MySortFilterProxyModel::settersClearTheSelection_data()
{
    QTest::addColumn<ProxySetter>("setter");
    // Each setter gets a value that shows every row, so the cleared selection comes from the call
    // itself, not from rows disappearing.
    QTest::newRow("ARP") << ProxySetter([](MySortFilterProxyModel& p) { p.setHideArp(false); });
    QTest::newRow("ICMP") << ProxySetter([](MySortFilterProxyModel& p) { p.setHideIcmp(false); });
    QTest::newRow("UDP") << ProxySetter([](MySortFilterProxyModel& p) { p.setHideUdp(false); });
    QTest::newRow("TCP") << ProxySetter([](MySortFilterProxyModel& p) { p.setHideTcp(false); });
    QTest::newRow("ports") << ProxySetter([](MySortFilterProxyModel& p) { p.setPortFilter({}); });
}

void tst_MySortFilterProxyModel::settersClearTheSelection()
{
    QFETCH(ProxySetter, setter);
    Table table(sampleTable);
    QTableView view;
    view.setModel(&table.proxy);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.show();
    // Selects the whole of proxy row 1.
    view.selectRow(1);
    QVERIFY(view.selectionModel()->hasSelection());
    setter(table.proxy);
    QVERIFY(!view.selectionModel()->hasSelection());
    QCOMPARE(table.proxy.rowCount(), table.model.rowCount());
}

namespace {

// The first and the last row lie far enough apart that a publish announces
// their changes as a layout change; the rows between match no search below.
QStringList farApart(const QString& first, const QString& last)
{
    QStringList records{first};
    // 70 filler rows keep the first and last records at rows 0 and 71.
    for (int i = 1; i <= 70; ++i)
        records << QStringLiteral("UDP 192.168.0.%1:1000 192.168.1.1:2000 60").arg(i);
    return records << last;
}

} // namespace

void tst_MySortFilterProxyModel::searchFollowsPublishedRows_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("steps"); // records, "publish", "clear" or "search <text>"
    QTest::addColumn<QStringList>("shown"); // the Source addresses of the rows shown

    const QString in = QStringLiteral("UDP 10.1.0.1:53 10.2.0.1:53 60");
    const QString out = QStringLiteral("UDP 10.3.0.1:53 10.2.0.1:53 60");
    // Every case starts from these 72 rows, published once, then runs its own steps.
    const QStringList opened = farApart(in, out) << QStringLiteral("publish");
    QTest::newRow("block: rows changed far apart, rows added")
        << "10.1.0.0/16"
        << opened + QStringList{in, out, "UDP 10.1.0.9:7 10.2.0.1:7 60", "UDP 10.4.0.1:7 10.2.0.1:7 60", "publish"}
        << QStringList{"10.1.0.1", "10.1.0.9"};
    // After the clear, out opens row 0 and in opens row 71, so the block must follow the new
    // contents, not the old places.
    QTest::newRow("block: other rows in the same places after a clear")
        << "10.1.0.0/16" << opened + QStringList{"clear"} + farApart(out, in) + QStringList{"publish"}
        << QStringList{"10.1.0.1"};
    // A new search replaces the block before the changes are published.
    QTest::newRow("block: another block")
        << "10.1.0.0/16" << opened + QStringList{"search 10.3.0.0/16", in, out, "publish"}
        << QStringList{"10.3.0.1"};
    QTest::newRow("two blocks: the pair's rows, rows added")
        << "10.1.0.0/16 10.2.0.1/32"
        << opened + QStringList{in, out, "UDP 10.1.0.9:7 10.5.0.1:7 60", "UDP 10.1.0.8:7 10.2.0.1:7 60", "publish"}
        << QStringList{"10.1.0.1", "10.1.0.8"};
    // Port 5353 joins the out row's source port cell, after which the row matches both the block
    // and the port.
    QTest::newRow("block and port: a port cell grows")
        << "10.3.0.0/16 5353" << opened + QStringList{"UDP 10.3.0.1:5353 10.2.0.1:53 60", in, "publish"}
        << QStringList{"10.3.0.1"};
    QTest::newRow("port: a port cell grows")
        << "5353" << opened + QStringList{"UDP 10.3.0.1:5353 10.2.0.1:53 60", in, "publish"}
        << QStringList{"10.3.0.1"};
    // The name arrives with a record for the out row's endpoints and makes that row match as text.
    QTest::newRow("text: a host name arrives")
        << "gw.example" << opened + QStringList{"UDP gw.example=10.3.0.1:53 10.2.0.1:53 60", in, "publish"}
        << QStringList{"10.3.0.1"};
}

// Announced as at the window's publish tick, sorted as the window sorts.
void tst_MySortFilterProxyModel::searchFollowsPublishedRows()
{
    QFETCH(QString, search);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, shown);
    Table table({});
    // Deferred notification, sort and search are all set before any row exists, so every row
    // arrives through merges and publishes.
    table.model.setDeferredNotification(true);
    table.proxy.sort(PacketTableModel::TimestampColumn, Qt::DescendingOrder);
    table.proxy.setSearch(search);
    for (const QString& step : steps) {
        // "search " is seven characters long, so sliced(7) leaves only the search text.
        if (step == QLatin1String("publish"))
            table.model.publishChanges();
        else if (step.startsWith(QLatin1String("search ")))
            table.proxy.setSearch(step.sliced(7));
        else
            mergeAll(table.model, {step}, table.times);
        // At no step may the proxy show more rows than the model holds.
        QVERIFY(table.proxy.rowCount() <= table.model.rowCount());
    }
    QStringList sources;
    for (int row : table.visibleSourceRows())
        sources << table.model.sourceAddress(row);
    // Sorting the addresses makes the check independent of display order.
    sources.sort();
    QCOMPARE(sources, shown);
}

// QTableView needs a full application object, so the GUI main is used here.
QTEST_MAIN(tst_MySortFilterProxyModel)
#include "tst_mysortfilterproxymodel.moc"
