/*
 * Assembles frames byte by byte in network order from addresses given as text. Each builder starts
 * from ethernet(). IPv4 frames go through ipv4Header or ipv4Fragment, and IPv6 fragments through
 * ipv6Fragment. Transport headers are only partly filled: ports or type are set, the other bytes
 * are zero, and every checksum is 0. The link-type converters take a finished Ethernet frame and
 * replace only its first 14 bytes.
 */
#include "testframes.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

namespace testframes {
namespace {

constexpr size_t ethernetHeaderLength = 14;

void putMac(Frame &frame, const std::string &text)
{
    // Fields that the text does not supply stay 0.
    unsigned b[6] = {};
    std::sscanf(text.c_str(), "%x-%x-%x-%x-%x-%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    for (unsigned byte : b)
        frame.push_back(static_cast<uint8_t>(byte));
}

void putIp(Frame &frame, const std::string &text)
{
    in_addr address{};
    inet_pton(AF_INET, text.c_str(), &address);
    // s_addr already holds network order, so its four bytes are copied as they lie.
    const auto *bytes = reinterpret_cast<const uint8_t *>(&address.s_addr);
    frame.insert(frame.end(), bytes, bytes + 4);
}

void put16(Frame &frame, uint16_t value)
{
    // High byte first, giving network byte order.
    frame.push_back(static_cast<uint8_t>(value >> 8));
    frame.push_back(static_cast<uint8_t>(value & 0xff));
}

void put32(Frame &frame, uint32_t value)
{
    put16(frame, static_cast<uint16_t>(value >> 16));
    put16(frame, static_cast<uint16_t>(value & 0xffff));
}

void putIpv6(Frame &frame, const std::string &text)
{
    in6_addr address{};
    inet_pton(AF_INET6, text.c_str(), &address);
    frame.insert(frame.end(), address.s6_addr, address.s6_addr + 16);
}

bool isIpv6(const std::string &address)
{
    // A colon alone is enough to treat the text as IPv6.
    return address.find(':') != std::string::npos;
}

Frame ethernet(const Link &link, uint16_t etherType)
{
    Frame frame;
    putMac(frame, link.destinationMac);
    putMac(frame, link.sourceMac);
    put16(frame, etherType);
    return frame;
}

Frame ipv4Header(const std::string &source, const std::string &destination, uint8_t protocol,
                 const Link &link, uint16_t payloadLength)
{
    Frame frame = ethernet(link, 0x0800);
    // 0x45 means version 4 with a five-word (20-byte) header and no options.
    frame.push_back(0x45);
    frame.push_back(0);
    // The total length counts the header plus payloadLength, for example 28 for an 8-byte payload.
    // The callers append the payload afterwards.
    put16(frame, static_cast<uint16_t>(20 + payloadLength));
    put16(frame, 0);      // identification
    put16(frame, 0x4000); // don't fragment
    frame.push_back(64);
    frame.push_back(protocol);
    put16(frame, 0); // checksum, never looked at
    putIp(frame, source);
    putIp(frame, destination);
    return frame;
}

// One piece of a datagram's transport bytes, offset in eight-byte units.
Frame ipv4Fragment(const std::string &source, const std::string &destination, uint8_t protocol,
                   uint32_t identification, uint16_t offsetUnits, bool more, const std::vector<uint8_t> &piece,
                   const Link &link)
{
    Frame frame = ethernet(link, 0x0800);
    frame.push_back(0x45);
    frame.push_back(0);
    put16(frame, static_cast<uint16_t>(20 + piece.size()));
    // IPv4 carries only 16 bits of the identification; IPv6 keeps all 32 bits.
    put16(frame, static_cast<uint16_t>(identification));
    // The more-fragments bit, 0x2000, is ORed with the offset in eight-byte units. For example, 16
    // bytes in with more to follow gives 0x2002. The don't-fragment bit stays clear.
    put16(frame, static_cast<uint16_t>((more ? 0x2000 : 0) | offsetUnits));
    frame.push_back(64);
    frame.push_back(protocol);
    put16(frame, 0);
    putIp(frame, source);
    putIp(frame, destination);
    frame.insert(frame.end(), piece.begin(), piece.end());
    return frame;
}

Frame ipv6Fragment(const std::string &source, const std::string &destination, uint8_t protocol,
                   uint32_t identification, uint16_t offsetUnits, bool more, const std::vector<uint8_t> &piece,
                   const Link &link)
{
    constexpr uint8_t fragmentHeader = 44;
    Frame frame = ethernet(link, 0x86dd);
    put32(frame, 0x60000000);
    // The payload length counts the 8-byte fragment header plus the piece. Next header 44 marks
    // that fragment header.
    put16(frame, static_cast<uint16_t>(8 + piece.size()));
    frame.push_back(fragmentHeader);
    frame.push_back(64);
    putIpv6(frame, source);
    putIpv6(frame, destination);
    frame.push_back(protocol);
    frame.push_back(0);
    // The offset fills the upper 13 bits and the more flag the lowest bit. For example, units 2
    // with more gives 0x0011.
    put16(frame, static_cast<uint16_t>(offsetUnits << 3 | (more ? 1 : 0)));
    put32(frame, identification);
    frame.insert(frame.end(), piece.begin(), piece.end());
    return frame;
}

Frame withPorts(uint8_t protocol, const std::string &source, uint16_t sourcePort,
                const std::string &destination, uint16_t destinationPort, const Link &link)
{
    // A 20-byte header for TCP (6) and 8 bytes for UDP (17).
    const uint16_t transportLength = protocol == 6 ? 20 : 8;
    Frame frame = ipv4Header(source, destination, protocol, link, transportLength);
    put16(frame, sourcePort);
    put16(frame, destinationPort);
    // After the 4 port bytes, the rest of the transport header is zero-filled.
    frame.resize(frame.size() + transportLength - 4, 0);
    return frame;
}

} // namespace

Frame arp(const std::string &sender, const std::string &target, const Link &link)
{
    Frame frame = ethernet(link, 0x0806);
    put16(frame, 1);      // Ethernet
    put16(frame, 0x0800); // IPv4
    frame.push_back(6);
    frame.push_back(4);
    put16(frame, 1); // request
    // The sender MAC is the link's source. The target MAC is then left as six zero bytes.
    putMac(frame, link.sourceMac);
    putIp(frame, sender);
    frame.resize(frame.size() + 6, 0);
    putIp(frame, target);
    return frame;
}

Frame icmp(const std::string &source, const std::string &destination, uint8_t type,
           const Link &link)
{
    Frame frame = ipv4Header(source, destination, 1, link, 8);
    frame.push_back(type);
    // An 8-byte ICMP header: the type, then zeros for code, checksum and the rest.
    frame.resize(frame.size() + 7, 0);
    return frame;
}

Frame tcp(const std::string &source, uint16_t sourcePort, const std::string &destination,
          uint16_t destinationPort, const Link &link)
{
    return withPorts(6, source, sourcePort, destination, destinationPort, link);
}

Frame udp(const std::string &source, uint16_t sourcePort, const std::string &destination,
          uint16_t destinationPort, const Link &link)
{
    return withPorts(17, source, sourcePort, destination, destinationPort, link);
}

Frame ipv4(const std::string &source, const std::string &destination, uint8_t protocol,
           const Link &link)
{
    Frame frame = ipv4Header(source, destination, protocol, link, 8);
    frame.resize(frame.size() + 8, 0);
    return frame;
}

std::vector<Frame> fragments(const std::string &source, const std::string &destination, uint8_t protocol,
                             uint32_t identification, const std::vector<uint8_t> &transport, size_t pieceLength,
                             const Link &link)
{
    // The source alone decides the IP version.
    const auto build = isIpv6(source) ? ipv6Fragment : ipv4Fragment;
    std::vector<Frame> frames;
    // The offset steps by pieceLength, and offset / 8 assumes a multiple of eight. For example, 20
    // bytes in pieces of 8 give pieces of 8, 8 and 4 at units 0, 1 and 2, with the more flag set
    // on the first two. Empty transport bytes give no frames.
    for (size_t offset = 0; offset < transport.size(); offset += pieceLength) {
        const size_t end = std::min(transport.size(), offset + pieceLength);
        const std::vector<uint8_t> piece(transport.begin() + std::ptrdiff_t(offset), transport.begin() + std::ptrdiff_t(end));
        frames.push_back(build(source, destination, protocol, identification, static_cast<uint16_t>(offset / 8),
                               end < transport.size(), piece, link));
    }
    return frames;
}

std::vector<uint8_t> udpDatagram(uint16_t sourcePort, uint16_t destinationPort, size_t payloadLength)
{
    Frame datagram;
    put16(datagram, sourcePort);
    put16(datagram, destinationPort);
    // The UDP length field includes the 8-byte header. The checksum is 0, and the payload is
    // filled with 'u' bytes.
    put16(datagram, static_cast<uint16_t>(8 + payloadLength));
    put16(datagram, 0);
    datagram.resize(8 + payloadLength, 'u');
    return datagram;
}

std::vector<uint8_t> echoRequest(bool icmpv6, size_t payloadLength)
{
    // Type 128 for ICMPv6 or 8 for ICMP, then code 0, checksum 0, identifier 1 and sequence 1.
    Frame message{static_cast<uint8_t>(icmpv6 ? 128 : 8), 0, 0, 0, 0, 1, 0, 1};
    message.resize(8 + payloadLength, 'e');
    return message;
}

Frame resized(Frame frame, size_t length)
{
    frame.resize(length, 0);
    return frame;
}

Frame rawFromEthernet(const Frame &ethernet)
{
    if (ethernet.size() < ethernetHeaderLength)
        return {};
    return Frame(ethernet.begin() + ethernetHeaderLength, ethernet.end());
}

Frame cookedFromEthernet(const Frame &ethernet, uint8_t packetType)
{
    if (ethernet.size() < ethernetHeaderLength)
        return {};
    // The version 1 cooked header is 16 bytes: packet type, ARPHRD type 1, address length 6, an
    // eight-byte address field, then the protocol.
    Frame frame{0, packetType, 0, 1, 0, 6}; // link-layer type Ethernet, six address bytes
    frame.insert(frame.end(), ethernet.begin() + 6, ethernet.begin() + 12);
    // Two zero bytes pad the six-byte MAC to the eight-byte address field, followed by the
    // original EtherType.
    frame.insert(frame.end(), {0, 0, ethernet[12], ethernet[13]});
    frame.insert(frame.end(), ethernet.begin() + ethernetHeaderLength, ethernet.end());
    return frame;
}

Frame cooked2FromEthernet(const Frame &ethernet, uint8_t packetType)
{
    if (ethernet.size() < ethernetHeaderLength)
        return {};
    // EtherType, reserved, interface index 2, link-layer type Ethernet.
    Frame frame{ethernet[12], ethernet[13], 0, 0, 0, 0, 0, 2, 0, 1, packetType, 6};
    frame.insert(frame.end(), ethernet.begin() + 6, ethernet.begin() + 12);
    // Pads the source MAC to the eight-byte address field, which makes the version 2 header 20
    // bytes.
    frame.insert(frame.end(), {0, 0});
    frame.insert(frame.end(), ethernet.begin() + ethernetHeaderLength, ethernet.end());
    return frame;
}

} // namespace testframes
