// Writes a generated capture file:
//   gencapture [-k flood|syn-scan|rising-ports|udp-spray|fragment-spray] [-c conversations]
//              [-n frames] [-s seed] [--ipv6-share percent] file.pcap
#include "framegenerator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Settings go to the generator unchanged; frames defaults to 2,000,000 and path must be set by a
// positional argument before parse succeeds.
struct Options
{
    FrameGenerator::Settings settings;
    unsigned long long frames = 2000000;
    const char *path = nullptr;
};

// Each flag consumes the following argument only when one exists, so a flag given last falls
// through to the final branch and fails. The first argument not starting with '-' becomes the
// path, and a second one fails. Numbers are read with strtoul without checking, so text that is
// not a number reads as 0.
bool parse(int argc, char **argv, Options &options)
{
    FrameGenerator::Settings &settings = options.settings;
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (hasValue && std::strcmp(argv[i], "-k") == 0) {
            if (!FrameGenerator::shapeNamed(argv[++i], settings.shape))
                return false;
        } else if (hasValue && std::strcmp(argv[i], "-c") == 0) {
            settings.conversations = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (hasValue && std::strcmp(argv[i], "-n") == 0) {
            options.frames = std::strtoull(argv[++i], nullptr, 10);
        } else if (hasValue && std::strcmp(argv[i], "-s") == 0) {
            settings.seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (hasValue && std::strcmp(argv[i], "--ipv6-share") == 0) {
            settings.ipv6Percent = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (argv[i][0] != '-' && !options.path) {
            options.path = argv[i];
        } else {
            return false;
        }
    }
    // A conversation count of 0 (also what a non-numeric -c gives) and a share above 100 are
    // refused here.
    return options.path && settings.conversations > 0 && settings.ipv6Percent <= 100;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s [-k flood|syn-scan|rising-ports|udp-spray|fragment-spray] [-c conversations] "
                     "[-n frames] [-s seed] [--ipv6-share percent] file.pcap\n",
                     argv[0]);
        // Status 2 marks bad arguments, and 1 marks a file that could not be opened or written.
        return 2;
    }
    // The deleter closes the file on every return below; a failed fopen leaves the pointer null,
    // which the next test catches.
    const std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(options.path, "wb"), &std::fclose);
    if (!file || !writePcapHeader(file.get(), FrameGenerator::snapshotLength)) {
        std::perror(options.path);
        return 1;
    }
    FrameGenerator generator(options.settings);
    FrameGenerator::Frame frame;
    // Records are written in generation order, and the first failed write ends the program with
    // status 1.
    for (unsigned long long i = 0; i < options.frames; ++i) {
        generator.next(frame);
        if (!writePcapRecord(file.get(), frame)) {
            std::perror(options.path);
            return 1;
        }
    }
    return 0;
}
