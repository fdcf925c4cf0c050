#pragma once

#include "conversations/addresstable.h"
#include "conversations/flatindex.h"
#include "conversations/framerecord.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The kinds of traffic the protocol switches show or hide, as bits.
enum ProtocolClass : uint8_t {
    protocolClassTcp = 1,
    protocolClassUdp = 2,
    protocolClassIcmp = 4, // ICMP over IPv4, ICMPv6 over IPv6
    protocolClassArp = 8,
    protocolClassOther = 16,
};

uint8_t protocolClassOf(uint16_t protocol, AddressFamily family);

// What the filters ask of a host: the kinds of traffic it took part in, and
// the TCP and UDP ports of its flows, both ends' (a client of port 443 is
// found under 443 as its server is). Costs as much per frame whatever the
// traffic's shape; a look-up of a range of ports reads the range or the
// host's ports, whichever is shorter.
class HostFilterIndex
{
public:
    void addFrame(const FrameRecord& record, uint8_t protocolClass);
    // A flow opened: both its addresses take part in it.
    void addFlow(const FrameRecord& opening);
    uint8_t protocolClasses(AddressId host) const;
    bool listsPortIn(AddressId host, int first, int last) const;
    void clear();

private:
    void listPort(AddressId host, uint16_t port);
    bool listsPort(AddressId host, int port) const;
    static uint64_t portKey(AddressId host, uint16_t port) { return uint64_t(host) << 16 | port; }

    std::vector<uint8_t> classes;               // by address
    std::vector<std::vector<uint16_t>> ports;   // by address, in order of first appearance
    FlatIndex<uint64_t> listed;                 // per address and port
};
