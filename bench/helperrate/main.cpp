// The flood replayed at tcpreplay's top speed onto a veth, captured on the
// other end directly by the engine, or through lynxet-capture and its pcapng
// stream read back with libpcap, as the window would read it. Both paths
// decode every frame. Prints frames sent, frames captured and the capture rate.

#include "capture/capturelibrary.h"
#include "engine/netmon.h"
#include "netnspair.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

// Passed to posix_spawnp so the helper runs with this process's environment.
extern char **environ;

namespace {

// The capturing end, given first to NetnsPair, whose First side is where both capture paths
// listen.
const NetnsPair::End captureEnd{"10.234.0.1", "02:6c:78:00:02:01"};
const NetnsPair::End senderEnd{"10.234.0.2", "02:6c:78:00:02:02"};

// sent stays -1 when tcpreplay's output has no "Actual: " figure, and seconds covers only the
// replay.
struct Figures
{
    qint64 sent = 0;
    qint64 captured = 0;
    double seconds = 0;
};

// Frames a read loop has counted, and the loop's stop request.
struct Counting
{
    // Written by a reader thread and read by the main thread, hence atomic.
    std::atomic<qint64> frames{0};
    std::atomic<bool> stop{false};
};

// Runs tcpreplay inside the Second namespace and times it, including process start-up. The count
// is the first space-separated token after "Actual: ", so output reading "Actual: 1000000 packets"
// gives 1000000; -1 when the marker is missing.
qint64 replay(const NetnsPair &net, const QString &file, double &seconds)
{
    QProcess tcpreplay;
    QElapsedTimer timer;
    timer.start();
    tcpreplay.start("ip", {"netns", "exec", net.namespaceName(NetnsPair::Second), "tcpreplay", "--topspeed", "-q",
                           "-i", net.interfaceName(NetnsPair::Second), file});
    tcpreplay.waitForFinished(-1);
    seconds = timer.nsecsElapsed() / 1e9;
    const QString output = QString::fromLocal8Bit(tcpreplay.readAllStandardOutput());
    const int at = output.indexOf("Actual: ");
    return at < 0 ? -1 : output.mid(at + 8).section(' ', 0, 0).toLongLong();
}

// Until the count has stood still for half a second: the capture has
// handed over what it received.
void waitUntilQuiet(const Counting &counting)
{
    // Starting at -1 forces at least one sleep, so this returns after two readings 500 ms apart
    // agree, never sooner than 500 ms.
    qint64 last = -1;
    while (counting.frames != last) {
        last = counting.frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// openLive runs in the reader thread after it enters the First namespace. shared is assigned
// before open is set, so once the spin on open ends, shared is non-null for the later wakeUp. The
// engine lives on the reader's stack until join. A failed open exits the whole process, because
// open would never become true.
Figures captureDirectly(const NetnsPair &net, const QString &file)
{
    Counting counting;
    std::atomic<bool> open{false};
    Netmon *shared = nullptr;
    std::thread reader([&] {
        auto inside = net.enter(NetnsPair::First);
        Netmon engine(net.interfaceName(NetnsPair::First).toStdString());
        engine.setPromiscuousMode(true);
        if (!engine.openLive()) {
            std::fprintf(stderr, "direct: %s\n", engine.getLastError().c_str());
            std::exit(1);
        }
        shared = &engine;
        open = true;
        DecodedPacket packet;
        while (engine.nextPacket(packet)) {
            // Only decoded packets flagged captured are counted.
            if (packet.captured)
                ++counting.frames;
        }
        engine.closeLive();
    });
    while (!open)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Figures figures;
    figures.sent = replay(net, file, figures.seconds);
    waitUntilQuiet(counting);
    shared->wakeUp();
    reader.join();
    figures.captured = counting.frames;
    return figures;
}

// The helper's standard output becomes the pipe's write end, and the child drops the read end. The
// parent closes its write end so that the helper's exit gives the reader end-of-file. Returns -1
// with streamFd untouched when the pipe cannot be made.
pid_t startHelper(const NetnsPair &net, int &streamFd)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const std::string ns = net.namespaceName(NetnsPair::First).toStdString();
    const std::string adapter = net.interfaceName(NetnsPair::First).toStdString();
    // The helper is launched through ip netns exec, so it captures inside the First namespace, on
    // the same adapter the direct path opens.
    const char *argv[] = {"ip", "netns", "exec", ns.c_str(), CAPTURE_HELPER, "--promiscuous", adapter.c_str(),
                          nullptr};
    pid_t pid = -1;
    posix_spawnp(&pid, "ip", &actions, nullptr, const_cast<char **>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    streamFd = pipeFds[0];
    return pid;
}

// The reader wraps the pipe in a FILE and reads the helper's stream with libpcap through the
// library's entry points. It decodes each record with an engine that is never opened live. SIGTERM
// ends the helper; its exit closes the pipe, next_ex stops returning 1, the reader joins, and
// waitpid then reaps the helper.
Figures captureThroughHelper(const NetnsPair &net, const QString &file)
{
    int streamFd = -1;
    const pid_t helper = startHelper(net, streamFd);
    Counting counting;
    std::thread reader([&] {
        const CaptureLibrary library;
        const Netmon decoder(net.interfaceName(NetnsPair::First).toStdString());
        char errorBuffer[PCAP_ERRBUF_SIZE] = {};
        FILE *stream = fdopen(streamFd, "rb");
        pcap_t *handle = library.entryPoints().fopen_offline(stream, errorBuffer);
        if (!handle) {
            std::fprintf(stderr, "helper stream: %s\n", errorBuffer);
            std::exit(1);
        }
        pcap_pkthdr *header = nullptr;
        const u_char *data = nullptr;
        DecodedPacket packet;
        while (library.entryPoints().next_ex(handle, &header, &data) == 1) {
            decoder.decodePacket(data, header->caplen, header->len, packet);
            ++counting.frames;
        }
        library.entryPoints().close(handle);
    });
    // The helper writes its header once it captures.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Figures figures;
    figures.sent = replay(net, file, figures.seconds);
    waitUntilQuiet(counting);
    kill(helper, SIGTERM);
    reader.join();
    waitpid(helper, nullptr, 0);
    figures.captured = counting.frames;
    return figures;
}

void print(const char *path, const Figures &figures)
{
    // The percentage divides by at least 1, so a sent of -1 or 0 cannot divide by zero; 950000
    // captured of 1000000 sent prints 95.0 %.
    std::printf("%-7s sent %lld in %.2f s (%.0f frames/s), captured %lld (%.1f %%), %.0f frames/s captured\n", path,
                figures.sent, figures.seconds, figures.sent / figures.seconds, figures.captured,
                100.0 * figures.captured / std::max<qint64>(figures.sent, 1), figures.captured / figures.seconds);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Index 0 is the program name, so only a later "--frames" followed by a value counts; a
    // non-numeric --runs reads as 0 and runs nothing.
    const int framesAt = arguments.indexOf("--frames");
    const QString frames = framesAt > 0 && framesAt + 1 < arguments.size() ? arguments[framesAt + 1] : "1000000";
    const int runsAt = arguments.indexOf("--runs");
    const int runs = runsAt > 0 && runsAt + 1 < arguments.size() ? arguments[runsAt + 1].toInt() : 3;
    if (!NetnsPair::canRun()) {
        std::fprintf(stderr, "%s\n", qPrintable(NetnsPair::skipReason()));
        return 1;
    }
    QTemporaryDir folder;
    const QString file = folder.filePath("flood.pcap");
    // Generates a flood capture of 5000 conversations in the temporary folder; a nonzero exit
    // status from the generator ends here.
    if (QProcess::execute(GENCAPTURE, {"-c", "5000", "-n", frames, file}) != 0)
        return 1;
    NetnsPair net(captureEnd, senderEnd);
    if (!net.isReady()) {
        std::fprintf(stderr, "%s\n", qPrintable(net.error()));
        return 1;
    }
    // Each run measures both paths in turn on the same namespace pair and the same file.
    for (int run = 0; run < runs; ++run) {
        print("direct", captureDirectly(net, file));
        print("helper", captureThroughHelper(net, file));
    }
    return 0;
}
