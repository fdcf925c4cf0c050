#pragma once

#include "conversations/activity.h"
#include "conversations/changetracker.h"
#include "conversations/recentrows.h"
#include "filtermodel/portlistsource.h"
#include "filtermodel/protocolsource.h"
#include "filtermodel/searchsource.h"
#include "filtermodel/sortvaluesource.h"
#include "merge/programlabels.h"
#include "views/addresslabels.h"
#include "views/viewcells.h"
#include "views/viewtables.h"
#include "window/numberoptions.h"

#include <QAbstractTableModel>
#include <QString>

#include <functional>
#include <vector>

class ServiceNames;

// A thin model over one of the Flows and Hosts tables: the rows are the
// table's, as numbers, and a cell's text is made when asked for. The view
// hears of rows merged into the table only at publishChanges(), so rowCount()
// counts the rows announced, while data() shows their latest values.
//
// DisplayRole shows counts and rates with the locale's digit grouping, or,
// as the View menu's options ask, ports and protocols with their names and
// sizes and rates with SI prefixes, the numbers behind them in ToolTipRole;
// plainText() gives the texts the clipboard and CSV carry. The proxy sorts by
// sortValue(): numbers, and addresses by value.
class ViewTableModel : public QAbstractTableModel,
                       public SortValueSource,
                       public PortListSource,
                       public ProtocolSource,
                       public SearchSource
{
    Q_OBJECT

public:
    // Microseconds since the epoch, for the Rate column.
    using Clock = std::function<int64_t()>;

    void setClock(Clock clock);
    // Announces the rows merged since the last call: new rows as one
    // insertion, changed rows as dataChanged ranges.
    void publishChanges();
    // Announces a new Rate for the rows that carried traffic in the last two
    // whole seconds, and its 0 where that traffic has ended; meant for once a
    // second. Costs as much as the rows recently active, not the table.
    void refreshRates();
    // Every row's cells may read differently (host names switched on or off).
    void relabel();
    // The row's Program cell reads differently, when the row is announced.
    void showProgramOf(int row);
    // Runs change, which empties the table, inside a model reset.
    void resetAround(const std::function<void()>& change);
    // Service names and units; the names are null until given.
    NumberOptions& numberOptions() { return options; }

    QString plainText(int row, int column, TimeStyle times = TimeStyle::OfDay) const;
    // Header line and one line per row, in the order given, fields
    // separated by tabs, every line ending in a line feed.
    QString tabSeparatedText(const std::vector<int>& rows) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sortValue(int row, int column, Value& value) const override;
    // Message names are not kept per flow: only program names are listed.
    bool listsText(int row, QStringView text) const override;
    // Reads the row's address and port cells; a port's service name is that
    // of the protocol in an earlier column.
    bool rowMatches(int row, const RowSearch& search) const override;
    // The row's first address as text, never its name.
    virtual QString hostAddress(int row) const = 0;
    // A capture filter in libpcap's syntax for the row's frames.
    virtual QString captureFilter(int row) const = 0;

protected:
    ViewTableModel(ViewTables& tables, const AddressLabels& labels, const ProgramLabels& programs, int columns,
                   QObject* parent);

    virtual Cell cellAt(int row, int column, int64_t nowSecond) const = 0;
    virtual const char* header(int column) const = 0;
    virtual const Activity& activityOf(int row) const = 0;
    virtual void takeTableChanges(TableChanges& changes) = 0;
    virtual int rateColumn() const = 0;
    virtual bool isSizeColumn(int column) const = 0;
    virtual int programColumn() const = 0;
    virtual const ProgramLabel* programOf(int row) const = 0;

    ViewTables& tables;
    const ProgramLabels& programs;

private:
    int64_t nowSecond() const;
    QString text(const Cell& cell, TimeStyle times) const;
    QString shownText(int row, int column, const Cell& cell) const;
    QVariant toolTip(int row, int column, const Cell& cell) const;
    const char* nameOf(int row, int column, const Cell& cell) const;
    uint16_t protocolBefore(int row, int column) const;
    QString cellText(int row, int column, int64_t now, TimeStyle times) const;
    QString programText(int row) const;
    void announceChangedRows(std::vector<uint32_t>& rows);
    bool addressMatches(AddressId address, const RowSearch& search) const;

    const AddressLabels& labels;
    const int columns;
    int announcedRows = 0;
    TableChanges changes;
    RecentRows rateRows; // rows with traffic in the last two whole seconds
    Clock clock;
    NumberOptions options{*this};
};
