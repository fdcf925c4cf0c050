// Writes every frame of the given capture files into a directory, one file
// per frame, as seeds for the decoder fuzzer. Each Ethernet frame also gives
// the seeds other link types would deliver for it.
#include "testframes.h"

#include <pcap/pcap.h>

#include <cstdio>
#include <string>
#include <utility>

namespace {

class SeedWriter
{
public:
    explicit SeedWriter(std::string directory) : directory(std::move(directory)) { }

    void write(const char *kind, const testframes::Frame &bytes)
    {
        if (bytes.empty())
            return;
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
            const testframes::Frame frame(data, data + header->caplen);
            seeds.write("frame", frame);
            if (ethernet) {
                seeds.write("raw", testframes::rawFromEthernet(frame));
                seeds.write("cooked", testframes::cookedFromEthernet(frame));
                seeds.write("cooked2", testframes::cooked2FromEthernet(frame));
            }
        }
        pcap_close(capture);
    }
    std::printf("%u seeds\n", seeds.written);
    return 0;
}
