#include "decode/framedecoder.h"

#include "decode/bytereader.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint16_t etherTypeIpv4 = 0x0800;
constexpr uint16_t etherTypeArp = 0x0806;
constexpr uint16_t etherTypeIpv6 = 0x86dd;
constexpr uint16_t etherTypeVlan = 0x8100;
constexpr uint16_t etherTypeProviderVlan = 0x88a8;
constexpr uint16_t etherTypeOldProviderVlan = 0x9100;
constexpr int maxVlanTags = 2;
constexpr uint32_t ethernetHeaderLength = 14;

constexpr int linkTypeRaw = 12;
constexpr int linkTypeRawBsdOs = 14;
constexpr int linkTypeRawInFiles = 101;
constexpr int linkTypeIpv4 = 228;
constexpr int linkTypeIpv6 = 229;
constexpr int linkTypeCooked = 113;
constexpr int linkTypeCooked2 = 276;

constexpr uint32_t cookedHeaderLength = 16;
constexpr uint32_t cooked2HeaderLength = 20;
constexpr uint8_t cookedToUs = 0;
constexpr uint8_t cookedOutgoing = 4;

constexpr uint16_t arpProtocolIpv4 = 0x0800;
constexpr uint8_t arpHardwareAddressLength = 6;
constexpr uint8_t arpProtocolAddressLength = 4;

constexpr int16_t ipv4MinimumHeaderLength = 20;
constexpr uint16_t ipv4FragmentOffsetMask = 0x1fff;
constexpr uint16_t ipv4MoreFragments = 0x2000;
constexpr uint16_t ipv6FragmentOffsetMask = 0xfff8;
constexpr uint16_t ipv6MoreFragments = 0x0001;
constexpr uint32_t ipv6HeaderLength = 40;
// Far more than any real datagram stacks; a longer chain is not worth walking.
constexpr int maxIpv6ExtensionHeaders = 8;

constexpr uint8_t protocolHopByHop = 0;
constexpr uint8_t protocolIcmp = 1;
constexpr uint8_t protocolTcp = 6;
constexpr uint8_t protocolUdp = 17;
constexpr uint8_t protocolRouting = 43;
constexpr uint8_t protocolFragment = 44;
constexpr uint8_t protocolAuthentication = 51;
constexpr uint8_t protocolIcmpv6 = 58;
constexpr uint8_t protocolDestinationOptions = 60;

// Records why the frame gives no record, and fails its decoding.
bool skip(DecodedPacket &packet, SkipReason reason)
{
    packet.skipReason = reason;
    return false;
}

// A later fragment holds payload where the transport header would be.
bool acceptLaterFragment(DecodedPacket &packet)
{
    packet.skipReason = SkipReason::LaterFragment;
    return true;
}

bool readIpv4AddressField(const ByteReader &frame, uint32_t offset, IpAddressField &field)
{
    const uint8_t *octets = frame.field(offset, 4);
    if (!octets)
        return false;
    std::memcpy(&field.address, octets, 4);
    return true;
}

bool readIpv6AddressField(const ByteReader &frame, uint32_t offset, IpAddressField &field)
{
    const uint8_t *octets = frame.field(offset, 16);
    if (!octets)
        return false;
    std::copy(octets, octets + 16, field.ipv6.begin());
    return true;
}

// Only a datagram actually cut up counts: offset 0 without more to come is
// the whole datagram (an IPv6 atomic fragment).
void noteFragment(uint32_t offset, bool more, uint32_t identification, uint8_t protocol, DecodedPacket &packet)
{
    if (offset == 0 && !more)
        return;
    packet.fragment.later = offset != 0;
    packet.fragment.moreFragments = more;
    packet.fragment.identification = identification;
    packet.fragment.protocol = protocol;
}

bool isVlanTag(uint16_t etherType)
{
    return etherType == etherTypeVlan || etherType == etherTypeProviderVlan || etherType == etherTypeOldProviderVlan;
}

// A tag is two bytes of tag control and the next type; payload moves past it.
// A third tag is left in etherType, which nothing decodes.
bool skipVlanTags(const ByteReader &frame, uint32_t &payload, uint16_t &etherType)
{
    for (int tags = 0; tags < maxVlanTags && isVlanTag(etherType); ++tags) {
        if (!frame.readU16(payload + 2, etherType))
            return false;
        payload += 4;
    }
    return true;
}

bool decodeArp(const ByteReader &frame, uint32_t arp, DecodedPacket &packet)
{
    packet.isArp = true;
    uint16_t protocolType = 0;
    uint8_t hardwareLength = 0;
    uint8_t protocolLength = 0;
    if (!frame.readU16(arp + 2, protocolType) || !frame.readU8(arp + 4, hardwareLength)
        || !frame.readU8(arp + 5, protocolLength))
        return skip(packet, SkipReason::TruncatedNetworkHeader);
    // Other lengths move the addresses; reading at the usual offsets would show padding.
    if (protocolType != arpProtocolIpv4 || hardwareLength != arpHardwareAddressLength
        || protocolLength != arpProtocolAddressLength)
        return skip(packet, SkipReason::OtherArp);
    if (!readIpv4AddressField(frame, arp + 14, packet.arpSender)
        || !readIpv4AddressField(frame, arp + 24, packet.arpTarget))
        return skip(packet, SkipReason::TruncatedNetworkHeader);
    return true;
}

void setProtocol(uint8_t protocol, DecodedPacket &packet)
{
    IpHeaderSummary &ip = packet.ip;
    ip.protocol = protocol;
    ip.isIcmpv6 = packet.isIpv6 && protocol == protocolIcmpv6;
    ip.isIcmp = ip.isIcmpv6 || (packet.isIpv4 && protocol == protocolIcmp);
    ip.isTcp = protocol == protocolTcp;
    ip.isUdp = protocol == protocolUdp;
}

bool decodeTransport(const ByteReader &frame, uint32_t transport, DecodedPacket &packet)
{
    const IpHeaderSummary &ip = packet.ip;
    if (ip.isIcmp) {
        uint8_t type = 0;
        if (!frame.readU8(transport, type))
            return false;
        packet.icmp.type = type;
    } else if (ip.isTcp || ip.isUdp) {
        if (!frame.readU16(transport, packet.ports.source) || !frame.readU16(transport + 2, packet.ports.destination))
            return false;
    }
    return true;
}

// The header's first byte, whose upper half is the version; false unless it
// is the one the link layer announced.
bool readIpVersion(const ByteReader &frame, uint32_t ip, uint8_t expected, DecodedPacket &packet, uint8_t &firstByte)
{
    if (!frame.readU8(ip, firstByte))
        return skip(packet, SkipReason::TruncatedNetworkHeader);
    packet.ip.version = firstByte >> 4;
    return packet.ip.version == expected || skip(packet, SkipReason::MalformedNetworkHeader);
}

// Total length 0 is what a capture on a host with segmentation offload shows
// for a super-frame (no real datagram is shorter than its header): tcpdump
// and Wireshark then take the datagram to run to the frame's end, and so does
// this. Any other total length bounds the datagram, so that Ethernet padding
// is never read as its payload.
ByteReader ipv4Datagram(const ByteReader &frame, uint32_t ip, uint16_t totalLength)
{
    return totalLength == 0 ? frame : frame.endingAt(ip + totalLength);
}

bool decodeIpv4(const ByteReader &frame, uint32_t ip, DecodedPacket &packet)
{
    uint8_t versionAndLength = 0;
    if (!readIpVersion(frame, ip, 4, packet, versionAndLength))
        return false;
    packet.ip.headerLength = static_cast<int16_t>((versionAndLength & 0x0f) * 4);
    if (packet.ip.headerLength < ipv4MinimumHeaderLength)
        return skip(packet, SkipReason::MalformedNetworkHeader);

    packet.isIpv4 = true;
    uint16_t totalLength = 0;
    uint16_t identification = 0;
    uint16_t flagsAndOffset = 0;
    uint8_t protocol = 0;
    if (!frame.readU16(ip + 2, totalLength) || !frame.readU16(ip + 4, identification)
        || !frame.readU16(ip + 6, flagsAndOffset) || !frame.readU8(ip + 9, protocol))
        return skip(packet, SkipReason::TruncatedNetworkHeader);
    setProtocol(protocol, packet);
    if (!readIpv4AddressField(frame, ip + 12, packet.source)
        || !readIpv4AddressField(frame, ip + 16, packet.destination))
        return skip(packet, SkipReason::TruncatedNetworkHeader);
    noteFragment(flagsAndOffset & ipv4FragmentOffsetMask, (flagsAndOffset & ipv4MoreFragments) != 0, identification,
                 protocol, packet);
    const uint32_t headerLength = static_cast<uint32_t>(packet.ip.headerLength);
    if (totalLength != 0 && totalLength < headerLength)
        return skip(packet, SkipReason::MalformedNetworkHeader);
    if (packet.fragment.later)
        return acceptLaterFragment(packet);
    const ByteReader datagram = ipv4Datagram(frame, ip, totalLength);
    if (decodeTransport(datagram, ip + headerLength, packet))
        return true;
    // The capture may end within the options already.
    return skip(packet, datagram.holds(ip, headerLength) ? SkipReason::TruncatedTransportHeader
                                                         : SkipReason::TruncatedNetworkHeader);
}

bool isIpv6ExtensionHeader(uint8_t next)
{
    return next == protocolHopByHop || next == protocolRouting || next == protocolFragment
        || next == protocolAuthentication || next == protocolDestinationOptions;
}

bool readIpv6FragmentHeader(const ByteReader &frame, uint32_t offset, uint8_t following, DecodedPacket &packet)
{
    uint16_t offsetAndFlags = 0;
    uint32_t identification = 0;
    if (!frame.readU16(offset + 2, offsetAndFlags) || !frame.readU32(offset + 4, identification))
        return false;
    noteFragment(offsetAndFlags & ipv6FragmentOffsetMask, (offsetAndFlags & ipv6MoreFragments) != 0, identification,
                 following, packet);
    return true;
}

// Leaves offset at the upper-layer header and next at its protocol number;
// ESP and No Next Header end the walk as such a protocol, and so does a later
// fragment, whose payload follows its fragment header. False for a header
// the capture cut off or an absurdly long chain.
bool skipIpv6ExtensionHeaders(const ByteReader &frame, uint32_t &offset, uint8_t &next, DecodedPacket &packet)
{
    for (int count = 0; isIpv6ExtensionHeader(next) && !packet.fragment.later; ++count) {
        uint8_t following = 0;
        uint8_t lengthField = 0;
        if (count == maxIpv6ExtensionHeaders)
            return skip(packet, SkipReason::MalformedNetworkHeader);
        if (!frame.readU8(offset, following) || !frame.readU8(offset + 1, lengthField))
            return skip(packet, SkipReason::TruncatedNetworkHeader);
        uint32_t length = (uint32_t(lengthField) + 1) * 8;
        if (next == protocolAuthentication) {
            length = (uint32_t(lengthField) + 2) * 4;
        } else if (next == protocolFragment) {
            if (!readIpv6FragmentHeader(frame, offset, following, packet))
                return skip(packet, SkipReason::TruncatedNetworkHeader);
            length = 8;
        }
        offset += length;
        next = following;
    }
    return true;
}

// Payload length 0 stands for a payload the field cannot hold: a jumbogram
// (whose hop-by-hop option gives its length) or an offload super-frame of more
// than 64 KiB; the datagram then runs to the frame's end. A frame short
// enough to have said its length did say it, and 0 is an empty payload.
ByteReader ipv6Datagram(const ByteReader &frame, uint32_t ip, uint16_t payloadLength, uint32_t wireLength)
{
    const uint32_t longestSaid = ip + ipv6HeaderLength + 0xffff;
    if (payloadLength == 0 && wireLength > longestSaid)
        return frame;
    return frame.endingAt(ip + ipv6HeaderLength + payloadLength);
}

bool decodeIpv6(const ByteReader &frame, uint32_t ip, DecodedPacket &packet)
{
    uint8_t versionByte = 0;
    if (!readIpVersion(frame, ip, 6, packet, versionByte))
        return false;

    packet.isIpv6 = true;
    uint16_t payloadLength = 0;
    uint8_t next = 0;
    if (!frame.readU16(ip + 4, payloadLength) || !frame.readU8(ip + 6, next)
        || !readIpv6AddressField(frame, ip + 8, packet.source)
        || !readIpv6AddressField(frame, ip + 24, packet.destination))
        return skip(packet, SkipReason::TruncatedNetworkHeader);
    const ByteReader datagram = ipv6Datagram(frame, ip, payloadLength, packet.length);
    uint32_t transport = ip + ipv6HeaderLength;
    if (!skipIpv6ExtensionHeaders(datagram, transport, next, packet))
        return false;
    setProtocol(next, packet);
    packet.ip.headerLength = static_cast<int16_t>(transport - ip);
    if (packet.fragment.later)
        return acceptLaterFragment(packet);
    return decodeTransport(datagram, transport, packet) || skip(packet, SkipReason::TruncatedTransportHeader);
}

bool decodeNetworkLayer(const ByteReader &frame, uint32_t offset, DecodedPacket &packet)
{
    switch (packet.etherType) {
    case etherTypeIpv4: return decodeIpv4(frame, offset, packet);
    case etherTypeIpv6: return decodeIpv6(frame, offset, packet);
    case etherTypeArp: return decodeArp(frame, offset, packet);
    default: return skip(packet, SkipReason::NotIpOrArp);
    }
}

// Tunnels and VPN adapters deliver the datagram alone; its version says which.
bool decodeRawIp(const ByteReader &frame, DecodedPacket &packet)
{
    uint8_t versionByte = 0;
    if (!frame.readU8(0, versionByte))
        return skip(packet, SkipReason::TruncatedNetworkHeader);
    const uint8_t version = versionByte >> 4;
    packet.etherType = version == 4 ? etherTypeIpv4 : version == 6 ? etherTypeIpv6 : 0;
    return decodeNetworkLayer(frame, 0, packet);
}

bool decodeTypedDatagram(const ByteReader &frame, uint16_t etherType, DecodedPacket &packet)
{
    packet.etherType = etherType;
    return decodeNetworkLayer(frame, 0, packet);
}

// More bytes captured than were on the wire, or a frame longer than any link
// carries. The longest frames a capture sees are offload super-frames, which
// Linux bounds at 512 KiB (its GSO and GRO limit with BIG TCP); twice that
// leaves room for any link header and is still no real frame's length.
bool isCarriedLength(uint32_t capturedLength, uint32_t length)
{
    constexpr uint32_t longestFrame = 1u << 20;
    return capturedLength <= length && length <= longestFrame;
}

bool isRawIpLinkType(int linkType)
{
    // 14 is raw IP where BSD/OS numbering is used; Linux never reports it.
    return linkType == linkTypeRaw || linkType == linkTypeRawBsdOs || linkType == linkTypeRawInFiles;
}


bool readMac(const ByteReader &frame, uint32_t offset, MacAddress &mac)
{
    const uint8_t *bytes = frame.field(offset, 6);
    if (!bytes)
        return false;
    std::copy(bytes, bytes + 6, mac.bytes.begin());
    return true;
}

bool decodeEthernet(const ByteReader &frame, DecodedPacket &packet)
{
    uint32_t payload = ethernetHeaderLength;
    if (!readMac(frame, 0, packet.destinationMac) || !readMac(frame, 6, packet.sourceMac)
        || !frame.readU16(12, packet.etherType) || !skipVlanTags(frame, payload, packet.etherType))
        return skip(packet, SkipReason::TruncatedLinkHeader);
    return decodeNetworkLayer(frame, payload, packet);
}

// A cooked header holds only the sender's address; the packet type says
// whether the frame came to this machine or left it.
void readCookedAddresses(const ByteReader &frame, uint32_t addressOffset, uint32_t addressLength,
                         uint32_t packetType, DecodedPacket &packet)
{
    if (addressLength == 6)
        readMac(frame, addressOffset, packet.sourceMac);
    packet.sourceMac.isLocal = packetType == cookedOutgoing;
    packet.destinationMac.isLocal = packetType == cookedToUs;
}

// Linux cooked header: packet type, link-layer type, address length, eight
// bytes of address, protocol.
bool decodeCooked(const ByteReader &frame, DecodedPacket &packet)
{
    uint16_t packetType = 0;
    uint16_t addressLength = 0;
    if (!frame.readU16(0, packetType) || !frame.readU16(4, addressLength))
        return skip(packet, SkipReason::TruncatedLinkHeader);
    readCookedAddresses(frame, 6, addressLength, packetType, packet);
    uint32_t payload = cookedHeaderLength;
    if (!frame.readU16(14, packet.etherType) || !skipVlanTags(frame, payload, packet.etherType))
        return skip(packet, SkipReason::TruncatedLinkHeader);
    return decodeNetworkLayer(frame, payload, packet);
}

// Version 2: protocol, reserved, interface index, link-layer type, packet
// type, address length, eight bytes of address.
bool decodeCooked2(const ByteReader &frame, DecodedPacket &packet)
{
    uint8_t packetType = 0;
    uint8_t addressLength = 0;
    if (!frame.readU16(0, packet.etherType) || !frame.readU8(10, packetType) || !frame.readU8(11, addressLength))
        return skip(packet, SkipReason::TruncatedLinkHeader);
    readCookedAddresses(frame, 12, addressLength, packetType, packet);
    uint32_t payload = cooked2HeaderLength;
    if (!skipVlanTags(frame, payload, packet.etherType))
        return skip(packet, SkipReason::TruncatedLinkHeader);
    return decodeNetworkLayer(frame, payload, packet);
}

bool decodeLinkLayer(int linkType, const ByteReader &frame, DecodedPacket &packet)
{
    switch (linkType) {
    case linkTypeEthernet: return decodeEthernet(frame, packet);
    case linkTypeCooked: return decodeCooked(frame, packet);
    case linkTypeCooked2: return decodeCooked2(frame, packet);
    case linkTypeIpv4: return decodeTypedDatagram(frame, etherTypeIpv4, packet);
    case linkTypeIpv6: return decodeTypedDatagram(frame, etherTypeIpv6, packet);
    default:
        return isRawIpLinkType(linkType) ? decodeRawIp(frame, packet) : skip(packet, SkipReason::UnknownLinkType);
    }
}

} // namespace

void resetPacket(DecodedPacket &packet)
{
    packet = DecodedPacket();
}

bool canDecodeLinkType(int linkType)
{
    return linkType == linkTypeEthernet || linkType == linkTypeCooked || linkType == linkTypeCooked2
        || linkType == linkTypeIpv4 || linkType == linkTypeIpv6 || isRawIpLinkType(linkType);
}

bool decodeFrame(int linkType, const uint8_t *data, uint32_t capturedLength, uint32_t length, DecodedPacket &packet)
{
    resetPacket(packet);
    packet.length = length;
    const bool decoded = decodeLinkLayer(linkType, ByteReader(data, capturedLength), packet);
    // Whatever the headers say, such a length is the first thing wrong.
    packet.valid = isCarriedLength(capturedLength, length) ? decoded : skip(packet, SkipReason::ImpossibleLength);
    return packet.valid;
}
