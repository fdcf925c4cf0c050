#include "framegenerator.h"

#include <algorithm>
#include <cstring>

namespace {

const uint8_t routerMac[6] = {0x02, 0x52, 0x4f, 0x55, 0x54, 0x45};
const uint8_t broadcastMac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
const uint16_t tcpServices[] = {443, 443, 443, 80, 22, 993, 5432};
const uint16_t udpServices[] = {123, 514, 1812, 4789, 5060};
constexpr uint32_t minimumFrameLength = 60;

// Writes big-endian fields into a frame under construction; the frame buffer
// holds only the snapshot, so writes past it are dropped.
class FrameWriter
{
public:
    explicit FrameWriter(FrameGenerator::Frame &frame) : frame(frame)
    {
        std::memset(frame.bytes, 0, sizeof frame.bytes);
    }

    void bytes(uint32_t offset, const uint8_t *data, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i)
            u8(offset + i, data[i]);
    }
    void u8(uint32_t offset, uint8_t value)
    {
        if (offset < sizeof frame.bytes)
            frame.bytes[offset] = value;
    }
    void u16(uint32_t offset, uint16_t value)
    {
        u8(offset, static_cast<uint8_t>(value >> 8));
        u8(offset + 1, static_cast<uint8_t>(value));
    }
    void u32(uint32_t offset, uint32_t value)
    {
        u16(offset, static_cast<uint16_t>(value >> 16));
        u16(offset + 2, static_cast<uint16_t>(value));
    }

private:
    FrameGenerator::Frame &frame;
};

struct Endpoint
{
    uint8_t mac[6];
    uint32_t ip;
    uint16_t port;
};

Endpoint client(uint32_t conversation)
{
    const uint32_t host = conversation + 1;
    Endpoint end{{0x02, 0x00, static_cast<uint8_t>(host >> 24), static_cast<uint8_t>(host >> 16),
                  static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host)},
                 0x0a000000u | (host & 0xffffffu),
                 static_cast<uint16_t>(32768 + conversation % 28000)};
    return end;
}

Endpoint server(uint32_t conversation, uint16_t port)
{
    Endpoint end{{}, 0xac100000u | (1 + conversation % 200), port};
    std::memcpy(end.mac, routerMac, sizeof routerMac);
    return end;
}

uint16_t ipChecksum(const uint8_t *header)
{
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2)
        sum += static_cast<uint32_t>(header[i] << 8 | header[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

void writeEthernet(FrameWriter &out, const uint8_t *destination, const uint8_t *source,
                   uint16_t etherType)
{
    out.bytes(0, destination, 6);
    out.bytes(6, source, 6);
    out.u16(12, etherType);
}

// The IPv4 header; returns the frame's wire length.
uint32_t writeIpv4(FrameWriter &out, FrameGenerator::Frame &frame, uint8_t protocol,
                   uint32_t source, uint32_t destination, uint16_t totalLength, uint16_t id)
{
    out.u8(14, 0x45);
    out.u16(16, totalLength);
    out.u16(18, id);
    out.u16(20, 0x4000);
    out.u8(22, 64);
    out.u8(23, protocol);
    out.u32(26, source);
    out.u32(30, destination);
    out.u16(24, ipChecksum(frame.bytes + 14));
    return std::max<uint32_t>(14u + totalLength, minimumFrameLength);
}

} // namespace

FrameGenerator::FrameGenerator(uint32_t conversations, uint32_t seed)
    : conversations(std::max<uint32_t>(conversations, 1)), state(seed)
{
}

std::string FrameGenerator::routerHardwareAddress()
{
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", routerMac[0], routerMac[1],
                  routerMac[2], routerMac[3], routerMac[4], routerMac[5]);
    return text;
}

// splitmix64: fast, and the same stream on every machine.
uint32_t FrameGenerator::nextRandom()
{
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

uint32_t FrameGenerator::pickConversation()
{
    if (produced < conversations)
        return static_cast<uint32_t>(produced);
    const uint32_t hot = std::max<uint32_t>(conversations / 5, 1);
    const uint32_t random = nextRandom();
    return random % 10 < 8 ? (random >> 4) % hot : (random >> 4) % conversations;
}

FrameGenerator::Kind FrameGenerator::kindOf(uint32_t conversation)
{
    const uint32_t slot = conversation % 20;
    if (slot < 12)
        return Kind::Tcp;
    if (slot < 17)
        return slot % 3 == 0 ? Kind::OneWayUdp : Kind::Udp;
    return slot < 19 ? Kind::Icmp : Kind::Arp;
}

void FrameGenerator::next(Frame &frame)
{
    const uint32_t conversation = pickConversation();
    const bool reply = kindOf(conversation) != Kind::OneWayUdp && (nextRandom() & 1) != 0;
    build(conversation, reply, frame);
    if (produced > 0)
        microseconds += 1 + nextRandom() % 20;
    frame.microseconds = microseconds;
    ++produced;
}

void FrameGenerator::build(uint32_t conversation, bool reply, Frame &frame)
{
    FrameWriter out(frame);
    const Kind kind = kindOf(conversation);
    const uint32_t random = nextRandom();
    const uint16_t id = static_cast<uint16_t>(random);
    Endpoint from = client(conversation);
    Endpoint to = server(conversation, kind == Kind::Tcp
                                            ? tcpServices[conversation % std::size(tcpServices)]
                                            : udpServices[conversation % std::size(udpServices)]);
    if (reply)
        std::swap(from, to);

    switch (kind) {
    case Kind::Tcp: {
        // Replies carry data, requests are short; a third of the frames are bare ACKs.
        const uint16_t payload = random % 3 == 0 ? 0 : reply ? 1460 : 40 + random % 500;
        writeEthernet(out, to.mac, from.mac, 0x0800);
        frame.length = writeIpv4(out, frame, 6, from.ip, to.ip, static_cast<uint16_t>(40 + payload), id);
        out.u16(34, from.port);
        out.u16(36, to.port);
        out.u32(38, random * 7919u);
        out.u32(42, random * 104729u);
        out.u8(46, 0x50);
        out.u8(47, payload ? 0x18 : 0x10);
        out.u16(48, 64240);
        break;
    }
    case Kind::Udp:
    case Kind::OneWayUdp: {
        const uint16_t payload = static_cast<uint16_t>(20 + random % 1200);
        writeEthernet(out, to.mac, from.mac, 0x0800);
        frame.length = writeIpv4(out, frame, 17, from.ip, to.ip, static_cast<uint16_t>(28 + payload), id);
        out.u16(34, from.port);
        out.u16(36, to.port);
        out.u16(38, static_cast<uint16_t>(8 + payload));
        break;
    }
    case Kind::Icmp:
        writeEthernet(out, to.mac, from.mac, 0x0800);
        frame.length = writeIpv4(out, frame, 1, from.ip, to.ip, 84, id);
        out.u8(34, reply ? 0 : 8);
        out.u16(38, static_cast<uint16_t>(conversation));
        out.u16(40, id);
        break;
    case Kind::Arp:
        writeEthernet(out, reply ? to.mac : broadcastMac, from.mac, 0x0806);
        out.u16(14, 1);
        out.u16(16, 0x0800);
        out.u8(18, 6);
        out.u8(19, 4);
        out.u16(20, reply ? 2 : 1);
        out.bytes(22, from.mac, 6);
        out.u32(28, from.ip);
        if (reply)
            out.bytes(32, to.mac, 6);
        out.u32(38, to.ip);
        frame.length = minimumFrameLength;
        break;
    }
    frame.capturedLength = std::min(frame.length, snapshotLength);
}

namespace {

template <typename T>
bool writeValue(std::FILE *file, T value)
{
    return std::fwrite(&value, sizeof value, 1, file) == 1;
}

} // namespace

// Host byte order, as libpcap writes it; readers tell by the magic number.
bool writePcapHeader(std::FILE *file, uint32_t snapshotLength)
{
    return writeValue<uint32_t>(file, 0xa1b2c3d4u) && writeValue<uint16_t>(file, 2)
        && writeValue<uint16_t>(file, 4) && writeValue<int32_t>(file, 0)
        && writeValue<uint32_t>(file, 0) && writeValue<uint32_t>(file, snapshotLength)
        && writeValue<uint32_t>(file, 1);
}

bool writePcapRecord(std::FILE *file, const FrameGenerator::Frame &frame)
{
    // A fixed start on 2024-01-01 keeps the files byte-identical between runs.
    constexpr uint32_t start = 1704067200;
    return writeValue<uint32_t>(file, start + static_cast<uint32_t>(frame.microseconds / 1000000))
        && writeValue<uint32_t>(file, static_cast<uint32_t>(frame.microseconds % 1000000))
        && writeValue<uint32_t>(file, frame.capturedLength) && writeValue<uint32_t>(file, frame.length)
        && std::fwrite(frame.bytes, 1, frame.capturedLength, file) == frame.capturedLength;
}
