/*
 * Turns a captured Ethernet frame into a DecodedPacket. decodePacket resets the record, reads both
 * hardware addresses and the EtherType through a bounds-checked ByteReader, then passes IPv4 and
 * ARP frames to their own decoders. Addresses are written as text into the record's existing
 * strings. A hardware address counts as local when its bytes match one that
 * rememberLocalHardwareAddresses took from adapterList, so that list must be rebuilt whenever the
 * inventory changes, as refreshAdapters does.
 */
#include "engine/bytereader.h"
#include "engine/netmon.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t etherTypeIpv4 = 0x0800;
constexpr uint16_t etherTypeArp = 0x0806;
// Six destination bytes, six source bytes and the EtherType; the IPv4 offsets 23, 26 and 30 below
// are 14 plus 9, 12 and 16.
constexpr uint32_t ethernetHeaderLength = 14;
constexpr uint8_t protocolIcmp = 1;
constexpr uint8_t protocolTcp = 6;
constexpr uint8_t protocolUdp = 17;

// Writes into the caller's string so a reused record keeps its capacity.
void writeHardwareAddress(const uint8_t *bytes, std::string &text)
{
    text.clear();
    // An all-zero address leaves the text empty, which markLocalHardwareAddress then treats as
    // never local.
    if (std::all_of(bytes, bytes + 6, [](uint8_t b) { return b == 0; }))
        return;
    static const char digits[] = "0123456789ABCDEF";
    // Six hex pairs and five dashes, with no terminator because assign is given the length, e.g.
    // "00-1A-2B-3C-4D-5E".
    char buffer[17];
    for (int i = 0; i < 6; ++i) {
        buffer[i * 3] = digits[bytes[i] >> 4];
        buffer[i * 3 + 1] = digits[bytes[i] & 0x0f];
        if (i < 5)
            buffer[i * 3 + 2] = '-';
    }
    text.assign(buffer, sizeof buffer);
}

void writeIpAddress(const uint8_t *octets, std::string &text)
{
    char buffer[15];
    char *end = buffer;
    for (int i = 0; i < 4; ++i) {
        const unsigned octet = octets[i];
        if (i > 0)
            *end++ = '.';
        // Leading zeros are skipped: 7 gives "7", 42 gives "42" (42 / 10 % 10 is 4), 200 gives
        // "200".
        if (octet >= 100)
            *end++ = static_cast<char>('0' + octet / 100);
        if (octet >= 10)
            *end++ = static_cast<char>('0' + octet / 10 % 10);
        *end++ = static_cast<char>('0' + octet % 10);
    }
    text.assign(buffer, static_cast<size_t>(end - buffer));
}

const char *icmpTypeText(uint16_t type)
{
    switch (type) {
    case 0: return "Echo Reply";
    case 3: return "Destination Unreachable";
    case 4: return "Source Quench";
    case 5: return "Redirect Message";
    case 8: return "Echo Request";
    case 9: return "Router Advertisement";
    case 10: return "Router Solicitation";
    case 11: return "Time Exceeded";
    case 12: return "Parameter Problem";
    case 13: return "Timestamp";
    case 14: return "Timestamp Reply";
    case 15: return "Information Request";
    case 16: return "Information Reply";
    case 17: return "Address Mask Request";
    case 18: return "Address Mask Reply";
    case 30: return "Traceroute";
    default: return "Other";
    }
}

bool readAddressField(const ByteReader &frame, uint32_t offset, IpAddressField &field)
{
    // Null when the four bytes at offset were not all captured, leaving the field as reset. The
    // address keeps the frame's byte order.
    const uint8_t *octets = frame.field(offset, 4);
    if (!octets)
        return false;
    std::memcpy(&field.address, octets, 4);
    writeIpAddress(octets, field.text);
    return true;
}

void clearAddressField(IpAddressField &field)
{
    field.address = 0;
    field.text.clear();
}

void clearMac(MacAddress &mac)
{
    mac.text.clear();
    mac.isLocal = false;
}

} // namespace

std::string formatHardwareAddress(const uint8_t *bytes)
{
    std::string text;
    writeHardwareAddress(bytes, text);
    return text;
}

std::string formatIpAddress(const uint8_t *octets)
{
    std::string text;
    writeIpAddress(octets, text);
    return text;
}

std::string icmpTypeName(uint16_t type)
{
    return icmpTypeText(type);
}

// Clears field by field rather than assigning a fresh record: the worker hands
// the same record to every read, and its strings keep their storage.
void Netmon::resetPacket(DecodedPacket &packet)
{
    packet.captured = false;
    packet.valid = false;
    packet.isArp = false;
    clearAddressField(packet.arpSender);
    clearAddressField(packet.arpTarget);
    packet.isIpv4 = false;
    packet.etherType = 0;
    // These two hold no strings, so a fresh value costs nothing.
    packet.ip = IpHeaderSummary();
    clearAddressField(packet.source);
    clearAddressField(packet.destination);
    packet.icmp.type = 0;
    packet.icmp.typeName.clear();
    packet.ports = PortPair();
    clearMac(packet.sourceMac);
    clearMac(packet.destinationMac);
    packet.length = 0;
}

void Netmon::rememberLocalHardwareAddresses()
{
    // Cleared first so that an adapter gone from the inventory stops counting as local.
    localHardwareAddresses.clear();
    for (const NetworkAdapter &adapter : adapterList) {
        // Only a text the decoder itself could produce can ever match.
        std::array<uint8_t, 6> bytes{};
        // %2X also takes lowercase digits and other loose forms. The round trip below keeps only
        // text equal to what writeHardwareAddress produces: uppercase, dash-separated and not all
        // zero.
        unsigned parsed[6];
        char tail;
        if (adapter.macAddress.size() != 17
            || std::sscanf(adapter.macAddress.c_str(), "%2X-%2X-%2X-%2X-%2X-%2X%c", &parsed[0], &parsed[1],
                           &parsed[2], &parsed[3], &parsed[4], &parsed[5], &tail) != 6)
            continue;
        std::copy(parsed, parsed + 6, bytes.begin());
        if (formatHardwareAddress(bytes.data()) == adapter.macAddress)
            localHardwareAddresses.push_back(bytes);
    }
}

bool Netmon::isLocalHardwareAddress(const uint8_t *bytes) const
{
    return std::any_of(localHardwareAddresses.begin(), localHardwareAddresses.end(),
                       [bytes](const std::array<uint8_t, 6> &local) { return std::equal(local.begin(), local.end(), bytes); });
}

void Netmon::markLocalHardwareAddress(const uint8_t *bytes, MacAddress &field) const
{
    writeHardwareAddress(bytes, field.text);
    field.isLocal = !field.text.empty() && isLocalHardwareAddress(bytes);
}

// Reads only what the captured bytes hold: a frame that ends before a field
// it needs comes back invalid, with the fields read up to there filled.
bool Netmon::decodePacket(const uint8_t *data, uint32_t capturedLength, uint32_t length,
                          DecodedPacket &packet) const
{
    // Reset first, so a short frame cannot keep fields from the record's previous use.
    resetPacket(packet);
    packet.length = length;
    const ByteReader frame(data, capturedLength);

    const uint8_t *destination = frame.field(0, 6);
    if (!destination)
        return false;
    markLocalHardwareAddress(destination, packet.destinationMac);
    const uint8_t *source = frame.field(6, 6);
    if (!source)
        return false;
    markLocalHardwareAddress(source, packet.sourceMac);
    if (!frame.readU16(12, packet.etherType))
        return false;

    // Any other EtherType leaves valid false but keeps the hardware addresses and the EtherType
    // filled.
    if (packet.etherType == etherTypeIpv4)
        packet.valid = decodeIpv4(frame, packet);
    else if (packet.etherType == etherTypeArp)
        packet.valid = decodeArp(frame, packet);
    return packet.valid;
}

bool Netmon::decodeIpv4(const ByteReader &frame, DecodedPacket &packet)
{
    uint8_t versionAndLength = 0;
    if (!frame.readU8(ethernetHeaderLength, versionAndLength))
        return false;
    packet.ip.version = versionAndLength >> 4;
    // The low nibble counts 32-bit words: 0x45 gives version 4 and a 20-byte header, so the
    // transport header starts at 34.
    packet.ip.headerLength = static_cast<int16_t>((versionAndLength & 0x0f) * 4);
    // A version other than 4 is still a valid frame, with isIpv4 left false.
    if (packet.ip.version != 4)
        return true;

    packet.isIpv4 = true;
    if (!frame.readU8(23, packet.ip.protocol))
        return false;
    packet.ip.isIcmp = packet.ip.protocol == protocolIcmp;
    packet.ip.isTcp = packet.ip.protocol == protocolTcp;
    packet.ip.isUdp = packet.ip.protocol == protocolUdp;
    if (!readAddressField(frame, 26, packet.source) || !readAddressField(frame, 30, packet.destination))
        return false;

    // Taken from the header length, so options are skipped; a length nibble of 6 gives 24 bytes
    // and a transport offset of 38.
    const uint32_t transport = ethernetHeaderLength + static_cast<uint32_t>(packet.ip.headerLength);
    if (packet.ip.isIcmp) {
        uint8_t type = 0;
        if (!frame.readU8(transport, type))
            return false;
        packet.icmp.type = type;
        packet.icmp.typeName = icmpTypeText(type);
    } else if (packet.ip.isTcp || packet.ip.isUdp) {
        // TCP and UDP both begin with the source and destination ports, so one read serves both.
        if (!frame.readU16(transport, packet.ports.source) || !frame.readU16(transport + 2, packet.ports.destination))
            return false;
    }
    return true;
}

bool Netmon::decodeArp(const ByteReader &frame, DecodedPacket &packet)
{
    packet.isArp = true;
    // The offsets assume 6-byte hardware and 4-byte protocol addresses: 28 is the sender's IPv4
    // address and 38 the target's. isArp is set before the reads, so a truncated ARP frame still
    // shows as ARP.
    return readAddressField(frame, 28, packet.arpSender) && readAddressField(frame, 38, packet.arpTarget);
}
