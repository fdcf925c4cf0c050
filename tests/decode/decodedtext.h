#pragma once

#include "decode/decodedpacket.h"

#include "conversations/icmpmessages.h"
#include "conversations/tabletext.h"

#include <algorithm>
#include <string>

// The decoder's numbers as text, through the helpers the tables show them
// with, so that tests can compare them with tshark's and with readable lines.

inline std::string ipv4Text(const IpAddressField &field)
{
    return addressText(AddressFamily::Ipv4, reinterpret_cast<const uint8_t *>(&field.address));
}

inline std::string ipv6Text(const IpAddressField &field)
{
    return addressText(AddressFamily::Ipv6, field.ipv6.data());
}

inline std::string sourceText(const DecodedPacket &packet)
{
    return packet.isIpv6 ? ipv6Text(packet.source) : ipv4Text(packet.source);
}

inline std::string destinationText(const DecodedPacket &packet)
{
    return packet.isIpv6 ? ipv6Text(packet.destination) : ipv4Text(packet.destination);
}

// "00-1A-2B-3C-4D-5E", as the adapter inventory writes it; empty for the
// all-zero address a link header without one leaves.
inline std::string macText(const MacAddress &mac)
{
    if (std::all_of(mac.bytes.begin(), mac.bytes.end(), [](uint8_t b) { return b == 0; }))
        return {};
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : mac.bytes) {
        if (!text.empty())
            text += '-';
        text += digits[b >> 4];
        text += digits[b & 0x0f];
    }
    return text;
}

inline std::string icmpName(const DecodedPacket &packet)
{
    const IcmpVersion version = packet.ip.isIcmpv6 ? IcmpVersion::V6 : IcmpVersion::V4;
    return icmpMessageName(version, icmpMessageCode(version, uint8_t(packet.icmp.type)));
}
