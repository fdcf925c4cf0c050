/*
 * Checks PacketTableModel: how frames merge into conversation rows, the count, time and rate
 * columns, cell text per locale and time zone, deferred notification with publishChanges, the row
 * limit, and address labels. LinearReferenceTable redoes the merge rule as a plain scan over
 * stored cells. RandomStream feeds the model and the reference the same records, so
 * indexMatchesLinearSearch can hold the model's indexed lookup to the same result. TestedModel
 * pairs each model with a stepping clock and a QAbstractItemModelTester, so that any bad model
 * signal fails the running test. Most tests build rows from text notations through the fixture's
 * mergeAll and compare renderRows output.
 */
#include "window/packettablemodel.h"

#include "window/conversationtext.h"

#include "filtermodel/mysortfilterproxymodel.h"
#include "filtermodel/packettablefixture.h"
#include "conversations/icmpmessages.h"
#include "conversations/tabletext.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <QDateTime>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>

namespace {

// The table kept as plain cells and searched row by row over the whole
// protocol, as an item model would be, to check the indexed model against.
class LinearReferenceTable
{
public:
    // Empties the stored rows, as the model's clear does when RandomStream yields no record.
    void clear() { rows.clear(); }

    // Mirrors one merge: first look for an existing row the frame joins; if there is none, open a
    // new row at the end. Rows stay in arrival order, so the scan meets the oldest row first.
    void add(const NetworkInformation& record)
    {
        // Only whole seconds of local time are kept, matching the time of day the model's first
        // column shows.
        const QString time = QDateTime::fromMSecsSinceEpoch(record.timeUs / 1000).toString(QStringLiteral("HH:mm:ss"));
        const QString protocol = QString::fromStdString(protocolName(record.protocol, record.source.family));
        const QString source = addressString(record.source);
        const QString destination = addressString(record.destination);
        const QString sourcePort = QString::number(record.sourcePort);
        const QString destinationPort = QString::number(record.destinationPort);
        // Only TCP and UDP rows hold ports in their side cells, and only these take part in the
        // port test when a row is matched.
        const bool ports = protocol == QLatin1String("TCP") || protocol == QLatin1String("UDP");
        // ICMP and ICMPv6 rows hold message names in their side cells and match on addresses
        // alone, like ARP or any other protocol.
        const bool names = protocol == QLatin1String("ICMP") || protocol == QLatin1String("ICMPv6");
        // The version is used only when names is true, so any protocol other than "ICMP" falling
        // to V6 does no harm.
        const IcmpVersion version = protocol == QLatin1String("ICMP") ? IcmpVersion::V4 : IcmpVersion::V6;
        const QString icmpType = names ? QString::fromLatin1(icmpMessageName(version, icmpMessageCode(version, record.icmpType)))
                                       : QString();

        // The lookup can also mark the found row two-way, so it has to run before the side cells
        // are extended.
        const int found = findMatchingRow(protocol, source, destination, sourcePort,
                                          destinationPort, ports);
        if (found < 0) {
            // Cell layout: 0 time, 1 protocol, 2 source, 3 source-side ports or names, 4
            // direction, 5 destination, 6 destination-side ports, 7 bytes.
            QVariantList row(8);
            row[0] = time;
            row[1] = protocol;
            row[2] = source;
            row[5] = destination;
            // Rows of protocols without ports or names, such as ARP, keep both side cells empty.
            row[3] = row[6] = QString();
            if (ports) {
                // The destination port is kept as a number and the source port as text, so
                // renderCell sees the same cell types as the model's new rows. A zero port leaves
                // its cell empty, so a later "0" never matches it: two frames with both ports 0
                // open a row each.
                row[6] = record.destinationPort == 0 ? QVariant(QString())
                                                     : QVariant(record.destinationPort);
                row[3] = record.sourcePort == 0 ? QString() : sourcePort;
            } else if (names) {
                row[3] = icmpType;
            }
            // A new row is one-way until a reversed frame joins it in findMatchingRow.
            row[4] = oneWayText;
            // Bytes are kept as a 64-bit number, so sums past 32 bits do not wrap.
            row[7] = qlonglong(record.bytes);
            rows << row;
            return;
        }
        // A reference into rows, so the side cells, bytes and time change in place.
        QVariantList& row = rows[found];
        // Each port goes to the cell of the side its address sits on. For a host talking to itself
        // both addresses equal the row's source, so every port lands in cell 3. For example,
        // frames 1000->2000, 3000->1000 and 2000->4000 give "1000,3000,2000,4000" there and leave
        // the first 2000 alone in cell 6.
        if (ports) {
            appendToSideCell(row, source, sourcePort);
            appendToSideCell(row, destination, destinationPort);
        } else if (names) {
            appendToSideCell(row, source, icmpType);
        }
        // Bytes add up on every joined frame, while the time becomes the latest merged frame's,
        // not the highest time seen.
        row[7] = row[7].toLongLong() + qlonglong(record.bytes);
        row[0] = time;
    }

    // Text form of an address through addressText, the same function the table's address cells are
    // checked against.
    static QString addressString(const IpAddress& address)
    {
        return QString::fromStdString(addressText(address.family, address.bytes.data()));
    }

    // One string per row, cells through renderCell joined by '|', in the same form renderRows
    // gives for the model.
    QStringList render() const
    {
        QStringList rendered;
        for (const QVariantList& row : rows) {
            QStringList cells;
            for (const QVariant& cell : row)
                cells << renderCell(cell);
            rendered << cells.join(u'|');
        }
        return rendered;
    }

private:
    // Returns the first row, oldest first, whose protocol matches and whose address pair matches
    // either way round. For TCP and UDP, either of the frame's ports must also be listed in either
    // side cell. The function returns -1 when no row qualifies.
    int findMatchingRow(const QString& protocol, const QString& source,
                        const QString& destination, const QString& sourcePort,
                        const QString& destinationPort, bool ports)
    {
        for (int index = 0; index < rows.size(); ++index) {
            QVariantList& row = rows[index];
            if (row[1].toString() != protocol)
                continue;
            // sameWay is tested first. A frame between one host and itself counts as sameWay, so
            // it never turns its row two-way.
            const bool sameWay = row[2].toString() == source && row[5].toString() == destination;
            const bool reversed = row[5].toString() == source && row[2].toString() == destination;
            if (!sameWay && !reversed)
                continue;
            if (ports && !listsEither(row, sourcePort, destinationPort))
                continue;
            // The mark is set only after every test has passed, so reversed rows skipped on the
            // way to a later match stay one-way.
            if (!sameWay)
                row[4] = twoWayText;
            return index;
        }
        return -1;
    }

    // Looks for either port in cells 3 and 6, split at commas. An empty cell splits into one empty
    // string, so it lists no port at all.
    static bool listsEither(const QVariantList& row, const QString& port, const QString& otherPort)
    {
        // A cell that still holds a number becomes its digits through toString, so "80" is found
        // in a fresh destination cell.
        for (int column : {3, 6}) {
            const QStringList parts = row[column].toString().split(u',');
            if (parts.contains(port) || parts.contains(otherPort))
                return true;
        }
        return false;
    }

    // The side is picked by comparing the address with the row's source. For any address other
    // than the row's source, the value goes to the destination side.
    static void appendToSideCell(QVariantList& row, const QString& address, const QString& value)
    {
        const int column = address == row[2].toString() ? 3 : 6;
        const QString text = row[column].toString();
        // A value already listed is skipped. A numeric destination port joined by the same port
        // therefore stays a number, while a new port turns the cell into text such as "80,8080".
        if (text.split(u',').contains(value))
            return;
        // An empty cell takes the value alone, so a source port 0 that first left the cell empty
        // later becomes just "0".
        row[column] = text.isEmpty() ? value : text + u',' + value;
    }

    QList<QVariantList> rows;
};

// Selects the kind of traffic RandomStream produces; it is fetched as test data, hence the
// metatype declaration below.
enum class Shape { Mixed, FixedPortScan, BothPortsVarying, UdpSpray, HostTalkingToItself };

// Random records in one of several shapes. Mixed: a few hosts, protocols and
// ports, so that rows meet often. The scan shapes: one host's fixed port
// against many ports of another (with some answers), both ports varying (a row
// per frame, now and then joining an older one), UDP between a few hosts on
// ports from the whole range, and one host talking to itself.
class RandomStream
{
public:
    // The same seed and shape give the same sequence of records from the mt19937 generator.
    explicit RandomStream(unsigned seed, Shape shape = Shape::Mixed) : random(seed), shape(shape) {}

    // None: clear the table.
    std::optional<NetworkInformation> next()
    {
        // Only the Mixed shape ever yields no record, about once in 400 draws. The scan shapes
        // never clear.
        switch (shape) {
        case Shape::Mixed:
            return mixed();
        case Shape::FixedPortScan:
            return pick(8) == 0 ? endpoints("TCP", "10.0.0.2", 1 + pick(2500), "10.0.0.1", 40000)
                                : endpoints("TCP", "10.0.0.1", 40000 + pick(2), "10.0.0.2", 1 + pick(2500));
        case Shape::BothPortsVarying:
            // Either direction is equally likely, with both ports drawn from 1 to 3000. Most
            // frames open a row, and the few that share a port join an older one.
            return pick(2) == 0 ? endpoints("TCP", "10.0.0.1", 1 + pick(3000), "10.0.0.2", 1 + pick(3000))
                                : endpoints("TCP", "10.0.0.2", 1 + pick(3000), "10.0.0.1", 1 + pick(3000));
        case Shape::UdpSpray: {
            static const char* const hosts[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
            // Half the frames draw ports 0 to 65535, so port 0 and far-apart ports both come up,
            // and half draw from 0 to 1999, so ports repeat. Both hosts may be the same one.
            const int range = pick(2) == 0 ? 65536 : 2000;
            return endpoints("UDP", hosts[pick(3)], pick(range), hosts[pick(3)], pick(range));
        }
        case Shape::HostTalkingToItself:
            // Ports 0 to 499 on one host, so self-traffic rows and empty zero-port cells both
            // appear.
            return endpoints("TCP", "10.0.0.1", pick(500), "10.0.0.1", pick(500));
        }
        // Reached only for a Shape value outside the enumerators.
        return std::nullopt;
    }

private:
    // Few addresses, protocols and ports, so most frames meet an existing row and both directions
    // occur. Protocol "2" stands for a protocol written by number, as in merge_data.
    std::optional<NetworkInformation> mixed()
    {
        static const char* const addresses[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.10"};
        static const char* const protocols[] = {"TCP", "UDP", "ICMP", "ARP", "2"};
        static const int ports[] = {0, 53, 80, 443, 1234, 5000};
        static const char* const icmpTypes[] = {"Echo Request", "Echo Reply"};
        // One draw in 400 asks for a clear, so long runs also test merging into a table emptied
        // halfway.
        if (pick(400) == 0)
            return std::nullopt;
        const QString protocol = QString::fromLatin1(protocols[pick(5)]);
        const char* const source = addresses[pick(4)];
        const char* const destination = addresses[pick(4)];
        const int bytes = 40 + pick(1500);
        // Port-carrying protocols go through endpoints. The others use the bare "protocol source
        // destination bytes" notation, and ICMP adds a message name.
        if (protocol == QLatin1String("TCP") || protocol == QLatin1String("UDP"))
            return endpoints(protocol, source, ports[pick(6)], destination, ports[pick(6)], bytes);
        QString notation = QStringLiteral("%1 %2 %3 %4").arg(protocol, QLatin1String(source),
                                                              QLatin1String(destination)).arg(bytes);
        if (protocol == QLatin1String("ICMP"))
            notation += u' ' + QLatin1String(icmpTypes[pick(2)]);
        return packet(notation);
    }

    // Builds the "PROTO src:port dst:port bytes" notation. A negative bytes argument draws a size
    // from 40 to 1539.
    NetworkInformation endpoints(const QString& protocol, const char* source, int sourcePort,
                                 const char* destination, int destinationPort, int bytes = -1)
    {
        return packet(QStringLiteral("%1 %2:%3 %4:%5 %6")
                          .arg(protocol, QLatin1String(source))
                          .arg(sourcePort)
                          .arg(QLatin1String(destination))
                          .arg(destinationPort)
                          .arg(bytes < 0 ? 40 + pick(1500) : bytes));
    }

    // Returns 0 to count - 1. The count must be at least 1.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }

    std::mt19937 random;
    Shape shape;
};

// Each row's counting and timing cells (EditRole) but the rate, as "cell|cell|...".
QStringList renderCounts(const QAbstractItemModel& model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        // The counting and timing columns run from FirstExtraColumn up to the rate column, which
        // is left out. Per the header list that is Packets through Duration.
        for (int column = PacketTableModel::FirstExtraColumn;
             column < PacketTableModel::RateColumn; ++column)
            cells << renderCell(model.data(model.index(row, column), Qt::EditRole));
        rows << cells.join(u'|');
    }
    return rows;
}

// Member order matters: the model exists before the tester attaches to it, and the tester is
// destroyed before the model. The tester reports faults through QtTest, so a bad signal fails the
// test in which it happens.
struct TestedModel
{
    PacketTableModel model;
    // Stepping time source passed to mergeAll; going by the comment in merge_data, frame i is
    // stamped 10:00:0i.
    FrameTimes times = SteppingClock();
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
};

} // namespace

// Needed for QTest::addColumn<Shape> and QFETCH of a Shape in the search tests.
Q_DECLARE_METATYPE(Shape)

class tst_PacketTableModel : public QObject
{
    Q_OBJECT

private slots:
    void merge_data();
    void merge();
    void headers();
    void countsAndTimes_data();
    void countsAndTimes();
    void durationShownAsHoursMinutesSeconds_data();
    void durationShownAsHoursMinutesSeconds();
    void rateFallsToZeroOnceQuiet();
    void countsAndTimesSortAsNumbers_data();
    void countsAndTimesSortAsNumbers();
    void directionIcons();
    void directionTexts();
    void timestampIsTheLastFrameTime();
    void bytesAddUpPastThirtyTwoBits();
    void cellsAsShown_data();
    void cellsAsShown();
    void hugeCellIsShownCutShort();
    void frameTimeIsShownInLocalTime_data();
    void frameTimeIsShownInLocalTime();
    void frameTimesAreDated_data();
    void frameTimesAreDated();
    void indexMatchesLinearSearch_data();
    void indexMatchesLinearSearch();
    void deferredNotificationShowsOneByOneResultAtPublish_data();
    void deferredNotificationShowsOneByOneResultAtPublish();
    void rowCountMovesOnlyAtPublish();
    void clearDuringDeferredNotification();
    void rowLimit_data();
    void rowLimit();
    void namesAreLabelsOfAddresses();
    void namesKeepTheirCharactersInExportedText();
};

// Each row gives packet notations in order and the rendered rows expected after merging them all.
// "clear" empties the table between frames.
void tst_PacketTableModel::merge_data()
{
    QTest::addColumn<QStringList>("packets");
    QTest::addColumn<QStringList>("rows");

    // Packet i is handled at 10:00:0i.
    QTest::newRow("new TCP row")
        << QStringList{"TCP 10.0.0.1:1234 10.0.0.2:80 60"}
        << QStringList{"10:00:00|TCP|10.0.0.1|1234|one-way|10.0.0.2|#80|#60"};
    // The reply has both addresses and both ports swapped, so it joins row 0 and turns it two-way;
    // bytes become 60 + 40 = 100.
    QTest::newRow("reverse reply")
        << QStringList{"TCP 10.0.0.1:1234 10.0.0.2:80 60", "TCP 10.0.0.2:80 10.0.0.1:1234 40"}
        << QStringList{"10:00:01|TCP|10.0.0.1|1234|two-way|10.0.0.2|#80|#100"};
    QTest::newRow("port joining")
        << QStringList{"TCP 10.0.0.1:1234 10.0.0.2:80 60", "TCP 10.0.0.1:5000 10.0.0.2:80 60"}
        << QStringList{"10:00:01|TCP|10.0.0.1|1234,5000|one-way|10.0.0.2|#80|#120"};
    QTest::newRow("port found on the other side")
        << QStringList{"TCP 10.0.0.1:1234 10.0.0.2:80 60", "TCP 10.0.0.2:7 10.0.0.1:1234 40"}
        << QStringList{"10:00:01|TCP|10.0.0.1|1234|two-way|10.0.0.2|80,7|#100"};
    // Two-way marks the row a packet joins, never one it only passes.
    QTest::newRow("reversed non-matching ports leave the row one-way")
        << QStringList{"UDP 10.99.0.2:1111 10.99.0.1:2222 60", "UDP 10.99.0.1:3333 10.99.0.2:4444 40"}
        << QStringList{"10:00:00|UDP|10.99.0.2|1111|one-way|10.99.0.1|#2222|#60",
                       "10:00:01|UDP|10.99.0.1|3333|one-way|10.99.0.2|#4444|#40"};
    QTest::newRow("reversed rows passed on the way to a later match")
        << QStringList{"UDP 10.0.0.1:1 10.0.0.2:2 10", "UDP 10.0.0.1:3 10.0.0.2:4 10",
                       "UDP 10.0.0.2:4 10.0.0.1:3 10"}
        << QStringList{"10:00:00|UDP|10.0.0.1|1|one-way|10.0.0.2|#2|#10",
                       "10:00:02|UDP|10.0.0.1|3|two-way|10.0.0.2|#4|#20"};
    // Trace: frame 2 matches no port of row 0 and opens row 1. Frame 3 shares 40000 and adds 22 to
    // row 0. Frame 4 meets row 0 first, lists 22 there, and turns it two-way with 180 bytes. Row 1
    // is never touched.
    QTest::newRow("unanswered scan stays one-way, the answered port's row turns two-way")
        << QStringList{"TCP 10.0.0.1:40000 10.0.0.2:21 60", "TCP 10.0.0.2:9 10.0.0.1:7 60",
                       "TCP 10.0.0.1:40000 10.0.0.2:22 60", "TCP 10.0.0.2:22 10.0.0.1:40000 60"}
        << QStringList{"10:00:03|TCP|10.0.0.1|40000|two-way|10.0.0.2|21,22|#180",
                       "10:00:01|TCP|10.0.0.2|9|one-way|10.0.0.1|#7|#60"};
    QTest::newRow("oldest matching row first")
        << QStringList{"TCP 10.0.0.1:1 10.0.0.2:2 10", "TCP 10.0.0.1:3 10.0.0.2:4 10",
                       "TCP 10.0.0.1:4 10.0.0.2:2 10"}
        << QStringList{"10:00:02|TCP|10.0.0.1|1,4|one-way|10.0.0.2|#2|#20",
                       "10:00:01|TCP|10.0.0.1|3|one-way|10.0.0.2|#4|#10"};
    QTest::newRow("a port joining an older row makes it that port's oldest row")
        << QStringList{"TCP 10.0.0.1:1 10.0.0.2:2 10", "TCP 10.0.0.1:3 10.0.0.2:4 10",
                       "TCP 10.0.0.1:1 10.0.0.2:4 10", "TCP 10.0.0.1:9 10.0.0.2:4 10"}
        << QStringList{"10:00:03|TCP|10.0.0.1|1,9|one-way|10.0.0.2|2,4|#30",
                       "10:00:01|TCP|10.0.0.1|3|one-way|10.0.0.2|#4|#10"};
    QTest::newRow("either port of a packet, whichever row is older")
        << QStringList{"UDP 10.0.0.1:1 10.0.0.2:2 10", "UDP 10.0.0.1:3 10.0.0.2:4 10",
                       "UDP 10.0.0.2:3 10.0.0.1:2 10"}
        << QStringList{"10:00:02|UDP|10.0.0.1|1,2|two-way|10.0.0.2|2,3|#20",
                       "10:00:01|UDP|10.0.0.1|3|one-way|10.0.0.2|#4|#10"};
    QTest::newRow("numeric then text port cell")
        << QStringList{"TCP 10.0.0.1:1234 10.0.0.2:80 60", "TCP 10.0.0.1:1234 10.0.0.2:8080 60"}
        << QStringList{"10:00:01|TCP|10.0.0.1|1234|one-way|10.0.0.2|80,8080|#120"};
    QTest::newRow("same destination port stays a number")
        << QStringList{"TCP 10.0.0.1:1234 10.0.0.2:80 60", "TCP 10.0.0.1:1234 10.0.0.2:80 60"}
        << QStringList{"10:00:01|TCP|10.0.0.1|1234|one-way|10.0.0.2|#80|#120"};
    // Trace: row 0 opens with an empty source cell and destination 53. The second frame matches on
    // 53 and appends "0" to the empty source cell, which becomes "0".
    QTest::newRow("port 0 then port 0 again, source side")
        << QStringList{"UDP 10.0.0.1:0 10.0.0.2:53 10", "UDP 10.0.0.1:0 10.0.0.2:53 10"}
        << QStringList{"10:00:01|UDP|10.0.0.1|0|one-way|10.0.0.2|#53|#20"};
    QTest::newRow("port 0 then port 0 again, destination side")
        << QStringList{"UDP 10.0.0.1:5000 10.0.0.2:0 10", "UDP 10.0.0.1:5000 10.0.0.2:0 10"}
        << QStringList{"10:00:01|UDP|10.0.0.1|5000|one-way|10.0.0.2|0|#20"};
    // Empty port cells list no "0", so neither frame finds a row to join.
    QTest::newRow("both ports 0 open a row each time")
        << QStringList{"UDP 10.0.0.1:0 10.0.0.2:0 10", "UDP 10.0.0.1:0 10.0.0.2:0 10"}
        << QStringList{"10:00:00|UDP|10.0.0.1||one-way|10.0.0.2||#10",
                       "10:00:01|UDP|10.0.0.1||one-way|10.0.0.2||#10"};
    QTest::newRow("ICMP request and reply")
        << QStringList{"ICMP 10.0.0.1 10.0.0.2 98 Echo Request",
                       "ICMP 10.0.0.2 10.0.0.1 98 Echo Reply",
                       "ICMP 10.0.0.1 10.0.0.2 98 Echo Request"}
        << QStringList{"10:00:02|ICMP|10.0.0.1|Echo Request|two-way|10.0.0.2|Echo Reply|#294"};
    QTest::newRow("ICMP names listed once past a short cell")
        << QStringList{"ICMP 10.0.0.1 10.0.0.2 98 Destination Unreachable",
                       "ICMP 10.0.0.1 10.0.0.2 98 Echo Request",
                       "ICMP 10.0.0.1 10.0.0.2 98 Time Exceeded",
                       "ICMP 10.0.0.1 10.0.0.2 98 Echo Request",
                       "ICMP 10.0.0.1 10.0.0.2 98 Destination Unreachable"}
        << QStringList{"10:00:04|ICMP|10.0.0.1|Destination Unreachable,Echo Request,Time Exceeded|one-way|"
                       "10.0.0.2||#490"};
    QTest::newRow("ICMPv6 like ICMP")
        << QStringList{"ICMPv6 fe80::1 fe80::2 86 Neighbor Solicitation",
                       "ICMPv6 fe80::2 fe80::1 86 Neighbor Advertisement",
                       "ICMPv6 fe80::1 fe80::2 86 Neighbor Solicitation",
                       "ICMP 10.0.0.1 10.0.0.2 98 Echo Request"}
        << QStringList{"10:00:02|ICMPv6|fe80::1|Neighbor Solicitation|two-way|fe80::2|"
                       "Neighbor Advertisement|#258",
                       "10:00:03|ICMP|10.0.0.1|Echo Request|one-way|10.0.0.2||#98"};
    QTest::newRow("TCP over IPv6")
        << QStringList{"TCP [2001:db8::1]:40000 [2001:db8::2]:443 74",
                       "TCP [2001:db8::2]:443 [2001:db8::1]:40000 60"}
        << QStringList{"10:00:01|TCP|2001:db8::1|40000|two-way|2001:db8::2|#443|#134"};
    QTest::newRow("ICMP matches on addresses alone")
        << QStringList{"ICMP 10.0.0.1 10.0.0.2 70 Destination Unreachable",
                       "ICMP 10.0.0.1 10.0.0.2 98 Echo Request"}
        << QStringList{
               "10:00:01|ICMP|10.0.0.1|Destination Unreachable,Echo Request|one-way|10.0.0.2||#168"};
    // ARP and protocol 2 match by protocol and addresses only. The reversed ARP frame turns its
    // row two-way, giving 42 + 60 = 102 bytes.
    QTest::newRow("ARP and protocol 2")
        << QStringList{"ARP 10.0.0.1 10.0.0.2 42", "2 10.0.0.1 10.0.0.2 60",
                       "ARP 10.0.0.2 10.0.0.1 60", "2 10.0.0.1 10.0.0.2 60"}
        << QStringList{"10:00:02|ARP|10.0.0.1||two-way|10.0.0.2||#102",
                       "10:00:03|2|10.0.0.1||one-way|10.0.0.2||#120"};
    QTest::newRow("host talking to itself")
        << QStringList{"TCP 10.0.0.1:1000 10.0.0.1:2000 10", "TCP 10.0.0.1:3000 10.0.0.1:1000 10",
                       "TCP 10.0.0.1:2000 10.0.0.1:4000 10"}
        << QStringList{"10:00:02|TCP|10.0.0.1|1000,3000,2000,4000|one-way|10.0.0.1|#2000|#30"};
    QTest::newRow("another protocol")
        << QStringList{"TCP 10.0.0.1:53 10.0.0.2:53 10", "UDP 10.0.0.1:53 10.0.0.2:53 10"}
        << QStringList{"10:00:00|TCP|10.0.0.1|53|one-way|10.0.0.2|#53|#10",
                       "10:00:01|UDP|10.0.0.1|53|one-way|10.0.0.2|#53|#10"};
    QTest::newRow("another address pair")
        << QStringList{"TCP 10.0.0.1:1 10.0.0.2:2 10", "TCP 10.0.0.1:1 10.0.0.3:2 10"}
        << QStringList{"10:00:00|TCP|10.0.0.1|1|one-way|10.0.0.2|#2|#10",
                       "10:00:01|TCP|10.0.0.1|1|one-way|10.0.0.3|#2|#10"};
    // clear takes no time step: the frame after it is only the second one stamped, at 10:00:01,
    // and it opens a fresh row with its own direction.
    QTest::newRow("clear")
        << QStringList{"TCP 10.0.0.1:1 10.0.0.2:2 10", "clear", "TCP 10.0.0.2:2 10.0.0.1:1 10"}
        << QStringList{"10:00:01|TCP|10.0.0.2|2|one-way|10.0.0.1|#1|#10"};
    QTest::newRow("clear only") << QStringList{"ARP 10.0.0.1 10.0.0.2 42", "clear"}
                                << QStringList{};
}

// Fresh model for each row, fed through mergeAll with the stepping clock.
void tst_PacketTableModel::merge()
{
    QFETCH(QStringList, packets);
    QFETCH(QStringList, rows);
    TestedModel tested;
    mergeAll(tested.model, packets, tested.times);
    QCOMPARE(renderRows(tested.model), rows);
}

// The model alone, without a tester, is enough for reading the horizontal header.
void tst_PacketTableModel::headers()
{
    PacketTableModel model;
    QStringList headers;
    for (int column = 0; column < model.columnCount(); ++column)
        headers << model.headerData(column, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"Timestamp", "Protocol", "Source IP", "Source Port", "Dir",
                                   "Destination IP", "Destination Port", "Bytes", "Packets",
                                   "Source Bytes", "Source Packets", "Destination Bytes",
                                   "Destination Packets", "First Seen", "Duration",
                                   "Rate (bit/s)", "Program"}));
}

// Each row gives frames, one time per frame in the same order, and the expected count cells.
void tst_PacketTableModel::countsAndTimes_data()
{
    QTest::addColumn<QStringList>("packets");
    QTest::addColumn<QStringList>("times");
    // Packets|Source Bytes|Source Packets|Destination Bytes|Destination Packets|First Seen|Duration (s)
    QTest::addColumn<QStringList>("rows");

    // Duration counts whole seconds: 10:00:00.000 to 10:00:04.999 gives 4, not 5.
    QTest::newRow("one way")
        << QStringList{"UDP 10.0.0.1:5 10.0.0.2:53 60", "UDP 10.0.0.1:5 10.0.0.2:53 70"}
        << QStringList{"10:00:00.000", "10:00:04.999"}
        << QStringList{"#2|#130|#2|#0|#0|10:00:00|#4"};
    // Sizes of frames from the row's source add up on the source side, 60 + 52 = 112, and replies
    // on the destination side, 1500 + 1500 = 3000. The duration is 65 s up to the last frame.
    QTest::newRow("replies count on the destination side")
        << QStringList{"TCP 10.0.0.9:40000 10.0.0.2:80 60", "TCP 10.0.0.2:80 10.0.0.9:40000 1500",
                       "TCP 10.0.0.2:80 10.0.0.9:40000 1500", "TCP 10.0.0.9:40000 10.0.0.2:80 52"}
        << QStringList{"10:00:00.000", "10:00:00.100", "10:00:01.000", "10:01:05.000"}
        << QStringList{"#4|#112|#2|#3000|#2|10:00:00|#65"};
    QTest::newRow("the row's source is the higher address")
        << QStringList{"ICMP 10.0.0.2 10.0.0.1 98 Echo Request", "ICMP 10.0.0.1 10.0.0.2 98 Echo Reply",
                       "ICMP 10.0.0.2 10.0.0.1 98 Echo Request"}
        << QStringList{"08:00:00.000", "08:00:00.001", "08:00:01.000"}
        << QStringList{"#3|#196|#2|#98|#1|08:00:00|#1"};
    // Both frames' senders equal the row's source, so the destination counts stay 0.
    QTest::newRow("a host talking to itself counts on the source side")
        << QStringList{"UDP 127.0.0.1:5 127.0.0.1:6 40", "UDP 127.0.0.1:6 127.0.0.1:5 50"}
        << QStringList{"12:00:00.000", "12:00:00.000"}
        << QStringList{"#2|#90|#2|#0|#0|12:00:00|#0"};
    QTest::newRow("rows of one pair count apart")
        << QStringList{"TCP 10.0.0.1:1000 10.0.0.2:80 60", "TCP 10.0.0.1:2000 10.0.0.2:443 70",
                       "TCP 10.0.0.2:443 10.0.0.1:2000 80"}
        << QStringList{"10:00:00.000", "10:00:02.000", "10:00:03.000"}
        << QStringList{"#1|#60|#1|#0|#0|10:00:00|#0", "#2|#70|#1|#80|#1|10:00:02|#1"};
    // The expected 5 s shows that the second time is taken as the next day's 00:00:03.
    QTest::newRow("past midnight")
        << QStringList{"ARP 10.0.0.1 10.0.0.2 42", "ARP 10.0.0.2 10.0.0.1 42"}
        << QStringList{"23:59:58.000", "00:00:03.000"}
        << QStringList{"#2|#42|#1|#42|#1|23:59:58|#5"};
}

// ListedTimes stamps the frames with the given times in place of the stepping clock.
void tst_PacketTableModel::countsAndTimes()
{
    QFETCH(QStringList, packets);
    QFETCH(QStringList, times);
    QFETCH(QStringList, rows);
    TestedModel tested;
    mergeAll(tested.model, packets, ListedTimes(times));
    QCOMPARE(renderCounts(tested.model), rows);
}

// On screen and in every export alike; the edit value counts the seconds.
void tst_PacketTableModel::durationShownAsHoursMinutesSeconds_data()
{
    // last is the second frame's time after a first at midnight; shown is the display and plain
    // text, and seconds the EditRole value.
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("seconds");

    QTest::newRow("under a second") << "00:00:00.999" << "0:00:00" << 0;
    QTest::newRow("seconds") << "00:00:59.000" << "0:00:59" << 59;
    QTest::newRow("minutes") << "00:01:00.000" << "0:01:00" << 60;
    // 12 h 34 min 56 s gives 12 * 3600 + 34 * 60 + 56 = 45296, with the .789 dropped.
    QTest::newRow("hours") << "12:34:56.789" << "12:34:56" << 45296;
    QTest::newRow("a day but a moment") << "23:59:59.999" << "23:59:59" << 86399;
}

// The display role and plainText must agree, and the edit value must be whole seconds for numeric
// sorting.
void tst_PacketTableModel::durationShownAsHoursMinutesSeconds()
{
    QFETCH(QString, last);
    QFETCH(QString, shown);
    QFETCH(int, seconds);
    TestedModel tested;
    mergeAll(tested.model, {"ARP 10.0.0.1 10.0.0.2 42", "ARP 10.0.0.1 10.0.0.2 42"},
             ListedTimes({"00:00:00.000", last}));
    const QModelIndex duration = tested.model.index(0, PacketTableModel::DurationColumn);
    QCOMPARE(duration.data().toString(), shown);
    QCOMPARE(tested.model.plainText(0, PacketTableModel::DurationColumn), shown);
    QCOMPARE(duration.data(Qt::EditRole).toInt(), seconds);
}

// 1000 bytes a second at 10:00:00 and 10:00:01, then nothing: the rate over
// the two whole seconds before each refresh rises, holds, falls and ends at 0.
void tst_PacketTableModel::rateFallsToZeroOnceQuiet()
{
    TestedModel tested;
    PacketTableModel& model = tested.model;
    // Times fall on one fixed date, so only the time of day varies through the test.
    const auto at = [](QTime time) { return localTimeUs(QDate(2024, 5, 1), time); };
    int64_t now = at(QTime(10, 0, 0));
    // The clock reads now by reference, so each rateAt moves the model's idea of the present
    // before refreshRates runs.
    model.setClock([&now] { return now; });
    // Sets the clock, refreshes the rates and reads row 0's rate in bit/s from EditRole.
    const auto rateAt = [&](QTime time) {
        now = at(time);
        model.refreshRates();
        return model.data(model.index(0, PacketTableModel::RateColumn), Qt::EditRole).toLongLong();
    };
    const auto mergeAt = [&](QTime time, const char* notation) {
        NetworkInformation record = packet(QLatin1String(notation));
        record.timeUs = at(time);
        model.addItemToModel(record);
    };
    // Four 500-byte frames, two in second 0 and two in second 1, merge into row 0: 1000 bytes in
    // each of those seconds.
    for (const QTime time : {QTime(10, 0, 0), QTime(10, 0, 0, 500), QTime(10, 0, 1), QTime(10, 0, 1, 999)})
        mergeAt(time, "UDP 10.0.0.1:5 10.0.0.2:6 500");
    // A frame from another address pair opens row 1, so rates are kept per row.
    mergeAt(QTime(10, 0, 1, 999), "UDP 10.0.0.9:5 10.0.0.2:6 500");
    // No rate shows before the first refresh.
    QCOMPARE(model.data(model.index(0, PacketTableModel::RateColumn), Qt::EditRole).toLongLong(), 0);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // At 10:00:02.100 the two whole seconds before are 0 and 1: 2000 bytes / 2 s = 1000 B/s = 8000
    // bit/s.
    QCOMPARE(rateAt(QTime(10, 0, 2, 100)), 8000); // 2000 bytes over 2 s
    QCOMPARE(changed.count(), 1);
    // The display role groups the number as the default locale does.
    QCOMPARE(model.data(model.index(0, PacketTableModel::RateColumn)).toString(), QLocale().toString(8000));
    // Seconds 1 and 2 hold 1000 bytes: 500 B/s = 4000 bit/s. By 10:00:04, seconds 2 and 3 are
    // empty.
    QCOMPARE(rateAt(QTime(10, 0, 3)), 4000);
    QCOMPARE(rateAt(QTime(10, 0, 4)), 0);
    QCOMPARE(changed.count(), 3);
    // A refresh that leaves every rate as it was emits no dataChanged, so the count stays 3.
    QCOMPARE(rateAt(QTime(10, 0, 5)), 0);
    QCOMPARE(changed.count(), 3);

    // Traffic again after a quiet spell starts from the new second.
    mergeAt(QTime(10, 0, 9), "UDP 10.0.0.2:6 10.0.0.1:5 250");
    // Seconds 8 and 9 hold the 250 bytes: 125 B/s = 1000 bit/s.
    QCOMPARE(rateAt(QTime(10, 0, 10)), 1000);
    QCOMPARE(rateAt(QTime(10, 0, 12)), 0);
    // The second row's one frame is long past, so its rate has fallen to 0 as well.
    QCOMPARE(model.data(model.index(1, PacketTableModel::RateColumn), Qt::EditRole).toLongLong(), 0);
}

void tst_PacketTableModel::countsAndTimesSortAsNumbers_data()
{
    // A column to sort on and the sources of the two rows in ascending order.
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("sorted");

    // Row sources, ascending. Row 10.0.0.1 starts at 23:59:58 and has 9
    // packets, 10.0.0.2 at 00:00:01 (after midnight) with 10 and lasts longer.
    QTest::newRow("packets") << int(PacketTableModel::PacketsColumn)
                             << QStringList{"10.0.0.1", "10.0.0.2"};
    QTest::newRow("first seen past midnight") << int(PacketTableModel::FirstSeenColumn)
                                              << QStringList{"10.0.0.1", "10.0.0.2"};
    QTest::newRow("duration") << int(PacketTableModel::DurationColumn)
                              << QStringList{"10.0.0.1", "10.0.0.2"};
    QTest::newRow("source bytes") << int(PacketTableModel::SourceBytesColumn)
                                  << QStringList{"10.0.0.2", "10.0.0.1"};
}

// Each of these orders would come out the other way if the cells sorted as text: "10" before "9",
// and "00:00:01" before "23:59:58".
void tst_PacketTableModel::countsAndTimesSortAsNumbers()
{
    QFETCH(int, column);
    QFETCH(QStringList, sorted);
    PacketTableModel model;
    QStringList times;
    QStringList packets;
    // Nine 900-byte frames within one second from 23:59:58: 9 packets, 8100 source bytes, duration
    // 0.
    for (int i = 0; i < 9; ++i) {
        times << QStringLiteral("23:59:58.%1").arg(i, 3, 10, QLatin1Char('0'));
        packets << QStringLiteral("UDP 10.0.0.1:5 10.0.0.9:6 900");
    }
    // Ten 10-byte frames from 00:00:01 to 00:00:10 of the next day: 10 packets, 100 source bytes,
    // duration 9 s.
    for (int i = 0; i < 10; ++i) {
        times << QStringLiteral("00:00:%1.000").arg(i + 1, 2, 10, QLatin1Char('0'));
        packets << QStringLiteral("UDP 10.0.0.2:5 10.0.0.9:6 10");
    }
    mergeAll(model, packets, ListedTimes(times));
    // The sort runs through the proxy the table view uses, so it sees the model's sort values.
    MySortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    const auto sources = [&proxy] {
        QStringList shown;
        for (int row = 0; row < proxy.rowCount(); ++row)
            shown << proxy.index(row, PacketTableModel::SourceIpColumn).data().toString();
        return shown;
    };
    proxy.sort(column, Qt::AscendingOrder);
    QCOMPARE(sources(), sorted);
    proxy.sort(column, Qt::DescendingOrder);
    // Descending must give the exact reverse, so neither order holds a tie.
    std::reverse(sorted.begin(), sorted.end());
    QCOMPARE(sources(), sorted);
}

void tst_PacketTableModel::directionIcons()
{
    const QString oneWayPath = QStringLiteral(":/qtlynxet/arrow_outgoing_16.png");
    const QString twoWayPath = QStringLiteral(":/qtlynxet/arrows_bidirectional_16.png");
    // Without the icons in the resources the images cannot be compared, so the test is skipped,
    // not failed.
    if (!QFile::exists(oneWayPath) || !QFile::exists(twoWayPath))
        QSKIP("the direction icons are not in the resource collection");
    TestedModel tested;
    // Row 0 gets one frame and stays one-way; the third frame answers row 1 and turns it two-way.
    mergeAll(tested.model, {"TCP 10.0.0.1:1 10.0.0.2:2 10", "TCP 10.0.0.1:3 10.0.0.3:4 10",
                            "TCP 10.0.0.3:4 10.0.0.1:3 10"}, tested.times);
    // Icons are compared as rendered 16x16 images, since QIcon gives no way to compare the
    // pictures themselves.
    const auto imageOf = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
    const auto rowIcon = [&](int row) {
        return tested.model.data(tested.model.index(row, PacketTableModel::DirColumn),
                                 Qt::DecorationRole)
            .value<QIcon>();
    };
    // The two pictures must differ, or the two comparisons below would prove nothing.
    QVERIFY(imageOf(QIcon(oneWayPath)) != imageOf(QIcon(twoWayPath)));
    QCOMPARE(imageOf(rowIcon(0)), imageOf(QIcon(oneWayPath)));
    QCOMPARE(imageOf(rowIcon(1)), imageOf(QIcon(twoWayPath)));
}

void tst_PacketTableModel::directionTexts()
{
    TestedModel tested;
    mergeAll(tested.model, {"TCP 10.0.0.1:1 10.0.0.2:2 10", "TCP 10.0.0.1:3 10.0.0.3:4 10",
                            "TCP 10.0.0.3:4 10.0.0.1:3 10"}, tested.times);
    const auto dirText = [&](int row) {
        return tested.model.data(tested.model.index(row, PacketTableModel::DirColumn)).toString();
    };
    QCOMPARE(dirText(0), QStringLiteral("one-way"));
    QCOMPARE(dirText(1), QStringLiteral("two-way"));
}

// Timestamp is the row's last frame merged, First Seen its first; Duration
// runs to the latest, whatever order a file's frames come in.
void tst_PacketTableModel::timestampIsTheLastFrameTime()
{
    // Frame times are given out of order, as in a file: 09:05:03, 11:00:00, then 10:00:00.
    PacketTableModel model;
    mergeAll(model, {"ARP 10.0.0.1 10.0.0.2 42", "ARP 10.0.0.1 10.0.0.2 42", "ARP 10.0.0.2 10.0.0.1 42"},
             ListedTimes({"09:05:03", "11:00:00", "10:00:00"}));
    QCOMPARE(model.data(model.index(0, PacketTableModel::TimestampColumn)).toString(), QStringLiteral("10:00:00"));
    QCOMPARE(model.data(model.index(0, PacketTableModel::FirstSeenColumn)).toString(), QStringLiteral("09:05:03"));
    // Duration runs from first seen to the latest frame: 11:00:00 - 09:05:03 = 1:54:57.
    QCOMPARE(model.data(model.index(0, PacketTableModel::DurationColumn)).toString(), QStringLiteral("1:54:57"));
}

// Sizes with the top bit of 32 set stay positive, in every count.
void tst_PacketTableModel::bytesAddUpPastThirtyTwoBits()
{
    TestedModel tested;
    // 4294967295 + 2147483648 from the source side give 6442450943; the reply adds 2147483648 on
    // the destination side, for 8589934591 in all.
    mergeAll(tested.model, {"UDP 10.0.0.1:1 10.0.0.2:2 4294967295", "UDP 10.0.0.1:1 10.0.0.2:2 2147483648",
                            "UDP 10.0.0.2:2 10.0.0.1:1 2147483648"}, tested.times);
    const QVariant bytes =
        tested.model.data(tested.model.index(0, PacketTableModel::BytesColumn), Qt::EditRole);
    // The bytes value must be a 64-bit integer, not a 32-bit one that would have wrapped.
    QCOMPARE(bytes.typeId(), int(QMetaType::LongLong));
    QCOMPARE(bytes.toLongLong(), 8589934591LL);
    // plainText is never grouped, unlike the display role.
    QCOMPARE(tested.model.plainText(0, PacketTableModel::BytesColumn), QStringLiteral("8589934591"));
    QCOMPARE(tested.model.plainText(0, PacketTableModel::SourceBytesColumn), QStringLiteral("6442450943"));
    QCOMPARE(tested.model.plainText(0, PacketTableModel::DestinationBytesColumn), QStringLiteral("2147483648"));
}

// Each row gives frames, the default locale, the column, and the expected display, tooltip and
// plain text. An empty tooltip means none is shown.
void tst_PacketTableModel::cellsAsShown_data()
{
    QTest::addColumn<QStringList>("packets");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("plain");

    const QStringList bigTransfer{"TCP 10.0.0.1:40000 10.0.0.2:8080 1234567"};
    QTest::newRow("bytes grouped as the locale groups")
        << bigTransfer << "en_US" << int(PacketTableModel::BytesColumn) << "1,234,567" << ""
        << "1234567";
    QTest::newRow("bytes grouped, another locale")
        << bigTransfer << "de_DE" << int(PacketTableModel::BytesColumn) << "1.234.567" << ""
        << "1234567";
    // Ports are never grouped, even where the locale would write 8080 as a grouped number.
    QTest::newRow("a single port never grouped")
        << bigTransfer << "en_US" << int(PacketTableModel::DestinationPortColumn) << "8080" << ""
        << "8080";
    QTest::newRow("source port")
        << bigTransfer << "en_US" << int(PacketTableModel::SourcePortColumn) << "40000" << ""
        << "40000";
    // Only a cell listing several values gets a tooltip, one that counts them.
    QTest::newRow("a list of ports, counted in the tooltip")
        << QStringList{"TCP 10.0.0.1:40000 10.0.0.2:80 60", "TCP 10.0.0.1:40000 10.0.0.2:443 60"}
        << "en_US" << int(PacketTableModel::DestinationPortColumn) << "80,443"
        << "2 ports: 80,443" << "80,443";
    QTest::newRow("message names")
        << QStringList{"ICMP 10.0.0.1 10.0.0.2 70 Destination Unreachable",
                       "ICMP 10.0.0.1 10.0.0.2 98 Echo Request"}
        << "en_US" << int(PacketTableModel::SourcePortColumn)
        << "Destination Unreachable,Echo Request"
        << "2 messages: Destination Unreachable,Echo Request"
        << "Destination Unreachable,Echo Request";
    QTest::newRow("empty port cell")
        << QStringList{"ARP 10.0.0.1 10.0.0.2 42"} << "en_US"
        << int(PacketTableModel::DestinationPortColumn) << "" << "" << "";
    QTest::newRow("direction") << bigTransfer << "en_US" << int(PacketTableModel::DirColumn)
                               << "one-way" << "" << "one-way";
    QTest::newRow("time") << bigTransfer << "en_US" << int(PacketTableModel::TimestampColumn)
                          << "10:00:00" << "" << "10:00:00";
}

void tst_PacketTableModel::cellsAsShown()
{
    QFETCH(QStringList, packets);
    QFETCH(QString, locale);
    QFETCH(int, column);
    QFETCH(QString, shown);
    QFETCH(QString, toolTip);
    QFETCH(QString, plain);
    // The previous default locale is restored before the comparisons, so a failing QCOMPARE, which
    // returns at once, does not leave the locale changed for later tests.
    const QLocale before;
    QLocale::setDefault(QLocale(locale));
    TestedModel tested;
    mergeAll(tested.model, packets, tested.times);
    const QModelIndex cell = tested.model.index(0, column);
    // Display and tooltip are read while the test locale is in force.
    const QString display = tested.model.data(cell).toString();
    const QString tip = tested.model.data(cell, Qt::ToolTipRole).toString();
    QLocale::setDefault(before);
    QCOMPARE(display, shown);
    QCOMPARE(tip, toolTip);
    QCOMPARE(tested.model.plainText(0, column), plain);
}

// A scan leaves a cell of every port: shown cut after a comma, counted in the
// tooltip, whole for export.
void tst_PacketTableModel::hugeCellIsShownCutShort()
{
    // The locale is set for the grouped count in the tooltip and restored before any check.
    const QLocale before;
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    TestedModel tested;
    // With deferred notification the 65535 merges reach the view in one publish rather than one
    // signal each.
    tested.model.setDeferredNotification(true);
    QStringList ports;
    // Each frame shares source port 40000, so all of them join one row and the destination cell
    // lists every port from 1 to 65535.
    for (int port = 1; port <= 65535; ++port) {
        tested.model.addItemToModel(packet(QStringLiteral("TCP 10.0.0.1:40000 10.0.0.2:%1 60").arg(port)));
        ports << QString::number(port);
    }
    tested.model.publishChanges();
    const QString whole = ports.join(u',');
    const QModelIndex cell = tested.model.index(0, PacketTableModel::DestinationPortColumn);
    const QString shown = tested.model.data(cell).toString();
    const QString tip = tested.model.data(cell, Qt::ToolTipRole).toString();
    QLocale::setDefault(before);

    QCOMPARE(tested.model.rowCount(), 1);
    QCOMPARE(tested.model.plainText(0, PacketTableModel::DestinationPortColumn), whole);
    QCOMPARE(tested.model.data(cell, Qt::EditRole).toString(), whole);
    // The shown text is cut to no more than 202 characters and ends in a comma and an ellipsis, so
    // it never ends inside a number.
    QVERIFY2(shown.size() <= 202, qPrintable(QString::number(shown.size())));
    QVERIFY(shown.startsWith(QLatin1String("1,2,3,4,5,")));
    QVERIFY(shown.endsWith(QStringLiteral(",\u2026")));
    // chopped(1) drops only the ellipsis, so the shown text up to its last comma must be the start
    // of the whole cell.
    QVERIFY(whole.startsWith(shown.chopped(1)));
    // The tooltip counts every port with locale grouping, then repeats the shortened text.
    QCOMPARE(tip, QStringLiteral("65,535 ports: ") + shown);
}

void tst_PacketTableModel::frameTimeIsShownInLocalTime_data()
{
    // zone is a POSIX TZ value: first and merged are the displayed times, and withDates the
    // exported times of first seen and timestamp.
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("merged");
    QTest::addColumn<QStringList>("withDates"); // first, merged
    // 1700000000 is 2023-11-14 22:13:20 UTC; the merged frame comes 3.5 s later.
    QTest::newRow("UTC") << "UTC0" << "22:13:20" << "22:13:23"
                         << QStringList{"2023-11-14T22:13:20.123", "2023-11-14T22:13:23.623"};
    // POSIX writes zones east of UTC with a minus sign: 22:13:20 plus 5:30 is 03:43:20 on the next
    // day.
    QTest::newRow("half hour east, next day")
        << "<+0530>-5:30" << "03:43:20" << "03:43:23"
        << QStringList{"2023-11-15T03:43:20.123", "2023-11-15T03:43:23.623"};
    // Ten hours west: 22:13:20 - 10:00 = 12:13:20 on the same day.
    QTest::newRow("west") << "<-10>10" << "12:13:20" << "12:13:23"
                          << QStringList{"2023-11-14T12:13:20.123", "2023-11-14T12:13:23.623"};
}

// Frames are dated by their capture time, shown in local time; exports carry the date.
void tst_PacketTableModel::frameTimeIsShownInLocalTime()
{
    QFETCH(QString, zone);
    QFETCH(QString, first);
    QFETCH(QString, merged);
    QFETCH(QStringList, withDates);
    // The previous TZ and whether it was set at all are kept, so the environment can be put back
    // as it was.
    const QByteArray zoneBefore = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", zone.toLatin1());
    // tzset makes the C library read the new TZ before local times are formed.
    tzset();

    PacketTableModel model;
    NetworkInformation record = packet("TCP 10.0.0.1:1000 10.0.0.2:80 60");
    // 1700000000.123456 s: the display drops the fraction, and exports keep milliseconds (.123).
    record.timeUs = 1700000000123456;
    model.addItemToModel(record);
    const QString firstShown = model.data(model.index(0, PacketTableModel::TimestampColumn)).toString();
    // The same record again, 3.5 s later, joins row 0 and moves its timestamp on.
    record.timeUs = 1700000003623456;
    model.addItemToModel(record);
    const QString mergedShown = model.data(model.index(0, PacketTableModel::TimestampColumn)).toString();
    using Times = PacketTableModel::Times;
    const QStringList exported = {model.plainText(0, PacketTableModel::FirstSeenColumn, Times::WithDate),
                                  model.plainText(0, PacketTableModel::TimestampColumn, Times::WithDate)};

    // TZ is restored before the comparisons, so a failure does not leave other tests in this zone.
    if (hadZone)
        qputenv("TZ", zoneBefore);
    else
        qunsetenv("TZ");
    tzset();
    QCOMPARE(firstShown, first);
    QCOMPARE(mergedShown, merged);
    QCOMPARE(exported, withDates);
}

void tst_PacketTableModel::frameTimesAreDated_data()
{
    // date is the first frame's date; a later time of day smaller than the one before it is taken
    // to fall on the next day.
    QTest::addColumn<QString>("date"); // the first frame's
    QTest::addColumn<QStringList>("times");
    QTest::addColumn<QString>("firstSeen");
    QTest::addColumn<QString>("timestamp");

    QTest::newRow("one day") << "2024-02-28" << QStringList{"10:00:00.000", "10:00:01.500"}
                             << "2024-02-28T10:00:00.000" << "2024-02-28T10:00:01.500";
    // 2024 is a leap year, so the day after 2024-02-28 is 2024-02-29.
    QTest::newRow("past midnight into a leap day")
        << "2024-02-28" << QStringList{"23:59:58.250", "00:00:03.125"} << "2024-02-28T23:59:58.250"
        << "2024-02-29T00:00:03.125";
    QTest::newRow("past midnight into a new year")
        << "2024-12-31" << QStringList{"23:59:59.999", "00:00:00.500"} << "2024-12-31T23:59:59.999"
        << "2025-01-01T00:00:00.500";
}

// The table shows the time of day; exports carry the date as well.
void tst_PacketTableModel::frameTimesAreDated()
{
    QFETCH(QString, date);
    QFETCH(QStringList, times);
    QFETCH(QString, firstSeen);
    QFETCH(QString, timestamp);
    PacketTableModel model;
    // ListedTimes is given the starting date, so frame times carry a date into the export.
    mergeAll(model, {"ARP 10.0.0.1 10.0.0.2 42", "ARP 10.0.0.2 10.0.0.1 42"},
             ListedTimes(times, QDate::fromString(date, Qt::ISODate)));
    using Times = PacketTableModel::Times;
    QCOMPARE(model.plainText(0, PacketTableModel::FirstSeenColumn, Times::WithDate), firstSeen);
    QCOMPARE(model.plainText(0, PacketTableModel::TimestampColumn, Times::WithDate), timestamp);
    // mid(11, 8) takes HH:mm:ss from the ISO form: "2024-02-29T00:00:03.125" gives "00:00:03", the
    // table's time without the date.
    QCOMPARE(model.plainText(0, PacketTableModel::TimestampColumn), timestamp.mid(11, 8));
    QCOMPARE(model.plainText(0, PacketTableModel::FirstSeenColumn), firstSeen.mid(11, 8));
}

void tst_PacketTableModel::indexMatchesLinearSearch_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("records");
    // Five seeds of 3000 mixed records, and two seeds of 1500 records for each scan shape.
    for (unsigned seed : {1u, 2u, 3u, 42u, 2024u})
        QTest::addRow("mixed, seed %u", seed) << Shape::Mixed << seed << 3000;
    const std::pair<const char*, Shape> scans[] = {
        {"one fixed port against many", Shape::FixedPortScan},
        {"both ports varying", Shape::BothPortsVarying},
        {"UDP spray", Shape::UdpSpray},
        {"host talking to itself", Shape::HostTalkingToItself}};
    for (const auto& [name, shape] : scans) {
        for (unsigned seed : {5u, 6u})
            QTest::addRow("%s, seed %u", name, seed) << shape << seed << 1500;
    }
}

// A plain model without TestedModel's tester; its rows are held to the reference's after each
// clear and at regular steps.
void tst_PacketTableModel::indexMatchesLinearSearch()
{
    QFETCH(Shape, shape);
    QFETCH(unsigned, seed);
    QFETCH(int, records);
    PacketTableModel model;
    SteppingClock times;
    LinearReferenceTable reference;
    RandomStream stream(seed, shape);
    for (int i = 0; i < records; ++i) {
        std::optional<NetworkInformation> record = stream.next();
        // A missing record means clear, and the model and the reference are emptied together so
        // they stay in step.
        if (!record) {
            model.clear();
            reference.clear();
            continue;
        }
        record->timeUs = times();
        model.addItemToModel(*record);
        reference.add(*record);
        // Comparing every 100 records points to the first stretch where the two diverge, not just
        // to the final result.
        if (i % 100 == 0)
            QCOMPARE(renderRows(model), reference.render());
    }
    QCOMPARE(renderRows(model), reference.render());
}

void tst_PacketTableModel::deferredNotificationShowsOneByOneResultAtPublish_data()
{
    // publishEvery is the number of records between publishes, and asLayoutChange tells whether
    // publishing must have used layoutChanged.
    QTest::addColumn<int>("publishEvery");
    QTest::addColumn<bool>("asLayoutChange");
    QTest::newRow("changed rows close together: one range") << 3 << false;
    QTest::newRow("changes spread over the table: a layout change") << 600 << true;
}

// Two models take the same records: one notifies on each merge, the other defers until
// publishChanges. After each publish both, and the sorted proxies over them, must show the same
// rows.
void tst_PacketTableModel::deferredNotificationShowsOneByOneResultAtPublish()
{
    QFETCH(int, publishEvery);
    QFETCH(bool, asLayoutChange);

    PacketTableModel oneByOne;
    SteppingClock times;
    MySortFilterProxyModel oneByOneProxy;
    oneByOneProxy.setDynamicSortFilter(true);
    oneByOneProxy.setSourceModel(&oneByOne);
    // Both proxies sort descending on column 0 with dynamic sorting, so the deferred model's
    // signals must also keep the proxy's order right.
    oneByOneProxy.sort(0, Qt::DescendingOrder);

    TestedModel deferred;
    deferred.model.setDeferredNotification(true);
    MySortFilterProxyModel proxy;
    proxy.setDynamicSortFilter(true);
    proxy.setSourceModel(&deferred.model);
    proxy.sort(0, Qt::DescendingOrder);
    // A second tester watches the proxy, so signals that are valid for the model but leave the
    // proxy wrong also fail.
    QAbstractItemModelTester proxyTester(&proxy,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy layoutChanges(&deferred.model, &QAbstractItemModel::layoutChanged);

    RandomStream stream(7);
    for (int i = 1; i <= 1200; ++i) {
        std::optional<NetworkInformation> record = stream.next();
        // A skipped clear still counts toward i, so the publish points stay at fixed multiples of
        // publishEvery.
        if (!record)
            continue;
        record->timeUs = times();
        oneByOne.addItemToModel(*record);
        deferred.model.addItemToModel(*record);
        if (i % publishEvery == 0) {
            deferred.model.publishChanges();
            QCOMPARE(renderRows(deferred.model), renderRows(oneByOne));
            QCOMPARE(renderRows(proxy), renderRows(oneByOneProxy));
        }
    }
    deferred.model.publishChanges();
    QCOMPARE(renderRows(deferred.model), renderRows(oneByOne));
    QCOMPARE(renderRows(proxy), renderRows(oneByOneProxy));
    // Publishing every 3 records leaves changed rows close together and must not use a layout
    // change; every 600 records spreads them over the table and must use one.
    QCOMPARE(!layoutChanges.isEmpty(), asLayoutChange);
}

void tst_PacketTableModel::rowCountMovesOnlyAtPublish()
{
    TestedModel tested;
    tested.model.setDeferredNotification(true);
    QSignalSpy inserted(&tested.model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(&tested.model, &QAbstractItemModel::dataChanged);

    mergeAll(tested.model, {"TCP 10.0.0.1:1 10.0.0.2:2 10", "UDP 10.0.0.1:1 10.0.0.2:2 10",
                            "ARP 10.0.0.1 10.0.0.2 42"}, tested.times);
    // Before publishing, the view sees no rows, while mergedRowCount counts what has been merged.
    QCOMPARE(tested.model.rowCount(), 0);
    QCOMPARE(tested.model.mergedRowCount(), 3);
    QVERIFY(tested.model.hasUnpublishedChanges());
    tested.model.publishChanges();
    QCOMPARE(tested.model.rowCount(), 3);
    QCOMPARE(inserted.count(), 1);
    // All three new rows come in one rowsInserted, from row 0 to row 2.
    QCOMPARE(inserted.at(0).at(1).toInt(), 0);
    QCOMPARE(inserted.at(0).at(2).toInt(), 2);

    // Rows 0 and 2 change, row 1 does not: one range over both; the new row
    // comes with its insertion.
    mergeAll(tested.model, {"TCP 10.0.0.2:2 10.0.0.1:1 10", "ARP 10.0.0.2 10.0.0.1 42",
                            "ICMP 10.0.0.1 10.0.0.2 98 Echo Request"}, tested.times);
    QCOMPARE(tested.model.rowCount(), 3);
    QCOMPARE(changed.count(), 0);
    tested.model.publishChanges();
    QCOMPARE(tested.model.rowCount(), 4);
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(changed.count(), 1);
    // Rows 0 and 2 changed, so one dataChanged from row 0 to row 2 across every column covers
    // them, with unchanged row 1 inside the range.
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
    QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 2);
    QCOMPARE(changed.at(0).at(1).toModelIndex().column(), PacketTableModel::ColumnCount - 1);
    QVERIFY(!tested.model.hasUnpublishedChanges());

    // A publish with nothing pending emits no signals at all.
    tested.model.publishChanges();
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(changed.count(), 1);
}

void tst_PacketTableModel::clearDuringDeferredNotification()
{
    TestedModel tested;
    tested.model.setDeferredNotification(true);
    // One published row, so the clear below has a visible row to take away.
    mergeAll(tested.model, {"TCP 10.0.0.1:1 10.0.0.2:2 10"}, tested.times);
    tested.model.publishChanges();
    mergeAll(tested.model, {"TCP 10.0.0.1:1 10.0.0.2:2 10", "UDP 10.0.0.1:1 10.0.0.2:2 10",
                            "clear", "ARP 10.0.0.1 10.0.0.2 42"}, tested.times);
    // The clear empties the view at once, even though the frame merged after it stays unpublished.
    QCOMPARE(tested.model.rowCount(), 0);
    tested.model.publishChanges();
    // Only the frame after the clear survives. It is the fourth frame stamped, since clear takes
    // no time step.
    QCOMPARE(renderRows(tested.model),
             QStringList{"10:00:03|ARP|10.0.0.1||one-way|10.0.0.2||#42"});
}

void tst_PacketTableModel::rowLimit_data()
{
    // limit is set before the steps run; pastLimit is the number of frames refused a new row.
    QTest::addColumn<int>("limit");
    // Records, "clear", or "limit N" to change the limit on the way.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<quint64>("pastLimit");

    const QStringList threePairs = {"TCP 10.0.0.1:1000 10.0.0.2:80 60", "UDP 10.0.0.1:53 10.0.0.3:53 70",
                                    "ARP 10.0.0.1 10.0.0.4 42"};
    const QStringList threeRows = {"10:00:00|TCP|10.0.0.1|1000|one-way|10.0.0.2|#80|#60",
                                   "10:00:01|UDP|10.0.0.1|53|one-way|10.0.0.3|#53|#70",
                                   "10:00:02|ARP|10.0.0.1||one-way|10.0.0.4||#42"};
    QTest::newRow("below the limit") << 3 << threePairs << threeRows << quint64(0);
    // Both frames of the fifth and sixth hosts' pair are counted, even though neither opens a row.
    QTest::newRow("a fourth pair opens no row, every frame of it is counted")
        << 3
        << threePairs + QStringList{"ICMP 10.0.0.5 10.0.0.6 98 Echo Request", "ICMP 10.0.0.6 10.0.0.5 98 Echo Reply"}
        << threeRows << quint64(2);
    // The new UDP pair is refused (1), while the TCP reply still joins row 0, turning it two-way
    // with 60 + 40 = 100 bytes.
    QTest::newRow("rows held go on merging")
        << 3 << threePairs + QStringList{"UDP 10.0.0.9:1 10.0.0.8:2 10", "TCP 10.0.0.2:80 10.0.0.1:1000 40"}
        << QStringList{"10:00:04|TCP|10.0.0.1|1000|two-way|10.0.0.2|#80|#100", threeRows[1], threeRows[2]}
        << quint64(1);
    // With limit 1, the second frame's ports match no row, so it would need a second row and is
    // refused.
    QTest::newRow("a known pair's new row counts against the limit too")
        << 1 << QStringList{"TCP 10.0.0.1:1 10.0.0.2:2 10", "TCP 10.0.0.1:3 10.0.0.2:4 10"}
        << QStringList{"10:00:00|TCP|10.0.0.1|1|one-way|10.0.0.2|#2|#10"} << quint64(1);
    QTest::newRow("a limit lowered below the rows keeps them")
        << 5 << threePairs + QStringList{"limit 2", "ARP 10.0.0.1 10.0.0.7 42", "ARP 10.0.0.4 10.0.0.1 42"}
        << QStringList{threeRows[0], threeRows[1], "10:00:04|ARP|10.0.0.1||two-way|10.0.0.4||#84"} << quint64(1);
    // The clear also resets the refused count to 0, and the frame after it opens a row at
    // 10:00:02.
    QTest::newRow("clear starts the count over")
        << 1 << QStringList{"ARP 10.0.0.1 10.0.0.2 42", "ARP 10.0.0.1 10.0.0.3 42", "clear", "ARP 10.0.0.1 10.0.0.3 42"}
        << QStringList{"10:00:02|ARP|10.0.0.1||one-way|10.0.0.3||#42"} << quint64(0);
    // A limit of 0 refuses every frame a row.
    QTest::newRow("no rows at all") << 0 << threePairs << QStringList{} << quint64(3);
}

void tst_PacketTableModel::rowLimit()
{
    QFETCH(int, limit);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, rows);
    QFETCH(quint64, pastLimit);
    TestedModel tested;
    // A fresh model starts at defaultRowLimit.
    QCOMPARE(tested.model.rowLimit(), PacketTableModel::defaultRowLimit);
    tested.model.setRowLimit(limit);
    for (const QString& step : steps) {
        // "limit N" changes the limit between frames, with N read from position 6 on; any other
        // step goes to mergeAll as a notation or clear.
        if (step.startsWith(QLatin1String("limit ")))
            tested.model.setRowLimit(step.mid(6).toInt());
        else
            mergeAll(tested.model, {step}, tested.times);
    }
    QCOMPARE(renderRows(tested.model), rows);
    QCOMPARE(tested.model.framesPastRowLimit(), pastLimit);
}

// Rows are kept by addresses: two addresses that settled to one name keep a
// row each, and switching names off or on relabels the rows without
// splitting or merging any. A label stays once given, through a clear.
void tst_PacketTableModel::namesAreLabelsOfAddresses()
{
    TestedModel tested;
    PacketTableModel& model = tested.model;
    mergeAll(model, {"TCP multi.example=10.0.0.1:1000 10.0.0.2:80 60", "TCP multi.example=10.0.0.3:1000 10.0.0.2:80 60",
                     "TCP 10.0.0.2:80 10.0.0.1:1000 40"},
             tested.times);
    model.nameAddress(packet("ARP 10.0.0.2 10.0.0.1 42").source, "10.0.0.2"); // settled as itself
    model.nameAddress(packet("ARP 10.0.0.1 10.0.0.2 42").source, "renamed.example");
    const QStringList named = {"10:00:02|TCP|multi.example|1000|two-way|10.0.0.2|#80|#100",
                               "10:00:01|TCP|multi.example|1000|one-way|10.0.0.2|#80|#60"};
    QCOMPARE(renderRows(model), named);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Turning names off relabels in place: one dataChanged from row 0's source address to row 1's
    // destination address covers every address cell.
    model.setShowNames(false);
    QCOMPARE(renderRows(model), (QStringList{"10:00:02|TCP|10.0.0.1|1000|two-way|10.0.0.2|#80|#100",
                                             "10:00:01|TCP|10.0.0.3|1000|one-way|10.0.0.2|#80|#60"}));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), model.index(0, PacketTableModel::SourceIpColumn));
    QCOMPARE(changed.at(0).at(1).toModelIndex(), model.index(1, PacketTableModel::DestinationIpColumn));
    model.setShowNames(true);
    QCOMPARE(renderRows(model), named);

    mergeAll(model, {"clear", "UDP 10.0.0.3:53 10.0.0.1:53 70"}, tested.times);
    QCOMPARE(renderRows(model), QStringList{"10:00:03|UDP|multi.example|53|one-way|multi.example|#53|#70"});
}

// Labels are UTF-8: the conversation text carries their bytes as they are,
// and the cell's plain text the characters they stand for.
void tst_PacketTableModel::namesKeepTheirCharactersInExportedText()
{
    TestedModel tested;
    // A label holding non-ASCII UTF-8 bytes.
    const QString name = QString::fromUtf8("b\xc3\xbc" "cher.\xe4\xbe\x8b.example");
    mergeAll(tested.model, {"UDP " + name + "=10.0.0.1:53 10.0.0.2:1000 70"}, tested.times);
    // plainText gives the label decoded into characters.
    QCOMPARE(tested.model.plainText(0, PacketTableModel::SourceIpColumn), name);

    std::string line;
    // The expected line holds the eight base cells and then the packet count, tab-separated and
    // ended by a newline, with the label's bytes as they were given.
    appendConversationLine(line, tested.model, 0, exportedColumns({PacketTableModel::PacketsColumn}));
    QCOMPARE(QByteArray::fromStdString(line), QByteArray("10:00:00\tUDP\tb\xc3\xbc" "cher.\xe4\xbe\x8b.example\t53\tone-way\t10.0.0.2\t1000\t70\t1\n"));
}

QTEST_MAIN(tst_PacketTableModel)
#include "tst_packettablemodel.moc"
