#include "recordnotation.h"

#include "conversations/tabletext.h"

#include <arpa/inet.h>

#include <QTest>

namespace {

struct Endpoint
{
    QString address;
    int port = 0;
};

// "10.0.0.1:80", "[2001:db8::1]:80", or an address alone.
Endpoint endpointOf(const QString& text)
{
    const bool bracketed = text.startsWith(u'[');
    const qsizetype colon = bracketed ? text.indexOf(QLatin1String("]:"))
                                      : (text.count(u':') == 1 ? text.indexOf(u':') : -1);
    Endpoint endpoint;
    endpoint.address = bracketed ? text.mid(1, colon < 0 ? text.size() - 2 : colon - 1) : text.left(colon);
    if (colon >= 0)
        endpoint.port = text.mid(colon + (bracketed ? 2 : 1)).toInt();
    return endpoint;
}

uint16_t protocolOf(const QString& word)
{
    static const QHash<QString, uint16_t> names{{"TCP", protocolTcp},   {"UDP", protocolUdp},
                                                {"ICMP", protocolIcmp}, {"ICMPv6", protocolIcmpv6},
                                                {"ARP", protocolArp}};
    return names.contains(word) ? names.value(word) : static_cast<uint16_t>(word.toUInt());
}

QString seconds(int64_t timeUs)
{
    return QString::number(double(timeUs) / 1e6);
}

QString traffic(const TrafficCount& count)
{
    return QStringLiteral("%1/%2").arg(count.packets).arg(count.bytes);
}

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

AddressId addressId(AddressTable& addresses, const QString& text)
{
    uint8_t bytes[16];
    const QByteArray latin1 = text.toLatin1();
    if (inet_pton(AF_INET, latin1.constData(), bytes) == 1)
        return addresses.intern(AddressFamily::Ipv4, bytes);
    if (inet_pton(AF_INET6, latin1.constData(), bytes) == 1)
        return addresses.intern(AddressFamily::Ipv6, bytes);
    qFatal("bad address: %s", latin1.constData());
}

FrameRecord frameRecord(AddressTable& addresses, const QString& notation, int64_t fallbackSecond)
{
    QStringList words = notation.split(u' ');
    double second = double(fallbackSecond);
    if (words.last().startsWith(u'@'))
        second = words.takeLast().mid(1).toDouble();
    if (words.size() < 4)
        qFatal("bad frame notation: %s", qPrintable(notation));
    const Endpoint source = endpointOf(words[1]);
    const Endpoint destination = endpointOf(words[2]);
    FrameRecord record;
    record.protocol = protocolOf(words[0]);
    record.source = addressId(addresses, source.address);
    record.destination = addressId(addresses, destination.address);
    record.sourcePort = static_cast<uint16_t>(source.port);
    record.destinationPort = static_cast<uint16_t>(destination.port);
    record.wireLength = words[3].toULongLong();
    record.icmpType = static_cast<uint8_t>(words.value(4).toUInt());
    record.timeUs = qRound64(second * 1e6);
    return record;
}

QStringList renderConversations(const ConversationTable& table, const AddressTable& addresses)
{
    using Side = ConversationTable::Side;
    QStringList rows;
    for (size_t index = 0; index < table.rowCount(); ++index) {
        const ConversationTable::Row& row = table.row(index);
        const QString destinationCell = text(cellText(row.destinationCell, row.kind));
        rows << QStringList{text(protocolName(row.protocol, addresses.family(row.source))),
                            text(addressText(addresses, row.source)),
                            text(cellText(row.cell(Side::Source), row.kind)),
                            row.twoWay ? "two-way" : "one-way",
                            text(addressText(addresses, row.destination)),
                            row.destinationPortIsNumber ? u'#' + destinationCell : destinationCell,
                            traffic(row.fromSource),
                            traffic(row.fromDestination),
                            seconds(row.activity.firstSeenUs),
                            seconds(row.activity.lastSeenUs)}
                    .join(u'|');
    }
    return rows;
}

QStringList renderFlows(const FlowTable& table, const AddressTable& addresses)
{
    QStringList rows;
    for (size_t index = 0; index < table.rowCount(); ++index) {
        const FlowTable::Row& row = table.row(index);
        rows << QStringList{text(protocolName(row.protocol, addresses.family(row.a))),
                            text(addressText(addresses, row.a)),
                            QString::number(row.portA),
                            text(addressText(addresses, row.b)),
                            QString::number(row.portB),
                            traffic(row.aToB),
                            traffic(row.bToA),
                            seconds(row.activity.firstSeenUs),
                            seconds(row.activity.lastSeenUs)}
                    .join(u'|');
    }
    return rows;
}

QStringList renderHosts(const HostTable& table, const AddressTable& addresses)
{
    QStringList rows;
    for (size_t index = 0; index < table.rowCount(); ++index) {
        const HostTable::Row& row = table.row(index);
        rows << QStringList{text(addressText(addresses, row.address)),
                            traffic(row.sent),
                            traffic(row.received),
                            QString::number(row.flows),
                            seconds(row.activity.firstSeenUs),
                            seconds(row.activity.lastSeenUs)}
                    .join(u'|');
    }
    return rows;
}
