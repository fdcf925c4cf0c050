#pragma once

#include "conversations/flatindex.h"
#include "conversations/framerecord.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum class AddressFamily : uint8_t { Ipv4, Ipv6 };

// Sorts addresses by value: every IPv4 address before every IPv6 one, each
// family in the order of its bytes (10.0.0.2 before 10.0.0.10).
struct AddressOrder
{
    AddressFamily family = AddressFamily::Ipv4;
    uint64_t high = 0;
    uint64_t low = 0;

    bool operator<(const AddressOrder& other) const;
    bool operator==(const AddressOrder& other) const;
};

// Every address seen, each under one dense id from 0 up, so that the tables
// key, compare and count addresses as small integers. ARP's IPv4 addresses
// share the ids of IPv4's.
class AddressTable
{
public:
    // bytes holds 4 bytes (IPv4) or 16 (IPv6) in network order.
    AddressId intern(AddressFamily family, const uint8_t* bytes);
    // The address's id, or absent when it was never interned.
    AddressId find(AddressFamily family, const uint8_t* bytes) const;
    static constexpr AddressId absent = FlatIndex<uint64_t>::absent;
    AddressFamily family(AddressId id) const;
    // 4 or 16 bytes, as the family says.
    const uint8_t* bytes(AddressId id) const;
    static size_t length(AddressFamily family);
    AddressOrder order(AddressId id) const;
    size_t size() const;
    void clear();

private:
    struct Entry
    {
        uint8_t bytes[16];
        AddressFamily family;
    };

    struct Ipv6Key
    {
        uint64_t high = 0;
        uint64_t low = 0;
        bool operator==(const Ipv6Key& other) const { return high == other.high && low == other.low; }
        friend uint64_t indexHash(const Ipv6Key& key) { return mixBits(key.high ^ mixBits(key.low)); }
    };

    AddressId append(AddressFamily family, const uint8_t* bytes);

    std::vector<Entry> entries;
    FlatIndex<uint64_t> ipv4Ids;
    FlatIndex<Ipv6Key> ipv6Ids;
};
