#include "filtermodel/mysortfilterproxymodel.h"

#include <QMetaType>

namespace {

// Columns of the packet table that the filter reads.
constexpr int protocolColumn = 1;
constexpr int sourcePortColumn = 3;
constexpr int destinationPortColumn = 6;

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

void MySortFilterProxyModel::setPortFilter(const QString& text)
{
    portFilterText = text;
    portFilterList = text.split(u',', Qt::SkipEmptyParts, Qt::CaseSensitive);
    resetProxy();
}

QString MySortFilterProxyModel::portFilterError() const
{
    return portFilterProblem;
}

void MySortFilterProxyModel::setSourceModel(QAbstractItemModel* model)
{
    sortValues = dynamic_cast<const SortValueSource*>(model);
    QSortFilterProxyModel::setSourceModel(model);
}

bool MySortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QModelIndex protocolCell = sourceModel()->index(sourceRow, protocolColumn, sourceParent);
    if (protocolHidden(sourceModel()->data(protocolCell).toString()))
        return false;
    // An empty text shows everything; a text of only commas lists nothing and hides all.
    if (portFilterText.isEmpty())
        return true;
    return portsListed(sourceRow, sourceParent);
}

// The typed values give the same answer as the cells' QVariants, taken only
// when both sides are of one kind; equal texts are never less, so the collator
// is spared the many ties of a column like Timestamp.
bool MySortFilterProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    if (sortValues) {
        SortValueSource::Value leftValue;
        SortValueSource::Value rightValue;
        sortValues->sortValue(left.row(), left.column(), leftValue);
        sortValues->sortValue(right.row(), right.column(), rightValue);
        if (leftValue.isNumber && rightValue.isNumber)
            return leftValue.number < rightValue.number;
        if (!leftValue.isNumber && !rightValue.isNumber)
            return *leftValue.text != *rightValue.text
                && QString::localeAwareCompare(*leftValue.text, *rightValue.text) < 0;
    }
    return variantLessThan(sourceModel()->data(left), sourceModel()->data(right));
}

// Only the left value's kind decides: a number on the left compares as numbers.
bool MySortFilterProxyModel::variantLessThan(const QVariant& left, const QVariant& right)
{
    if (isIntegerNumber(left))
        return left.toLongLong() < right.toLongLong();
    return QString::localeAwareCompare(left.toString(), right.toString()) < 0;
}

// Resets rather than invalidates, so the view also drops its selection.
void MySortFilterProxyModel::resetProxy()
{
    beginResetModel();
    endResetModel();
}

bool MySortFilterProxyModel::protocolHidden(const QString& protocol) const
{
    return (hideArp && protocol == QLatin1String("ARP"))
        || (hideIcmp && protocol == QLatin1String("ICMP"))
        || (hideUdp && protocol == QLatin1String("UDP"))
        || (hideTcp && protocol == QLatin1String("TCP"));
}

bool MySortFilterProxyModel::portsListed(int sourceRow, const QModelIndex& sourceParent) const
{
    const QAbstractItemModel* model = sourceModel();
    const QString ports =
        model->data(model->index(sourceRow, sourcePortColumn, sourceParent)).toString() + u','
        + model->data(model->index(sourceRow, destinationPortColumn, sourceParent)).toString();
    const QStringList parts = ports.split(u',', Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (portFilterList.contains(part))
            return true;
    }
    return false;
}
