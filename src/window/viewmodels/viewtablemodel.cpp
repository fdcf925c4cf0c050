/*
 * Holds the Qt table model shared by the Flows and Hosts views. Subclasses supply the cells,
 * headers, activity and changes of one table. publishChanges takes the table's changes, announces
 * changed rows in runs, and then inserts new rows. rowCount reports the announced rows, not the
 * table's current size. Rows touched are noted in rateRows, and refreshRates repaints their rate
 * cells. Display text, tooltips, sort values and search all derive from the Cell each row and
 * column yields. The program column is the exception: it is read from program labels.
 */
#include "window/viewtablemodel.h"

#include "conversations/tabletext.h"
#include "display/servicenames.h"
#include "filtermodel/rowsearch.h"
#include "window/shownnumbers.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>

namespace {

bool isCount(const Cell& cell)
{
    return cell.kind == Cell::Kind::Count || cell.kind == Cell::Kind::Rate;
}

} // namespace

ViewTableModel::ViewTableModel(ViewTables& tables, const AddressLabels& labels, const ProgramLabels& programs,
                               int columns, QObject* parent)
    : QAbstractTableModel(parent)
    , tables(tables)
    , programs(programs)
    , labels(labels)
    , columns(columns)
    , clock([] { return QDateTime::currentMSecsSinceEpoch() * 1000; })
{
}

void ViewTableModel::setClock(Clock newClock)
{
    clock = std::move(newClock);
}

int64_t ViewTableModel::nowSecond() const
{
    return secondOf(clock());
}

void ViewTableModel::publishChanges()
{
    // The same changes object is reused on every call and refilled by the table.
    takeTableChanges(changes);
    announceChangedRows(changes.changedRows);
    if (changes.endRow > changes.firstNewRow) {
        beginInsertRows(QModelIndex(), int(changes.firstNewRow), int(changes.endRow) - 1);
        // This is set between begin and end, so rowCount already counts the new rows when
        // endInsertRows lets views read them.
        announcedRows = int(changes.endRow);
        endInsertRows();
        for (size_t row = changes.firstNewRow; row < changes.endRow; ++row)
            rateRows.note(uint32_t(row));
    }
}

// Changed rows in runs of neighbours, each run one dataChanged.
void ViewTableModel::announceChangedRows(std::vector<uint32_t>& rows)
{
    // Sorting groups the neighbours. {7, 3, 4, 5} becomes 3..5 and 7..7, which is two signals. A
    // repeated row starts a new run.
    std::sort(rows.begin(), rows.end());
    for (size_t first = 0; first < rows.size();) {
        size_t last = first;
        while (last + 1 < rows.size() && rows[last + 1] == rows[last] + 1)
            ++last;
        emit dataChanged(index(int(rows[first]), 0), index(int(rows[last]), columns - 1));
        first = last + 1;
    }
    for (uint32_t row : rows)
        rateRows.note(row);
}

void ViewTableModel::refreshRates()
{
    const int64_t now = nowSecond();
    const int column = rateColumn();
    // Each noted row's rate cell is repainted. The result is true while its latest second is at
    // most 2 s before now: with now at 100, a row whose latest second is 98 gives true and one at
    // 97 gives false.
    rateRows.refresh([this, now, column](uint32_t row) {
        emit dataChanged(index(int(row), column), index(int(row), column));
        return activityOf(int(row)).rate.latestSecond() >= now - 2;
    });
}

void ViewTableModel::resetAround(const std::function<void()>& change)
{
    beginResetModel();
    // The change runs between begin and end, and the count and rate rows are dropped there too, so
    // views see 0 rows when the reset ends.
    change();
    announcedRows = 0;
    rateRows.clear();
    endResetModel();
}

QString ViewTableModel::text(const Cell& cell, TimeStyle times) const
{
    return QString::fromStdString(::cellText(cell, tables.addresses(), labels, times));
}

QString ViewTableModel::cellText(int row, int column, int64_t now, TimeStyle times) const
{
    // The program column has no Cell. Its text comes from the label.
    if (column == programColumn())
        return programText(row);
    return text(cellAt(row, column, now), times);
}

QString ViewTableModel::programText(int row) const
{
    const ProgramLabel* label = programOf(row);
    return label ? QString::fromStdString(label->text()) : QString();
}

QString ViewTableModel::plainText(int row, int column, TimeStyle times) const
{
    return cellText(row, column, nowSecond(), times);
}

QString ViewTableModel::tabSeparatedText(const std::vector<int>& rows) const
{
    QStringList fields;
    for (int column = 0; column < columns; ++column)
        fields << QString::fromUtf8(header(column));
    QString text = fields.join(u'\t') + u'\n';
    // One second is used for the whole copy, so every row's rates are read at the same moment.
    const int64_t now = nowSecond();
    for (int row : rows) {
        for (int column = 0; column < columns; ++column) {
            if (column > 0)
                text += u'\t';
            text += cellText(row, column, now, TimeStyle::OfDay);
        }
        text += u'\n';
    }
    return text;
}

int ViewTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : announcedRows;
}

int ViewTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columns;
}

QVariant ViewTableModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    // Program cells give only display text and a detailed tooltip.
    if (index.column() == programColumn()) {
        const ProgramLabel* label = programOf(index.row());
        if (!label || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
            return {};
        return QString::fromStdString(role == Qt::DisplayRole ? label->text() : label->detailText());
    }
    const Cell cell = cellAt(index.row(), index.column(), nowSecond());
    switch (role) {
    case Qt::DisplayRole:
        return shownText(index.row(), index.column(), cell);
    case Qt::ToolTipRole:
        return toolTip(index.row(), index.column(), cell);
    case Qt::TextAlignmentRole:
        // Counts and rates are right-aligned. Other cells keep the view's default.
        return isCount(cell) ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    default:
        return {};
    }
}

QString ViewTableModel::shownText(int row, int column, const Cell& cell) const
{
    // Order of precedence: a rounded rate, a rounded size, a name, a localised count, and last the
    // plain text.
    if (options.unitsShown() && cell.kind == Cell::Kind::Rate)
        return roundedRate(quint64(cell.number));
    if (options.unitsShown() && isSizeColumn(column))
        return roundedSize(quint64(cell.number));
    if (const char* name = nameOf(row, column, cell))
        return cell.kind == Cell::Kind::Port ? withServiceName(text(cell, TimeStyle::OfDay), name)
                                             : QString::fromLatin1(name);
    return isCount(cell) ? QLocale().toString(qlonglong(cell.number)) : text(cell, TimeStyle::OfDay);
}

// The number behind a name, or the exact figure behind a rounded one.
QVariant ViewTableModel::toolTip(int row, int column, const Cell& cell) const
{
    // Only a cell shown rounded or by name gets a tooltip.
    if (options.unitsShown() && cell.kind == Cell::Kind::Rate)
        return exactRate(quint64(cell.number));
    if (options.unitsShown() && isSizeColumn(column))
        return exactSize(quint64(cell.number));
    if (nameOf(row, column, cell))
        return text(cell, TimeStyle::OfDay);
    return {};
}

// While names are shown: a port's service name, or the keyword of a protocol
// shown by its number.
const char* ViewTableModel::nameOf(int row, int column, const Cell& cell) const
{
    if (!options.namesShown())
        return nullptr;
    if (cell.kind == Cell::Kind::Protocol)
        return numberedProtocolName(uint16_t(cell.number), cell.family);
    // A port's name depends on its protocol, taken from the cell to its left.
    if (cell.kind == Cell::Kind::Port && options.shownServiceNames())
        return options.shownServiceNames()->name(protocolBefore(row, column), uint16_t(cell.number));
    return nullptr;
}

// Of the first Protocol cell left of the column; 0 when there is none.
uint16_t ViewTableModel::protocolBefore(int row, int column) const
{
    for (int left = 0; left < column; ++left) {
        // Time 0 is passed. Only the cell kind and number are read.
        const Cell cell = cellAt(row, left, 0);
        if (cell.kind == Cell::Kind::Protocol)
            return uint16_t(cell.number);
    }
    return 0;
}

QVariant ViewTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Anything but in-range horizontal display text goes to the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columns)
        return QAbstractTableModel::headerData(section, orientation, role);
    return QString::fromUtf8(header(section));
}

// A port cell of a flow without ports sorts before every port.
void ViewTableModel::sortValue(int row, int column, Value& value) const
{
    // The program column sorts by its label text.
    if (column == programColumn()) {
        value.ownText = programText(row);
        value.text = &value.ownText;
        return;
    }
    const Cell cell = cellAt(row, column, nowSecond());
    switch (cell.kind) {
    case Cell::Kind::Empty:
        value.isNumber = true;
        // -1 puts empty cells before every real value, which is at least 0.
        value.number = -1;
        return;
    case Cell::Kind::Protocol:
    case Cell::Kind::Address:
    case Cell::Kind::Name:
        break;
    default:
        value.isNumber = true;
        value.number = cell.number;
        return;
    }
    // Protocol, address and name cells sort by their number as a key, and also by text when the
    // caller wants text.
    value.textKey = int(cell.number);
    if (cell.kind == Cell::Kind::Address) {
        // Addresses sort by family and then by the high and low parts of their order.
        const AddressOrder order = tables.addresses().order(AddressId(cell.number));
        value.address.family = order.family == AddressFamily::Ipv4 ? AddressValue::Family::V4
                                                                    : AddressValue::Family::V6;
        value.address.high = order.high;
        value.address.low = order.low;
    }
    // Building the text costs a cellText call, so it is skipped unless asked for.
    if (!value.textWanted)
        return;
    value.ownText = text(cell, TimeStyle::OfDay);
    value.text = &value.ownText;
}

bool ViewTableModel::listsText(int row, QStringView text) const
{
    const ProgramLabel* label = programOf(row);
    return label && label->lists(text.toString().toStdString());
}

void ViewTableModel::showProgramOf(int row)
{
    // Rows not yet announced have no valid index to signal.
    if (row < rowCount())
        emit dataChanged(index(row, programColumn()), index(row, programColumn()));
}

// A port is looked up as the port filter looks it up: a host by the flows it
// takes part in. No cell searched depends on the time.
bool ViewTableModel::rowMatches(int row, const RowSearch& search) const
{
    // A port search decides the whole match through listsPortIn. Neither text nor names are tried.
    if (const std::optional<uint16_t> port = search.port())
        return listsPortIn(row, *port, *port);
    if (const ProgramLabel* label = programOf(row); label && search.matchesAnyText(label->names))
        return true;
    // A port cell seen before any Protocol cell is named under protocol 0.
    uint16_t protocol = 0; // of the Protocol cell left of a port
    for (int column = 0; column < columns; ++column) {
        const Cell cell = cellAt(row, column, 0);
        const bool matches = (cell.kind == Cell::Kind::Address && addressMatches(AddressId(cell.number), search))
            || (cell.kind == Cell::Kind::Port && search.namesPort(protocol, uint16_t(cell.number)));
        if (matches)
            return true;
        if (cell.kind == Cell::Kind::Protocol)
            protocol = uint16_t(cell.number);
    }
    return false;
}

// A text matches the address as written and its label.
bool ViewTableModel::addressMatches(AddressId address, const RowSearch& search) const
{
    const AddressTable& addresses = tables.addresses();
    // An address block matches by family and bytes, not by text.
    if (search.isAddressBlock())
        return search.matchesAddress(addresses.family(address) == AddressFamily::Ipv6, addresses.bytes(address));
    return search.matchesText(addressText(addresses, address)) || search.matchesText(labels.label(address));
}


void ViewTableModel::relabel()
{
    // An empty model emits nothing, since index(−1, …) would be invalid.
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}
