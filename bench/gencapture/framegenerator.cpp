/*
 * Builds synthetic Ethernet frames into a fixed-size byte buffer and writes them as pcap records.
 * In flood shape each call to next picks a conversation, favouring a hot fifth of them, and builds
 * one frame whose kind follows from the conversation number. The scan and spray shapes instead
 * work through exchanges: planProbe fills the shared exchange state, and buildProbeFrame emits one
 * of its frames per call until all are sent. FrameWriter zeroes the buffer and drops any byte past
 * it, while writeIp records the wire length. writePcapHeader has to come before the
 * writePcapRecord calls.
 */
#include "framegenerator.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

const uint8_t routerMac[6] = {0x02, 0x52, 0x4f, 0x55, 0x54, 0x45};
const uint8_t scannerMac[6] = {0x02, 0x53, 0x43, 0x41, 0x4e, 0x01};
const uint8_t broadcastMac[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
// Picked by conversation % 7, so 443 appears three times to get three of every seven TCP
// conversations.
const uint16_t tcpServices[] = {443, 443, 443, 80, 22, 993, 5432};
const uint16_t udpServices[] = {123, 514, 1812, 4789, 5060};
// Scan targets answer SYN-ACK on these ports and RST-ACK on all others.
const uint16_t openPorts[] = {22, 80, 443};
// The Ethernet minimum without the frame check sequence; shorter frames get this wire length and
// zero padding.
constexpr uint32_t minimumFrameLength = 60;
// The number of ports a scan visits per target, and the modulus that keeps ports in 1..65535.
constexpr uint32_t portsPerTarget = 65535;
constexpr uint32_t sprayTargets = 4;
constexpr uint32_t ethernetLength = 14;
// A UDP datagram of 3,000 bytes cut at an MTU of 1,500: pieces of 1,480,
// 1,480 and 48 bytes at offsets 0, 185 and 370 (in eight-byte units).
constexpr uint32_t fragmentPieces[] = {1480, 1480, 48};
// The MF bit of the flags-and-offset field; the offset sits in the low 13 bits.
constexpr uint16_t moreFragments = 0x2000;
// Per datagram of a fragment spray, the fragments in the order sent.
constexpr int inOrder[] = {0, 1, 2};
// The final piece arrives first, so its offset is seen before the datagram's start.
constexpr int lastFirst[] = {2, 0, 1};
// Piece 0 is never sent, so the datagram can't be reassembled and its UDP header never appears.
constexpr int firstMissing[] = {1, 2};

enum IpProtocol : uint8_t { Icmp = 1, Tcp = 6, Udp = 17, Icmpv6 = 58 };
// Bits of byte 13 of the TCP header.
enum TcpFlag : uint8_t { Fin = 0x01, Syn = 0x02, Rst = 0x04, Psh = 0x08, Ack = 0x10 };

using Endpoint = FrameGenerator::Endpoint;

// Writes big-endian fields into a frame under construction; the frame buffer
// holds only the snapshot, so writes past it are dropped.
class FrameWriter
{
public:
    explicit FrameWriter(FrameGenerator::Frame &frame) : frame(frame)
    {
        // Unwritten fields, padding up to 60 bytes and the target hardware address of an ARP
        // request all read as zero, and nothing from the previous frame survives.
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
        // Every byte is bounds-checked separately, so a field that straddles the buffer's end is
        // partly written.
        u16(offset, static_cast<uint16_t>(value >> 16));
        u16(offset + 2, static_cast<uint16_t>(value));
    }
    // The IPv6 address of an endpoint: its IPv4 number under fd00::/96.
    void ipv6Address(uint32_t offset, const Endpoint &end)
    {
        // Bytes 2 to 11 rely on the constructor's zeroing, e.g. an ip of 0x0a000001 gives
        // fd00::a00:1.
        u16(offset, 0xfd00);
        u32(offset + 12, end.ip);
    }

    // The one's complement sum of a 20-byte IPv4 header inside the snapshot.
    uint16_t ipv4Checksum(uint32_t offset) const
    {
        uint32_t sum = 0;
        // Sums ten big-endian words and stops early at the buffer's end. The caller must leave the
        // checksum field zero while summing. Folding carries e.g. 0x23456 into 0x3458 before the
        // complement.
        for (uint32_t i = offset; i < offset + 20 && i + 1 < sizeof frame.bytes; i += 2)
            sum += static_cast<uint32_t>(frame.bytes[i] << 8 | frame.bytes[i + 1]);
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        return static_cast<uint16_t>(~sum);
    }

private:
    FrameGenerator::Frame &frame;
};

Endpoint client(uint32_t conversation, bool ipv6)
{
    const uint32_t host = conversation + 1;
    return {{0x02, 0x00, static_cast<uint8_t>(host >> 24), static_cast<uint8_t>(host >> 16),
             static_cast<uint8_t>(host >> 8), static_cast<uint8_t>(host)},
            0x0a000000u | (host & 0xffffffu),
            static_cast<uint16_t>(32768 + conversation % 28000),
            ipv6};
}

Endpoint server(uint32_t conversation, uint16_t port, bool ipv6)
{
    // Servers share 200 addresses (1 + conversation % 200 in the low byte) and all carry the
    // router's MAC.
    Endpoint end{{}, 0xac100000u | (1 + conversation % 200), port, ipv6};
    std::memcpy(end.mac, routerMac, sizeof routerMac);
    return end;
}

Endpoint scanner(uint16_t port)
{
    Endpoint end{{}, 0x0a420005u, port, false};
    std::memcpy(end.mac, scannerMac, sizeof scannerMac);
    return end;
}

Endpoint scanTarget(uint64_t target, uint16_t port)
{
    // The low byte runs 1..254, so targets 254 apart share an address.
    Endpoint end{{}, 0x0a420100u | static_cast<uint32_t>(1 + target % 254), port, false};
    std::memcpy(end.mac, routerMac, sizeof routerMac);
    return end;
}

void writeEthernet(FrameWriter &out, const uint8_t *destination, const uint8_t *source,
                   uint16_t etherType)
{
    out.bytes(0, destination, 6);
    out.bytes(6, source, 6);
    out.u16(12, etherType);
}

// Don't fragment, unless the flags and offset of a fragment are given.
void writeIpv4Header(FrameWriter &out, uint32_t offset, uint8_t protocol, uint32_t source,
                     uint32_t destination, uint16_t totalLength, uint16_t id, uint16_t flagsAndOffset = 0x4000)
{
    // Version 4 with a five-word (20-byte) header.
    out.u8(offset, 0x45);
    out.u16(offset + 2, totalLength);
    out.u16(offset + 4, id);
    out.u16(offset + 6, flagsAndOffset);
    out.u8(offset + 8, 64);
    out.u8(offset + 9, protocol);
    out.u32(offset + 12, source);
    out.u32(offset + 16, destination);
    // Written last so the sum covers every other field while the checksum field is still zero.
    out.u16(offset + 10, out.ipv4Checksum(offset));
}

// The Ethernet and IP headers of a frame from one endpoint to another,
// IPv4 or IPv6 as the endpoints are (ICMP becomes ICMPv6); sets the frame's
// wire length and returns where the transport header starts.
uint32_t writeIp(FrameWriter &out, FrameGenerator::Frame &frame, const Endpoint &from,
                 const Endpoint &to, uint8_t protocol, uint32_t transportLength, uint16_t id)
{
    writeEthernet(out, to.mac, from.mac, from.ipv6 ? 0x86dd : 0x0800);
    // Transport starts at 34 for IPv4 and 54 for IPv6. Only from.ipv6 is read; callers pass
    // endpoints of one family.
    uint32_t transport = ethernetLength + 20;
    if (from.ipv6) {
        transport = ethernetLength + 40;
        // Version 6 with zero traffic class and flow label.
        out.u32(ethernetLength, 0x60000000u);
        // IPv6 payload length excludes its fixed header; the IPv4 total length below adds 20.
        out.u16(ethernetLength + 4, static_cast<uint16_t>(transportLength));
        out.u8(ethernetLength + 6, protocol == Icmp ? uint8_t{Icmpv6} : protocol);
        out.u8(ethernetLength + 7, 64);
        out.ipv6Address(ethernetLength + 8, from);
        out.ipv6Address(ethernetLength + 24, to);
    } else {
        writeIpv4Header(out, ethernetLength, protocol, from.ip, to.ip,
                        static_cast<uint16_t>(20 + transportLength), id);
    }
    // E.g. a bare IPv4 ACK is 14 + 20 + 20 = 54 bytes, raised to 60; a 1,460-byte segment gives
    // 1,514.
    frame.length = std::max(transport + transportLength, minimumFrameLength);
    return transport;
}

void writeTcp(FrameWriter &out, uint32_t at, const Endpoint &from, const Endpoint &to,
              uint8_t flags, uint32_t sequence, uint32_t acknowledgement, uint32_t optionBytes = 0)
{
    out.u16(at, from.port);
    out.u16(at + 2, to.port);
    out.u32(at + 4, sequence);
    out.u32(at + 8, acknowledgement);
    // Data offset in 32-bit words in the high nibble: 20 bytes gives 0x50 and 24 bytes gives 0x60.
    out.u8(at + 12, static_cast<uint8_t>((20 + optionBytes) / 4 << 4));
    out.u8(at + 13, flags);
    // RST segments advertise a zero window.
    out.u16(at + 14, flags & Rst ? 0 : 64240);
    if (optionBytes >= 4) {
        out.u8(at + 20, 2); // maximum segment size
        out.u8(at + 21, 4);
        out.u16(at + 22, 1460);
    }
}

void writeUdp(FrameWriter &out, uint32_t at, const Endpoint &from, const Endpoint &to,
              uint16_t length)
{
    out.u16(at, from.port);
    out.u16(at + 2, to.port);
    // The length includes the 8-byte UDP header.
    out.u16(at + 4, length);
}

// An echo request or reply over ICMP or ICMPv6.
void writeEcho(FrameWriter &out, uint32_t at, bool ipv6, bool reply, uint16_t identifier,
               uint16_t sequence)
{
    // ICMP and ICMPv6 number echo request and reply differently.
    const uint8_t request = ipv6 ? 128 : 8;
    const uint8_t answer = ipv6 ? 129 : 0;
    out.u8(at, reply ? answer : request);
    out.u16(at + 4, identifier);
    out.u16(at + 6, sequence);
}

void writeArp(FrameWriter &out, FrameGenerator::Frame &frame, const Endpoint &from,
              const Endpoint &to, bool reply)
{
    // Requests go to broadcast and replies go to the asker's MAC.
    writeEthernet(out, reply ? to.mac : broadcastMac, from.mac, 0x0806);
    // Ethernet hardware, IPv4 protocol, address sizes 6 and 4, operation 1 for request and 2 for
    // reply.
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
    // The 42 bytes of header and ARP body are padded to 60.
    frame.length = minimumFrameLength;
}

// IPv6's ARP: a unicast neighbour solicitation (as reachability checks send
// it) or the advertisement that answers it, with the link-layer address option.
void writeNeighbourDiscovery(FrameWriter &out, FrameGenerator::Frame &frame, const Endpoint &from,
                             const Endpoint &to, bool reply)
{
    // 32 bytes of ICMPv6: type, code, checksum, 4 bytes of flags, a 16-byte target address and one
    // 8-byte option.
    const uint32_t at = writeIp(out, frame, from, to, Icmp, 32, 0);
    out.u8(at, reply ? 136 : 135);
    if (reply)
        out.u32(at + 4, 0x60000000u); // solicited, override
    // A solicitation names the address it asks about, and an advertisement names its sender's own.
    out.ipv6Address(at + 8, reply ? from : to);
    // Option 1 is the source link-layer address and option 2 the target's; length 1 means eight
    // bytes.
    out.u8(at + 24, reply ? 2 : 1);
    out.u8(at + 25, 1);
    out.bytes(at + 26, from.mac, 6);
}

// Destination unreachable, port unreachable, quoting the datagram's IP header
// and the first eight bytes after it as a router or host does.
void writePortUnreachable(FrameWriter &out, FrameGenerator::Frame &frame, const Endpoint &from,
                          const Endpoint &to, uint16_t id)
{
    // 8 bytes of ICMP header plus the 28 quoted bytes, a 20-byte IP header and 8 UDP bytes.
    const uint32_t at = writeIp(out, frame, from, to, Icmp, 8 + 28, id);
    out.u8(at, 3);
    out.u8(at + 1, 3);
    // The quoted datagram travelled the other way, from to to from, so the addresses and ports are
    // reversed.
    writeIpv4Header(out, at + 8, Udp, to.ip, from.ip, 28, static_cast<uint16_t>(id ^ 0x5a5a));
    writeUdp(out, at + 28, to, from, 8);
}

bool isOpenPort(uint16_t port)
{
    return std::find(std::begin(openPorts), std::end(openPorts), port) != std::end(openPorts);
}

} // namespace

FrameGenerator::FrameGenerator(const Settings &settings) : settings(settings), state(settings.seed)
{
    // The member copy is adjusted because the parameter is const; at least one conversation keeps
    // the % conversations in pickConversation from dividing by zero.
    this->settings.conversations = std::max<uint32_t>(settings.conversations, 1);
}

bool FrameGenerator::shapeNamed(const std::string &name, Shape &shape)
{
    // An unknown name leaves shape untouched and returns false.
    static const std::pair<const char *, Shape> names[] = {{"flood", Shape::Flood},
                                                           {"syn-scan", Shape::SynScan},
                                                           {"rising-ports", Shape::RisingPorts},
                                                           {"udp-spray", Shape::UdpSpray},
                                                           {"fragment-spray", Shape::FragmentSpray}};
    for (const auto &[text, value] : names) {
        if (name == text) {
            shape = value;
            return true;
        }
    }
    return false;
}

std::string FrameGenerator::routerHardwareAddress()
{
    // Six two-digit pairs and five dashes make 17 characters, plus the terminator.
    char text[18];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", routerMac[0], routerMac[1],
                  routerMac[2], routerMac[3], routerMac[4], routerMac[5]);
    return text;
}

// splitmix64: fast, and the same stream on every machine.
uint32_t FrameGenerator::nextRandom()
{
    // The state advances by a fixed step, and the mix of the new state gives a 64-bit value whose
    // upper half is returned, so one seed always gives one sequence.
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return static_cast<uint32_t>((z ^ (z >> 31)) >> 32);
}

uint32_t FrameGenerator::pickConversation()
{
    const uint32_t conversations = settings.conversations;
    // The first frames visit each conversation once in order, so every conversation appears before
    // random picks start.
    if (produced < conversations)
        return static_cast<uint32_t>(produced);
    const uint32_t hot = std::max<uint32_t>(conversations / 5, 1);
    const uint32_t random = nextRandom();
    // Eight draws in ten go to the hot fifth. With 100 conversations, hot is 20, so those picks
    // land in 0..19 and the rest in 0..99.
    return random % 10 < 8 ? (random >> 4) % hot : (random >> 4) % conversations;
}

FrameGenerator::Kind FrameGenerator::kindOf(uint32_t conversation)
{
    // Of twenty slots, 0–11 are TCP, 12–16 are UDP with 12 and 15 one-way, 17–18 are ICMP and 19
    // is ARP.
    const uint32_t slot = conversation % 20;
    if (slot < 12)
        return Kind::Tcp;
    if (slot < 17)
        return slot % 3 == 0 ? Kind::OneWayUdp : Kind::Udp;
    return slot < 19 ? Kind::Icmp : Kind::Arp;
}

// Decided for whole runs of twenty conversations, so that the IPv6 ones have
// the same mix of kinds as the rest.
bool FrameGenerator::overIpv6(uint32_t conversation) const
{
    const uint32_t group = conversation / 20;
    // ipv6Percent 0 never chooses IPv6 and 100 or more always does, and all twenty conversations
    // of a group share the result.
    return (group * 2654435761u >> 16) % 100 < settings.ipv6Percent;
}

void FrameGenerator::next(Frame &frame)
{
    if (settings.shape == Shape::Flood) {
        const uint32_t conversation = pickConversation();
        // Half the frames are replies, except on one-way UDP, which only ever sends requests.
        const bool reply = kindOf(conversation) != Kind::OneWayUdp && (nextRandom() & 1) != 0;
        buildFlood(conversation, reply, frame);
    } else {
        // Once the current exchange has sent all its planned frames, the next probe is planned.
        if (exchange.sent == exchange.frames)
            planProbe();
        buildProbeFrame(frame);
    }
    // Bytes past the snapshot length stay out of the record, while length keeps the wire size.
    frame.capturedLength = std::min(frame.length, snapshotLength);
    // The first frame is at 0 and each later one comes 1 to 20 µs after the one before.
    if (produced > 0)
        microseconds += 1 + nextRandom() % 20;
    frame.microseconds = microseconds;
    ++produced;
}

void FrameGenerator::buildFlood(uint32_t conversation, bool reply, Frame &frame)
{
    FrameWriter out(frame);
    const Kind kind = kindOf(conversation);
    const bool ipv6 = overIpv6(conversation);
    // One draw supplies the IP id, the payload choice, the UDP length and both TCP sequence
    // numbers.
    const uint32_t random = nextRandom();
    const uint16_t id = static_cast<uint16_t>(random);
    Endpoint from = client(conversation, ipv6);
    Endpoint to = server(conversation,
                         kind == Kind::Tcp ? tcpServices[conversation % std::size(tcpServices)]
                                           : udpServices[conversation % std::size(udpServices)],
                         ipv6);
    // A reply swaps the endpoints so that the server sends.
    if (reply)
        std::swap(from, to);

    switch (kind) {
    case Kind::Tcp: {
        // Replies carry data, requests are short; a third of the frames are bare ACKs.
        const uint32_t payload = random % 3 == 0 ? 0 : reply ? 1460 : 40 + random % 500;
        const uint32_t at = writeIp(out, frame, from, to, Tcp, 20 + payload, id);
        writeTcp(out, at, from, to, payload ? Psh | Ack : Ack, random * 7919u, random * 104729u);
        break;
    }
    case Kind::Udp:
    case Kind::OneWayUdp: {
        // 28 to 1,227 bytes, UDP header included.
        const uint16_t length = static_cast<uint16_t>(8 + 20 + random % 1200);
        writeUdp(out, writeIp(out, frame, from, to, Udp, length, id), from, to, length);
        break;
    }
    case Kind::Icmp:
        writeEcho(out, writeIp(out, frame, from, to, Icmp, 64, id), ipv6, reply,
                  static_cast<uint16_t>(conversation), id);
        break;
    case Kind::Arp:
        // IPv6 conversations of the ARP kind send neighbour discovery instead.
        if (ipv6)
            writeNeighbourDiscovery(out, frame, from, to, reply);
        else
            writeArp(out, frame, from, to, reply);
        break;
    }
}

void FrameGenerator::planProbe()
{
    // index is the position in one target's port sweep and target is the sweep's number; probe
    // 65,535 begins target 1 at index 0.
    const uint64_t probe = probes++;
    const uint32_t index = static_cast<uint32_t>(probe % portsPerTarget);
    const uint64_t target = probe / portsPerTarget;
    // Cleared so that sent and any values of the previous probe don't carry over.
    exchange = Exchange{};
    switch (settings.shape) {
    case Shape::SynScan: {
        // A step prime to 65,535 visits every port once, scrambled as nmap does.
        const uint32_t port = (index * 7919u + settings.seed * 1009u) % portsPerTarget + 1;
        // One source port per seed, in 40000..59999.
        exchange.scanner = scanner(static_cast<uint16_t>(40000 + settings.seed % 20000));
        exchange.target = scanTarget(target, static_cast<uint16_t>(port));
        break;
    }
    case Shape::RisingPorts: {
        // Source ports start far above the destination ports, as hping3's
        // random base mostly does, so for half a sweep each probe is a new
        // pair of ports; after that its ports meet earlier probes' ports.
        const uint32_t sourceBase = 32768 + settings.seed % 1024;
        // With seed 0, index 0 probes port 1 from source port 32,769.
        exchange.scanner = scanner(static_cast<uint16_t>((sourceBase + index) % portsPerTarget + 1));
        exchange.target = scanTarget(target, static_cast<uint16_t>(index + 1));
        break;
    }
    case Shape::UdpSpray: {
        const uint32_t host = nextRandom() % sprayTargets;
        exchange.scanner = scanner(static_cast<uint16_t>(1024 + nextRandom() % 64512));
        exchange.target = scanTarget(host, static_cast<uint16_t>(1 + nextRandom() % portsPerTarget));
        // One probe in sixteen draws a port unreachable answer, making two frames.
        exchange.answered = probe % 16 == 0;
        exchange.frames = exchange.answered ? 2 : 1;
        return;
    }
    case Shape::FragmentSpray: {
        const uint32_t host = nextRandom() % sprayTargets;
        exchange.scanner = scanner(static_cast<uint16_t>(1024 + nextRandom() % 64512));
        exchange.target = scanTarget(host, static_cast<uint16_t>(1 + nextRandom() % portsPerTarget));
        exchange.identification = static_cast<uint16_t>(nextRandom());
        // probe % 4 of 0 or 3 sends in order, 1 sends the last first, and 2 leaves the first out.
        const bool missing = probe % 4 == 2;
        exchange.fragmentOrder = missing ? firstMissing : probe % 4 == 1 ? lastFirst : inOrder;
        exchange.frames = missing ? int(std::size(firstMissing)) : int(std::size(inOrder));
        return;
    }
    case Shape::Flood:
        return;
    }
    // Only the TCP scans reach here: SYN, SYN-ACK and RST on an open port, SYN and RST-ACK
    // otherwise.
    exchange.open = isOpenPort(exchange.target.port);
    exchange.frames = exchange.open ? 3 : 2;
}

void FrameGenerator::buildProbeFrame(Frame &frame)
{
    FrameWriter out(frame);
    const Endpoint &scanner = exchange.scanner;
    const Endpoint &target = exchange.target;
    // step is this frame's index in the exchange, counted before the frame is built.
    const int step = exchange.sent++;
    // probes already counts the current probe, and step is at most 2, so steps and probes get
    // different ids until they wrap at 65,536.
    const uint16_t id = static_cast<uint16_t>(probes * 3 + static_cast<uint64_t>(step));
    // The SYN-ACK answers with sequence + 1 and uses ~sequence as its own number.
    const uint32_t sequence = static_cast<uint32_t>(probes) * 2654435761u;

    if (settings.shape == Shape::FragmentSpray)
        return buildFragment(frame, exchange.fragmentOrder[step]);
    if (settings.shape == Shape::UdpSpray) {
        // Step 1 exists only for answered probes and comes from the target.
        if (step == 0)
            writeUdp(out, writeIp(out, frame, scanner, target, Udp, 8, id), scanner, target, 8);
        else
            writePortUnreachable(out, frame, target, scanner, id);
        return;
    }
    // nmap's SYN carries a maximum segment size option, hping3's carries none.
    const uint32_t synOptions = settings.shape == Shape::SynScan ? 4 : 0;
    switch (step) {
    case 0:
        writeTcp(out, writeIp(out, frame, scanner, target, Tcp, 20 + synOptions, id), scanner,
                 target, Syn, sequence, 0, synOptions);
        break;
    case 1:
        writeTcp(out, writeIp(out, frame, target, scanner, Tcp, 20, id), target, scanner,
                 exchange.open ? Syn | Ack : Rst | Ack, exchange.open ? ~sequence : 0, sequence + 1);
        break;
    default:
        // Reached only on open ports: the scanner resets instead of completing the handshake.
        writeTcp(out, writeIp(out, frame, scanner, target, Tcp, 20, id), scanner, target, Rst,
                 sequence + 1, 0);
        break;
    }
}

// One fragment of the exchange's datagram; only the first holds its UDP header.
void FrameGenerator::buildFragment(Frame &frame, int fragment)
{
    FrameWriter out(frame);
    const Endpoint &scanner = exchange.scanner;
    const Endpoint &target = exchange.target;
    uint32_t offset = 0;
    // E.g. fragment 2 follows 2,960 bytes, so its offset field is 370.
    for (int before = 0; before < fragment; ++before)
        offset += fragmentPieces[before];
    const uint32_t piece = fragmentPieces[fragment];
    // Every piece but the last sets MF.
    const bool more = fragment + 1 < int(std::size(fragmentPieces));
    writeEthernet(out, target.mac, scanner.mac, 0x0800);
    writeIpv4Header(out, ethernetLength, Udp, scanner.ip, target.ip, static_cast<uint16_t>(20 + piece),
                    exchange.identification, static_cast<uint16_t>((more ? moreFragments : 0) | offset / 8));
    if (fragment == 0) {
        uint32_t datagram = 0;
        for (uint32_t length : fragmentPieces)
            datagram += length;
        // The UDP length covers the whole 3,008-byte payload of all pieces, header included.
        writeUdp(out, ethernetLength + 20, scanner, target, static_cast<uint16_t>(datagram));
    }
    // The 1,480-byte pieces make 1,514-byte frames and the 48-byte piece an 82-byte one.
    frame.length = std::max(ethernetLength + 20 + piece, minimumFrameLength);
}

namespace {

template <typename T>
bool writeValue(std::FILE *file, T value)
{
    // Writes the value's bytes as they lie in memory, in host order.
    return std::fwrite(&value, sizeof value, 1, file) == 1;
}

} // namespace

// Host byte order, as libpcap writes it; readers tell by the magic number.
bool writePcapHeader(std::FILE *file, uint32_t snapshotLength)
{
    // Magic, format version 2.4, zero time zone offset and accuracy, the snapshot length and link
    // type 1 for Ethernet.
    return writeValue<uint32_t>(file, 0xa1b2c3d4u) && writeValue<uint16_t>(file, 2)
        && writeValue<uint16_t>(file, 4) && writeValue<int32_t>(file, 0)
        && writeValue<uint32_t>(file, 0) && writeValue<uint32_t>(file, snapshotLength)
        && writeValue<uint32_t>(file, 1);
}

bool writePcapRecord(std::FILE *file, const FrameGenerator::Frame &frame)
{
    // A fixed start on 2024-01-01 keeps the files byte-identical between runs.
    constexpr uint32_t start = 1704067200;
    // E.g. 2,500,000 µs is stored as start + 2 seconds and 500,000 µs.
    return writeValue<uint32_t>(file, start + static_cast<uint32_t>(frame.microseconds / 1000000))
        && writeValue<uint32_t>(file, static_cast<uint32_t>(frame.microseconds % 1000000))
        && writeValue<uint32_t>(file, frame.capturedLength) && writeValue<uint32_t>(file, frame.length)
        && std::fwrite(frame.bytes, 1, frame.capturedLength, file) == frame.capturedLength;
}
