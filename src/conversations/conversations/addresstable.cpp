/*
 * Gives each distinct IPv4 or IPv6 address a dense id, which is its index in entries. Two
 * FlatIndex maps turn an address's big-endian value into its id: one for IPv4 and one for IPv6's
 * two 64-bit halves. intern appends an entry only when the index answers with the id it was
 * offered.
 */
#include "conversations/addresstable.h"

#include <cstring>
#include <tuple>

namespace {

// Reading bytes in network order makes numeric order match byte order.
uint64_t bigEndian(const uint8_t* bytes, size_t length)
{
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i)
        value = value << 8 | bytes[i];
    return value;
}

} // namespace

bool AddressOrder::operator<(const AddressOrder& other) const
{
    return std::tie(family, high, low) < std::tie(other.family, other.high, other.low);
}

bool AddressOrder::operator==(const AddressOrder& other) const
{
    return family == other.family && high == other.high && low == other.low;
}

AddressId AddressTable::intern(AddressFamily family, const uint8_t* bytes)
{
    // The id a new address would get; an address already interned comes back with its own id
    // instead.
    const auto next = static_cast<AddressId>(entries.size());
    AddressId id = 0;
    if (family == AddressFamily::Ipv4)
        id = ipv4Ids.insert(bigEndian(bytes, 4), next);
    else
        id = ipv6Ids.insert({bigEndian(bytes, 8), bigEndian(bytes + 8, 8)}, next);
    return id == next ? append(family, bytes) : id;
}

AddressId AddressTable::find(AddressFamily family, const uint8_t* bytes) const
{
    if (family == AddressFamily::Ipv4)
        return ipv4Ids.find(bigEndian(bytes, 4));
    return ipv6Ids.find({bigEndian(bytes, 8), bigEndian(bytes + 8, 8)});
}

AddressId AddressTable::append(AddressFamily family, const uint8_t* bytes)
{
    Entry& entry = entries.emplace_back();
    std::memcpy(entry.bytes, bytes, length(family));
    entry.family = family;
    return static_cast<AddressId>(entries.size() - 1);
}

AddressFamily AddressTable::family(AddressId id) const
{
    return entries[id].family;
}

const uint8_t* AddressTable::bytes(AddressId id) const
{
    return entries[id].bytes;
}

size_t AddressTable::length(AddressFamily family)
{
    return family == AddressFamily::Ipv4 ? 4 : 16;
}

AddressOrder AddressTable::order(AddressId id) const
{
    const Entry& entry = entries[id];
    // IPv4 leaves high at 0 so its low half alone orders it.
    if (entry.family == AddressFamily::Ipv4)
        return {entry.family, 0, bigEndian(entry.bytes, 4)};
    return {entry.family, bigEndian(entry.bytes, 8), bigEndian(entry.bytes + 8, 8)};
}

size_t AddressTable::size() const
{
    return entries.size();
}

void AddressTable::clear()
{
    // Assigning a fresh vector gives the memory back, which clear() alone would not.
    entries = std::vector<Entry>();
    ipv4Ids.clear();
    ipv6Ids.clear();
}
