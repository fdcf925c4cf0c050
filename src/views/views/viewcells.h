#pragma once

#include "conversations/addresstable.h"
#include "conversations/flowtable.h"
#include "conversations/hosttable.h"
#include "views/addresslabels.h"

#include <cstdint>
#include <string>

// The columns of the Flows and Hosts views, their cells as numbers, and the
// texts those numbers are shown as, which are made only when asked for.

struct FlowColumn
{
    enum : int {
        Protocol,
        AddressA,
        PortA,
        AddressB,
        PortB,
        PacketsAToB,
        BytesAToB,
        PacketsBToA,
        BytesBToA,
        FirstSeen,
        Duration,
        LastSeen,
        Rate,
        Program, // the window's alone: files carry no processes
        Count
    };
};

struct HostColumn
{
    enum : int {
        Address,
        PacketsSent,
        BytesSent,
        PacketsReceived,
        BytesReceived,
        Flows,
        Name,
        FirstSeen,
        LastSeen,
        Duration,
        Rate,
        Program,
        Count
    };
};

const char* flowHeader(int column);
const char* hostHeader(int column);

// A cell's number and what it counts.
struct Cell
{
    enum class Kind : uint8_t { Empty, Count, Port, Protocol, Address, Name, Time, Duration, Rate };

    Kind kind = Kind::Empty;
    // A count, port, protocol number, address id, time or duration in
    // microseconds, or bits per second.
    int64_t number = 0;
    AddressFamily family = AddressFamily::Ipv4; // of a protocol's addresses
};

// The Rate cell counts the two whole seconds before nowSecond.
Cell flowCell(const FlowTable::Row& row, const AddressTable& addresses, int column, int64_t nowSecond);
Cell hostCell(const HostTable::Row& row, int column, int64_t nowSecond);

enum class TimeStyle {
    OfDay,   // local "13:45:02"
    WithDate // local ISO 8601 with milliseconds, "2024-05-01T13:45:02.120"
};

// UTF-8. Counts, ports and rates in decimal; an address as its label where it
// has one; durations as H:MM:SS.
std::string cellText(const Cell& cell, const AddressTable& addresses, const AddressLabels& labels,
                     TimeStyle times = TimeStyle::OfDay);
