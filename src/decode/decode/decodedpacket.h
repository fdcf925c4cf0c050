#pragma once

#include <array>
#include <cstdint>

// A hardware address as the decoder saw it; zeros where the link header has none.
struct MacAddress
{
    std::array<uint8_t, 6> bytes{};
    bool isLocal = false; // one of this machine's adapters sent or took the frame
};

struct IpAddressField
{
    uint32_t address = 0;           // IPv4: the four octets as they stand in the frame; IPv6: 0
    std::array<uint8_t, 16> ipv6{}; // IPv6: the sixteen octets; IPv4: zeros
};

struct IpHeaderSummary
{
    uint8_t version = 0;
    int16_t headerLength = 0; // in bytes; IPv6: with the extension headers walked
    uint8_t protocol = 0;     // IPv6: the next header after the extension headers
    bool isIcmp = false;      // ICMP or ICMPv6: a message type and no ports
    bool isIcmpv6 = false;
    bool isTcp = false;
    bool isUdp = false;
};

struct IcmpSummary
{
    uint16_t type = 0;
};

// Where a frame stands in a datagram its sender cut into fragments, as the
// IPv4 header or the IPv6 fragment header says. Only the first fragment holds
// the transport header. The fragments of one datagram share its addresses,
// this protocol and the identification.
struct FragmentSummary
{
    bool later = false; // offset past 0: payload only, no ports or message type
    bool moreFragments = false;
    uint32_t identification = 0; // IPv4: 16 bits; IPv6: 32
    uint8_t protocol = 0;         // IPv4: the header's; IPv6: the fragment header's next header

    bool isFirst() const { return !later && moreFragments; }
};

struct PortPair
{
    uint16_t source = 0;
    uint16_t destination = 0;
};

// Why a frame gave no record of a conversation of its own. Each invalid frame
// has a reason other than None; a later fragment is valid but has one, since
// its ports or message type are in its datagram's first fragment.
enum class SkipReason : uint8_t {
    None,
    UnknownLinkType,
    ImpossibleLength,         // more bytes captured than on the wire, or more than any link carries
    TruncatedLinkHeader,
    NotIpOrArp,               // another EtherType, a third VLAN tag, raw IP of another version
    TruncatedNetworkHeader,   // the IP or ARP header, IPv4 options or IPv6 extension headers
    MalformedNetworkHeader,   // a version the link contradicts, lengths below the header's own
    OtherArp,                 // ARP for other than IPv4 over six-byte hardware addresses
    TruncatedTransportHeader, // the frame or its datagram ends before the ports or message type
    LaterFragment,
};

// The decoder's record for one frame, numbers only. The caller keeps one and
// hands it to every read; the decoder resets it first, so nothing of an
// earlier frame stays.
struct DecodedPacket
{
    bool captured = false; // the read delivered a frame (false: it timed out)
    bool valid = false;
    SkipReason skipReason = SkipReason::None;
    bool isArp = false;
    IpAddressField arpSender;
    IpAddressField arpTarget;
    bool isIpv4 = false;
    bool isIpv6 = false;
    // Behind any VLAN tags; for raw IP the type its version stands for.
    uint16_t etherType = 0;
    IpHeaderSummary ip;
    IpAddressField source;
    IpAddressField destination;
    IcmpSummary icmp;
    PortPair ports;
    FragmentSummary fragment; // all clear for a datagram sent whole
    MacAddress sourceMac;
    MacAddress destinationMac;
    uint32_t length = 0; // length on the wire
    uint32_t capturedLength = 0;
    // When the frame was captured, as the capture's header gives it.
    int64_t timeSeconds = 0;
    int32_t timeMicroseconds = 0;
};
