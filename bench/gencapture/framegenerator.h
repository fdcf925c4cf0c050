#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// A reproducible stream of Ethernet frames in one of several shapes.
//
// The flood is a busy office link: N conversations (TCP 60 %, UDP 25 %, ICMP
// echo 10 %, ARP 5 %), replies both ways (one UDP conversation in three is
// one-way), every conversation seen once in the first N frames and then a
// skewed pick where a fifth of them carries most of the traffic. A share of
// the conversations can run over IPv6 instead (ICMPv6 echo for ICMP, neighbour
// solicitations and advertisements for ARP).
//
// The scans are what a port scanner puts on the wire, target after target
// (65,535 probes each, then the next target host), every probe answered:
// - a SYN scan as nmap makes it: one source port, the target's ports in a
//   scrambled order, RST/ACK back from closed ports, SYN/ACK from the few open
//   ones (and the scanner's RST);
// - rising ports as hping3 -S -p ++1 makes it: source and destination port both
//   go up by one with each probe, so every probe is a new pair of ports;
// - a UDP spray: random source and destination ports on four target hosts,
//   one datagram in sixteen answered with an ICMP port unreachable;
// - a fragment spray: UDP datagrams of three IPv4 fragments each, random
//   identifications and ports on four target hosts; one datagram in four in
//   order, one last fragment first, one without its first fragment.
class FrameGenerator
{
public:
    // Frames are cut after this many bytes, as tcpdump -s would; the wire
    // length stays the real one.
    static constexpr uint32_t snapshotLength = 96;

    enum class Shape { Flood, SynScan, RisingPorts, UdpSpray, FragmentSpray };

    struct Settings
    {
        Shape shape = Shape::Flood;
        uint32_t conversations = 5000; // the flood's
        uint32_t seed = 1;
        uint32_t ipv6Percent = 0;      // the flood's conversations over IPv6
    };

    struct Frame
    {
        uint8_t bytes[snapshotLength];
        uint32_t capturedLength;
        uint32_t length;       // on the wire
        uint64_t microseconds; // since the start of the capture
    };

    struct Endpoint
    {
        uint8_t mac[6];
        uint32_t ip;
        uint16_t port;
        bool ipv6;
    };

    explicit FrameGenerator(const Settings &settings);

    // "flood", "syn-scan", "rising-ports", "udp-spray", "fragment-spray"; false
    // for another name.
    static bool shapeNamed(const std::string &name, Shape &shape);

    // The next frame of the stream.
    void next(Frame &frame);
    // The hardware address of the router every frame passes through; a replay
    // adapter with this address sees half the frames as its own.
    static std::string routerHardwareAddress();

private:
    enum class Kind { Tcp, Udp, OneWayUdp, Icmp, Arp };

    // One probe of a scan and the frames it causes.
    struct Exchange
    {
        Endpoint scanner;
        Endpoint target;
        bool open = false;   // a TCP port that answers SYN/ACK
        bool answered = true;
        int frames = 0;
        int sent = 0;
        const int *fragmentOrder = nullptr; // a fragment spray's, by frame
        uint16_t identification = 0;
    };

    uint32_t nextRandom();
    uint32_t pickConversation();
    static Kind kindOf(uint32_t conversation);
    bool overIpv6(uint32_t conversation) const;
    void buildFlood(uint32_t conversation, bool reply, Frame &frame);
    void planProbe();
    void buildProbeFrame(Frame &frame);
    void buildFragment(Frame &frame, int fragment);

    Settings settings;
    uint64_t state;
    uint64_t produced = 0;
    uint64_t microseconds = 0;
    uint64_t probes = 0;
    Exchange exchange;
};

// Classic pcap files (microsecond time stamps, DLT_EN10MB).
bool writePcapHeader(std::FILE *file, uint32_t snapshotLength);
bool writePcapRecord(std::FILE *file, const FrameGenerator::Frame &frame);
