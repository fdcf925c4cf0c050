#pragma once

#include "filtermodel/portlistsource.h"
#include "filtermodel/protocolsource.h"
#include "filtermodel/searchsource.h"
#include "filtermodel/searchterms.h"
#include "filtermodel/sortkeys.h"
#include "filtermodel/sortvaluesource.h"

#include <QHash>
#include <QSortFilterProxyModel>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// Shows the packet table's rows that pass the protocol switches and the port
// list, in the order of its own cell comparison (SortKeys). A source model
// that is a ProtocolSource says which protocols a row carries; of any other,
// the switches read the Protocol column's text.
//
// The port list is split at commas; each part, blanks around it ignored, is a
// port, a range of ports ("1000-2000") or an ICMP message name in any case. A
// part that is none of these is still looked for as it stands, as a whole part
// of a port cell, and portFilterError() names the first such part. The port
// filter reads rows through the source model's PortListSource; a source
// without one is not filtered by port.
//
// The search (see SearchTerms) is answered by a source model that is a
// SearchSource; any other is not searched. A search source never changes a
// row's addresses and its layout changes move no row, so the answer of a
// search of address blocks alone is kept for a row until rows are inserted
// before it, removed, moved or reset. The Other switch hides the rows of
// protocols that are none of TCP, UDP, ICMP and ARP.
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
    void setHideOther(bool hide);
    void setSearch(const QString& text);
    // Where the search finds the names of ports; null (the default): nowhere.
    void setServiceNames(const ServiceNames* names);
    void setPortFilter(const QString& text);
    // The first part of the port filter that is neither a port, a range nor an
    // ICMP message name; empty when every part is one of those.
    QString portFilterError() const;

    void setSourceModel(QAbstractItemModel* model) override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    struct PortFilterPart
    {
        int first = 0; // ports from first to last, or, when last < first, the text
        int last = -1;
        QString text;
    };

    enum class BlockAnswer : uint8_t { Unknown, Inside, Outside };

    static PortFilterPart portFilterPart(const QString& part);
    static QString messageName(const QString& text);
    static QHash<QString, QString> byCaseFoldedName(const QStringList& names);
    void resetProxy();
    bool protocolHidden(const QString& protocol) const;
    bool protocolsHidden(unsigned protocols) const;
    bool rowProtocolHidden(int sourceRow, const QModelIndex& sourceParent) const;
    bool portsListed(int sourceRow) const;
    bool rowMatchesSearch(int sourceRow) const;
    static bool variantLessThan(const QVariant& left, const QVariant& right);
    void watchSourceChanges(QAbstractItemModel* model);

    // The source model's, when it offers them.
    const SortValueSource* sortValues = nullptr;
    const PortListSource* portLists = nullptr;
    const ProtocolSource* protocolSource = nullptr;
    const SearchSource* searchSource = nullptr;
    // The sort column's values, read at the first comparison after a change
    // of column or of the source's layout.
    mutable SortKeys sortKeys;
    std::vector<QMetaObject::Connection> sourceWatch;

    bool hideArp = false;
    bool hideIcmp = false;
    bool hideUdp = false;
    bool hideTcp = false;
    bool hideOther = false;
    const ServiceNames* serviceNames = nullptr;
    QString searchText;
    SearchTerms search;
    // By source row, while the search is of address blocks alone.
    mutable std::vector<BlockAnswer> blockAnswers;
    QString portFilterText = QStringLiteral("");
    std::vector<PortFilterPart> portFilterParts;
    QString portFilterProblem;
};
