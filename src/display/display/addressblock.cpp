/*
 * Parses CIDR text with inet_pton. contains tests membership by comparing whole prefix bytes, then
 * the leftover high bits of the next byte under a mask. A colon in the address part selects IPv6
 * and a prefix limit of 128; otherwise the limit is 32.
 */
#include "display/addressblock.h"

#include <arpa/inet.h>

#include <string>

namespace {

// Takes one to three ASCII digits no greater than bits: for IPv4, "24" gives 24, while "33", "+8"
// and "" all fail.
std::optional<int> prefixLengthOf(std::string_view digits, int bits)
{
    if (digits.empty() || digits.size() > 3)
        return std::nullopt;
    int length = 0;
    for (const char digit : digits) {
        if (digit < '0' || digit > '9')
            return std::nullopt;
        length = length * 10 + (digit - '0');
    }
    if (length > bits)
        return std::nullopt;
    return length;
}

} // namespace

std::optional<AddressBlock> AddressBlock::parse(std::string_view text)
{
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    // Copied into a string because inet_pton needs a terminated C string.
    const std::string address(text.substr(0, slash));
    AddressBlock block;
    block.ipv6 = address.find(':') != std::string::npos;
    if (inet_pton(block.ipv6 ? AF_INET6 : AF_INET, address.c_str(), block.network) != 1)
        return std::nullopt;
    const std::optional<int> length = prefixLengthOf(text.substr(slash + 1), block.ipv6 ? 128 : 32);
    if (!length)
        return std::nullopt;
    block.prefixLength = *length;
    return block;
}

bool AddressBlock::contains(bool addressIsIpv6, const uint8_t* bytes) const
{
    if (addressIsIpv6 != ipv6)
        return false;
    const int wholeBytes = prefixLength / 8;
    for (int i = 0; i < wholeBytes; ++i) {
        if (bytes[i] != network[i])
            return false;
    }
    const int restBits = prefixLength % 8;
    if (restBits == 0)
        return true;
    // Example: with prefix 10, one whole byte is compared, then restBits 2 gives mask 0xC0, so
    // only the top two bits of byte 1 must match.
    const uint8_t mask = uint8_t(0xff << (8 - restBits));
    return (bytes[wholeBytes] & mask) == (network[wholeBytes] & mask);
}
