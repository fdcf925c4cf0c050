#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// One TCP or UDP flow as a capture sees it, in numbers: the endpoint on this
// machine ("local") and the other one. An IPv4 address fills the first four
// bytes of its array; the rest stays zero.
struct FlowKey
{
    enum class Protocol : uint8_t { Tcp = 6, Udp = 17 };
    using Address = std::array<uint8_t, 16>;

    uint8_t ipVersion = 4; // 4 or 6
    Protocol protocol = Protocol::Tcp;
    Address localAddress{};
    uint16_t localPort = 0;
    Address remoteAddress{};
    uint16_t remotePort = 0;
    // Both ends are this machine's (loopback, or between two of its
    // addresses): the flow has a socket at each end.
    bool remoteIsLocal = false;

    // The same flow seen from its other end.
    FlowKey reversed() const;
    bool operator==(const FlowKey &other) const;
    bool operator!=(const FlowKey &other) const { return !(*this == other); }
};

// A flow between two local ends gives the same key whichever end a frame
// names first, so frames of either direction find one cache entry.
FlowKey canonicalFlowKey(const FlowKey &key);

struct FlowKeyHash
{
    std::size_t operator()(const FlowKey &key) const;
};
