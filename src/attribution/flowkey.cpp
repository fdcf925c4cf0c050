/*
 * Gives FlowKey a reversed view, equality and an FNV-1a hash. canonicalFlowKey picks one
 * orientation for flows whose both ends are local, so both directions share one key.
 */
#include "attribution/flowkey.h"

#include <tuple>

FlowKey FlowKey::reversed() const
{
    FlowKey other = *this;
    other.localAddress = remoteAddress;
    other.localPort = remotePort;
    other.remoteAddress = localAddress;
    other.remotePort = localPort;
    return other;
}

bool FlowKey::operator==(const FlowKey &other) const
{
    // remoteIsLocal takes part in equality, so the same addresses and ports with a different flag
    // make different keys.
    return std::tie(ipVersion, protocol, localAddress, localPort, remoteAddress, remotePort, remoteIsLocal)
        == std::tie(other.ipVersion, other.protocol, other.localAddress, other.localPort, other.remoteAddress,
                    other.remotePort, other.remoteIsLocal);
}

FlowKey canonicalFlowKey(const FlowKey &key)
{
    if (key.remoteIsLocal
        && std::tie(key.remoteAddress, key.remotePort) < std::tie(key.localAddress, key.localPort))
        return key.reversed();
    return key;
}

// FNV-1a over every field.
std::size_t FlowKeyHash::operator()(const FlowKey &key) const
{
    // These are the 64-bit FNV offset basis and prime.
    uint64_t hash = 1469598103934665603ull;
    const auto mix = [&hash](uint8_t byte) {
        hash ^= byte;
        hash *= 1099511628211ull;
    };
    mix(key.ipVersion);
    mix(static_cast<uint8_t>(key.protocol));
    mix(key.remoteIsLocal ? 1 : 0);
    for (const FlowKey::Address *address : {&key.localAddress, &key.remoteAddress})
        for (uint8_t byte : *address)
            mix(byte);
    for (uint16_t port : {key.localPort, key.remotePort}) {
        // Each port is mixed high byte first, so the hash does not depend on the host's byte
        // order.
        mix(static_cast<uint8_t>(port >> 8));
        mix(static_cast<uint8_t>(port));
    }
    return static_cast<std::size_t>(hash);
}
