#include "window/packettablemodel.h"

#include <QHashFunctions>

#include <algorithm>
#include <cstdio>

namespace {

const char* const headerTexts[PacketTableModel::ColumnCount] = {
    "Timestamp", "Protocol", "Source IP", "Source Port",
    "Dir", "Destination IP", "Destination Port", "Bytes"};

QLatin1String latin1(const std::string& text)
{
    return QLatin1String(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

// One record as the merge reads it: interned texts and views of the record's own.
struct PacketTableModel::Packet
{
    PortKind kind = PortKind::None;
    int protocol = 0;
    int source = 0;
    int destination = 0;
    int sourcePort = 0;
    int destinationPort = 0;
    int bytes = 0;
    QLatin1String sourcePortText;
    QLatin1String icmpType;
    char destinationDigits[16] = {};
    qsizetype destinationDigitCount = 0;

    QLatin1String destinationPortText() const
    {
        return QLatin1String(destinationDigits, destinationDigitCount);
    }
};

bool PacketTableModel::PairKey::operator==(const PairKey& other) const
{
    return protocol == other.protocol && lowAddress == other.lowAddress
        && highAddress == other.highAddress;
}

size_t qHash(const PacketTableModel::PairKey& key, size_t seed)
{
    return qHashMulti(seed, key.protocol, key.lowAddress, key.highAddress);
}

PacketTableModel::PacketTableModel(QObject* parent)
    : QAbstractTableModel(parent)
    , clock(&QTime::currentTime)
    , oneWayIcon(QStringLiteral(":/qtlynxet/arrow_outgoing_16.png"))
    , twoWayIcon(QStringLiteral(":/qtlynxet/arrows_bidirectional_16.png"))
{
}

PacketTableModel::~PacketTableModel() = default;

void PacketTableModel::setClock(Clock newClock)
{
    clock = std::move(newClock);
    lastSecond = -1;
}

void PacketTableModel::addItemToModel(const NetworkInformation& record)
{
    const QString timeText = currentTimeText();
    const Packet packet = packetOf(record);
    const int row = findMatchingRow(packet);
    if (row < 0)
        appendRow(packet, timeText);
    else
        mergeIntoRow(row, packet, timeText);
    if (!deferred)
        publishChanges();
}

int PacketTableModel::findMatchingRow(const NetworkInformation& record)
{
    const int row = findMatchingRow(packetOf(record));
    if (!deferred)
        publishChanges();
    return row;
}

void PacketTableModel::clear()
{
    beginResetModel();
    rows.clear();
    announcedRows = 0;
    changedRows.clear();
    textIds.clear();
    texts.clear();
    rowsByPair.clear();
    endResetModel();
}

void PacketTableModel::setDeferredNotification(bool on)
{
    deferred = on;
    if (!deferred)
        publishChanges();
}

bool PacketTableModel::deferredNotification() const
{
    return deferred;
}

void PacketTableModel::publishChanges()
{
    announceChangedRows();
    announceNewRows();
}

bool PacketTableModel::hasUnpublishedChanges() const
{
    return !changedRows.empty() || announcedRows < mergedRowCount();
}

int PacketTableModel::mergedRowCount() const
{
    return static_cast<int>(rows.size());
}

bool PacketTableModel::cellListContains(QStringView cellText, QLatin1String value)
{
    qsizetype start = 0;
    for (;;) {
        const qsizetype comma = cellText.indexOf(u',', start);
        const qsizetype end = comma < 0 ? cellText.size() : comma;
        if (cellText.sliced(start, end - start) == value)
            return true;
        if (comma < 0)
            return false;
        start = comma + 1;
    }
}

int PacketTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : announcedRows;
}

int PacketTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant PacketTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= announcedRows || index.column() >= ColumnCount)
        return {};
    const Row& row = rows[static_cast<size_t>(index.row())];
    if (role == Qt::DecorationRole && index.column() == DirColumn)
        return row.twoWay ? twoWayIcon : oneWayIcon;
    if (role == Qt::DisplayRole || role == Qt::EditRole)
        return displayValue(row, index.column());
    return {};
}

QVariant PacketTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
        && section < ColumnCount)
        return QString::fromLatin1(headerTexts[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags PacketTableModel::flags(const QModelIndex& index) const
{
    return QAbstractTableModel::flags(index) & ~Qt::ItemIsEditable;
}

PacketTableModel::Packet PacketTableModel::packetOf(const NetworkInformation& record)
{
    Packet packet;
    if (record.protocol == "TCP" || record.protocol == "UDP")
        packet.kind = PortKind::TcpOrUdp;
    else if (record.protocol == "ICMP")
        packet.kind = PortKind::Icmp;
    packet.protocol = internText(record.protocol);
    packet.source = internText(record.sourceIp);
    packet.destination = internText(record.destinationIp);
    packet.sourcePort = record.sourcePort;
    packet.destinationPort = record.destinationPort;
    packet.bytes = record.bytes;
    packet.sourcePortText = latin1(record.sourcePortText);
    packet.icmpType = latin1(record.icmpType);
    packet.destinationDigitCount = std::snprintf(packet.destinationDigits,
                                                 sizeof packet.destinationDigits, "%d",
                                                 record.destinationPort);
    return packet;
}

int PacketTableModel::internText(const std::string& text)
{
    const auto [it, added] = textIds.try_emplace(text, static_cast<int>(texts.size()));
    if (added)
        texts.push_back(QString::fromLatin1(latin1(text)));
    return it->second;
}

PacketTableModel::PairKey PacketTableModel::pairKeyOf(const Packet& packet)
{
    return {packet.protocol, std::min(packet.source, packet.destination),
            std::max(packet.source, packet.destination)};
}

// Only rows of the packet's protocol between its two addresses can match, so
// the pair's own rows are searched, oldest first; every row there is either in
// the packet's direction or reversed.
int PacketTableModel::findMatchingRow(const Packet& packet)
{
    const auto pair = rowsByPair.constFind(pairKeyOf(packet));
    if (pair == rowsByPair.cend())
        return -1;
    for (int index = pair->first; index >= 0; index = rows[static_cast<size_t>(index)].nextInPair) {
        const Row& row = rows[static_cast<size_t>(index)];
        const bool sameDirection = row.source == packet.source
            && row.destination == packet.destination;
        if (!sameDirection)
            setTwoWay(index);
        if (packet.kind != PortKind::TcpOrUdp || portsMatch(row, packet))
            return index;
    }
    return -1;
}

bool PacketTableModel::portsMatch(const Row& row, const Packet& packet) const
{
    const QLatin1String destinationPort = packet.destinationPortText();
    return cellListContains(row.sourcePorts, packet.sourcePortText)
        || cellListContains(row.sourcePorts, destinationPort)
        || cellListContains(row.destinationPorts, packet.sourcePortText)
        || cellListContains(row.destinationPorts, destinationPort);
}

void PacketTableModel::setTwoWay(int index)
{
    Row& row = rows[static_cast<size_t>(index)];
    if (row.twoWay)
        return;
    row.twoWay = true;
    markChanged(index);
}

// The source side is tested first, so a host talking to itself fills Source Port.
PacketTableModel::Side PacketTableModel::addressSide(const Row& row, int address) const
{
    if (address == row.source)
        return Side::Source;
    if (address == row.destination)
        return Side::Destination;
    return Side::None;
}

void PacketTableModel::appendToSideCell(int index, int address, QLatin1String value)
{
    Row& row = rows[static_cast<size_t>(index)];
    const Side side = addressSide(row, address);
    if (side == Side::None)
        return;
    QString& cell = side == Side::Source ? row.sourcePorts : row.destinationPorts;
    if (cellListContains(cell, value))
        return;
    if (!cell.isEmpty())
        cell += u',';
    cell += value;
    if (side == Side::Destination)
        row.destinationPortIsNumber = false;
    markChanged(index);
}

void PacketTableModel::addByteCount(int index, int bytes)
{
    rows[static_cast<size_t>(index)].bytes += bytes;
    markChanged(index);
}

// Rows refreshed within one second share one text.
QString PacketTableModel::currentTimeText()
{
    const int second = clock().msecsSinceStartOfDay() / 1000;
    if (second != lastSecond) {
        lastSecond = second;
        lastTimeText = QString::asprintf("%02d:%02d:%02d", second / 3600, second / 60 % 60,
                                         second % 60);
    }
    return lastTimeText;
}

void PacketTableModel::appendRow(const Packet& packet, const QString& timeText)
{
    Row row;
    row.timestamp = timeText;
    row.protocol = packet.protocol;
    row.source = packet.source;
    row.destination = packet.destination;
    if (packet.kind == PortKind::TcpOrUdp) {
        if (packet.destinationPort != 0) {
            row.destinationPorts = QString(packet.destinationPortText());
            row.destinationPortIsNumber = true;
        }
        if (packet.sourcePort != 0)
            row.sourcePorts = QString(packet.sourcePortText);
    } else if (packet.kind == PortKind::Icmp) {
        row.sourcePorts = QString(packet.icmpType);
    }
    row.bytes = packet.bytes;
    rows.push_back(std::move(row));
    linkIntoPair(mergedRowCount() - 1, packet);
}

void PacketTableModel::mergeIntoRow(int index, const Packet& packet, const QString& timeText)
{
    if (packet.kind == PortKind::TcpOrUdp) {
        appendToSideCell(index, packet.source, packet.sourcePortText);
        appendToSideCell(index, packet.destination, packet.destinationPortText());
    } else if (packet.kind == PortKind::Icmp) {
        appendToSideCell(index, packet.source, packet.icmpType);
    }
    addByteCount(index, packet.bytes);
    rows[static_cast<size_t>(index)].timestamp = timeText;
}

void PacketTableModel::linkIntoPair(int index, const Packet& packet)
{
    const PairKey key = pairKeyOf(packet);
    const auto pair = rowsByPair.find(key);
    if (pair == rowsByPair.end()) {
        rowsByPair.insert(key, PairRows{index, index});
        return;
    }
    rows[static_cast<size_t>(pair->last)].nextInPair = index;
    pair->last = index;
}

// Rows not yet announced are announced whole when they are inserted.
void PacketTableModel::markChanged(int index)
{
    Row& row = rows[static_cast<size_t>(index)];
    if (index >= announcedRows || row.changePending)
        return;
    row.changePending = true;
    changedRows.push_back(index);
}

void PacketTableModel::announceChangedRows()
{
    if (changedRows.empty())
        return;
    std::sort(changedRows.begin(), changedRows.end());
    for (size_t first = 0; first < changedRows.size();) {
        size_t last = first;
        while (last + 1 < changedRows.size() && changedRows[last + 1] == changedRows[last] + 1)
            ++last;
        for (size_t i = first; i <= last; ++i)
            rows[static_cast<size_t>(changedRows[i])].changePending = false;
        emit dataChanged(index(changedRows[first], 0), index(changedRows[last], ColumnCount - 1));
        first = last + 1;
    }
    changedRows.clear();
}

void PacketTableModel::announceNewRows()
{
    if (announcedRows == mergedRowCount())
        return;
    beginInsertRows(QModelIndex(), announcedRows, mergedRowCount() - 1);
    announcedRows = mergedRowCount();
    endInsertRows();
}

QVariant PacketTableModel::displayValue(const Row& row, int column) const
{
    switch (column) {
    case TimestampColumn:
        return row.timestamp;
    case ProtocolColumn:
        return texts[static_cast<size_t>(row.protocol)];
    case SourceIpColumn:
        return texts[static_cast<size_t>(row.source)];
    case SourcePortColumn:
        return row.sourcePorts;
    case DirColumn:
        return row.twoWay ? twoWayText : oneWayText;
    case DestinationIpColumn:
        return texts[static_cast<size_t>(row.destination)];
    case DestinationPortColumn:
        if (row.destinationPortIsNumber)
            return row.destinationPorts.toInt();
        return row.destinationPorts;
    case BytesColumn:
        return static_cast<qlonglong>(row.bytes);
    default:
        return {};
    }
}
