#include "window/recordframes.h"

#include <arpa/inet.h>

#include <cstdlib>

RecordFrames::RecordFrames(AddressTable& addresses) : addresses(addresses) { }

FrameRecord RecordFrames::frameOf(const NetworkInformation& record, int64_t nowUs)
{
    FrameRecord frame;
    frame.timeUs = record.timeMs >= 0 ? record.timeMs * 1000 : nowUs;
    frame.wireLength = record.bytes;
    frame.source = addressOf(record.sourceIp);
    frame.destination = addressOf(record.destinationIp);
    frame.protocol = protocolOf(record.protocol);
    frame.sourcePort = static_cast<uint16_t>(record.sourcePort);
    frame.destinationPort = static_cast<uint16_t>(record.destinationPort);
    frame.incoming = record.incoming;
    return frame;
}

AddressId RecordFrames::addressOf(const std::string& text)
{
    uint8_t bytes[16];
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1)
        return addresses.intern(AddressFamily::Ipv4, bytes);
    if (inet_pton(AF_INET6, text.c_str(), bytes) == 1)
        return addresses.intern(AddressFamily::Ipv6, bytes);
    return addressOfName(text);
}

AddressId RecordFrames::addressOfName(const std::string& name)
{
    const auto known = nameAddresses.find(name);
    if (known != nameAddresses.end())
        return known->second;
    uint8_t bytes[16] = {0x01, 0x00};
    uint64_t serial = nameAddresses.size() + 1;
    for (int i = 15; i >= 8; --i, serial >>= 8)
        bytes[i] = static_cast<uint8_t>(serial);
    const AddressId address = addresses.intern(AddressFamily::Ipv6, bytes);
    nameAddresses.emplace(name, address);
    if (names.size() <= address)
        names.resize(size_t(address) + 1);
    names[address] = name;
    return address;
}

uint16_t RecordFrames::protocolOf(const std::string& text)
{
    if (text == "TCP")
        return protocolTcp;
    if (text == "UDP")
        return protocolUdp;
    if (text == "ICMP")
        return protocolIcmp;
    if (text == "ICMPv6")
        return protocolIcmpv6;
    if (text == "ARP")
        return protocolArp;
    return static_cast<uint16_t>(std::strtoul(text.c_str(), nullptr, 10));
}

std::string RecordFrames::label(AddressId address) const
{
    return address < names.size() ? names[address] : std::string();
}

void RecordFrames::clear()
{
    nameAddresses.clear();
    names.clear();
}
