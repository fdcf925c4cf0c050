#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The ICMP and ICMPv6 messages a port cell names. Each named type is its own
// code; every other type shares one code, shown as "Other", so that a cell
// lists "Other" once however many unnamed types it saw.
enum class IcmpVersion : uint8_t { V4, V6 };

constexpr uint16_t otherIcmpMessage = 255;

uint16_t icmpMessageCode(IcmpVersion version, uint8_t type);
const char* icmpMessageName(IcmpVersion version, uint16_t code);
// The code shown under the name, if any.
std::optional<uint16_t> icmpMessageNamed(IcmpVersion version, std::string_view name);
