#include "window/packettablemodel.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QLocale>
#include <QtEndian>

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <optional>

namespace {

const char* const headerTexts[PacketTableModel::ColumnCount] = {
    "Timestamp", "Protocol", "Source IP", "Source Port",
    "Dir", "Destination IP", "Destination Port", "Bytes",
    "Packets", "Source Bytes", "Source Packets", "Destination Bytes", "Destination Packets",
    "First Seen", "Duration", "Rate (bit/s)"};

constexpr qint64 msecsPerDay = 86400000;

QLatin1String latin1(std::string_view text)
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
        return QTime::fromMSecsSinceStartOfDay(
            static_cast<int>(((now + offsetMs) % msecsPerDay + msecsPerDay) % msecsPerDay));
    };
}

// A port cell this short is read faster than the index is looked up.
constexpr size_t shortCellLength = 24;

// A port in decimal, kept in the packet so the cells need not parse or copy it.
class PortText
{
public:
    PortText() = default;
    explicit PortText(int port)
        : length(std::to_chars(digits, digits + sizeof digits, port).ptr - digits)
    {
    }
    QLatin1String text() const { return QLatin1String(digits, length); }

private:
    char digits[12] = {};
    qsizetype length = 0;
};

quint64 portKey(int pair, int port)
{
    return quint64(quint32(pair)) << 32 | quint32(port);
}

// Plain decimal as the cells write a port: no sign, no leading zero.
std::optional<int> plainPort(QStringView text)
{
    if (text.isEmpty() || text.size() > 9 || (text.size() > 1 && text.front() == u'0'))
        return std::nullopt;
    int port = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        port = port * 10 + (c.unicode() - '0');
    }
    return port;
}

SortValueSource::AddressValue addressValue(const char* text)
{
    SortValueSource::AddressValue value;
    unsigned char bytes[16];
    if (inet_pton(AF_INET, text, bytes) == 1) {
        value.family = SortValueSource::AddressValue::Family::V4;
        value.low = qFromBigEndian<quint32>(bytes);
    } else if (inet_pton(AF_INET6, text, bytes) == 1) {
        value.family = SortValueSource::AddressValue::Family::V6;
        value.high = qFromBigEndian<quint64>(bytes);
        value.low = qFromBigEndian<quint64>(bytes + 8);
    }
    return value;
}

// A cell of many values is shown cut after a comma: painting, sizing and
// sorting then cost the same however long the list grew.
QString shownText(const std::string& cell)
{
    constexpr size_t shownLength = 200;
    if (cell.size() <= shownLength)
        return latin1(cell);
    const size_t comma = cell.rfind(',', shownLength);
    const size_t cut = comma == std::string::npos ? shownLength : comma + 1;
    return QLatin1String(cell.data(), static_cast<qsizetype>(cut)) + QStringLiteral("…");
}

} // namespace

// One record as the merge reads it: views of the record's own texts, the ids
// of those the pool holds already, and both ports written from their numbers.
struct PacketTableModel::Packet
{
    PortKind kind = PortKind::None;
    std::string_view protocol;
    std::string_view lowAddress;
    std::string_view highAddress;
    PairKey pair;
    End sourceEnd = End::Low;
    End destinationEnd = End::Low;
    int sourcePort = 0;
    int destinationPort = 0;
    quint64 bytes = 0;
    const std::string* icmpType = nullptr;
    PortText sourcePortText;
    PortText destinationPortText;

    std::string_view address(End end) const { return end == End::Low ? lowAddress : highAddress; }
};

bool PacketTableModel::PairKey::operator==(const PairKey& other) const
{
    return lowAddress == other.lowAddress && highAddress == other.highAddress
        && protocol == other.protocol;
}

bool PacketTableModel::PairKey::known() const
{
    return protocol >= 0 && lowAddress >= 0 && highAddress >= 0;
}

size_t qHash(const PacketTableModel::PairKey& key, size_t seed)
{
    return qHashMulti(seed, key.protocol, key.lowAddress, key.highAddress);
}

PacketTableModel::PacketTableModel(QObject* parent)
    : QAbstractTableModel(parent)
    , clock(localWallClock())
    , calendar(&QDate::currentDate)
    , oneWayIcon(QStringLiteral(":/qtlynxet/arrow_outgoing_16.png"))
    , twoWayIcon(QStringLiteral(":/qtlynxet/arrows_bidirectional_16.png"))
{
}

PacketTableModel::~PacketTableModel() = default;

void PacketTableModel::setClock(Clock newClock, Calendar newCalendar)
{
    clock = std::move(newClock);
    calendar = std::move(newCalendar);
    lastClockMs = std::numeric_limits<qint64>::min();
    dayOffsetMs = 0;
}

void PacketTableModel::setRowLimit(int newLimit)
{
    limit = std::max(newLimit, 0);
}

int PacketTableModel::rowLimit() const
{
    return limit;
}

quint64 PacketTableModel::framesPastRowLimit() const
{
    return pastLimit;
}

void PacketTableModel::addItemToModel(const NetworkInformation& record)
{
    const qint64 nowMs = record.timeMs < 0 ? readClock() : localFrameTime(record.timeMs);
    const Packet packet = packetOf(record);
    const int pair = pairOf(packet);
    const int row = pair < 0 ? -1 : findMatchingRow(pair, packet);
    if (row >= 0)
        mergeIntoRow(row, packet, nowMs);
    else if (mergedRowCount() < limit)
        appendRow(pair, packet, nowMs);
    else
        ++pastLimit;
    if (!deferred)
        publishChanges();
}

int PacketTableModel::findMatchingRow(const NetworkInformation& record) const
{
    const Packet packet = packetOf(record);
    const int pair = pairOf(packet);
    return pair < 0 ? -1 : findMatchingRow(pair, packet);
}

void PacketTableModel::clear()
{
    beginResetModel();
    rows.clear();
    announcedRows = 0;
    changedRows.clear();
    rateRows.clear();
    pastLimit = 0;
    texts.clear();
    pairs.clear();
    oldestRowWithPort.clear();
    listedValues.clear();
    endResetModel();
}

void PacketTableModel::refreshRates()
{
    const qint64 second = readClock() / 1000;
    size_t kept = 0;
    for (int index : rateRows) {
        Row& row = rows[static_cast<size_t>(index)];
        const quint64 rate = bitsPerSecondBefore(row, second);
        if (rate != row.rate) {
            row.rate = rate;
            markChanged(index);
        }
        // A frame dated far from the clock (read from a file) leaves the list at once.
        row.rateListed = row.rateSecond >= second - 2 && row.rateSecond <= second + 2;
        if (row.rateListed)
            rateRows[kept++] = index;
    }
    rateRows.resize(kept);
    if (!deferred)
        publishChanges();
}

// Over the two whole seconds before the given one.
quint64 PacketTableModel::bitsPerSecondBefore(const Row& row, qint64 second)
{
    quint64 bytes = 0;
    for (qint64 counted = std::max<qint64>(second - 2, 0); counted < second; ++counted) {
        if (counted <= row.rateSecond && counted > row.rateSecond - 3)
            bytes += row.bytesPerSecond[counted % 3];
    }
    return bytes * 8 / 2;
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

QModelIndex PacketTableModel::index(int row, int column, const QModelIndex& parent) const
{
    const bool inside = row >= 0 && row < announcedRows && column >= 0 && column < ColumnCount;
    return inside && !parent.isValid() ? createIndex(row, column) : QModelIndex();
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
    switch (role) {
    case Qt::DecorationRole:
        if (index.column() == DirColumn)
            return row.twoWay ? twoWayIcon : oneWayIcon;
        return {};
    case Qt::DisplayRole:
        return displayValue(row, index.column());
    case Qt::EditRole:
        return editValue(row, index.column());
    case Qt::ToolTipRole:
        return toolTip(row, index.column());
    default:
        return {};
    }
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

PacketTableModel::Packet PacketTableModel::packetOf(const NetworkInformation& record) const
{
    Packet packet;
    if (record.protocol == "TCP" || record.protocol == "UDP")
        packet.kind = PortKind::TcpOrUdp;
    else if (record.protocol == "ICMP" || record.protocol == "ICMPv6")
        packet.kind = PortKind::Icmp;
    const bool sourceIsLow = record.sourceIp <= record.destinationIp;
    packet.protocol = record.protocol;
    packet.lowAddress = sourceIsLow ? record.sourceIp : record.destinationIp;
    packet.highAddress = sourceIsLow ? record.destinationIp : record.sourceIp;
    packet.pair = {texts.find(packet.protocol), texts.find(packet.lowAddress),
                   texts.find(packet.highAddress)};
    packet.sourceEnd = sourceIsLow ? End::Low : End::High;
    packet.destinationEnd = sourceIsLow && record.sourceIp != record.destinationIp ? End::High
                                                                                  : End::Low;
    packet.sourcePort = record.sourcePort;
    packet.destinationPort = record.destinationPort;
    packet.bytes = record.bytes;
    packet.icmpType = &record.icmpType;
    packet.sourcePortText = PortText(record.sourcePort);
    packet.destinationPortText = PortText(record.destinationPort);
    return packet;
}

int PacketTableModel::pairOf(const Packet& packet) const
{
    return packet.pair.known() ? pairs.value(packet.pair, -1) : -1;
}

// The oldest row of the pair whose port cells list either of the packet's
// ports; any row of the pair for a protocol without ports, which is its first.
// Most packets join the first row, the pair's oldest, so its cells are read
// first while they are short, which spares the index lookups.
int PacketTableModel::findMatchingRow(int pair, const Packet& packet) const
{
    if (packet.kind != PortKind::TcpOrUdp || shortCellsListEither(rows[size_t(pair)], packet))
        return pair;
    const int bySource = oldestRowWithPort.value(portKey(pair, packet.sourcePort), -1);
    const int byDestination = oldestRowWithPort.value(portKey(pair, packet.destinationPort), -1);
    if (bySource < 0 || byDestination < 0)
        return std::max(bySource, byDestination);
    return std::min(bySource, byDestination);
}

bool PacketTableModel::shortCellsListEither(const Row& row, const Packet& packet)
{
    if (hasLongCell(row))
        return false;
    const QLatin1String sourcePort = packet.sourcePortText.text();
    const QLatin1String destinationPort = packet.destinationPortText.text();
    for (const std::string* cell : {&row.sourcePorts, &row.destinationPorts}) {
        if (cellListContains(latin1(*cell), sourcePort)
            || cellListContains(latin1(*cell), destinationPort))
            return true;
    }
    return false;
}

bool PacketTableModel::hasLongCell(const Row& row)
{
    return row.sourcePorts.size() > shortCellLength || row.destinationPorts.size() > shortCellLength;
}

void PacketTableModel::appendRow(int pair, const Packet& packet, qint64 nowMs)
{
    const int index = mergedRowCount();
    const PairKey key = pair < 0 ? internPair(packet) : packet.pair;
    if (pair < 0) {
        pair = index;
        pairs.insert(key, pair);
    }
    Row& row = rows.emplace_back();
    row.timestampMs = nowMs;
    row.firstSeenMs = nowMs;
    row.rateSecond = nowMs / 1000;
    row.pair = pair;
    row.kind = packet.kind;
    row.protocol = key.protocol;
    row.source = packet.sourceEnd == End::Low ? key.lowAddress : key.highAddress;
    row.destination = packet.destinationEnd == End::Low ? key.lowAddress : key.highAddress;
    row.sourceEnd = packet.sourceEnd;
    addTraffic(index, packet, nowMs);
    if (packet.kind == PortKind::TcpOrUdp) {
        if (packet.destinationPort != 0)
            listInCell(index, Side::Destination, packet.destinationPort,
                       packet.destinationPortText.text());
        rows.back().destinationPortIsNumber = packet.destinationPort != 0;
        if (packet.sourcePort != 0)
            listInCell(index, Side::Source, packet.sourcePort, packet.sourcePortText.text());
    } else if (packet.kind == PortKind::Icmp) {
        listInCell(index, Side::Source, texts.intern(*packet.icmpType), latin1(*packet.icmpType));
    }
}

PacketTableModel::PairKey PacketTableModel::internPair(const Packet& packet)
{
    return {texts.intern(packet.protocol), texts.intern(packet.lowAddress),
            texts.intern(packet.highAddress)};
}

// Two-way only when this packet, joining the row, goes against its direction.
void PacketTableModel::mergeIntoRow(int index, const Packet& packet, qint64 nowMs)
{
    const Row& row = rows[static_cast<size_t>(index)];
    if (row.sourceEnd != packet.sourceEnd)
        setTwoWay(index);
    if (packet.kind == PortKind::TcpOrUdp) {
        listInCell(index, addressSide(row, packet.sourceEnd), packet.sourcePort,
                   packet.sourcePortText.text());
        listInCell(index, addressSide(row, packet.destinationEnd), packet.destinationPort,
                   packet.destinationPortText.text());
    } else if (packet.kind == PortKind::Icmp) {
        listInCell(index, addressSide(row, packet.sourceEnd), texts.intern(*packet.icmpType),
                   latin1(*packet.icmpType));
    }
    addTraffic(index, packet, nowMs);
    rows[static_cast<size_t>(index)].timestampMs = nowMs;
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

// Appends a port (or the id of a message name) to one side's cell unless it is
// listed there; a port also becomes the pair's oldest row for it when it is.
// A short cell is read from its text, a long one looked up in the index, which
// learns a cell's values only once it grows long: most rows never do.
void PacketTableModel::listInCell(int index, Side side, int value, QLatin1String text)
{
    Row& row = rows[static_cast<size_t>(index)];
    std::string& cell = side == Side::Source ? row.sourcePorts : row.destinationPorts;
    const bool wasShort = cell.size() <= shortCellLength;
    if (wasShort ? cellListContains(latin1(cell), text) : !indexValue(index, side, value))
        return;
    const bool hadLongCell = hasLongCell(row);
    if (!cell.empty())
        cell += ',';
    cell.append(text.data(), static_cast<size_t>(text.size()));
    if (wasShort && cell.size() > shortCellLength)
        indexCell(index, side);
    if (side == Side::Source) {
        ++row.sourceCount;
    } else {
        ++row.destinationCount;
        row.destinationPortIsNumber = false;
    }
    if (row.kind == PortKind::TcpOrUdp)
        indexPort(index, value, hadLongCell);
    markChanged(index);
}

// A pair's first row enters the index of ports only once a cell of it grows
// long, then with every port it lists.
void PacketTableModel::indexPort(int index, int port, bool rowHadLongCell)
{
    const Row& row = rows[static_cast<size_t>(index)];
    if (index != row.pair || rowHadLongCell)
        noteRowWithPort(row.pair, port, index);
    else if (hasLongCell(row))
        noteEveryPortOfRow(index);
}

// True when the value was not in the index before.
bool PacketTableModel::indexValue(int index, Side side, int value)
{
    const qsizetype listedBefore = listedValues.size();
    listedValues.insert(listedKey(index, side, value));
    return listedValues.size() != listedBefore;
}

void PacketTableModel::indexCell(int index, Side side)
{
    const Row& row = rows[static_cast<size_t>(index)];
    const std::string& cell = side == Side::Source ? row.sourcePorts : row.destinationPorts;
    for (size_t start = 0; start <= cell.size();) {
        const size_t end = std::min(cell.find(',', start), cell.size());
        const std::string part = cell.substr(start, end - start);
        int value = 0;
        if (row.kind == PortKind::TcpOrUdp)
            std::from_chars(part.data(), part.data() + part.size(), value);
        else
            value = texts.intern(part);
        indexValue(index, side, value);
        start = end + 1;
    }
}

// A frame from the row's source address counts on its source side; a clock
// that stepped back adds to the latest second.
void PacketTableModel::addTraffic(int index, const Packet& packet, qint64 nowMs)
{
    Row& row = rows[static_cast<size_t>(index)];
    row.bytes += packet.bytes;
    ++row.packets;
    if (packet.sourceEnd == row.sourceEnd) {
        row.sourceBytes += packet.bytes;
        ++row.sourcePackets;
    }
    row.lastSeenMs = std::max(row.lastSeenMs, nowMs);
    const qint64 second = nowMs / 1000;
    for (qint64 cleared = std::max(row.rateSecond + 1, second - 2); cleared <= second; ++cleared)
        row.bytesPerSecond[cleared % 3] = 0;
    row.rateSecond = std::max(row.rateSecond, second);
    row.bytesPerSecond[row.rateSecond % 3] += packet.bytes;
    if (!row.rateListed) {
        row.rateListed = true;
        rateRows.push_back(index);
    }
    markChanged(index);
}

// Local milliseconds since the epoch, as a file's frames are dated.
qint64 PacketTableModel::readClock()
{
    if (lastClockMs == std::numeric_limits<qint64>::min())
        return firstClockReading();
    qint64 nowMs = clock().msecsSinceStartOfDay() + dayOffsetMs;
    if (nowMs < lastClockMs - msecsPerDay / 2) {
        dayOffsetMs += msecsPerDay;
        nowMs += msecsPerDay;
    }
    lastClockMs = nowMs;
    return nowMs;
}

// A midnight between the two looks at the calendar dates the reading by the
// half of the day it falls in.
qint64 PacketTableModel::firstClockReading()
{
    const QDate before = calendar();
    const QTime time = clock();
    const QDate after = calendar();
    const QDate date = before == after || time.hour() >= 12 ? before : after;
    dayOffsetMs = QDate(1970, 1, 1).daysTo(date) * msecsPerDay;
    lastClockMs = time.msecsSinceStartOfDay() + dayOffsetMs;
    return lastClockMs;
}

// Local milliseconds since the epoch, which timeText shows as the time of day.
qint64 PacketTableModel::localFrameTime(qint64 utcMs)
{
    const qint64 second = utcMs / 1000;
    if (second != frameUtcSecond) {
        frameUtcSecond = second;
        frameOffsetMs = QDateTime::fromMSecsSinceEpoch(second * 1000).offsetFromUtc() * qint64(1000);
    }
    return utcMs + frameOffsetMs;
}

int PacketTableModel::secondOfDay(qint64 ms)
{
    return static_cast<int>((ms % msecsPerDay + msecsPerDay) % msecsPerDay / 1000);
}

QString PacketTableModel::timeText(qint64 ms)
{
    const int second = secondOfDay(ms);
    return QString::asprintf("%02d:%02d:%02d", second / 3600, second / 60 % 60, second % 60);
}

// Rows and ports are only added, so the oldest row only ever moves down.
void PacketTableModel::noteRowWithPort(int pair, int port, int index)
{
    const quint64 key = portKey(pair, port);
    const auto oldest = oldestRowWithPort.find(key);
    if (oldest == oldestRowWithPort.end())
        oldestRowWithPort.insert(key, index);
    else if (index < *oldest)
        *oldest = index;
}

void PacketTableModel::noteEveryPortOfRow(int index)
{
    const Row& row = rows[static_cast<size_t>(index)];
    for (const std::string* cell : {&row.sourcePorts, &row.destinationPorts}) {
        const char* const end = cell->data() + cell->size();
        for (const char* part = cell->data(); part < end; ++part) {
            int port = 0;
            part = std::from_chars(part, end, port).ptr;
            noteRowWithPort(row.pair, port, index);
        }
    }
}

quint64 PacketTableModel::listedKey(int row, Side side, int value)
{
    return quint64(quint32(row)) << 33 | quint64(side == Side::Destination) << 32
        | quint32(value);
}

bool PacketTableModel::cellListsPort(int index, Side side, int port) const
{
    const Row& row = rows[static_cast<size_t>(index)];
    const std::string& cell = side == Side::Source ? row.sourcePorts : row.destinationPorts;
    if (cell.size() <= shortCellLength)
        return cellListsPortIn(cell, port, port);
    return listedValues.contains(listedKey(index, side, port));
}

bool PacketTableModel::listsPort(int row, int port) const
{
    return cellListsPort(row, Side::Source, port) || cellListsPort(row, Side::Destination, port);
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

void PacketTableModel::sortValue(int index, int column, Value& value) const
{
    const Row& row = rows[static_cast<size_t>(index)];
    cellValue(row, column, value);
    if (column == SourceIpColumn || column == DestinationIpColumn)
        value.address = addressValue(texts.c_str(column == SourceIpColumn ? row.source : row.destination));
}

// A range is looked up port by port or read from the cells, whichever is
// shorter, so a wide range costs little on a short cell and a long cell
// little for a narrow range.
bool PacketTableModel::listsPortIn(int index, int first, int last) const
{
    const Row& row = rows[static_cast<size_t>(index)];
    if (row.kind != PortKind::TcpOrUdp || first > last)
        return false;
    if (qint64(last) - first < qint64(row.sourceCount) + row.destinationCount) {
        for (int port = first; port <= last; ++port) {
            if (listsPort(index, port))
                return true;
        }
        return false;
    }
    return cellListsPortIn(row.sourcePorts, first, last)
        || cellListsPortIn(row.destinationPorts, first, last);
}

bool PacketTableModel::cellListsPortIn(const std::string& cell, int first, int last) const
{
    const char* const end = cell.data() + cell.size();
    for (const char* part = cell.data(); part < end; ++part) {
        int port = 0;
        part = std::from_chars(part, end, port).ptr;
        if (port >= first && port <= last)
            return true;
    }
    return false;
}

// Port cells of TCP and UDP rows hold only ports in plain decimal, found in
// the index; those of ICMP rows hold each of the decoder's few message names
// at most once, short enough to read.
bool PacketTableModel::listsText(int index, QStringView text) const
{
    const Row& row = rows[static_cast<size_t>(index)];
    if (row.kind == PortKind::TcpOrUdp) {
        const std::optional<int> port = plainPort(text);
        return port && listsPort(index, *port);
    }
    const bool latin1Only = std::all_of(text.begin(), text.end(),
                                        [](QChar c) { return c.unicode() <= 0xff; });
    if (row.kind != PortKind::Icmp || !latin1Only)
        return false;
    const QByteArray name = text.toLatin1();
    return cellListContains(latin1(row.sourcePorts), QLatin1String(name))
        || cellListContains(latin1(row.destinationPorts), QLatin1String(name));
}

QString PacketTableModel::plainText(int index, int column, Times times) const
{
    if (index < 0 || index >= mergedRowCount())
        return {};
    const Row& row = rows[static_cast<size_t>(index)];
    switch (column) {
    case TimestampColumn:
    case FirstSeenColumn:
        if (times == Times::WithDate)
            return dateTimeText(column == TimestampColumn ? row.timestampMs : row.firstSeenMs);
        return displayValue(row, column).toString();
    case SourcePortColumn:
        return latin1(row.sourcePorts);
    case DestinationPortColumn:
        return latin1(row.destinationPorts);
    default:
        if (isCount(column))
            return editValue(row, column).toString();
        return displayValue(row, column).toString();
    }
}

bool PacketTableModel::isCount(int column)
{
    return column == BytesColumn || (column >= FirstExtraColumn && column < FirstSeenColumn)
        || column == RateColumn;
}

QString PacketTableModel::durationText(qint64 ms)
{
    const qint64 seconds = ms / 1000;
    return QString::asprintf("%lld:%02d:%02d", seconds / 3600, int(seconds / 60 % 60),
                             int(seconds % 60));
}

QString PacketTableModel::pooledText(int id) const
{
    return latin1(texts.text(id));
}

QString PacketTableModel::dateTimeText(qint64 localMs)
{
    const qint64 days = localMs / msecsPerDay - (localMs % msecsPerDay < 0 ? 1 : 0);
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(localMs - days * msecsPerDay));
    return QDate(1970, 1, 1).addDays(days).toString(Qt::ISODate) + QLatin1Char('T')
        + time.toString(QStringLiteral("HH:mm:ss.zzz"));
}

QVariant PacketTableModel::displayValue(const Row& row, int column) const
{
    if (column == TimestampColumn)
        return timeText(row.timestampMs);
    if (column == FirstSeenColumn)
        return timeText(row.firstSeenMs);
    if (column == DurationColumn)
        return durationText(row.lastSeenMs - row.firstSeenMs);
    Value value;
    cellValue(row, column, value);
    if (isCount(column))
        return QLocale().toString(value.number);
    if (value.isNumber)
        return QString::number(value.number);
    return value.text ? *value.text : QVariant();
}

QVariant PacketTableModel::editValue(const Row& row, int column) const
{
    switch (column) {
    case SourcePortColumn:
        return QString(latin1(row.sourcePorts));
    case DestinationPortColumn:
        if (row.destinationPortIsNumber)
            return std::atoi(row.destinationPorts.c_str());
        return QString(latin1(row.destinationPorts));
    case DurationColumn:
        return (row.lastSeenMs - row.firstSeenMs) / 1000;
    default:
        if (isCount(column)) {
            Value value;
            cellValue(row, column, value);
            return value.number;
        }
        return displayValue(row, column);
    }
}

QVariant PacketTableModel::toolTip(const Row& row, int column) const
{
    const bool source = column == SourcePortColumn;
    if (!source && column != DestinationPortColumn)
        return {};
    const int count = source ? row.sourceCount : row.destinationCount;
    if (count < 2)
        return {};
    const QString what = row.kind == PortKind::Icmp ? QStringLiteral("messages")
                                                    : QStringLiteral("ports");
    return QStringLiteral("%1 %2: %3")
        .arg(QLocale().toString(count), what,
             shownText(source ? row.sourcePorts : row.destinationPorts));
}

// Port cells of one text share a key: the empty cell, and the port of a TCP
// or UDP cell of one port.
int PacketTableModel::portCellKey(const Row& row, const std::string& cell, int count)
{
    constexpr int emptyCellKey = 65536;
    if (cell.empty())
        return emptyCellKey;
    if (row.kind != PortKind::TcpOrUdp || count != 1)
        return -1;
    int port = 0;
    std::from_chars(cell.data(), cell.data() + cell.size(), port);
    return port;
}

// Times of day sort as numbers, which orders them as their texts would.
void PacketTableModel::cellValue(const Row& row, int column, Value& value) const
{
    const auto setText = [&value](const QString& text) { value.text = &text; };
    const auto setPooledText = [this, &value](int id) {
        value.textKey = id;
        if (!value.textWanted)
            return;
        value.ownText = pooledText(id);
        value.text = &value.ownText;
    };
    const auto setPortCell = [&value](const std::string& cell, int key) {
        value.textKey = key;
        if (key >= 0 && !value.textWanted)
            return;
        value.ownText = shownText(cell);
        value.text = &value.ownText;
    };
    const auto setNumber = [&value](qlonglong number) {
        value.isNumber = true;
        value.number = number;
    };
    // Views take numbers as qlonglong. A count stays far below its limit:
    // frames are at most 1 MiB, so it takes 2^43 of them to reach it.
    const auto setCount = [&setNumber](quint64 count) { setNumber(static_cast<qlonglong>(count)); };
    switch (column) {
    case TimestampColumn:
        return setNumber(secondOfDay(row.timestampMs));
    case ProtocolColumn:
        return setPooledText(row.protocol);
    case SourceIpColumn:
        return setPooledText(row.source);
    case SourcePortColumn:
        return setPortCell(row.sourcePorts, portCellKey(row, row.sourcePorts, row.sourceCount));
    case DirColumn:
        value.textKey = row.twoWay;
        return setText(row.twoWay ? twoWayText : oneWayText);
    case DestinationIpColumn:
        return setPooledText(row.destination);
    case DestinationPortColumn:
        if (row.destinationPortIsNumber)
            return setNumber(std::atoi(row.destinationPorts.c_str()));
        return setPortCell(row.destinationPorts,
                           portCellKey(row, row.destinationPorts, row.destinationCount));
    case BytesColumn:
        return setCount(row.bytes);
    case PacketsColumn:
        return setCount(row.packets);
    case SourceBytesColumn:
        return setCount(row.sourceBytes);
    case SourcePacketsColumn:
        return setCount(row.sourcePackets);
    case DestinationBytesColumn:
        return setCount(row.bytes - row.sourceBytes);
    case DestinationPacketsColumn:
        return setCount(row.packets - row.sourcePackets);
    case FirstSeenColumn:
        return setNumber(row.firstSeenMs);
    case DurationColumn:
        return setNumber(row.lastSeenMs - row.firstSeenMs);
    case RateColumn:
        return setCount(row.rate);
    default:
        return;
    }
}
