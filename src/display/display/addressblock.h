#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A block of addresses written as CIDR ("10.0.0.0/8", "fe80::/10"). Bits past
// the prefix in the written address are ignored, as routers do.
class AddressBlock
{
public:
    static std::optional<AddressBlock> parse(std::string_view text);

    // bytes holds 4 bytes (IPv4) or 16 (IPv6) in network order; an address of
    // the other family is never inside.
    bool contains(bool ipv6, const uint8_t* bytes) const;

private:
    AddressBlock() = default;

    uint8_t network[16] = {};
    int prefixLength = 0;
    bool ipv6 = false;
};
