#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Builds Ethernet frames for tests: ARP and IPv4 with ICMP, TCP, UDP or any
// other protocol number, with a 20-byte IPv4 header. Addresses are written as
// texts ("10.0.0.1", "02-00-00-00-00-01").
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

// Pads or extends a frame with zero bytes to the given length.
Frame resized(Frame frame, size_t length);

} // namespace testframes
