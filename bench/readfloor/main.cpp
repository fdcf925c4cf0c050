// The floor under any reader of a capture file: libpcap's pcap_next_ex loop
// that only counts the frames and their bytes, decoding nothing.
//
//   bench_readfloor FILE

#include <pcap/pcap.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* capture = pcap_open_offline(argv[1], error);
    if (!capture) {
        std::fprintf(stderr, "%s\n", error);
        return 1;
    }
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    unsigned long long frames = 0;
    unsigned long long bytes = 0;
    int status = 0;
    while ((status = pcap_next_ex(capture, &header, &data)) == 1) {
        ++frames;
        bytes += header->len;
    }
    pcap_close(capture);
    std::printf("%llu frames, %llu bytes\n", frames, bytes);
    return status == PCAP_ERROR_BREAK ? 0 : 1;
}
