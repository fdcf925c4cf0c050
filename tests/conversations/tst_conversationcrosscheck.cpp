// The packet table model against a conversation table of its own: the same
// frames, once as records into the model and once as numbers into the table,
// must give the same rows, cell for cell, in the same order, the table's
// written out by tabletext.

#include "conversations/addresstable.h"
#include "conversations/conversationtable.h"
#include "conversations/tabletext.h"

#include "filtermodel/packettablefixture.h"
#include "window/packettablemodel.h"

#include <QDateTime>
#include <QTest>

#include <algorithm>
#include <iterator>

#include <random>

namespace {

// A frame as the decoder reads it: numbers and address bytes.
struct Frame
{
    uint16_t protocol = protocolTcp;
    AddressFamily family = AddressFamily::Ipv4;
    uint8_t source[16] = {};
    uint8_t destination[16] = {};
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;
    uint8_t icmpType = 0;
    uint64_t wireLength = 60;
};

// The record the capture worker sends for a frame.
NetworkInformation describe(const Frame& frame, int64_t timeUs)
{
    NetworkInformation record;
    record.timeUs = timeUs;
    record.bytes = frame.wireLength;
    record.source.family = record.destination.family = frame.family;
    std::copy(std::begin(frame.source), std::end(frame.source), record.source.bytes.begin());
    std::copy(std::begin(frame.destination), std::end(frame.destination), record.destination.bytes.begin());
    record.protocol = frame.protocol;
    record.sourcePort = frame.sourcePort;
    record.destinationPort = frame.destinationPort;
    record.icmpType = frame.icmpType;
    return record;
}

FrameRecord recordOf(const Frame& frame, AddressTable& addresses, int64_t timeUs)
{
    FrameRecord record;
    record.protocol = frame.protocol;
    record.source = addresses.intern(frame.family, frame.source);
    record.destination = addresses.intern(frame.family, frame.destination);
    record.sourcePort = frame.sourcePort;
    record.destinationPort = frame.destinationPort;
    record.icmpType = frame.icmpType;
    record.wireLength = frame.wireLength;
    record.timeUs = timeUs;
    return record;
}

enum class Shape { Mixed, FixedPortScan, BothPortsVarying, UdpSpray, HostTalkingToItself, IcmpNames, Ipv6Scan };

// Random frames in one of several shapes. Mixed: a few IPv4 and IPv6 hosts,
// every kind of row and port 0, so that rows meet often. The scans: one
// host's fixed port against many ports of another (with some answers), both
// ports varying, UDP between a few hosts on ports from the whole range, one
// host talking to itself, ICMP and ICMPv6 messages of every type, and a scan
// over IPv6 with both ports varying.
class RandomFrames
{
public:
    RandomFrames(unsigned seed, Shape shape) : random(seed), shape(shape) {}

    // A frame, or none where the tables are to be cleared.
    std::optional<Frame> next()
    {
        switch (shape) {
        case Shape::Mixed: return mixed();
        case Shape::FixedPortScan:
            return pick(8) == 0 ? tcp(2, 1 + pick(2500), 1, 40000) : tcp(1, 40000 + pick(2), 2, 1 + pick(2500));
        case Shape::BothPortsVarying:
            return pick(2) == 0 ? tcp(1, 1 + pick(3000), 2, 1 + pick(3000)) : tcp(2, 1 + pick(3000), 1, 1 + pick(3000));
        case Shape::UdpSpray: {
            const int range = pick(2) == 0 ? 65536 : 2000;
            Frame frame = tcp(1 + pick(3), pick(range), 1 + pick(3), pick(range));
            frame.protocol = protocolUdp;
            return frame;
        }
        case Shape::HostTalkingToItself: return tcp(1, pick(500), 1, pick(500));
        case Shape::IcmpNames: {
            Frame frame = host(pick(2) == 0, 1 + pick(2), 1 + pick(2));
            frame.protocol = frame.family == AddressFamily::Ipv4 ? protocolIcmp : protocolIcmpv6;
            frame.icmpType = uint8_t(pick(256));
            return frame;
        }
        case Shape::Ipv6Scan:
            return tcp(1 + pick(2), 1 + pick(3000), 1 + pick(2), 1 + pick(3000), true);
        }
        return std::nullopt;
    }

private:
    std::optional<Frame> mixed()
    {
        static const uint16_t protocols[] = {protocolTcp, protocolUdp, protocolIcmp, protocolIcmpv6, protocolArp, 2};
        static const uint16_t ports[] = {0, 53, 80, 443, 1234, 5000};
        if (pick(400) == 0)
            return std::nullopt;
        const uint16_t protocol = protocols[pick(6)];
        const bool ipv6 = protocol != protocolArp && pick(4) == 0;
        Frame frame = host(ipv6, pick(4), pick(4));
        frame.protocol = protocol;
        frame.sourcePort = ports[pick(6)];
        frame.destinationPort = ports[pick(6)];
        frame.icmpType = uint8_t(pick(3) == 0 ? pick(256) : 8 * pick(2));
        return frame;
    }

    Frame tcp(int source, int sourcePort, int destination, int destinationPort, bool ipv6 = false)
    {
        Frame frame = host(ipv6, source, destination);
        frame.sourcePort = uint16_t(sourcePort);
        frame.destinationPort = uint16_t(destinationPort);
        return frame;
    }

    Frame host(bool ipv6, int source, int destination)
    {
        Frame frame;
        frame.family = ipv6 ? AddressFamily::Ipv6 : AddressFamily::Ipv4;
        setAddress(ipv6, source, frame.source);
        setAddress(ipv6, destination, frame.destination);
        frame.wireLength = uint64_t(40 + pick(1500));
        return frame;
    }

    // 10.0.0.n, 10.0.0.10n, fe80::n and 2001:db8::n: texts that sort otherwise than their bytes.
    static void setAddress(bool ipv6, int n, uint8_t* bytes)
    {
        if (ipv6) {
            bytes[0] = n % 2 ? 0xfe : 0x20;
            bytes[1] = n % 2 ? 0x80 : 0x01;
            bytes[15] = uint8_t(n);
            return;
        }
        bytes[0] = 10;
        bytes[3] = uint8_t(n % 2 ? n : 100 + n);
    }

    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }

    std::mt19937 random;
    Shape shape;
};

QString timeOfDay(int64_t timeUs)
{
    return QDateTime::fromMSecsSinceEpoch(timeUs / 1000).toString(QStringLiteral("HH:mm:ss"));
}

// As every export writes a duration: hours, minutes and seconds.
QString durationText(int64_t seconds)
{
    return QString::asprintf("%lld:%02d:%02d", static_cast<long long>(seconds / 3600), int(seconds / 60 % 60),
                             int(seconds % 60));
}

// A row of the table with the texts of the model's columns but the rate, then
// whether Destination Port is a number and both port cells as shown.
QStringList rowTexts(const ConversationTable& table, const AddressTable& addresses, size_t index)
{
    const ConversationTable::Row& row = table.row(index);
    const auto text = [](const std::string& s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); };
    const auto number = [](uint64_t n) { return QString::number(n); };
    return {timeOfDay(row.activity.lastSeenUs),
            text(protocolName(row.protocol, addresses.family(row.source))),
            text(addressText(addresses, row.source)),
            text(cellText(row.sourceCell, row.kind)),
            row.twoWay ? twoWayText : oneWayText,
            text(addressText(addresses, row.destination)),
            text(cellText(row.destinationCell, row.kind)),
            number(row.fromSource.bytes + row.fromDestination.bytes),
            number(row.fromSource.packets + row.fromDestination.packets),
            number(row.fromSource.bytes),
            number(row.fromSource.packets),
            number(row.fromDestination.bytes),
            number(row.fromDestination.packets),
            timeOfDay(row.activity.firstSeenUs),
            durationText(row.activity.durationUs() / 1000000),
            row.destinationPortIsNumber ? "number" : "text",
            text(shownCellText(row.sourceCell, row.kind)),
            text(shownCellText(row.destinationCell, row.kind))};
}

QStringList modelRowTexts(const PacketTableModel& model, int row)
{
    QStringList texts;
    for (int column = 0; column < PacketTableModel::RateColumn; ++column)
        texts << model.plainText(row, column);
    const QVariant port = model.data(model.index(row, PacketTableModel::DestinationPortColumn), Qt::EditRole);
    texts << (port.typeId() == QMetaType::Int ? "number" : "text");
    for (int column : {PacketTableModel::SourcePortColumn, PacketTableModel::DestinationPortColumn})
        texts << model.data(model.index(row, column)).toString();
    return texts;
}

// Both tables' rows, first difference only: a diff of thousands of rows says less.
void compareRows(PacketTableModel& model, const ConversationTable& table, const AddressTable& addresses)
{
    model.publishChanges();
    QCOMPARE(size_t(model.mergedRowCount()), table.rowCount());
    for (size_t row = 0; row < table.rowCount(); ++row) {
        const QStringList expected = modelRowTexts(model, int(row));
        const QStringList actual = rowTexts(table, addresses, row);
        if (actual != expected)
            QFAIL(qPrintable(QStringLiteral("row %1:\n  model %2\n  table %3")
                                 .arg(row)
                                 .arg(expected.join(u'|'), actual.join(u'|'))));
    }
}

// The port filter's answers for ranges of every width, on every row.
void comparePortRanges(const PacketTableModel& model, const ConversationTable& table, unsigned seed)
{
    std::mt19937 random(seed);
    for (size_t row = 0; row < table.rowCount(); ++row) {
        for (int width : {1, 3, 40, 2000, 70000}) {
            const int first = std::uniform_int_distribution<int>(-2, 65536)(random);
            const int last = first + width - 1;
            if (model.listsPortIn(int(row), first, last) != table.listsPortIn(uint32_t(row), first, last))
                QFAIL(qPrintable(QStringLiteral("row %1, ports %2 to %3").arg(row).arg(first).arg(last)));
        }
    }
}

} // namespace

Q_DECLARE_METATYPE(Shape)

class tst_ConversationCrossCheck : public QObject
{
    Q_OBJECT

private slots:
    void sameRowsAsThePacketTableModel_data();
    void sameRowsAsThePacketTableModel();
};

void tst_ConversationCrossCheck::sameRowsAsThePacketTableModel_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<unsigned>("seed");
    QTest::addColumn<int>("frames");
    for (unsigned seed : {1u, 2u, 3u, 42u, 2024u})
        QTest::addRow("mixed, seed %u", seed) << Shape::Mixed << seed << 4000;
    const std::pair<const char*, Shape> scans[] = {{"one fixed port against many", Shape::FixedPortScan},
                                                   {"both ports varying", Shape::BothPortsVarying},
                                                   {"UDP spray", Shape::UdpSpray},
                                                   {"host talking to itself", Shape::HostTalkingToItself},
                                                   {"ICMP and ICMPv6 names", Shape::IcmpNames},
                                                   {"IPv6 scan", Shape::Ipv6Scan}};
    for (const auto& [name, shape] : scans) {
        for (unsigned seed : {5u, 6u})
            QTest::addRow("%s, seed %u", name, seed) << shape << seed << 3000;
    }
}

void tst_ConversationCrossCheck::sameRowsAsThePacketTableModel()
{
    QFETCH(Shape, shape);
    QFETCH(unsigned, seed);
    QFETCH(int, frames);
    PacketTableModel model;
    model.setDeferredNotification(true);
    AddressTable addresses;
    ConversationTable table(addresses);
    RandomFrames stream(seed, shape);
    int64_t timeUs = int64_t(10 * 3600) * 1000000;
    for (int i = 0; i < frames; ++i) {
        const std::optional<Frame> frame = stream.next();
        if (!frame) {
            model.clear();
            table.clear();
            continue;
        }
        model.addItemToModel(describe(*frame, timeUs));
        table.add(recordOf(*frame, addresses, timeUs));
        timeUs += 1000000;
        if (i % 250 == 0) {
            compareRows(model, table, addresses);
            if (QTest::currentTestFailed())
                return;
        }
    }
    compareRows(model, table, addresses);
    comparePortRanges(model, table, seed);
}

QTEST_MAIN(tst_ConversationCrossCheck)
#include "tst_conversationcrosscheck.moc"
