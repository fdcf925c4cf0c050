// Writes a generated capture file: gencapture [-c conversations] [-n frames]
// [-s seed] file.pcap
#include "framegenerator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct Options
{
    unsigned conversations = 5000;
    unsigned long long frames = 2000000;
    unsigned seed = 1;
    const char *path = nullptr;
};

bool parse(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (hasValue && std::strcmp(argv[i], "-c") == 0)
            options.conversations = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (hasValue && std::strcmp(argv[i], "-n") == 0)
            options.frames = std::strtoull(argv[++i], nullptr, 10);
        else if (hasValue && std::strcmp(argv[i], "-s") == 0)
            options.seed = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (argv[i][0] != '-' && !options.path)
            options.path = argv[i];
        else
            return false;
    }
    return options.path && options.conversations > 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [-c conversations] [-n frames] [-s seed] file.pcap\n", argv[0]);
        return 2;
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(options.path, "wb"), &std::fclose);
    if (!file || !writePcapHeader(file.get(), FrameGenerator::snapshotLength)) {
        std::perror(options.path);
        return 1;
    }
    FrameGenerator generator(options.conversations, options.seed);
    FrameGenerator::Frame frame;
    for (unsigned long long i = 0; i < options.frames; ++i) {
        generator.next(frame);
        if (!writePcapRecord(file.get(), frame)) {
            std::perror(options.path);
            return 1;
        }
    }
    return 0;
}
