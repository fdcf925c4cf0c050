/*
 * Filters and sorts a source model's rows for a view. filterAcceptsRow applies the protocol
 * switches, then the search, then the port filter, and lessThan orders cells through SortKeys when
 * the source offers a SortValueSource. setSourceModel finds which of the four source interfaces
 * the model implements and connects to its change signals, which keep the sort keys and the cached
 * address-block answers in step with the rows. Every setter stores its state and resets the proxy,
 * so all rows are filtered and sorted anew.
 */
#include "filtermodel/mysortfilterproxymodel.h"

#include <QMetaType>
#include <QHash>

namespace {

// The packet table's column that the protocol switches read.
constexpr int protocolColumn = 1;

// The QVariant types that variantLessThan compares as integers; any other type, floating point
// included, compares as text.
bool isIntegerNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

} // namespace

MySortFilterProxyModel::MySortFilterProxyModel(QObject* parent)
    : QSortFilterProxyModel(parent)
{
}

MySortFilterProxyModel::~MySortFilterProxyModel() = default;

void MySortFilterProxyModel::setHideArp(bool hide)
{
    hideArp = hide;
    resetProxy();
}

void MySortFilterProxyModel::setHideIcmp(bool hide)
{
    hideIcmp = hide;
    resetProxy();
}

void MySortFilterProxyModel::setHideUdp(bool hide)
{
    hideUdp = hide;
    resetProxy();
}

void MySortFilterProxyModel::setHideTcp(bool hide)
{
    hideTcp = hide;
    resetProxy();
}

void MySortFilterProxyModel::setHideOther(bool hide)
{
    hideOther = hide;
    resetProxy();
}

void MySortFilterProxyModel::setSearch(const QString& text)
{
    // The text is kept so that setServiceNames can rebuild the terms with the new names.
    searchText = text;
    search = SearchTerms(text, serviceNames);
    resetProxy();
}

void MySortFilterProxyModel::setServiceNames(const ServiceNames* names)
{
    serviceNames = names;
    setSearch(searchText);
}

void MySortFilterProxyModel::setPortFilter(const QString& text)
{
    portFilterText = text;
    portFilterParts.clear();
    portFilterProblem.clear();
    // Empty parts are skipped here and blank ones below. Example: "80, foo, bar" keeps three parts
    // and records "foo" alone as the problem.
    for (const QString& rawPart : text.split(u',', Qt::SkipEmptyParts)) {
        const QString part = rawPart.trimmed();
        if (part.isEmpty())
            continue;
        portFilterParts.push_back(portFilterPart(part));
        // A message name parses with last < 0 like any text but is not a problem, so "echo
        // request" leaves the error empty.
        if (portFilterParts.back().last < 0 && messageName(part).isEmpty()
            && portFilterProblem.isEmpty())
            portFilterProblem = part;
    }
    resetProxy();
}

QString MySortFilterProxyModel::portFilterError() const
{
    return portFilterProblem;
}

// The keys hear of changes before the proxy does, so that the proxy never
// places a changed row by its old value.
void MySortFilterProxyModel::setSourceModel(QAbstractItemModel* model)
{
    // The old source's signals must stop reaching the caches before they are cleared and refilled
    // for the new model.
    for (const QMetaObject::Connection& connection : sourceWatch)
        disconnect(connection);
    sourceWatch.clear();
    sortKeys.clear();
    blockAnswers.clear();
    // Each cast is null when the model lacks that interface, and each feature falls back on its
    // own.
    sortValues = dynamic_cast<const SortValueSource*>(model);
    portLists = dynamic_cast<const PortListSource*>(model);
    protocolSource = dynamic_cast<const ProtocolSource*>(model);
    searchSource = dynamic_cast<const SearchSource*>(model);
    if (model)
        watchSourceChanges(model);
    QSortFilterProxyModel::setSourceModel(model);
}

void MySortFilterProxyModel::watchSourceChanges(QAbstractItemModel* model)
{
    // Column and layout changes keep row numbers, so only the keys are dropped; resets, removals
    // and moves change which row a number means, so the block answers go too.
    const auto forget = [this] { sortKeys.clear(); };
    const auto forgetRows = [this] {
        sortKeys.clear();
        blockAnswers.clear();
    };
    sourceWatch = {
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                    // Changed rows are only marked, so a sort reads them again rather than every
                    // row.
                    sortKeys.markChanged(topLeft.row(), bottomRight.row());
                }),
        // Rows inserted before others move them.
        connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
                [this](const QModelIndex&, int first) {
                    // Example: with 10 cached answers, an insert at row 10 keeps them all, while
                    // one at row 3 would shift rows 3 to 9, so all are dropped.
                    if (size_t(first) < blockAnswers.size())
                        blockAnswers.clear();
                }),
        connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, forget),
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, forgetRows),
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, forgetRows),
        connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, forgetRows),
        connect(model, &QAbstractItemModel::columnsAboutToBeInserted, this, forget),
        connect(model, &QAbstractItemModel::columnsAboutToBeRemoved, this, forget),
        connect(model, &QAbstractItemModel::columnsAboutToBeMoved, this, forget),
    };
}

// A header click reads the column anew when rows changed since it was read,
// rather than reading the changed ones at every comparison.
void MySortFilterProxyModel::sort(int column, Qt::SortOrder order)
{
    if (sortKeys.hasChangedRows())
        sortKeys.clear();
    QSortFilterProxyModel::sort(column, order);
}

bool MySortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (rowProtocolHidden(sourceRow, sourceParent))
        return false;
    // Without a SearchSource the search is ignored; without a PortListSource the port filter
    // passes every row.
    if (searchSource && !rowMatchesSearch(sourceRow))
        return false;
    // An empty text shows everything; a text of only commas lists nothing and hides all.
    if (portFilterText.isEmpty())
        return true;
    return !portLists || portsListed(sourceRow);
}

bool MySortFilterProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    // Without a SortValueSource the cells' display data are compared.
    if (!sortValues)
        return variantLessThan(sourceModel()->data(left), sourceModel()->data(right));
    // A cleared SortKeys reports column -1, so any change that cleared it forces a fresh read at
    // the next comparison.
    if (sortKeys.column() != left.column())
        sortKeys.read(*sortValues, left.column(), sourceModel()->rowCount());
    return sortKeys.lessThan(left.row(), right.row());
}

// Only the left value's kind decides: a number on the left compares as numbers.
bool MySortFilterProxyModel::variantLessThan(const QVariant& left, const QVariant& right)
{
    // Example: a left value of 5 against the text "abc" compares 5 with 0, so 5 is not less.
    if (isIntegerNumber(left))
        return left.toLongLong() < right.toLongLong();
    return QString::localeAwareCompare(left.toString(), right.toString()) < 0;
}

// Resets rather than invalidates, so the view also drops its selection.
void MySortFilterProxyModel::resetProxy()
{
    // Cached answers are dropped because the search or another setting may have changed.
    blockAnswers.clear();
    beginResetModel();
    endResetModel();
}

// A row's addresses never change, so the answer of a search of address blocks
// alone is asked once: a source's layout change, which has every row filtered
// anew, then costs a look-up per row.
bool MySortFilterProxyModel::rowMatchesSearch(int sourceRow) const
{
    if (!search.onlyAddressBlocks())
        return search.rowMatches(*searchSource, sourceRow);
    const auto row = static_cast<size_t>(sourceRow);
    // The cache grows as rows are first asked about; new entries start Unknown and are filled in
    // at most once each.
    if (row >= blockAnswers.size())
        blockAnswers.resize(row + 1, BlockAnswer::Unknown);
    if (blockAnswers[row] == BlockAnswer::Unknown)
        blockAnswers[row] = search.rowMatches(*searchSource, sourceRow) ? BlockAnswer::Inside : BlockAnswer::Outside;
    return blockAnswers[row] == BlockAnswer::Inside;
}

bool MySortFilterProxyModel::protocolHidden(const QString& protocol) const
{
    // ICMPv6 counts as ICMP, and Other covers every other text, an empty one included.
    return (hideArp && protocol == QLatin1String("ARP"))
        || (hideIcmp && (protocol == QLatin1String("ICMP") || protocol == QLatin1String("ICMPv6")))
        || (hideUdp && protocol == QLatin1String("UDP"))
        || (hideTcp && protocol == QLatin1String("TCP"))
        || (hideOther && protocol != QLatin1String("ARP") && protocol != QLatin1String("ICMP")
            && protocol != QLatin1String("ICMPv6") && protocol != QLatin1String("UDP")
            && protocol != QLatin1String("TCP"));
}

bool MySortFilterProxyModel::rowProtocolHidden(int sourceRow, const QModelIndex& sourceParent) const
{
    if (protocolSource)
        return protocolsHidden(protocolSource->protocolsOf(sourceRow));
    // Without a ProtocolSource, the protocol is the text of column 1 of that row.
    const QModelIndex protocolCell = sourceModel()->index(sourceRow, protocolColumn, sourceParent);
    return protocolHidden(sourceModel()->data(protocolCell).toString());
}

bool MySortFilterProxyModel::protocolsHidden(unsigned protocols) const
{
    unsigned hidden = 0;
    hidden |= hideTcp ? unsigned(ProtocolSource::Tcp) : 0u;
    hidden |= hideUdp ? unsigned(ProtocolSource::Udp) : 0u;
    hidden |= hideIcmp ? unsigned(ProtocolSource::Icmp) : 0u;
    hidden |= hideArp ? unsigned(ProtocolSource::Arp) : 0u;
    hidden |= hideOther ? unsigned(ProtocolSource::Other) : 0u;
    // Example: a row carrying Tcp and Udp (3) with only TCP hidden (1) leaves 3 & ~1 = 2, so it
    // stays visible; a row that carries no kind (0) is never hidden.
    return protocols != 0 && (protocols & ~hidden) == 0;
}

bool MySortFilterProxyModel::portsListed(int sourceRow) const
{
    // Parts are alternatives: the row passes when any one part is listed.
    for (const PortFilterPart& part : portFilterParts) {
        const bool listed = part.last < 0 ? portLists->listsText(sourceRow, part.text)
                                          : portLists->listsPortIn(sourceRow, part.first, part.last);
        if (listed)
            return true;
    }
    return false;
}

// A port is 0 to 65535 in decimal; a range two ports joined by "-", the first
// not above the second.
MySortFilterProxyModel::PortFilterPart MySortFilterProxyModel::portFilterPart(const QString& part)
{
    const auto port = [](QStringView text, int& value) {
        // Blanks around each side are dropped, so "1000 - 2000" is a range. The leading digit
        // rejects a signed "+80", and an empty side fails toInt.
        text = text.trimmed();
        bool ok = false;
        value = text.toInt(&ok);
        return ok && !text.isEmpty() && text.front().isDigit() && value <= 65535;
    };
    PortFilterPart parsed;
    const qsizetype dash = part.indexOf(u'-');
    int first = 0;
    int last = 0;
    // Without a dash the same text is read into both ends, so "80" becomes the range 80 to 80.
    // "2000-1000" and "80-" fail and become texts.
    const bool ports = dash < 0 ? port(part, first) && port(part, last)
                                : port(QStringView(part).first(dash), first)
            && port(QStringView(part).sliced(dash + 1), last) && first <= last;
    if (ports) {
        parsed.first = first;
        parsed.last = last;
    } else {
        const QString name = messageName(part);
        // A message name is stored in the decoder's spelling, so a cell is matched whatever the
        // case typed in the filter.
        parsed.text = name.isEmpty() ? part : name;
    }
    return parsed;
}

// The message name as the decoder writes it into ICMP and ICMPv6 port cells,
// whatever the case of the text; empty when the text names no message.
QString MySortFilterProxyModel::messageName(const QString& text)
{
    // The table is built once, keyed by case-folded name, so a look-up is insensitive to case.
    static const QHash<QString, QString> names = byCaseFoldedName({
        QStringLiteral("Echo Reply"),
        QStringLiteral("Destination Unreachable"),
        QStringLiteral("Source Quench"),
        QStringLiteral("Redirect Message"),
        QStringLiteral("Echo Request"),
        QStringLiteral("Router Advertisement"),
        QStringLiteral("Router Solicitation"),
        QStringLiteral("Time Exceeded"),
        QStringLiteral("Parameter Problem"),
        QStringLiteral("Timestamp"),
        QStringLiteral("Timestamp Reply"),
        QStringLiteral("Information Request"),
        QStringLiteral("Information Reply"),
        QStringLiteral("Address Mask Request"),
        QStringLiteral("Address Mask Reply"),
        QStringLiteral("Traceroute"),
        QStringLiteral("Packet Too Big"),
        QStringLiteral("Neighbor Solicitation"),
        QStringLiteral("Neighbor Advertisement"),
        QStringLiteral("Redirect"),
        QStringLiteral("Multicast Listener Query"),
        QStringLiteral("Multicast Listener Report"),
        QStringLiteral("Multicast Listener Done"),
        QStringLiteral("MLDv2 Report"),
        QStringLiteral("Other"),
    });
    return names.value(text.toCaseFolded());
}

QHash<QString, QString> MySortFilterProxyModel::byCaseFoldedName(const QStringList& names)
{
    QHash<QString, QString> byFolded;
    for (const QString& name : names)
        byFolded.insert(name.toCaseFolded(), name);
    return byFolded;
}
