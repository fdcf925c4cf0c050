/*
 * Turns the one-line packet notation into NetworkInformation records, merges them into a
 * PacketTableModel, and renders the model's rows back as text for comparison. mergeAll() drives
 * the rest. For each notation it first labels any "name=" endpoints through nameAddresses(), then
 * parses the record with packet(), and stamps it with the next reading of the FrameTimes callable.
 * packet() splits the words, hands each endpoint to setEndpoint(), and passes the protocol and the
 * ICMP type to their lookups. An address or ICMP name that cannot be read ends the run through
 * qFatal.
 */
#include "filtermodel/packettablefixture.h"

#include "conversations/icmpmessages.h"
#include "window/packettablemodel.h"

#include <QAbstractItemModel>
#include <QDateTime>
#include <QHash>
#include <QTest>

#include <arpa/inet.h>

#include <algorithm>
#include <optional>

namespace {

IpAddress addressOf(const QString& text)
{
    // IPv4 is tried first, with the address's default family. Only if that fails is the family set
    // to IPv6 and the text parsed again.
    IpAddress address;
    const QByteArray bytes = text.toLatin1();
    if (inet_pton(AF_INET, bytes.constData(), address.bytes.data()) == 1)
        return address;
    address.family = AddressFamily::Ipv6;
    if (inet_pton(AF_INET6, bytes.constData(), address.bytes.data()) != 1)
        qFatal("not an address in packet notation: %s", qPrintable(text));
    return address;
}

// "10.0.0.1:80", "[2001:db8::1]:80", or an address alone; any of them after a
// host name and "=".
void setEndpoint(QString endpoint, IpAddress& address, uint16_t& port)
{
    endpoint = endpoint.section(u'=', -1);
    const bool bracketed = endpoint.startsWith(u'[');
    const qsizetype colon = bracketed ? endpoint.indexOf(QLatin1String("]:"))
                                      : (endpoint.count(u':') == 1 ? endpoint.indexOf(u':') : -1);
    address = addressOf(bracketed ? endpoint.mid(1, colon - 1) : endpoint.left(colon));
    if (colon >= 0)
        port = static_cast<uint16_t>(endpoint.mid(colon + (bracketed ? 2 : 1)).toUInt());
}

uint16_t protocolOf(const QString& name)
{
    static const QHash<QString, uint16_t> named = {{"TCP", protocolTcp}, {"UDP", protocolUdp},
                                                   {"ICMP", protocolIcmp}, {"ICMPv6", protocolIcmpv6},
                                                   {"ARP", protocolArp}};
    // A name not in the table is read as a number, and text that is neither gives protocol 0.
    return named.value(name, static_cast<uint16_t>(name.toUInt()));
}

uint8_t icmpTypeOf(const QString& name, IcmpVersion version)
{
    bool number = false;
    // A number is used directly as the type, cut to 8 bits. A name must resolve to a message other
    // than otherIcmpMessage.
    const uint type = name.toUInt(&number);
    if (number)
        return static_cast<uint8_t>(type);
    const std::optional<uint16_t> code = icmpMessageNamed(version, name.toStdString());
    if (!code || *code == otherIcmpMessage)
        qFatal("no ICMP message of this name: %s", qPrintable(name));
    return static_cast<uint8_t>(*code);
}

} // namespace

NetworkInformation packet(const QString& notation)
{
    // Words are split on single spaces, so the fourth and later words are joined back into a
    // message name such as "Echo Request".
    const QStringList words = notation.split(u' ');
    if (words.size() < 4)
        qFatal("bad packet notation: %s", qPrintable(notation));
    NetworkInformation record;
    record.protocol = protocolOf(words[0]);
    setEndpoint(words[1], record.source, record.sourcePort);
    setEndpoint(words[2], record.destination, record.destinationPort);
    record.bytes = words[3].toULongLong();
    const QString icmpType = words.mid(4).join(u' ');
    if (!icmpType.isEmpty())
        record.icmpType = icmpTypeOf(icmpType, words[0] == QLatin1String("ICMPv6") ? IcmpVersion::V6 : IcmpVersion::V4);
    return record;
}

int64_t localTimeUs(QDate date, QTime time)
{
    // A QDateTime built from a date and time alone is local time. Its milliseconds are scaled to
    // microseconds.
    return QDateTime(date, time).toMSecsSinceEpoch() * 1000;
}

void nameAddresses(PacketTableModel& model, const QString& notation)
{
    // Only the source and destination words can carry a name, which is everything before the first
    // '='.
    for (const QString& endpoint : notation.split(u' ').mid(1, 2)) {
        if (!endpoint.contains(u'='))
            continue;
        IpAddress address;
        uint16_t port = 0;
        setEndpoint(endpoint, address, port);
        model.nameAddress(address, endpoint.section(u'=', 0, 0).toStdString());
    }
}

void mergeAll(PacketTableModel& model, const QStringList& notations, const FrameTimes& times)
{
    for (const QString& notation : notations) {
        if (notation == QLatin1String("clear")) {
            model.clear();
            continue;
        }
        // Names go in before the record, so the row is labelled as it is merged.
        nameAddresses(model, notation);
        NetworkInformation record = packet(notation);
        // Without a clock the record keeps its default timeUs.
        if (times)
            record.timeUs = times();
        model.addItemToModel(record);
    }
}

int64_t ListedTimes::operator()()
{
    const QString text = times.value(next++);
    // The seconds-only format is tried only when the millisecond format fails to parse.
    QTime time = QTime::fromString(text, QStringLiteral("HH:mm:ss.zzz"));
    if (!time.isValid())
        time = QTime::fromString(text, QStringLiteral("HH:mm:ss"));
    // 00:00:05 read after 23:59:58 is 86,393,000 ms before it, more than 43,200,000, so the date
    // moves on a day. 23:59:59 read after 00:00:05 is later, so the date stays.
    if (last.isValid() && time.msecsTo(last) > 12 * 3600 * 1000)
        date = date.addDays(1);
    last = time;
    return localTimeUs(date, time);
}

QString renderCell(const QVariant& value)
{
    // Only Int and LongLong values get the "#" mark, so a number and the same digits held as text
    // render differently.
    const bool number = value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong;
    return (number ? QStringLiteral("#") : QString()) + value.toString();
}

QStringList renderRows(const QAbstractItemModel& model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        QStringList cells;
        // Columns from FirstExtraColumn on are left out, even when the model has them.
        const int columns = std::min(model.columnCount(), int(PacketTableModel::FirstExtraColumn));
        for (int column = 0; column < columns; ++column)
            cells << renderCell(model.data(model.index(row, column), Qt::EditRole));
        rows << cells.join(u'|');
    }
    return rows;
}
