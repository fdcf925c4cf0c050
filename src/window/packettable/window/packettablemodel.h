#pragma once

#include "conversations/changetracker.h"
#include "conversations/conversationtable.h"
#include "conversations/recentrows.h"
#include "conversations/ipaddress.h"
#include "filtermodel/portlistsource.h"
#include "filtermodel/protocolsource.h"
#include "filtermodel/searchsource.h"
#include "merge/capturetables.h"
#include "filtermodel/sortvaluesource.h"
#include "records/records.h"
#include "conversations/chunkedvector.h"
#include "window/numberoptions.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>

#include <array>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

class ServiceNames;

// The Dir column's texts, shared by every row.
extern const QString oneWayText;
extern const QString twoWayText;

// The conversation table as a Qt model: the rows of a ConversationTable,
// merged from the records the capture worker sends. The table is one of a
// capture's tables, shared with the other views, or one of the model's own.
// Rows hold numbers only; every text is made in data(), plainText() and the
// sort values, for the cells asked for.
//
// Merging changes the rows at once. Observers hear of it at once as well, or,
// with deferred notification, only at publishChanges(): rowCount() counts the
// announced rows only, while data() of an announced row shows its latest values.
//
// Roles: DisplayRole shows what the view paints (port cells of many values cut
// short, byte counts with the locale's digit grouping), EditRole the cell's
// value (numbers as numbers, whole texts), ToolTipRole the count and start of a
// port cell of more than one value. Two options change what DisplayRole shows,
// and only that: service and protocol names beside or for their numbers
// ("53 (domain)", "53 (domain), 80 (http)", "GRE"), and sizes and rates with SI prefixes ("1.50 kB",
// "12.3 kbit/s"); the tooltip then holds the number, or the exact figure.
//
// Times are the frames' capture times, shown in local time: Timestamp is the
// row's last frame merged, First Seen its first, Duration the time from First
// Seen to the latest of its frames (a file's frames may step back in time).
//
// Host names are labels of addresses, never part of a row's key: the rows of
// two addresses that share a name stay apart and show the same name. While
// names are shown, an address with a label shows it, every other its address.
//
// The tables hold at most rowLimit() rows each: a record that would open a
// row past it opens none, keeps nothing and is counted in framesPastRowLimit().
class PacketTableModel : public QAbstractTableModel,
                         public SortValueSource,
                         public PortListSource,
                         public ProtocolSource,
                         public SearchSource
{
    Q_OBJECT

public:
    enum Column {
        TimestampColumn,
        ProtocolColumn,
        SourceIpColumn,
        SourcePortColumn,
        DirColumn,
        DestinationIpColumn,
        DestinationPortColumn,
        BytesColumn,
        PacketsColumn,
        SourceBytesColumn,
        SourcePacketsColumn,
        DestinationBytesColumn,
        DestinationPacketsColumn,
        FirstSeenColumn,
        DurationColumn,
        RateColumn,
        ProgramColumn, // shown from the start, unlike the other extra columns
        ColumnCount
    };
    // The columns from here on count and time each conversation.
    static constexpr int FirstExtraColumn = PacketsColumn;

    // Now, in microseconds since the epoch: what the rates are taken against.
    using Clock = std::function<int64_t()>;
    enum class Times { OfDay, WithDate };

    static constexpr int defaultRowLimit = int(CaptureTables::defaultRowLimit);

    // Over a table of its own.
    explicit PacketTableModel(QObject* parent = nullptr);
    // Over the conversations of the capture's tables, which merging through
    // the model fills, all of them.
    explicit PacketTableModel(CaptureTables& tables, QObject* parent = nullptr);
    ~PacketTableModel() override;

    void setClock(Clock clock);

    // A lower limit than the rows held keeps them, and opens no more.
    void setRowLimit(int limit);
    int rowLimit() const;
    // Records since the last clear that would have opened a row past the limit.
    quint64 framesPastRowLimit() const;

    // Merges one record into the tables: its conversation's row, or a new
    // row. Returns the row; -1 when the record was past the row limit.
    int addItemToModel(const NetworkInformation& record);
    // The row the record would join (-1: a new one); changes nothing.
    int findMatchingRow(const NetworkInformation& record) const;
    // Drops every row of the tables and the count of records past the row
    // limit (a reset of this model); the labels of addresses stay.
    void clear();
    // Sets the Rate column of the rows that carried traffic in the last two
    // whole seconds, and 0 where that traffic has ended; meant to be called
    // once a second. Costs as much as the rows recently active, not the table.
    void refreshRates();

    // The text an address settled as: a host name becomes its label, unless
    // it has one already (a label never changes); the address itself, none.
    void nameAddress(const IpAddress& address, const std::string& text);
    // Relabels the rows held: their addresses show their labels, or not.
    void setShowNames(bool show);
    bool showsNames() const;
    // Service names and units; the names are null until given.
    NumberOptions& numberOptions() { return options; }

    void setDeferredNotification(bool deferred);
    bool deferredNotification() const;
    // Announces the rows merged since the last call: new rows as one insertion,
    // changed rows as dataChanged ranges.
    void publishChanges();
    bool hasUnpublishedChanges() const;
    // Every merged row, announced or not.
    int mergedRowCount() const;

    // Without the calls to rowCount() and columnCount() that the base class
    // makes: a sort of many rows asks for two indexes per comparison.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sortValue(int row, int column, Value& value) const override;
    bool listsPortIn(int row, int first, int last) const override;
    bool listsText(int row, QStringView text) const override;
    unsigned protocolsOf(int row) const override;
    bool rowMatches(int row, const RowSearch& search) const override;
    // The row's Program cell reads differently, when the row is announced.
    void showProgramOf(int row);

    // The whole cell as plain text (counts without digit grouping, durations
    // as on screen), for export. With Times::WithDate, the Timestamp and First
    // Seen cells are ISO 8601 local dates and times with milliseconds
    // ("2024-05-01T13:45:02.120").
    QString plainText(int row, int column, Times times = Times::OfDay) const;
    // The same text in UTF-8, appended to text: what --print and the
    // clipboard write, a cell at a time.
    void appendPlainText(std::string& text, int row, int column, Times times = Times::OfDay) const;
    // The row's Source or Destination address as text, never its name;
    // empty past the rows.
    QString sourceAddress(int row) const;
    QString destinationAddress(int row) const;
    // A capture filter in libpcap's syntax for the row's frames: its protocol,
    // its two addresses and, for TCP and UDP, the ports of both its port cells.
    QString captureFilter(int row) const;

private:
    using Row = ConversationTable::Row;
    using Side = ConversationTable::Side;

    PacketTableModel(std::unique_ptr<CaptureTables> own, CaptureTables* shared, QObject* parent);

    void announceChangedRows(const TableChanges& taken);
    void announceNewRows();
    static bool isCount(int column);
    int64_t localMs(int64_t timeUs) const;
    int secondOfDay(int64_t timeUs) const;
    QString timeText(int64_t timeUs) const;
    void appendDateTimeText(std::string& text, int64_t timeUs) const;
    static QString durationText(int64_t us);
    QString addressCell(AddressId id) const;
    void appendAddressCell(std::string& text, AddressId id) const;
    QString endAddress(int row, AddressId Row::*end) const;
    const std::string* label(AddressId id) const;
    QString protocolText(const Row& row) const;
    QString cellText(const Row& row, Side side) const;
    QString shownCellText(const Row& row, Side side) const;
    QVariant displayValue(uint32_t row, int column) const;
    QVariant editValue(uint32_t row, int column) const;
    QVariant shownValue(uint32_t row, int column) const;
    QVariant toolTip(uint32_t row, int column) const;
    static bool isSizeOrRate(int column);
    const ValueList* namedPortCell(const Row& row, int column) const;
    const char* serviceName(const Row& row, int column) const;
    const char* protocolKeyword(const Row& row, int column) const;
    bool addressMatches(AddressId id, const RowSearch& search) const;
    bool programMatches(uint32_t row, const RowSearch& search) const;
    bool listsNamedPort(uint32_t row, const RowSearch& search) const;
    const ProgramLabel* programOf(uint32_t row) const;
    static int portCellKey(const Row& row, Side side);
    void cellValue(uint32_t row, int column, Value& value) const;
    uint64_t countOf(uint32_t row, int column) const;

    std::unique_ptr<CaptureTables> ownTables;
    CaptureTables& tables;
    ConversationTable& table;
    const AddressTable& addresses;
    ChunkedVector<uint64_t> shownRates; // bits per second, as last refreshed
    int announcedRows = 0;
    TableChanges changes;
    // Announced rows whose rate changed since the last publish, lowest and highest.
    int rateChangedLow = std::numeric_limits<int>::max();
    int rateChangedHigh = -1;
    bool pendingChanges = false;
    bool deferred = false;
    RecentRows rateRows; // rows with traffic in the last two whole seconds
    NumberOptions options{*this};

    Clock clock;
    // Local offsets by the minute they were taken for: offsets change on
    // whole minutes, and asking the system for one reads the time zone file.
    // A sort reads the rows in any order, so one remembered minute is not enough.
    struct LocalOffset
    {
        int64_t minute = std::numeric_limits<int64_t>::min();
        int64_t ms = 0;
    };
    static constexpr size_t offsetSlots = 1024;
    mutable std::array<LocalOffset, offsetSlots> localOffsets;

    // Made at the first paint, so that a model without a view (--print)
    // needs no GUI application.
    const QIcon& directionIcon(bool twoWay) const;
    mutable QIcon oneWayIcon;
    mutable QIcon twoWayIcon;
};
