// Stands in for lynxet-capture where its drops cannot be made to happen on
// purpose: writes a pcapng stream of two frames and statistics, then at
// SIGTERM a frame it still held and its final statistics, with
// HELPER_STANDIN_DROPS kernel drops, and ends.

#include "capturehelper/pcapngwriter.h"
#include "testframes.h"

#include <signal.h>
#include <unistd.h>

namespace {

constexpr int64_t startUs = 1700000000000000;

void writeFrame(PcapngWriter &writer, int64_t timeUs, uint16_t port)
{
    const testframes::Frame frame = testframes::udp("10.0.0.1", port, "10.0.0.2", 53);
    writer.writeFrame(timeUs, frame.data(), uint32_t(frame.size()), uint32_t(frame.size()));
}

} // namespace

int main()
{
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopping, nullptr);
    PcapngWriter writer(STDOUT_FILENO);
    writer.writeHeader(1, 65536, "nosuch0");
    writeFrame(writer, startUs, 1000);
    writeFrame(writer, startUs + 1000, 1001);
    writer.writeStatistics(startUs + 2000, {2, 1, 0}, 2);
    if (!writer.flush())
        return 1;
    int signal = 0;
    sigwait(&stopping, &signal);
    writeFrame(writer, startUs + 3000, 1002);
    writer.writeStatistics(startUs + 4000, {3, HELPER_STANDIN_DROPS, 0}, 3);
    return writer.flush() ? 0 : 1;
}
