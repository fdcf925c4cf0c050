#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// A reproducible stream of Ethernet frames as a busy office link carries them:
// N conversations (TCP 60 %, UDP 25 %, ICMP echo 10 %, ARP 5 %), replies both
// ways (one UDP conversation in three is one-way), every conversation seen
// once in the first N frames and then a skewed pick where a fifth of them
// carries most of the traffic.
class FrameGenerator
{
public:
    // Frames are cut after this many bytes, as tcpdump -s would; the wire
    // length stays the real one.
    static constexpr uint32_t snapshotLength = 96;

    struct Frame
    {
        uint8_t bytes[snapshotLength];
        uint32_t capturedLength;
        uint32_t length;       // on the wire
        uint64_t microseconds; // since the start of the capture
    };

    FrameGenerator(uint32_t conversations, uint32_t seed);

    // The next frame of the stream.
    void next(Frame &frame);
    // The hardware address of the router every frame passes through; a replay
    // adapter with this address sees half the frames as its own.
    static std::string routerHardwareAddress();

private:
    enum class Kind { Tcp, Udp, OneWayUdp, Icmp, Arp };

    uint32_t nextRandom();
    uint32_t pickConversation();
    static Kind kindOf(uint32_t conversation);
    void build(uint32_t conversation, bool reply, Frame &frame);

    uint32_t conversations;
    uint64_t state;
    uint64_t produced = 0;
    uint64_t microseconds = 0;
};

// Classic pcap files (microsecond time stamps, DLT_EN10MB).
bool writePcapHeader(std::FILE *file, uint32_t snapshotLength);
bool writePcapRecord(std::FILE *file, const FrameGenerator::Frame &frame);
