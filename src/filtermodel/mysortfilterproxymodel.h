#pragma once

#include "filtermodel/sortvaluesource.h"

#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>

// Shows the packet table's rows that pass the protocol switches and the port
// list, in the order of its own cell comparison.
class MySortFilterProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    explicit MySortFilterProxyModel(QObject* parent = nullptr);
    ~MySortFilterProxyModel() override;

    // Each setter filters and sorts every row anew (a model reset).
    void setHideArp(bool hide);
    void setHideIcmp(bool hide);
    void setHideUdp(bool hide);
    void setHideTcp(bool hide);
    void setPortFilter(const QString& text);
    // The first part of the port filter that is neither a port, a range nor an
    // ICMP message name; empty when every part is one of those.
    QString portFilterError() const;

    void setSourceModel(QAbstractItemModel* model) override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    void resetProxy();
    bool protocolHidden(const QString& protocol) const;
    bool portsListed(int sourceRow, const QModelIndex& sourceParent) const;
    static bool variantLessThan(const QVariant& left, const QVariant& right);

    const SortValueSource* sortValues = nullptr; // the source model's, when it offers them

    bool hideArp = false;
    bool hideIcmp = false;
    bool hideUdp = false;
    bool hideTcp = false;
    QString portFilterText = QStringLiteral("");
    QStringList portFilterList;
    QString portFilterProblem;
};
