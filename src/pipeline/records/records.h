#pragma once

#include <QMetaType>
#include <QString>

#include "conversations/framerecord.h"
#include "conversations/ipaddress.h"

#include <cstdint>
#include <type_traits>

// One accepted frame as the window receives it: numbers only, small and
// free of allocations, since it crosses threads by value. The window interns
// the addresses in its own tables; texts are made only where shown.
struct NetworkInformation
{
    int64_t timeUs = 0; // capture time, microseconds since the epoch
    uint64_t bytes = 0; // the frame's length on the wire
    IpAddress source;   // ARP: the sender's protocol address
    IpAddress destination; // ARP: the target's
    uint16_t protocol = 0; // an IP protocol number, or protocolArp
    uint16_t sourcePort = 0; // TCP and UDP
    uint16_t destinationPort = 0;
    uint8_t icmpType = 0; // ICMP over IPv4, ICMPv6 over IPv6
    bool incoming = false; // addressed to one of this machine's adapters
    bool outgoing = false; // sent by one of them

    FrameRecord frameRecord(AddressId sourceId, AddressId destinationId) const
    {
        return {timeUs, bytes, sourceId, destinationId, protocol, sourcePort, destinationPort, icmpType, incoming};
    }
};

static_assert(std::is_trivially_copyable_v<NetworkInformation>, "records cross threads without allocating");

struct StatusbarMessage
{
    bool error = false;
    QString statusText;
};

Q_DECLARE_METATYPE(NetworkInformation)
Q_DECLARE_METATYPE(StatusbarMessage)

// Registers NetworkInformation and StatusbarMessage, in that order, under their
// own names so that queued connections can carry them.
void registerRecordTypes();
