// Frames per second through the decoder: the frames of the tcpdump capture
// corpus, a generated mix of TCP, UDP, ICMP and ARP frames, and the same mix
// with IPv6 and VLAN-tagged frames among them, all read as Ethernet frames.
#include "decode/framedecoder.h"

#include <pcap/pcap.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Frame = std::vector<uint8_t>;

// Gathers the frames of every file in the directory whose name ends in ".pcap", in the order
// readdir returns them. A directory that can't be opened gives an empty set, and a file pcap can't
// open is skipped silently.
std::vector<Frame> corpusFrames(const std::string &directory)
{
    std::vector<Frame> frames;
    DIR *dir = opendir(directory.c_str());
    if (!dir)
        return frames;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The size test comes first so that the compare starts at a valid position; a name of just
        // ".pcap" still matches.
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".pcap") != 0)
            continue;
        char error[PCAP_ERRBUF_SIZE] = {};
        pcap_t *capture = pcap_open_offline((directory + "/" + name).c_str(), error);
        if (!capture)
            continue;
        pcap_pkthdr *header = nullptr;
        const u_char *data = nullptr;
        // Stops at end of file or on a read error alike. Each frame keeps only its caplen bytes,
        // so truncated records enter the set shorter than they were on the wire.
        while (pcap_next_ex(capture, &header, &data) == 1)
            frames.emplace_back(data, data + header->caplen);
        pcap_close(capture);
    }
    closedir(dir);
    return frames;
}

// A fixed destination, six random source bytes and the EtherType high byte first, 14 bytes in all.
Frame ethernet(uint16_t etherType, std::mt19937 &random)
{
    Frame frame{0x02, 0, 0, 0, 0, 0x01};
    for (int i = 0; i < 6; ++i)
        frame.push_back(uint8_t(random()));
    frame.push_back(uint8_t(etherType >> 8));
    frame.push_back(uint8_t(etherType));
    return frame;
}

// Random bytes fill the frame up to size, which counts the 14-byte Ethernet header. E.g. 60 leaves
// 26 bytes after the IPv4 header, and a size below 34 adds nothing.
Frame ipv4Frame(uint8_t protocol, size_t size, std::mt19937 &random)
{
    Frame frame = ethernet(0x0800, random);
    const uint8_t header[20] = {0x45, 0, 0, 0, 0, 0, 0x40, 0, 64, protocol, 0, 0,
                                10, 0, uint8_t(random()), uint8_t(random()), 192, 168, uint8_t(random()), uint8_t(random())};
    frame.insert(frame.end(), header, header + 20);
    while (frame.size() < size)
        frame.push_back(uint8_t(random()));
    return frame;
}

// 2001:db8::/64 addresses; a hop-by-hop header first when hopByHop.
Frame ipv6Frame(uint8_t protocol, size_t size, bool hopByHop, std::mt19937 &random)
{
    Frame frame = ethernet(0x86dd, random);
    const uint8_t header[8] = {0x60, 0, 0, 0, 0, 0, uint8_t(hopByHop ? 0 : protocol), 64};
    frame.insert(frame.end(), header, header + 8);
    // The source and then the destination; only the last two bytes of each are random.
    for (int address = 0; address < 2; ++address) {
        const uint8_t prefix[8] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0};
        frame.insert(frame.end(), prefix, prefix + 8);
        for (int i = 0; i < 8; ++i)
            frame.push_back(i < 6 ? 0 : uint8_t(random()));
    }
    if (hopByHop) {
        // Names protocol as the next header; a length of 0 means eight bytes in all.
        const uint8_t options[8] = {protocol, 0, 5, 2, 0, 0, 1, 0}; // router alert, padding
        frame.insert(frame.end(), options, options + 8);
    }
    while (frame.size() < size)
        frame.push_back(uint8_t(random()));
    return frame;
}

// An 802.1Q tag after the hardware addresses.
Frame vlanTagged(Frame frame, std::mt19937 &random)
{
    // The mask keeps the tag's top bits zero. Inserting at 12 puts the tag between the source
    // address and the original EtherType.
    const uint8_t tag[4] = {0x81, 0x00, uint8_t(random() & 0x0f), uint8_t(random())};
    frame.insert(frame.begin() + 12, tag, tag + 4);
    return frame;
}

Frame arpFrame(std::mt19937 &random)
{
    Frame frame = ethernet(0x0806, random);
    const uint8_t body[28] = {0, 1, 8, 0, 6, 4, 0, 1, 2, 0, 0, 0, 0, 3, 10, 0, 0, uint8_t(random()),
                              0, 0, 0, 0, 0, 0, 10, 0, 0, 1};
    frame.insert(frame.end(), body, body + 28);
    // The 42 bytes of header and ARP body are zero-padded to the 60-byte minimum.
    frame.resize(60, 0);
    return frame;
}

size_t tcpSize(unsigned pick)
{
    // E.g. pick 7 gives 7 % 3 = 1, so a 590-byte frame; the largest size is a full 1,514-byte
    // frame.
    return pick % 3 == 0 ? 60 : pick % 3 == 1 ? 590 : 1514;
}

// Mostly TCP of mixed sizes, then UDP, a little ICMP and ARP.
Frame ipv4Mix(unsigned pick, std::mt19937 &random)
{
    // pick runs 0..99, so 60% TCP, 25% UDP of 60 to 559 bytes, 8% ICMP and 7% ARP.
    if (pick < 60)
        return ipv4Frame(6, tcpSize(pick), random);
    if (pick < 85)
        return ipv4Frame(17, 60 + random() % 500, random);
    if (pick < 93)
        return ipv4Frame(1, 98, random);
    return arpFrame(random);
}

// TCP and UDP, some ICMPv6 of which a part is MLD behind a hop-by-hop header.
Frame ipv6Mix(unsigned pick, std::mt19937 &random)
{
    // 20 bytes more than in IPv4 keep the same payload behind the 40-byte header. Picks 85..99 are
    // ICMPv6, and the seven even ones get the hop-by-hop header.
    if (pick < 60)
        return ipv6Frame(6, tcpSize(pick) + 20, false, random);
    if (pick < 85)
        return ipv6Frame(17, 80 + random() % 500, false, random);
    return ipv6Frame(58, 90, pick % 2 == 0, random);
}

// ipv6Share and vlanShare in percent of the frames; the rest is the IPv4 mix.
std::vector<Frame> generatedMix(size_t count, unsigned ipv6Share, unsigned vlanShare)
{
    // A fixed seed builds the same frames each run, so rates compare between runs.
    std::mt19937 random(42);
    std::vector<Frame> frames;
    for (size_t i = 0; i < count; ++i) {
        const unsigned family = random() % 100;
        const unsigned pick = random() % 100;
        // With ipv6Share 30 and vlanShare 10, family 0–29 gives IPv6, 30–39 VLAN-tagged IPv4 and
        // 40–99 plain IPv4. Only IPv4 frames ever get a tag.
        if (family < ipv6Share)
            frames.push_back(ipv6Mix(pick, random));
        else if (family < ipv6Share + vlanShare)
            frames.push_back(vlanTagged(ipv4Mix(pick, random), random));
        else
            frames.push_back(ipv4Mix(pick, random));
    }
    return frames;
}

void measure(const char *name, const std::vector<Frame> &frames)
{
    if (frames.empty()) {
        std::printf("%-10s no frames\n", name);
        return;
    }
    // One DecodedPacket is reused for every frame.
    DecodedPacket packet;
    size_t decoded = 0;
    size_t valid = 0;
    const auto start = std::chrono::steady_clock::now();
    std::chrono::duration<double> elapsed{};
    // Whole passes repeat until two seconds are spent. Time is checked only between passes, so a
    // large set can run past that, and the rate divides by the real time.
    do {
        for (const Frame &frame : frames)
            valid += decodeFrame(linkTypeEthernet, frame.data(), uint32_t(frame.size()), uint32_t(frame.size()), packet);
        decoded += frames.size();
        elapsed = std::chrono::steady_clock::now() - start;
    } while (elapsed.count() < 2.0);
    // Integer percent, rounded down; every pass decodes the same frames, so it equals one pass's
    // share.
    std::printf("%-10s %8zu frames in the set, %12.0f frames/s (%zu%% valid)\n", name, frames.size(),
                double(decoded) / elapsed.count(), valid * 100 / decoded);
}

} // namespace

int main(int argc, char **argv)
{
    const char *shared = std::getenv("LYNXET_SHARED_DIR");
    // The first argument is used as given. Otherwise the corpus sits under the environment
    // variable's directory, or under a path fixed at build time.
    const std::string corpus = argc > 1 ? argv[1]
        : (shared ? std::string(shared) : std::string(LYNXET_SOURCE_DIR "/../shared")) + "/corpus/tcpdump-tests";
    measure("corpus", corpusFrames(corpus));
    measure("mix", generatedMix(100000, 0, 0));
    // Both generated sets hold 100,000 frames; the second adds 30% IPv6 and 10% VLAN-tagged
    // frames.
    measure("mix+v6", generatedMix(100000, 30, 10));
    return 0;
}
