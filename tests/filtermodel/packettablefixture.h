#pragma once

#include "records/records.h"

#include <QDate>
#include <QStringList>
#include <QTime>

#include <functional>

class QAbstractItemModel;
class PacketTableModel;

// A record written as "<protocol> <source>[:<port>] <destination>[:<port>] <bytes> [ICMP type]",
// e.g. "TCP 10.0.0.1:1234 10.0.0.2:80 60", "UDP [2001:db8::1]:53 2001:db8::2 80" or
// "ICMP 10.0.0.1 10.0.0.2 98 Echo Request". The protocol is a name the table
// shows or a number; the ICMP type a message name or a number. An address
// after "<host name>=" is labelled with that name as the record is merged
// ("UDP gw.example=10.9.0.1:53 10.0.0.2:53 80").
NetworkInformation packet(const QString& notation);

// The capture time of each record in turn, in microseconds since the epoch.
using FrameTimes = std::function<int64_t()>;

// Microseconds since the epoch of a local date and time.
int64_t localTimeUs(QDate date, QTime time);

// Merges the records in order, each captured at the next of the times
// (without times, at the epoch); the word "clear" empties the table instead.
void mergeAll(PacketTableModel& model, const QStringList& notations, const FrameTimes& times = {});

// The rows' cell values (EditRole) of the first eight columns as "cell|cell|...", a number
// cell marked by a leading "#".
QStringList renderRows(const QAbstractItemModel& model);
QString renderCell(const QVariant& value);

// Local times on 1 May 2024 that move on by one second at every reading.
class SteppingClock
{
public:
    explicit SteppingClock(QTime start = QTime(10, 0, 0)) : next(start) {}
    int64_t operator()()
    {
        const QTime now = next;
        next = next.addSecs(1);
        return localTimeUs(QDate(2024, 5, 1), now);
    }

private:
    QTime next;
};

// Local times of day read from a list ("HH:mm:ss.zzz", or "HH:mm:ss"), one per
// reading, from 1 May 2024 on: a time more than half a day before the last is
// taken as the next day.
class ListedTimes
{
public:
    explicit ListedTimes(const QStringList& times, QDate start = QDate(2024, 5, 1))
        : times(times), date(start)
    {
    }
    int64_t operator()();

private:
    QStringList times;
    int next = 0;
    QDate date;
    QTime last;
};
