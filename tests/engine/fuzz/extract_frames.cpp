// Writes every frame of the given capture files into a directory, one file
// per frame, as seeds for the decoder fuzzer.
#include <pcap/pcap.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s seed-dir capture-file...\n", argv[0]);
        return 2;
    }
    const std::string directory = argv[1];
    unsigned written = 0;
    for (int i = 2; i < argc; ++i) {
        char error[PCAP_ERRBUF_SIZE] = {};
        pcap_t *capture = pcap_open_offline(argv[i], error);
        if (!capture)
            continue;
        pcap_pkthdr *header = nullptr;
        const u_char *data = nullptr;
        while (pcap_next_ex(capture, &header, &data) == 1) {
            const std::string name = directory + "/frame-" + std::to_string(written++);
            if (FILE *out = std::fopen(name.c_str(), "wb")) {
                std::fwrite(data, 1, header->caplen, out);
                std::fclose(out);
            }
        }
        pcap_close(capture);
    }
    std::printf("%u seed frames\n", written);
    return 0;
}
