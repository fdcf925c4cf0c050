#include "window/packettablemodel.h"

#include <QDateTime>
#include <QHashFunctions>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>

namespace {

const char* const headerTexts[PacketTableModel::ColumnCount] = {
    "Timestamp", "Protocol", "Source IP", "Source Port",
    "Dir", "Destination IP", "Destination Port", "Bytes"};

QLatin1String latin1(const std::string& text)
{
    return QLatin1String(text.data(), static_cast<qsizetype>(text.size()));
}

// The same time as QTime::currentTime(), which converts to local time on every
// call and so asks the file system for the time zone file each time (the
// costliest step of a merge under flood). The local offset is taken once per
// second of the system clock, since zone changes fall on whole seconds.
PacketTableModel::Clock localWallClock()
{
    return [utcSecond = std::numeric_limits<qint64>::min(), offsetMs = qint64(0)]() mutable {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 second = now / 1000;
        if (second != utcSecond) {
            utcSecond = second;
            offsetMs = QDateTime::fromMSecsSinceEpoch(second * 1000).offsetFromUtc() * qint64(1000);
        }
        constexpr qint64 msecsPerDay = 86400000;
        return QTime::fromMSecsSinceStartOfDay(
            static_cast<int>(((now + offsetMs) % msecsPerDay + msecsPerDay) % msecsPerDay));
    };
}

} // namespace

// One record as the merge reads it: interned texts and views of the record's own.
struct PacketTableModel::Packet
{
    PortKind kind = PortKind::None;
    PairKey pair;
    End sourceEnd = End::Low;
    End destinationEnd = End::Low;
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

    const std::string& address(End end) const
    {
        return end == End::Low ? pair.lowAddress : pair.highAddress;
    }
};

bool PacketTableModel::PairKey::operator==(const PairKey& other) const
{
    return lowAddress == other.lowAddress && highAddress == other.highAddress
        && protocol == other.protocol;
}

size_t qHash(const PacketTableModel::PairKey& key, size_t seed)
{
    const std::hash<std::string> hash;
    return qHashMulti(seed, hash(key.protocol), hash(key.lowAddress), hash(key.highAddress));
}

PacketTableModel::PacketTableModel(QObject* parent)
    : QAbstractTableModel(parent)
    , clock(localWallClock())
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

bool PacketTableModel::cellListContains(QLatin1String cellText, QLatin1String value)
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
    const bool sourceIsLow = record.sourceIp <= record.destinationIp;
    packet.pair = {record.protocol, sourceIsLow ? record.sourceIp : record.destinationIp,
                   sourceIsLow ? record.destinationIp : record.sourceIp};
    packet.sourceEnd = sourceIsLow ? End::Low : End::High;
    packet.destinationEnd = sourceIsLow && record.sourceIp != record.destinationIp ? End::High
                                                                                  : End::Low;
    packet.sourcePort = record.sourcePort;
    packet.destinationPort = record.destinationPort;
    packet.bytes = record.bytes;
    packet.sourcePortText = latin1(record.sourcePortText);
    packet.icmpType = latin1(record.icmpType);
    const auto digits = std::to_chars(packet.destinationDigits,
                                      packet.destinationDigits + sizeof packet.destinationDigits - 1,
                                      record.destinationPort);
    packet.destinationDigitCount = digits.ptr - packet.destinationDigits;
    return packet;
}

int PacketTableModel::internText(const std::string& text)
{
    const auto [it, added] = textIds.try_emplace(text, static_cast<int>(texts.size()));
    if (added)
        texts.push_back(QString::fromLatin1(latin1(text)));
    return it->second;
}

// Only rows of the packet's protocol between its two addresses can match, so
// the pair's own rows are searched, oldest first; every row there is either in
// the packet's direction or reversed.
int PacketTableModel::findMatchingRow(const Packet& packet)
{
    const auto pair = rowsByPair.constFind(packet.pair);
    if (pair == rowsByPair.cend())
        return -1;
    for (int index = pair->first; index >= 0;
         index = rows[static_cast<size_t>(index)].nextInPair) {
        const Row& row = rows[static_cast<size_t>(index)];
        if (row.sourceEnd != packet.sourceEnd)
            setTwoWay(index);
        if (packet.kind != PortKind::TcpOrUdp || portsMatch(row, packet))
            return index;
    }
    return -1;
}

bool PacketTableModel::portsMatch(const Row& row, const Packet& packet) const
{
    const QLatin1String destinationPort = packet.destinationPortText();
    const QLatin1String sourceCell = latin1(row.sourcePorts);
    const QLatin1String destinationCell = latin1(row.destinationPorts);
    return cellListContains(sourceCell, packet.sourcePortText)
        || cellListContains(sourceCell, destinationPort)
        || cellListContains(destinationCell, packet.sourcePortText)
        || cellListContains(destinationCell, destinationPort);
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
PacketTableModel::Side PacketTableModel::addressSide(const Row& row, End address) const
{
    return address == row.sourceEnd ? Side::Source : Side::Destination;
}

void PacketTableModel::appendToSideCell(int index, End address, QLatin1String value)
{
    Row& row = rows[static_cast<size_t>(index)];
    const Side side = addressSide(row, address);
    std::string& cell = side == Side::Source ? row.sourcePorts : row.destinationPorts;
    if (cellListContains(latin1(cell), value))
        return;
    if (!cell.empty())
        cell += ',';
    cell.append(value.data(), static_cast<size_t>(value.size()));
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
    row.protocol = internText(packet.pair.protocol);
    row.source = internText(packet.address(packet.sourceEnd));
    row.destination = internText(packet.address(packet.destinationEnd));
    row.sourceEnd = packet.sourceEnd;
    if (packet.kind == PortKind::TcpOrUdp) {
        if (packet.destinationPort != 0) {
            row.destinationPorts = packet.destinationDigits;
            row.destinationPortIsNumber = true;
        }
        if (packet.sourcePort != 0)
            row.sourcePorts.assign(packet.sourcePortText.data(),
                                   static_cast<size_t>(packet.sourcePortText.size()));
    } else if (packet.kind == PortKind::Icmp) {
        row.sourcePorts.assign(packet.icmpType.data(), static_cast<size_t>(packet.icmpType.size()));
    }
    row.bytes = packet.bytes;
    rows.push_back(std::move(row));
    linkIntoPair(mergedRowCount() - 1, packet);
}

void PacketTableModel::mergeIntoRow(int index, const Packet& packet, const QString& timeText)
{
    if (packet.kind == PortKind::TcpOrUdp) {
        appendToSideCell(index, packet.sourceEnd, packet.sourcePortText);
        appendToSideCell(index, packet.destinationEnd, packet.destinationPortText());
    } else if (packet.kind == PortKind::Icmp) {
        appendToSideCell(index, packet.sourceEnd, packet.icmpType);
    }
    addByteCount(index, packet.bytes);
    rows[static_cast<size_t>(index)].timestamp = timeText;
}

void PacketTableModel::linkIntoPair(int index, const Packet& packet)
{
    const auto pair = rowsByPair.find(packet.pair);
    if (pair == rowsByPair.end()) {
        rowsByPair.insert(packet.pair, PairRows{index, index});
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

// Announced as one range from the lowest to the highest changed row: the
// rows of later ranges would already hold their new values while a sorting
// proxy places the rows of an earlier range, and the proxy would then search
// a sequence that is no longer sorted. Placing a range anew costs the proxy a
// pass over the whole table for each stretch of the range that lies apart in
// its order, so a wide range goes out as a layout change instead: the proxy
// then filters and sorts once, at a cost that does not depend on how many
// rows changed. Rows keep their places in this model; no persistent index moves.
void PacketTableModel::announceChangedRows()
{
    constexpr int widestChangedRange = 64;
    if (changedRows.empty())
        return;
    const auto [lowest, highest] = std::minmax_element(changedRows.begin(), changedRows.end());
    const int first = *lowest;
    const int last = *highest;
    for (int row : changedRows)
        rows[static_cast<size_t>(row)].changePending = false;
    changedRows.clear();
    if (last - first >= widestChangedRange) {
        emit layoutAboutToBeChanged();
        emit layoutChanged();
        return;
    }
    emit dataChanged(index(first, 0), index(last, ColumnCount - 1));
}

void PacketTableModel::announceNewRows()
{
    if (announcedRows == mergedRowCount())
        return;
    beginInsertRows(QModelIndex(), announcedRows, mergedRowCount() - 1);
    announcedRows = mergedRowCount();
    endInsertRows();
}

void PacketTableModel::sortValue(int row, int column, Value& value) const
{
    cellValue(rows[static_cast<size_t>(row)], column, value);
}

QString PacketTableModel::plainText(int row, int column) const
{
    return displayValue(rows[static_cast<size_t>(row)], column).toString();
}

QVariant PacketTableModel::displayValue(const Row& row, int column) const
{
    Value value;
    cellValue(row, column, value);
    if (!value.isNumber)
        return value.text ? *value.text : QVariant();
    if (column == DestinationPortColumn)
        return static_cast<int>(value.number);
    return value.number;
}

void PacketTableModel::cellValue(const Row& row, int column, Value& value) const
{
    const auto setText = [&value](const QString& text) { value.text = &text; };
    const auto setNumber = [&value](qlonglong number) {
        value.isNumber = true;
        value.number = number;
    };
    switch (column) {
    case TimestampColumn:
        return setText(row.timestamp);
    case ProtocolColumn:
        return setText(texts[static_cast<size_t>(row.protocol)]);
    case SourceIpColumn:
        return setText(texts[static_cast<size_t>(row.source)]);
    case SourcePortColumn:
        value.ownText = latin1(row.sourcePorts);
        return setText(value.ownText);
    case DirColumn:
        return setText(row.twoWay ? twoWayText : oneWayText);
    case DestinationIpColumn:
        return setText(texts[static_cast<size_t>(row.destination)]);
    case DestinationPortColumn:
        if (row.destinationPortIsNumber)
            return setNumber(std::atoi(row.destinationPorts.c_str()));
        value.ownText = latin1(row.destinationPorts);
        return setText(value.ownText);
    case BytesColumn:
        return setNumber(row.bytes);
    default:
        return;
    }
}
