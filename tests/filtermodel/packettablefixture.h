#pragma once

#include "records/records.h"

#include <QStringList>
#include <QTime>

class QAbstractItemModel;
class PacketTableModel;

// A record written as "<protocol> <source>[:<port>] <destination>[:<port>] <bytes> [ICMP type]",
// e.g. "TCP 10.0.0.1:1234 10.0.0.2:80 60", "UDP [2001:db8::1]:53 2001:db8::2 80" or
// "ICMP 10.0.0.1 10.0.0.2 98 Echo Request".
NetworkInformation packet(const QString& notation);

// Merges the records in order; the word "clear" empties the table instead.
void mergeAll(PacketTableModel& model, const QStringList& notations);

// The rows' cell values (EditRole) of the first eight columns as "cell|cell|...", a number
// cell marked by a leading "#".
QStringList renderRows(const QAbstractItemModel& model);
QString renderCell(const QVariant& value);

// A clock that moves on by one second at every reading.
class SteppingClock
{
public:
    explicit SteppingClock(QTime start = QTime(10, 0, 0)) : next(start) {}
    QTime operator()()
    {
        const QTime now = next;
        next = next.addSecs(1);
        return now;
    }

private:
    QTime next;
};
