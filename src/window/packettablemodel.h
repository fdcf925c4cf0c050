#pragma once

#include "filtermodel/portlistsource.h"
#include "filtermodel/sortvaluesource.h"
#include "records/records.h"
#include "window/chunkedvector.h"
#include "window/textpool.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QHash>
#include <QIcon>
#include <QLatin1String>
#include <QSet>
#include <QString>
#include <QTime>

#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

// The conversation table: one row per protocol and address pair (TCP and UDP
// also sharing a port), merged from the records the capture worker sends.
//
// Rows are only appended and change in place; port cells only grow. Beside the
// cells' texts, indexes give what a search of the pair's rows oldest first
// would give, at a cost that depends neither on the table nor on the shape of
// the traffic: per pair and port the oldest row listing that port, and per
// row and side the values its cell lists.
//
// Merging changes the rows at once. Observers hear of it at once as well, or,
// with deferred notification, only at publishChanges(): rowCount() counts the
// announced rows only, while data() of an announced row shows its latest values.
//
// Roles: DisplayRole shows what the view paints (port cells of many values cut
// short, byte counts with the locale's digit grouping), EditRole the cell's
// value (numbers as numbers, whole texts), ToolTipRole the count and start of a
// port cell of more than one value.
//
// Times are the clock's readings; a reading more than half a day before the
// last one is taken as the next day, so durations run on past midnight. The
// clock tells the time of day only: its first reading is dated by the
// calendar, so that live rows carry a date as a file's rows do.
//
// The table holds at most rowLimit() rows: a record that would open a row
// past it opens none, keeps nothing and is counted in framesPastRowLimit().
class PacketTableModel : public QAbstractTableModel, public SortValueSource, public PortListSource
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
        ColumnCount
    };
    // The columns from here on count and time each conversation.
    static constexpr int FirstExtraColumn = PacketsColumn;

    // Local wall-clock time at which a record is handled.
    using Clock = std::function<QTime()>;
    // Today's local date.
    using Calendar = std::function<QDate()>;
    enum class Times { OfDay, WithDate };

    static constexpr int defaultRowLimit = 2000000;

    explicit PacketTableModel(QObject* parent = nullptr);
    ~PacketTableModel() override;

    void setClock(Clock clock, Calendar calendar = &QDate::currentDate);

    // A lower limit than the rows held keeps them, and opens no more.
    void setRowLimit(int limit);
    int rowLimit() const;
    // Records since the last clear that would have opened a row past the limit.
    quint64 framesPastRowLimit() const;

    // Merges one record into its conversation's row or opens a new row. A
    // record with its own time (read from a file) is dated by that time, in
    // local time, rather than by the clock.
    void addItemToModel(const NetworkInformation& record);
    // The row the record would join (-1: a new one); changes nothing.
    int findMatchingRow(const NetworkInformation& record) const;
    // Drops every row and the count of records past the row limit (a model reset).
    void clear();
    // Sets the Rate column of the rows that carried traffic in the last two
    // whole seconds, and 0 where that traffic has ended; meant to be called
    // once a second. Costs as much as the rows recently active, not the table.
    void refreshRates();

    void setDeferredNotification(bool deferred);
    bool deferredNotification() const;
    // Announces the rows merged since the last call: new rows as one insertion,
    // changed rows as dataChanged ranges.
    void publishChanges();
    bool hasUnpublishedChanges() const;
    // Every merged row, announced or not.
    int mergedRowCount() const;

    // Whether the comma-separated cell text holds the value as one of its parts;
    // empty parts count, nothing is trimmed.
    static bool cellListContains(QLatin1String cellText, QLatin1String value);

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

    // The whole cell as plain text (counts without digit grouping, durations
    // as on screen), for export. With Times::WithDate, the Timestamp and First
    // Seen cells are ISO 8601 local dates and times with milliseconds
    // ("2024-05-01T13:45:02.120").
    QString plainText(int row, int column, Times times = Times::OfDay) const;

private:
    enum class PortKind : char { TcpOrUdp, Icmp, None };
    enum class Side : char { Source, Destination };
    // One of a pair's two addresses; a host talking to itself is Low at both ends.
    enum class End : char { Low, High };

    // Texts are kept in the pool, times as numbers and shown on demand, so
    // that a row of one conversation costs little more than its counts.
    struct Row
    {
        std::string sourcePorts;      // Latin-1
        std::string destinationPorts; // the decimal text while it is a number
        quint64 bytes = 0;
        quint64 packets = 0;
        quint64 sourceBytes = 0;      // from the row's Source IP
        quint64 sourcePackets = 0;
        qint64 timestampMs = 0;       // local, as all times here: the last merge's
        qint64 firstSeenMs = 0;
        qint64 lastSeenMs = 0;
        qint64 rateSecond = 0;        // the latest second in bytesPerSecond
        quint64 bytesPerSecond[3] = {}; // by second modulo 3: that one and the two before
        quint64 rate = 0;             // bits per second, as last refreshed
        int pair = 0;                 // the pair's first row
        int protocol = 0;             // ids of pooled texts
        int source = 0;
        int destination = 0;
        int sourceCount = 0;          // values listed in each port cell
        int destinationCount = 0;
        PortKind kind = PortKind::None;
        End sourceEnd = End::Low;
        bool twoWay = false;
        bool destinationPortIsNumber = false;
        bool changePending = false;   // listed in changedRows
        bool rateListed = false;      // listed in rateRows
    };

    struct Packet;

    // A pair by the ids of its pooled texts; -1 for a text not pooled yet.
    struct PairKey
    {
        int protocol = -1;
        int lowAddress = -1;
        int highAddress = -1;
        bool operator==(const PairKey& other) const;
        bool known() const;
    };
    friend size_t qHash(const PairKey& key, size_t seed);

    Packet packetOf(const NetworkInformation& record) const;
    int pairOf(const Packet& packet) const;
    int findMatchingRow(int pair, const Packet& packet) const;
    static bool shortCellsListEither(const Row& row, const Packet& packet);
    static bool hasLongCell(const Row& row);

    void appendRow(int pair, const Packet& packet, qint64 nowMs);
    PairKey internPair(const Packet& packet);
    void mergeIntoRow(int row, const Packet& packet, qint64 nowMs);
    void setTwoWay(int row);
    Side addressSide(const Row& row, End address) const;
    void listInCell(int row, Side side, int value, QLatin1String text);
    void indexPort(int row, int port, bool rowHadLongCell);
    bool indexValue(int row, Side side, int value);
    void indexCell(int row, Side side);
    void addTraffic(int row, const Packet& packet, qint64 nowMs);
    static quint64 bitsPerSecondBefore(const Row& row, qint64 second);
    qint64 readClock();
    qint64 firstClockReading();
    qint64 localFrameTime(qint64 utcMs);
    static int secondOfDay(qint64 ms);
    static QString timeText(qint64 ms);

    void noteRowWithPort(int pair, int port, int row);
    void noteEveryPortOfRow(int row);
    static quint64 listedKey(int row, Side side, int value);
    bool cellListsPort(int index, Side side, int port) const;
    bool listsPort(int row, int port) const;
    bool cellListsPortIn(const std::string& cell, int first, int last) const;
    void markChanged(int row);
    void announceChangedRows();
    void announceNewRows();
    static bool isCount(int column);
    static QString durationText(qint64 ms);
    QString pooledText(int id) const;
    static QString dateTimeText(qint64 localMs);
    QVariant displayValue(const Row& row, int column) const;
    QVariant editValue(const Row& row, int column) const;
    QVariant toolTip(const Row& row, int column) const;
    static int portCellKey(const Row& row, const std::string& cell, int count);
    void cellValue(const Row& row, int column, Value& value) const;

    ChunkedVector<Row> rows;
    int announcedRows = 0;
    std::vector<int> changedRows; // announced rows changed since the last publish
    bool deferred = false;
    std::vector<int> rateRows; // rows with traffic in the last two whole seconds
    int limit = defaultRowLimit;
    quint64 pastLimit = 0;

    // Protocol, address and message name texts, each stored once.
    TextPool texts;
    QHash<PairKey, int> pairs;               // first row of each pair
    // Per pair and port, for the rows after the pair's first and for the
    // first once a cell of it grows long: while its cells are short, the
    // first row (most pairs' only one) is read from them instead.
    QHash<quint64, int> oldestRowWithPort;
    QSet<quint64> listedValues;              // per row, side and port or name id, of long cells

    Clock clock;
    Calendar calendar;
    qint64 lastClockMs = std::numeric_limits<qint64>::min();
    qint64 dayOffsetMs = 0;
    // The local offset of the last frame's second, taken once per second.
    qint64 frameUtcSecond = std::numeric_limits<qint64>::min();
    qint64 frameOffsetMs = 0;

    QIcon oneWayIcon;
    QIcon twoWayIcon;
};
