#pragma once

#include "conversations/addresstable.h"

#include <array>
#include <cstdint>
#include <cstring>

// An IP address as a frame carried it, by value: what records hand from the
// capture thread to the tables, which intern it in their own AddressTable.
struct IpAddress
{
    std::array<uint8_t, 16> bytes{}; // IPv4: the first four, in network order
    AddressFamily family = AddressFamily::Ipv4;

    static IpAddress ipv4(const uint8_t* octets)
    {
        IpAddress address;
        std::memcpy(address.bytes.data(), octets, 4);
        return address;
    }
    static IpAddress ipv6(const uint8_t* octets)
    {
        IpAddress address;
        std::memcpy(address.bytes.data(), octets, 16);
        address.family = AddressFamily::Ipv6;
        return address;
    }
    bool operator==(const IpAddress& other) const { return family == other.family && bytes == other.bytes; }
    bool operator!=(const IpAddress& other) const { return !(*this == other); }
    friend uint64_t indexHash(const IpAddress& address)
    {
        uint64_t high = 0;
        uint64_t low = 0;
        std::memcpy(&high, address.bytes.data(), 8);
        std::memcpy(&low, address.bytes.data() + 8, 8);
        return mixBits(high ^ mixBits(low ^ uint64_t(address.family)));
    }
};
