// Writes every frame of the given capture files into a directory, one file
// per frame, as seeds for the decoder fuzzer. Each Ethernet frame also gives
// the seeds other link types would deliver for it: its datagram alone (raw
// IP) and behind a Linux cooked header of either version.
#include <pcap/pcap.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t ethernetHeaderLength = 14;

Bytes rawDatagram(const Bytes &frame)
{
    return Bytes(frame.begin() + ethernetHeaderLength, frame.end());
}

// Incoming, link-layer type Ethernet, the frame's source address, its EtherType.
Bytes cooked(const Bytes &frame)
{
    Bytes header{0, 0, 0, 1, 0, 6};
    header.insert(header.end(), frame.begin() + 6, frame.begin() + 12);
    header.insert(header.end(), {0, 0, frame[12], frame[13]});
    header.insert(header.end(), frame.begin() + ethernetHeaderLength, frame.end());
    return header;
}

Bytes cooked2(const Bytes &frame)
{
    Bytes header{frame[12], frame[13], 0, 0, 0, 0, 0, 2, 0, 1, 0, 6};
    header.insert(header.end(), frame.begin() + 6, frame.begin() + 12);
    header.insert(header.end(), {0, 0});
    header.insert(header.end(), frame.begin() + ethernetHeaderLength, frame.end());
    return header;
}

class SeedWriter
{
public:
    explicit SeedWriter(std::string directory) : directory(std::move(directory)) { }

    void write(const char *kind, const Bytes &bytes)
    {
        const std::string name = directory + "/" + kind + "-" + std::to_string(written++);
        if (FILE *out = std::fopen(name.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), out);
            std::fclose(out);
        }
    }

    unsigned written = 0;

private:
    std::string directory;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s seed-dir capture-file...\n", argv[0]);
        return 2;
    }
    SeedWriter seeds(argv[1]);
    for (int i = 2; i < argc; ++i) {
        char error[PCAP_ERRBUF_SIZE] = {};
        pcap_t *capture = pcap_open_offline(argv[i], error);
        if (!capture)
            continue;
        const bool ethernet = pcap_datalink(capture) == DLT_EN10MB;
        pcap_pkthdr *header = nullptr;
        const u_char *data = nullptr;
        while (pcap_next_ex(capture, &header, &data) == 1) {
            const Bytes frame(data, data + header->caplen);
            seeds.write("frame", frame);
            if (ethernet && frame.size() > ethernetHeaderLength) {
                seeds.write("raw", rawDatagram(frame));
                seeds.write("cooked", cooked(frame));
                seeds.write("cooked2", cooked2(frame));
            }
        }
        pcap_close(capture);
    }
    std::printf("%u seeds\n", seeds.written);
    return 0;
}
