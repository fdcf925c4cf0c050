/*
 * Builds, frame by frame, a bit set of traffic classes and a list of flow ports for each host,
 * both in vectors indexed by AddressId. A flat index over (host, port) keys removes duplicates
 * from the lists and answers single-port probes. addFrame grows the vectors to cover its
 * addresses, so addFlow must only see addresses that a frame has already brought in.
 */
#include "views/hostfilterindex.h"

#include "conversations/flowtable.h"

#include <algorithm>

uint8_t protocolClassOf(uint16_t protocol, AddressFamily family)
{
    switch (protocol) {
    case protocolTcp: return protocolClassTcp;
    case protocolUdp: return protocolClassUdp;
    case protocolArp: return protocolClassArp;
    // The ICMP number seen under IPv6, or ICMPv6 seen under IPv4, counts as other traffic.
    case protocolIcmp: return family == AddressFamily::Ipv4 ? protocolClassIcmp : protocolClassOther;
    case protocolIcmpv6: return family == AddressFamily::Ipv6 ? protocolClassIcmp : protocolClassOther;
    default: return protocolClassOther;
    }
}

void HostFilterIndex::addFrame(const FrameRecord& record, uint8_t protocolClass)
{
    const size_t needed = size_t(std::max(record.source, record.destination)) + 1;
    // Both vectors grow together, so every address a frame brought in has a port list that
    // listPort can use.
    if (classes.size() < needed) {
        classes.resize(needed);
        ports.resize(needed);
    }
    classes[record.source] |= protocolClass;
    classes[record.destination] |= protocolClass;
}

void HostFilterIndex::addFlow(const FrameRecord& opening)
{
    if (!FlowTable::hasPorts(opening.protocol))
        return;
    for (AddressId host : {opening.source, opening.destination}) {
        listPort(host, opening.sourcePort);
        listPort(host, opening.destinationPort);
    }
}

void HostFilterIndex::listPort(AddressId host, uint16_t port)
{
    const auto next = static_cast<uint32_t>(listed.size());
    // insert returns the value already stored for a known key, so only a new key matches next.
    // Example: the first 443 for host 3, with the index empty, stores 0 and returns 0, so 443 is
    // appended; a second 443 finds 0 while next is 1, and nothing is appended.
    if (listed.insert(portKey(host, port), next) == next)
        ports[host].push_back(port);
}

uint8_t HostFilterIndex::protocolClasses(AddressId host) const
{
    return host < classes.size() ? classes[host] : 0;
}

bool HostFilterIndex::listsPortIn(AddressId host, int first, int last) const
{
    if (host >= ports.size() || first > last)
        return false;
    const std::vector<uint16_t>& hostPorts = ports[host];
    // The width is computed in 64 bits; the range holds last - first + 1 ports. Example: 80 to 80
    // with five listed ports probes one key, while 1 to 65535 with three listed ports scans those
    // three.
    if (int64_t(last) - first < int64_t(hostPorts.size())) {
        for (int port = first; port <= last; ++port) {
            if (listsPort(host, port))
                return true;
        }
        return false;
    }
    return std::any_of(hostPorts.begin(), hostPorts.end(),
                       [first, last](uint16_t port) { return port >= first && port <= last; });
}

bool HostFilterIndex::listsPort(AddressId host, int port) const
{
    return listed.find(portKey(host, static_cast<uint16_t>(port))) != FlatIndex<uint64_t>::absent;
}

void HostFilterIndex::clear()
{
    // Assigning fresh vectors releases their memory, which clear() would keep.
    classes = std::vector<uint8_t>();
    ports = std::vector<std::vector<uint16_t>>();
    listed.clear();
}
