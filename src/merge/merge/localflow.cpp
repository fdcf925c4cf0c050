/*
 * Turns a TCP or UDP record into the flow key of this machine's end and asks the attributor about
 * each flow once, at its first sight.
 */
#include "merge/localflow.h"

#include "conversations/framerecord.h"

#include <cstring>

namespace {

FlowKey::Address keyAddress(const IpAddress& address)
{
    FlowKey::Address bytes{};
    // Copies only as many bytes as the family uses, so an IPv4 address fills the first bytes and
    // the rest of the value-initialised array stays zero.
    std::memcpy(bytes.data(), address.bytes.data(), AddressTable::length(address.family));
    return bytes;
}

} // namespace

std::optional<FlowKey> localFlowKey(const NetworkInformation& record)
{
    if ((record.protocol != protocolTcp && record.protocol != protocolUdp) || (!record.incoming && !record.outgoing))
        return std::nullopt;
    FlowKey key;
    key.ipVersion = record.source.family == AddressFamily::Ipv6 ? 6 : 4;
    key.protocol = record.protocol == protocolTcp ? FlowKey::Protocol::Tcp : FlowKey::Protocol::Udp;
    key.localAddress = keyAddress(record.source);
    key.localPort = record.sourcePort;
    key.remoteAddress = keyAddress(record.destination);
    key.remotePort = record.destinationPort;
    key.remoteIsLocal = record.incoming && record.outgoing;
    // The key is built with the source as local, so a record that was only received is reversed to
    // make its destination local; loopback has outgoing set and keeps the source.
    return record.outgoing ? key : key.reversed();
}

void FirstFrameRequests::recordCaptured(const NetworkInformation& record)
{
    const std::optional<FlowKey> key = localFlowKey(record);
    if (key && asked.firstSight(*key))
        attributor.request(*key);
}
