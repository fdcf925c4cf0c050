/*
 * Presents the conversation rows of CaptureTables to Qt views and answers the sort, filter and
 * search calls of the proxies. Rows merged by addItemToModel are only reported by publishChanges:
 * at once, or later while notification is deferred. Until then, index, rowCount and data see only
 * the rows already announced. Rates live apart in shownRates. refreshRates recomputes them against
 * the clock and folds rows whose rate changed into the range that publishChanges reports. Sorting
 * and display both read cells through cellValue. Its text keys let equal texts compare without
 * being built. appendPlainText writes UTF-8 for copying and for CSV.
 */
#include "window/packettablemodel.h"

#include "conversations/icmpmessages.h"
#include "conversations/tabletext.h"
#include "display/capturefilter.h"
#include "display/servicenames.h"
#include "filtermodel/rowsearch.h"
#include "window/shownnumbers.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <algorithm>
#include <optional>

namespace {

// Indexed by column, so the order must follow the column numbers.
const char* const headerTexts[PacketTableModel::ColumnCount] = {
    "Timestamp", "Protocol", "Source IP", "Source Port",
    "Dir", "Destination IP", "Destination Port", "Bytes",
    "Packets", "Source Bytes", "Source Packets", "Destination Bytes", "Destination Packets",
    "First Seen", "Duration", "Rate (bit/s)", "Program"};

constexpr char oneWayName[] = "one-way";
constexpr char twoWayName[] = "two-way";

constexpr int64_t msecsPerDay = 86400000;
constexpr int64_t usecsPerMsec = 1000;

int64_t systemMicroseconds()
{
    // The default clock: wall time in microseconds, at millisecond precision. setClock replaces
    // it.
    return QDateTime::currentMSecsSinceEpoch() * usecsPerMsec;
}

QString latin1Text(const std::string& text)
{
    // Each byte becomes one character.
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Plain decimal as the cells write a port: no sign, no leading zero.
std::optional<int> plainPort(QStringView text)
{
    // Rejects an empty text, more than five digits, and a leading zero unless the text is "0". For
    // example, "080" gives nothing and "0" gives 0. "99999" passes here, so the caller must check
    // the 65535 bound.
    if (text.isEmpty() || text.size() > 5 || (text.size() > 1 && text.front() == u'0'))
        return std::nullopt;
    int port = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        port = port * 10 + (c.unicode() - '0');
    }
    return port;
}

IcmpVersion icmpVersionOf(ConversationTable::CellKind kind)
{
    // IcmpMessages maps to ICMPv4; every other kind maps to ICMPv6.
    return kind == ConversationTable::CellKind::IcmpMessages ? IcmpVersion::V4 : IcmpVersion::V6;
}


SortValueSource::AddressValue addressValue(const AddressOrder& order)
{
    SortValueSource::AddressValue value;
    // Every family other than IPv4 is given as V6.
    value.family = order.family == AddressFamily::Ipv4 ? SortValueSource::AddressValue::Family::V4
                                                       : SortValueSource::AddressValue::Family::V6;
    value.high = order.high;
    value.low = order.low;
    return value;
}

} // namespace

// cellValue points value.text at these for the Dir column, so each Dir cell needs no string of its
// own.
const QString oneWayText = QString::fromLatin1(oneWayName);
const QString twoWayText = QString::fromLatin1(twoWayName);

// Owns a CaptureTables that keeps conversations only.
PacketTableModel::PacketTableModel(QObject* parent)
    : PacketTableModel(std::make_unique<CaptureTables>(CaptureTables::Kept::Conversations), nullptr, parent)
{
}

// Does not own the tables; they must outlive the model.
PacketTableModel::PacketTableModel(CaptureTables& shared, QObject* parent)
    : PacketTableModel(nullptr, &shared, parent)
{
}

PacketTableModel::PacketTableModel(std::unique_ptr<CaptureTables> own, CaptureTables* shared, QObject* parent)
    : QAbstractTableModel(parent)
    , ownTables(std::move(own))
    , tables(shared ? *shared : *ownTables)
    , table(tables.conversations())
    , addresses(tables.addresses())
    , clock(&systemMicroseconds)
{
}

PacketTableModel::~PacketTableModel() = default;

void PacketTableModel::setClock(Clock newClock)
{
    clock = std::move(newClock);
}

void PacketTableModel::setRowLimit(int newLimit)
{
    // A negative limit becomes 0.
    tables.setRowLimit(size_t(std::max(newLimit, 0)));
}

int PacketTableModel::rowLimit() const
{
    return int(tables.rowLimit());
}

quint64 PacketTableModel::framesPastRowLimit() const
{
    return tables.framesPastRowLimit();
}

int PacketTableModel::addItemToModel(const NetworkInformation& record)
{
    // Gives -1 when tables.add reports no row for the record.
    const std::optional<uint32_t> merged = tables.add(record);
    if (!merged)
        return -1;
    const uint32_t row = *merged;
    // A row equal to shownRates' size is new, and its rate slot starts at 0. This relies on new
    // rows arriving one at a time, in order.
    if (row == shownRates.size())
        shownRates.emplace_back(0);
    // The row joins those that refreshRates recomputes.
    rateRows.note(row);
    pendingChanges = true;
    // While deferred, merges only set pendingChanges. Views learn of them when deferral ends or on
    // a publish from refreshRates.
    if (!deferred)
        publishChanges();
    return int(row);
}

int PacketTableModel::findMatchingRow(const NetworkInformation& record) const
{
    const uint32_t row = tables.findConversationRow(record);
    // noRow becomes -1.
    return row == ConversationTable::noRow ? -1 : static_cast<int>(row);
}

void PacketTableModel::clear()
{
    // Inside the reset, so views drop every index first. Low = max and high = -1 form the empty
    // rate range.
    beginResetModel();
    tables.clear();
    shownRates.clear();
    announcedRows = 0;
    rateChangedLow = std::numeric_limits<int>::max();
    rateChangedHigh = -1;
    pendingChanges = false;
    rateRows.clear();
    endResetModel();
}

void PacketTableModel::refreshRates()
{
    const int64_t second = secondOf(clock());
    // Each noted row is recomputed, and a row stays noted while its latest second lies within 2 of
    // the clock's. At second 100, a row last active at 97 leaves the list and its rate is no
    // longer recomputed.
    rateRows.refresh([this, second](uint32_t index) {
        const RateWindow& window = table.row(index).activity.rate;
        uint64_t& shownRate = shownRates[index];
        const uint64_t rate = window.bitsPerSecondBefore(second);
        if (rate != shownRate) {
            shownRate = rate;
            pendingChanges = true;
            // Only rows the views already know go into the range. An unannounced row shows its new
            // rate when it is inserted.
            if (int(index) < announcedRows) {
                rateChangedLow = std::min(rateChangedLow, int(index));
                rateChangedHigh = std::max(rateChangedHigh, int(index));
            }
        }
        // A frame dated far from the clock (read from a file) leaves the list at once.
        return window.latestSecond() >= second - 2 && window.latestSecond() <= second + 2;
    });
    if (!deferred)
        publishChanges();
}

void PacketTableModel::nameAddress(const IpAddress& address, const std::string& text)
{
    tables.names().name(address, text);
}

void PacketTableModel::setShowNames(bool show)
{
    // An unchanged setting emits nothing.
    if (show == tables.names().shown())
        return;
    tables.names().setShown(show);
    // Covers columns SourceIp through DestinationIp, the columns between them included, over the
    // announced rows only.
    if (announcedRows > 0)
        emit dataChanged(index(0, SourceIpColumn), index(announcedRows - 1, DestinationIpColumn));
}

bool PacketTableModel::showsNames() const
{
    return tables.names().shown();
}

void PacketTableModel::setDeferredNotification(bool on)
{
    // Ending deferral publishes at once whatever piled up. Starting it publishes nothing.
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
    // Changed rows are reported first, through the reused changes buffer. announceNewRows then
    // inserts the merged rows that views have not seen.
    table.takeChanges(changes);
    announceChangedRows(changes);
    announceNewRows();
    pendingChanges = false;
}

bool PacketTableModel::hasUnpublishedChanges() const
{
    // True even with no flag set when rows have been merged but not yet inserted.
    return pendingChanges || announcedRows < mergedRowCount();
}

int PacketTableModel::mergedRowCount() const
{
    return static_cast<int>(table.rowCount());
}

QModelIndex PacketTableModel::index(int row, int column, const QModelIndex& parent) const
{
    // Rows at or past announcedRows get no index, so views never reach a row before its insertion.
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
    const auto row = static_cast<uint32_t>(index.row());
    switch (role) {
    case Qt::DecorationRole:
        // Only the Dir column carries an icon.
        if (index.column() == DirColumn)
            return directionIcon(table.row(row).twoWay);
        return {};
    case Qt::DisplayRole:
        return shownValue(row, index.column());
    case Qt::EditRole:
        return editValue(row, index.column());
    case Qt::ToolTipRole:
        return toolTip(row, index.column());
    default:
        return {};
    }
}

const QIcon& PacketTableModel::directionIcon(bool twoWay) const
{
    // Both icons load together on first use. A null oneWayIcon means neither has loaded yet.
    if (oneWayIcon.isNull()) {
        oneWayIcon = QIcon(QStringLiteral(":/qtlynxet/arrow_outgoing_16.png"));
        twoWayIcon = QIcon(QStringLiteral(":/qtlynxet/arrows_bidirectional_16.png"));
    }
    return twoWay ? twoWayIcon : oneWayIcon;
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
    // No cell can be edited, whatever the base class allows.
    return QAbstractTableModel::flags(index) & ~Qt::ItemIsEditable;
}

// Announced as one range from the lowest to the highest changed row: the
// rows of later ranges would already hold their new values while a sorting
// proxy places the rows of an earlier range, and the proxy would then search
// a sequence that is no longer sorted. Placing a range anew costs the proxy a
// pass over the whole table for each stretch of the range that lies apart in
// its order, so a wide range goes out as a layout change instead: the proxy
// then filters and sorts once, at a cost that does not depend on how many
// rows changed. Rows keep their places in this model; no persistent index moves.
void PacketTableModel::announceChangedRows(const TableChanges& taken)
{
    // The range is the lowest to the highest changed row. Rows 3 and 70 span 67 rows, 67 >= 64, so
    // the result is a layout change. Rows 3 and 40 give one dataChanged over rows 3 through 40,
    // every column.
    constexpr int widestChangedRange = 64;
    int first = rateChangedLow;
    int last = rateChangedHigh;
    for (uint32_t row : taken.changedRows) {
        first = std::min(first, int(row));
        last = std::max(last, int(row));
    }
    // The rate range is cleared here, whatever is emitted, so the next round starts empty.
    rateChangedLow = std::numeric_limits<int>::max();
    rateChangedHigh = -1;
    // With nothing changed, first stays at max and last at -1.
    if (last < first)
        return;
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
    // Inserts every row merged since the last publish in one step, from announcedRows to the
    // merged count minus 1.
    beginInsertRows(QModelIndex(), announcedRows, mergedRowCount() - 1);
    announcedRows = mergedRowCount();
    endInsertRows();
}

void PacketTableModel::sortValue(int index, int column, Value& value) const
{
    cellValue(static_cast<uint32_t>(index), column, value);
}

bool PacketTableModel::listsPortIn(int index, int first, int last) const
{
    return table.listsPortIn(static_cast<uint32_t>(index), first, last);
}

// A port cell lists ports in plain decimal, or message names, each once; the
// Program cell lists program names.
bool PacketTableModel::listsText(int index, QStringView text) const
{
    const auto rowIndex = static_cast<uint32_t>(index);
    // A row whose program list holds the text matches before its port cells are looked at.
    if (const ProgramLabel* label = programOf(rowIndex); label && label->lists(text.toString().toStdString()))
        return true;
    const Row& row = table.row(rowIndex);
    std::optional<uint16_t> value;
    if (row.kind == ConversationTable::CellKind::Ports) {
        // For example, "443" becomes 443, while "70000" passes plainPort but fails the 65535
        // bound.
        if (const std::optional<int> port = plainPort(text); port && *port <= 65535)
            value = static_cast<uint16_t>(*port);
    } else if (row.kind != ConversationTable::CellKind::None) {
        // In a message cell, the text is looked up as a message name for the cell's ICMP version.
        value = icmpMessageNamed(icmpVersionOf(row.kind), text.toString().toStdString());
    }
    // A match on either side is enough.
    return value
        && (table.cellLists(rowIndex, Side::Source, *value) || table.cellLists(rowIndex, Side::Destination, *value));
}

unsigned PacketTableModel::protocolsOf(int index) const
{
    const Row& row = table.row(static_cast<uint32_t>(index));
    switch (row.protocol) {
    case protocolTcp:
        return ProtocolSource::Tcp;
    case protocolUdp:
        return ProtocolSource::Udp;
    case protocolArp:
        return ProtocolSource::Arp;
    default:
        // A protocol other than TCP, UDP or ARP counts as ICMP when its row has a cell kind, and
        // as Other otherwise.
        return row.kind == ConversationTable::CellKind::None ? ProtocolSource::Other : ProtocolSource::Icmp;
    }
}

bool PacketTableModel::rowMatches(int index, const RowSearch& search) const
{
    const auto rowIndex = static_cast<uint32_t>(index);
    const Row& row = table.row(rowIndex);
    // A search for a port checks the port cells only; addresses, names and programs are not tried.
    if (const std::optional<uint16_t> port = search.port())
        return table.listsPortIn(rowIndex, *port, *port);
    return addressMatches(row.source, search) || addressMatches(row.destination, search)
        || listsNamedPort(rowIndex, search) || programMatches(rowIndex, search);
}

bool PacketTableModel::programMatches(uint32_t row, const RowSearch& search) const
{
    const ProgramLabel* label = programOf(row);
    return label && search.matchesAnyText(label->names);
}

// A text matches the address as written and the name shown for it.
bool PacketTableModel::addressMatches(AddressId id, const RowSearch& search) const
{
    // A search for an address block compares address bytes only, never text.
    if (search.isAddressBlock())
        return search.matchesAddress(addresses.family(id) == AddressFamily::Ipv6, addresses.bytes(id));
    const std::string* name = label(id);
    // The shown name and the written address are both tried, so a named host still matches its
    // numeric address.
    return (name && search.matchesText(*name)) || search.matchesText(addressText(addresses, id));
}

// Reads the cell or looks the named ports up in its set, whichever is
// shorter: a scan's cell lists thousands of ports, and a short text may name
// hundreds.
bool PacketTableModel::listsNamedPort(uint32_t index, const RowSearch& search) const
{
    const Row& row = table.row(index);
    if (row.kind != ConversationTable::CellKind::Ports)
        return false;
    const std::vector<uint16_t>& named = search.namedPorts(row.protocol);
    for (const Side side : {Side::Source, Side::Destination}) {
        const ValueList& cell = row.cell(side);
        // A cell without a set is always scanned. A 3-port cell against 200 named ports is
        // scanned; a 5000-port cell with a set against 12 named ports is looked up 12 times per
        // side.
        const bool found = !cell.hasSet() || cell.size() <= named.size()
            ? std::any_of(cell.begin(), cell.end(),
                          [&](uint16_t port) { return search.namesPort(row.protocol, port); })
            : std::any_of(named.begin(), named.end(),
                          [&](uint16_t port) { return table.cellLists(index, side, port); });
        if (found)
            return true;
    }
    return false;
}

QString PacketTableModel::sourceAddress(int index) const
{
    return endAddress(index, &Row::source);
}

QString PacketTableModel::destinationAddress(int index) const
{
    return endAddress(index, &Row::destination);
}

QString PacketTableModel::endAddress(int index, AddressId Row::*end) const
{
    // Rows that are merged but not yet announced are answered too; only indexes outside the merged
    // rows give an empty text.
    if (index < 0 || index >= mergedRowCount())
        return {};
    return latin1Text(addressText(addresses, table.row(static_cast<uint32_t>(index)).*end));
}

QString PacketTableModel::captureFilter(int index) const
{
    if (index < 0 || index >= mergedRowCount())
        return {};
    const Row& row = table.row(static_cast<uint32_t>(index));
    // Only port cells contribute ports; a message row's filter gets none.
    std::vector<uint16_t> ports;
    if (row.kind == ConversationTable::CellKind::Ports) {
        ports.assign(row.sourceCell.begin(), row.sourceCell.end());
        ports.insert(ports.end(), row.destinationCell.begin(), row.destinationCell.end());
    }
    return latin1Text(conversationCaptureFilter(row.protocol, addresses.family(row.source) == AddressFamily::Ipv6,
                                                addressText(addresses, row.source),
                                                addressText(addresses, row.destination), std::move(ports)));
}

QString PacketTableModel::plainText(int index, int column, Times times) const
{
    std::string text;
    appendPlainText(text, index, column, times);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void PacketTableModel::appendPlainText(std::string& text, int index, int column, Times times) const
{
    // An index out of range leaves text as it was.
    if (index < 0 || index >= mergedRowCount())
        return;
    const auto rowIndex = static_cast<uint32_t>(index);
    const Row& row = table.row(rowIndex);
    switch (column) {
    case TimestampColumn:
    case FirstSeenColumn: {
        // Timestamp shows the row's last merge, and First Seen shows its first frame.
        const int64_t timeUs = column == TimestampColumn ? row.lastMergedUs : row.activity.firstSeenUs;
        // Dates are for CSV; otherwise the time of day is written as a clock.
        if (times == Times::WithDate)
            return appendDateTimeText(text, timeUs);
        return appendClockText(text, secondOfDay(timeUs));
    }
    case ProtocolColumn:
        return appendProtocolName(text, row.protocol, addresses.family(row.source));
    case SourceIpColumn:
        return appendAddressCell(text, row.source);
    case SourcePortColumn:
        return appendCellText(text, row.cell(Side::Source), row.kind);
    case DirColumn:
        text += row.twoWay ? twoWayName : oneWayName;
        return;
    case DestinationIpColumn:
        return appendAddressCell(text, row.destination);
    case DestinationPortColumn:
        return appendCellText(text, row.cell(Side::Destination), row.kind);
    case DurationColumn:
        return appendDurationText(text, row.activity.durationUs());
    case ProgramColumn:
        if (const ProgramLabel* label = programOf(rowIndex))
            text += label->text();
        return;
    default:
        // Counts are written in plain decimal, without grouping. A column that is not a count
        // writes nothing.
        if (isCount(column))
            appendDecimal(text, static_cast<int64_t>(countOf(rowIndex, column)));
        return;
    }
}

bool PacketTableModel::isCount(int column)
{
    // Bytes, the columns from FirstExtraColumn up to First Seen, and Rate.
    return column == BytesColumn || (column >= FirstExtraColumn && column < FirstSeenColumn)
        || column == RateColumn;
}

// Local milliseconds since the epoch; the zone's offset is taken once per
// second of the times shown, since zone changes fall on whole seconds.
int64_t PacketTableModel::localMs(int64_t timeUs) const
{
    const int64_t second = secondOf(timeUs);
    // The cache is keyed by whole minute, rounded down. Second -61 gives -61 / 60 = -1, with
    // remainder -1 < 0, so minute -2.
    const int64_t minute = second / 60 - (second % 60 < 0 ? 1 : 0);
    // Each minute has one slot, minute modulo offsetSlots. A different minute in the same slot
    // overwrites it and is looked up again.
    LocalOffset& offset = localOffsets[size_t(minute) % offsetSlots];
    if (offset.minute != minute) {
        offset.minute = minute;
        // offsetFromUtc gives seconds, so it is scaled to milliseconds.
        offset.ms = QDateTime::fromSecsSinceEpoch(minute * 60).offsetFromUtc() * int64_t(1000);
    }
    // Rounded down as well: -1500 us gives -1 - 1 = -2 ms.
    const int64_t ms = timeUs / usecsPerMsec - (timeUs % usecsPerMsec < 0 ? 1 : 0);
    return ms + offset.ms;
}

int PacketTableModel::secondOfDay(int64_t timeUs) const
{
    const int64_t ms = localMs(timeUs);
    // The double modulo keeps times before the epoch in range. -1000 ms gives 86399000 ms, which
    // is second 86399, 23:59:59.
    return static_cast<int>((ms % msecsPerDay + msecsPerDay) % msecsPerDay / 1000);
}

QString PacketTableModel::timeText(int64_t timeUs) const
{
    return latin1Text(clockText(secondOfDay(timeUs)));
}

// Only CSV asks for dates, a file at a time: Qt's ISO text serves it.
void PacketTableModel::appendDateTimeText(std::string& text, int64_t timeUs) const
{
    const int64_t local = localMs(timeUs);
    // Days are rounded down too, so the time of day passed to QTime is never negative.
    const int64_t days = local / msecsPerDay - (local % msecsPerDay < 0 ? 1 : 0);
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(local - days * msecsPerDay));
    // For example, 1970-01-02T03:04:05.006.
    const QString dateTime = QDate(1970, 1, 1).addDays(days).toString(Qt::ISODate) + QLatin1Char('T')
        + time.toString(QStringLiteral("HH:mm:ss.zzz"));
    text += dateTime.toStdString();
}

QString PacketTableModel::durationText(int64_t us)
{
    return latin1Text(::durationText(us));
}

const std::string* PacketTableModel::label(AddressId id) const
{
    return tables.names().find(id);
}

QString PacketTableModel::addressCell(AddressId id) const
{
    std::string text;
    appendAddressCell(text, id);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void PacketTableModel::appendAddressCell(std::string& text, AddressId id) const
{
    // A name given to the address replaces the address text.
    if (const std::string* name = label(id))
        text += *name;
    else
        appendAddressText(text, addresses, id);
}

QString PacketTableModel::protocolText(const Row& row) const
{
    return latin1Text(protocolName(row.protocol, addresses.family(row.source)));
}

QString PacketTableModel::cellText(const Row& row, Side side) const
{
    return latin1Text(::cellText(row.cell(side), row.kind));
}

QString PacketTableModel::shownCellText(const Row& row, Side side) const
{
    // Read as UTF-8, whereas cellText's text is read as Latin-1.
    const std::string text = ::shownCellText(row.cell(side), row.kind);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QVariant PacketTableModel::displayValue(uint32_t index, int column) const
{
    const Row& row = table.row(index);
    switch (column) {
    case TimestampColumn:
        return timeText(row.lastMergedUs);
    case FirstSeenColumn:
        return timeText(row.activity.firstSeenUs);
    case DurationColumn:
        return durationText(row.activity.durationUs());
    default:
        break;
    }
    Value value;
    cellValue(index, column, value);
    // Counts use the locale's digit grouping; other numbers are shown plain.
    if (isCount(column))
        return QLocale().toString(value.number);
    if (value.isNumber)
        return QString::number(value.number);
    // A cell with neither number nor text gives an invalid variant.
    return value.text ? *value.text : QVariant();
}

QVariant PacketTableModel::editValue(uint32_t index, int column) const
{
    const Row& row = table.row(index);
    switch (column) {
    case SourcePortColumn:
        return cellText(row, Side::Source);
    case DestinationPortColumn:
        // A destination port flagged as a number is given as an int, not a text.
        if (row.destinationPortIsNumber)
            return int(row.destinationCell[0]);
        return cellText(row, Side::Destination);
    case DurationColumn:
        // Whole seconds, cut toward zero.
        return qlonglong(row.activity.durationUs() / 1000000);
    default:
        if (isCount(column))
            return static_cast<qlonglong>(countOf(index, column));
        return displayValue(index, column);
    }
}

QVariant PacketTableModel::shownValue(uint32_t index, int column) const
{
    const Row& row = table.row(index);
    // With units shown, sizes and rates are rounded before any name is looked at.
    if (options.unitsShown() && isSizeOrRate(column)) {
        Value value;
        cellValue(index, column, value);
        return column == RateColumn ? roundedRate(quint64(value.number)) : roundedSize(quint64(value.number));
    }
    if (const char* name = serviceName(row, column))
        return withServiceName(displayValue(index, column).toString(), name);
    // A cell of several ports shows the ports with their names.
    if (const ValueList* ports = namedPortCell(row, column); ports && ports->size() > 1)
        return portsWithServiceNames(*ports, row.protocol, *options.shownServiceNames());
    if (const char* name = protocolKeyword(row, column))
        return QString::fromLatin1(name);
    return displayValue(index, column);
}

bool PacketTableModel::isSizeOrRate(int column)
{
    return column == BytesColumn || column == SourceBytesColumn || column == DestinationBytesColumn
        || column == RateColumn;
}

// While names are shown: the column's port cell of a TCP or UDP row.
const ValueList* PacketTableModel::namedPortCell(const Row& row, int column) const
{
    const bool portCell = column == SourcePortColumn || column == DestinationPortColumn;
    if (!options.shownServiceNames() || !portCell || row.kind != ConversationTable::CellKind::Ports)
        return nullptr;
    return &row.cell(column == SourcePortColumn ? Side::Source : Side::Destination);
}

// While names are shown: the registered name of a TCP or UDP port cell's only port.
const char* PacketTableModel::serviceName(const Row& row, int column) const
{
    const ValueList* cell = namedPortCell(row, column);
    return cell && cell->size() == 1 ? options.shownServiceNames()->name(row.protocol, (*cell)[0]) : nullptr;
}

// While names are shown: the keyword of a protocol the table shows by its number.
const char* PacketTableModel::protocolKeyword(const Row& row, int column) const
{
    if (!options.namesShown() || column != ProtocolColumn)
        return nullptr;
    return numberedProtocolName(row.protocol, addresses.family(row.source));
}

void PacketTableModel::showProgramOf(int row)
{
    // Rows not yet announced are skipped; their program shows when they are inserted.
    if (row < announcedRows)
        emit dataChanged(index(row, ProgramColumn), index(row, ProgramColumn));
}

const ProgramLabel* PacketTableModel::programOf(uint32_t row) const
{
    return tables.programs().ofConversation(row);
}

// The programs behind a row, the number behind a name, the exact figure
// behind a rounded one, or the count and start of a port cell of more than
// one value.
QVariant PacketTableModel::toolTip(uint32_t index, int column) const
{
    if (column == ProgramColumn) {
        const ProgramLabel* label = programOf(index);
        return label ? QString::fromStdString(label->detailText()) : QVariant();
    }
    const Row& row = table.row(index);
    if (options.unitsShown() && isSizeOrRate(column)) {
        Value value;
        cellValue(index, column, value);
        return column == RateColumn ? exactRate(quint64(value.number)) : exactSize(quint64(value.number));
    }
    // Behind a service name or protocol keyword, the tooltip shows the plain value.
    if (serviceName(row, column) || protocolKeyword(row, column))
        return displayValue(index, column);
    const bool source = column == SourcePortColumn;
    if (!source && column != DestinationPortColumn)
        return {};
    const Side side = source ? Side::Source : Side::Destination;
    const size_t count = row.cell(side).size();
    // A cell of zero or one value has no tooltip.
    if (count < 2)
        return {};
    const QString what = row.kind == ConversationTable::CellKind::Ports ? QStringLiteral("ports")
                                                                         : QStringLiteral("messages");
    // For example, "3 ports: " followed by the cell's shown text, the count in the locale's
    // grouping.
    return QStringLiteral("%1 %2: %3").arg(QLocale().toString(qulonglong(count)), what, shownCellText(row, side));
}

// Port cells of one text share a key: the empty cell, and the port of a TCP
// or UDP cell of one port.
int PacketTableModel::portCellKey(const Row& row, Side side)
{
    // 65536 lies above every port, so the empty cell's key never equals a port's. A key of -1
    // means no shared key, and the text must be built.
    constexpr int emptyCellKey = 65536;
    const ValueList& cell = row.cell(side);
    if (cell.empty())
        return emptyCellKey;
    if (row.kind != ConversationTable::CellKind::Ports || cell.size() != 1)
        return -1;
    return cell[0];
}

// Times sort as numbers; Timestamp by its second of the day, which orders
// it as its text would.
void PacketTableModel::cellValue(uint32_t index, int column, Value& value) const
{
    const Row& row = table.row(index);
    const auto setKeyedText = [&value](int key, const auto& makeText) {
        value.textKey = key;
        // A key of 0 or more stands in for the text unless the caller wants the text itself. A
        // negative key always builds the text.
        if (key >= 0 && !value.textWanted)
            return;
        value.ownText = makeText();
        value.text = &value.ownText;
    };
    const auto setAddress = [&](AddressId id) {
        const std::string* name = label(id);
        // Only an address shown without a name gets an address value; a named one sorts by its
        // text.
        if (!name)
            value.address = addressValue(addresses.order(id));
        setKeyedText(int(id), [&] { return addressCell(id); });
    };
    const auto setPortCell = [&](Side side) {
        setKeyedText(portCellKey(row, side), [&] { return shownCellText(row, side); });
    };
    const auto setNumber = [&value](qlonglong number) {
        value.isNumber = true;
        value.number = number;
    };
    switch (column) {
    case TimestampColumn:
        return setNumber(secondOfDay(row.lastMergedUs));
    case ProtocolColumn:
        // The key combines the protocol number and the source address's family.
        return setKeyedText(int(row.protocol) * 2 + int(addresses.family(row.source)),
                            [&] { return protocolText(row); });
    case SourceIpColumn:
        return setAddress(row.source);
    case SourcePortColumn:
        return setPortCell(Side::Source);
    case DirColumn:
        // The key is 0 for one-way and 1 for two-way.
        value.textKey = row.twoWay;
        value.text = row.twoWay ? &twoWayText : &oneWayText;
        return;
    case DestinationIpColumn:
        return setAddress(row.destination);
    case DestinationPortColumn:
        if (row.destinationPortIsNumber)
            return setNumber(row.destinationCell[0]);
        return setPortCell(Side::Destination);
    case FirstSeenColumn:
        // First Seen sorts by full microseconds, dates included, unlike Timestamp.
        return setNumber(row.activity.firstSeenUs);
    case DurationColumn:
        return setNumber(row.activity.durationUs());
    case ProgramColumn: {
        const ProgramLabel* label = programOf(index);
        // The program text has no key, so it is built for every cell.
        value.ownText = label ? QString::fromStdString(label->text()) : QString();
        value.text = &value.ownText;
        return;
    }
    default:
        // Views take numbers as qlonglong. A count stays far below its limit:
        // frames are at most 1 MiB, so it takes 2^43 of them to reach it.
        if (isCount(column))
            setNumber(static_cast<qlonglong>(countOf(index, column)));
        return;
    }
}

uint64_t PacketTableModel::countOf(uint32_t index, int column) const
{
    const Row& row = table.row(index);
    switch (column) {
    case BytesColumn:
        return row.fromSource.bytes + row.fromDestination.bytes;
    case PacketsColumn:
        return row.fromSource.packets + row.fromDestination.packets;
    case SourceBytesColumn:
        return row.fromSource.bytes;
    case SourcePacketsColumn:
        return row.fromSource.packets;
    case DestinationBytesColumn:
        return row.fromDestination.bytes;
    case DestinationPacketsColumn:
        return row.fromDestination.packets;
    case RateColumn:
        // The rate last set by refreshRates, not one computed now.
        return shownRates[index];
    default:
        // Columns that are not counts give 0.
        return 0;
    }
}
