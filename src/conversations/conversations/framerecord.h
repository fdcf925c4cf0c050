#pragma once

#include <cstdint>

// An address as AddressTable interned it.
using AddressId = uint32_t;

// IP protocol numbers the tables treat apart, and ARP, which has none, beside them.
enum ProtocolNumber : uint16_t {
    protocolIcmp = 1,
    protocolTcp = 6,
    protocolUdp = 17,
    protocolIcmpv6 = 58,
    protocolArp = 256,
};

// One accepted frame as numbers: what the tables merge. ARP frames carry the
// sender's and the target's protocol addresses as source and destination.
struct FrameRecord
{
    int64_t timeUs = 0;      // capture time, microseconds since the epoch
    uint64_t wireLength = 0; // the frame's length on the wire
    AddressId source = 0;
    AddressId destination = 0;
    uint16_t protocol = 0;   // an IP protocol number, or protocolArp
    uint16_t sourcePort = 0; // TCP and UDP
    uint16_t destinationPort = 0;
    uint8_t icmpType = 0;    // ICMP over IPv4, ICMPv6 over IPv6
    bool incoming = false;   // addressed to one of this machine's adapters
};
