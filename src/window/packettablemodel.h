#pragma once

#include "filtermodel/sortvaluesource.h"
#include "records/records.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QLatin1String>
#include <QString>
#include <QTime>

#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

// The conversation table: one row per protocol and address pair (TCP and UDP
// also sharing a port), merged from the records the capture worker sends.
//
// Rows are only appended and change in place. An index from protocol and
// unordered address pair to that pair's rows, oldest first, gives the same row
// that a search of every row of the protocol would give, at a cost that does
// not grow with the table.
//
// Merging changes the rows at once. Observers hear of it at once as well, or,
// with deferred notification, only at publishChanges(): rowCount() counts the
// announced rows only, while data() of an announced row shows its latest values.
class PacketTableModel : public QAbstractTableModel, public SortValueSource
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
        ColumnCount
    };

    // Local wall-clock time at which a record is handled.
    using Clock = std::function<QTime()>;

    explicit PacketTableModel(QObject* parent = nullptr);
    ~PacketTableModel() override;

    void setClock(Clock clock);

    // Merges one record into its conversation's row or opens a new row.
    void addItemToModel(const NetworkInformation& record);
    // The row the record would join (-1: a new one). Like the merge, it marks
    // reversed rows of the pair two-way on its way.
    int findMatchingRow(const NetworkInformation& record);
    // Drops every row (a model reset).
    void clear();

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

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sortValue(int row, int column, Value& value) const override;

    // The whole cell as plain text (digits without grouping), for export.
    QString plainText(int row, int column) const;

private:
    enum class PortKind { TcpOrUdp, Icmp, None };
    enum class Side { Source, Destination };
    // One of a pair's two addresses; a host talking to itself is Low at both ends.
    enum class End : char { Low, High };

    // What a search reads comes first, within one cache line.
    struct alignas(64) Row
    {
        int nextInPair = -1;          // next row of the same protocol and address pair
        End sourceEnd = End::Low;
        std::string sourcePorts;      // Latin-1; short lists stay inside the row
        std::string destinationPorts; // the decimal text while it is a number
        QString timestamp;            // shared with every row refreshed in the same second
        qint64 bytes = 0;
        int protocol = 0;             // ids of interned texts
        int source = 0;
        int destination = 0;
        bool twoWay = false;
        bool destinationPortIsNumber = false;
        bool changePending = false;   // listed in changedRows
    };

    struct Packet;

    // Keyed by the texts themselves, so finding a row reads no other table.
    struct PairKey
    {
        std::string protocol;
        std::string lowAddress;
        std::string highAddress;
        bool operator==(const PairKey& other) const;
    };
    friend size_t qHash(const PairKey& key, size_t seed);

    struct PairRows
    {
        int first;
        int last;
    };

    Packet packetOf(const NetworkInformation& record);
    int internText(const std::string& text);

    int findMatchingRow(const Packet& packet);
    bool portsMatch(const Row& row, const Packet& packet) const;
    void setTwoWay(int row);
    Side addressSide(const Row& row, End address) const;
    void appendToSideCell(int row, End address, QLatin1String value);
    void addByteCount(int row, int bytes);
    QString currentTimeText();

    void appendRow(const Packet& packet, const QString& timeText);
    void mergeIntoRow(int row, const Packet& packet, const QString& timeText);
    void linkIntoPair(int row, const Packet& packet);
    void markChanged(int row);
    void announceChangedRows();
    void announceNewRows();
    QVariant displayValue(const Row& row, int column) const;
    void cellValue(const Row& row, int column, Value& value) const;

    std::vector<Row> rows;
    int announcedRows = 0;
    std::vector<int> changedRows; // announced rows changed since the last publish
    bool deferred = false;

    // Protocol and address texts, each stored once.
    std::unordered_map<std::string, int> textIds;
    std::vector<QString> texts;
    QHash<PairKey, PairRows> rowsByPair;

    Clock clock;
    int lastSecond = -1;
    QString lastTimeText;

    QIcon oneWayIcon;
    QIcon twoWayIcon;
};
