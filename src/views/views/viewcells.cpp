/*
 * Maps flow and host table rows to typed cells by column, then turns a cell into the text shown.
 * flowCell and hostCell keep only numbers, ids and kinds. cellText reads the addresses, the labels
 * and the time style only when the text is wanted, so labels that arrive later show without
 * rebuilding any cell. The header arrays and the switches follow the FlowColumn and HostColumn
 * order.
 */
#include "views/viewcells.h"

#include "conversations/activity.h"
#include "conversations/tabletext.h"

#include <cstdio>
#include <ctime>

namespace {

// Indexed by FlowColumn, so its order must match that enum's.
const char* const flowHeaders[FlowColumn::Count] = {
    "Protocol",      "Address A",     "Port A",     "Address B", "Port B",    "Packets A \u2192 B",
    "Bytes A \u2192 B", "Packets B \u2192 A", "Bytes B \u2192 A", "First Seen", "Duration", "Last Seen",
    "Rate",          "Program"};

// Indexed by HostColumn in the same way.
const char* const hostHeaders[HostColumn::Count] = {
    "Address", "Packets Sent", "Bytes Sent", "Packets Received", "Bytes Received", "Flows",
    "Name",    "First Seen",   "Last Seen",  "Duration",         "Rate",
    "Program"};

Cell count(uint64_t value)
{
    // Far below the limit: frames are at most 1 MiB, so it takes 2^43 of them.
    return {Cell::Kind::Count, static_cast<int64_t>(value)};
}

Cell port(const FlowTable::Row& row, uint16_t value)
{
    // Protocols without ports get an empty cell, so the column shows blank rather than 0.
    return FlowTable::hasPorts(row.protocol) ? Cell{Cell::Kind::Port, value} : Cell{};
}

Cell rate(const Activity& activity, int64_t nowSecond)
{
    // cellText shows this value as a plain number of bits per second.
    return {Cell::Kind::Rate, static_cast<int64_t>(activity.rate.bitsPerSecondBefore(nowSecond))};
}

std::string timeText(int64_t timeUs, TimeStyle style)
{
    const time_t seconds = secondOf(timeUs);
    tm local{};
    localtime_r(&seconds, &local);
    if (style == TimeStyle::OfDay)
        return clockText(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
    // This is the part below one second. With seconds at 1500 and timeUs at 1500123456, 123456 µs
    // remain, which gives 123 ms.
    const int milliseconds = static_cast<int>((timeUs - int64_t(seconds) * 1000000) / 1000);
    // With a four-digit year the format needs 23 bytes plus the NUL; snprintf cuts anything
    // longer.
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
    return text;
}

} // namespace

const char* flowHeader(int column)
{
    // A column out of range gets an empty text, never a null pointer.
    return column >= 0 && column < FlowColumn::Count ? flowHeaders[column] : "";
}

const char* hostHeader(int column)
{
    return column >= 0 && column < HostColumn::Count ? hostHeaders[column] : "";
}

Cell flowCell(const FlowTable::Row& row, const AddressTable& addresses, int column, int64_t nowSecond)
{
    switch (column) {
    // The family of address A goes with the protocol, so that protocolName can name ICMP for the
    // right family.
    case FlowColumn::Protocol: return {Cell::Kind::Protocol, row.protocol, addresses.family(row.a)};
    case FlowColumn::AddressA: return {Cell::Kind::Address, row.a};
    case FlowColumn::PortA: return port(row, row.portA);
    case FlowColumn::AddressB: return {Cell::Kind::Address, row.b};
    case FlowColumn::PortB: return port(row, row.portB);
    case FlowColumn::PacketsAToB: return count(row.aToB.packets);
    case FlowColumn::BytesAToB: return count(row.aToB.bytes);
    case FlowColumn::PacketsBToA: return count(row.bToA.packets);
    case FlowColumn::BytesBToA: return count(row.bToA.bytes);
    case FlowColumn::FirstSeen: return {Cell::Kind::Time, row.activity.firstSeenUs};
    case FlowColumn::Duration: return {Cell::Kind::Duration, row.activity.durationUs()};
    case FlowColumn::LastSeen: return {Cell::Kind::Time, row.activity.lastSeenUs};
    case FlowColumn::Rate: return rate(row.activity, nowSecond);
    // A column without a case, Program among them, gives an empty cell.
    default: return {};
    }
}

Cell hostCell(const HostTable::Row& row, int column, int64_t nowSecond)
{
    switch (column) {
    case HostColumn::Address: return {Cell::Kind::Address, row.address};
    case HostColumn::PacketsSent: return count(row.sent.packets);
    case HostColumn::BytesSent: return count(row.sent.bytes);
    case HostColumn::PacketsReceived: return count(row.received.packets);
    case HostColumn::BytesReceived: return count(row.received.bytes);
    case HostColumn::Flows: return count(row.flows);
    // Carries the address id, as the Address column does; cellText shows only the label for it.
    case HostColumn::Name: return {Cell::Kind::Name, row.address};
    case HostColumn::FirstSeen: return {Cell::Kind::Time, row.activity.firstSeenUs};
    case HostColumn::LastSeen: return {Cell::Kind::Time, row.activity.lastSeenUs};
    case HostColumn::Duration: return {Cell::Kind::Duration, row.activity.durationUs()};
    case HostColumn::Rate: return rate(row.activity, nowSecond);
    default: return {};
    }
}

std::string cellText(const Cell& cell, const AddressTable& addresses, const AddressLabels& labels, TimeStyle times)
{
    switch (cell.kind) {
    case Cell::Kind::Empty: return {};
    case Cell::Kind::Count:
    case Cell::Kind::Port:
    case Cell::Kind::Rate: return std::to_string(cell.number);
    case Cell::Kind::Protocol: return protocolName(static_cast<uint16_t>(cell.number), cell.family);
    case Cell::Kind::Address: {
        const auto address = static_cast<AddressId>(cell.number);
        std::string label = labels.label(address);
        // An address with no label falls back to its address text.
        return label.empty() ? addressText(addresses, address) : label;
    }
    // Unlike Address, an unlabelled host leaves Name empty.
    case Cell::Kind::Name: return labels.label(static_cast<AddressId>(cell.number));
    case Cell::Kind::Time: return timeText(cell.number, times);
    case Cell::Kind::Duration: return durationText(cell.number);
    }
    // Reached only for a kind outside the enumerators.
    return {};
}
