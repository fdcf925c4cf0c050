#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds Ethernet frames for tests: ARP and IPv4 with ICMP, TCP, UDP or any
// other protocol number, with a 20-byte IPv4 header, and fragments of IPv4 and
// IPv6 datagrams. Addresses are written as texts ("10.0.0.1", "2001:db8::1",
// "02-00-00-00-00-01"). Also turns Ethernet frames into the frames of other
// link types.
namespace testframes {

using Frame = std::vector<uint8_t>;

struct Link
{
    std::string sourceMac = "02-00-00-00-00-01";
    std::string destinationMac = "02-00-00-00-00-02";
};

Frame arp(const std::string &sender, const std::string &target, const Link &link = {});
Frame icmp(const std::string &source, const std::string &destination, uint8_t type,
           const Link &link = {});
Frame tcp(const std::string &source, uint16_t sourcePort, const std::string &destination,
          uint16_t destinationPort, const Link &link = {});
Frame udp(const std::string &source, uint16_t sourcePort, const std::string &destination,
          uint16_t destinationPort, const Link &link = {});
Frame ipv4(const std::string &source, const std::string &destination, uint8_t protocol,
           const Link &link = {});

// The frames of one datagram cut into fragments, in the order sent: from
// source to destination (both IPv4 or both IPv6), the given transport bytes
// (a header and its payload) cut into pieces of at most pieceLength bytes, a
// multiple of eight. IPv4 marks them in its header, IPv6 in a fragment header
// after the fixed one.
std::vector<Frame> fragments(const std::string &source, const std::string &destination, uint8_t protocol,
                             uint32_t identification, const std::vector<uint8_t> &transport, size_t pieceLength,
                             const Link &link = {});
// A UDP header and payloadLength bytes after it, as fragments() cuts them.
std::vector<uint8_t> udpDatagram(uint16_t sourcePort, uint16_t destinationPort, size_t payloadLength);
// An ICMP (or ICMPv6) echo request of payloadLength bytes after its header.
std::vector<uint8_t> echoRequest(bool icmpv6, size_t payloadLength);

// Pads or extends a frame with zero bytes to the given length.
Frame resized(Frame frame, size_t length);

// An Ethernet frame as other link types deliver it: its datagram alone (raw
// IP), or behind a Linux cooked header of version 1 or 2 that carries the
// frame's source address, its EtherType and the given packet type (0: to this
// machine). Frames shorter than an Ethernet header give an empty frame.
Frame rawFromEthernet(const Frame &ethernet);
Frame cookedFromEthernet(const Frame &ethernet, uint8_t packetType = 0);
Frame cooked2FromEthernet(const Frame &ethernet, uint8_t packetType = 0);

} // namespace testframes
