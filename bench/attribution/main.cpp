// Attribution of short local connections: a child process (comm
// "attr-client") opens TCP connections to this process over loopback at a
// steady rate, each sending a byte and waiting for the answer; at every
// accept this process asks the real Attributor about the flow as a capture
// on lo sees it (both ends local). Then a spray of flows with no socket at
// all, asked at a steady rate. Prints the share of connections whose client
// was named, the CPU time per attribution and the drops. Asserts no time.
//
//   bench_attribution [--rate connections-per-second] [--seconds S]
//                     [--hold-us U] [--queue N] [--spray flows-per-second]
//
// --hold-us keeps each client connection open U µs after its answer (a
// connection gone before its look-up cannot be named); connections overlap.
//
// With --capture veth (root) the client connects across a veth pair between
// two namespaces of the benchmark's own, and nothing is asked at the accept:
// the real capture worker reads the client's end through the build's
// lynxet-capture, as an installed window does, and asks about each flow at
// its first frame, as the window does; the frames it counted and dropped are
// printed beside the share named. (A capture on lo sees no frame as this
// machine's: lo has no hardware address.)
#include "attribution/attributor.h"
#include "attribution/flowresolver.h"
#include "merge/localflow.h"
#include "netnspair.h"
#include "worker/threadnetmon.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const std::string clientName = "attr-client";

struct Options
{
    int rate = 10000;
    double seconds = 2; // fewer connections than ephemeral ports
    int holdMicroseconds = 0;
    std::size_t queueBound = AttributorSettings().queueBound;
    int sprayRate = 100000;
    bool capture = false; // else ask at each accept
};

const NetnsPair::End clientVethEnd{"10.235.0.1", "02:6c:78:00:02:01"};
const NetnsPair::End serverVethEnd{"10.235.0.2", "02:6c:78:00:02:02"};

Options parse(int argc, char **argv)
{
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char *value = argv[i + 1];
        if (name == "--rate")
            options.rate = std::max(1, std::atoi(value));
        else if (name == "--seconds")
            options.seconds = std::max(0.1, std::atof(value));
        else if (name == "--hold-us")
            options.holdMicroseconds = std::max(0, std::atoi(value));
        else if (name == "--queue")
            options.queueBound = std::size_t(std::max(1, std::atoi(value)));
        else if (name == "--spray")
            options.sprayRate = std::max(1, std::atoi(value));
        else if (name == "--capture")
            options.capture = std::strcmp(value, "veth") == 0;
    }
    return options;
}

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

sockaddr_in endpoint(const char *dottedAddress, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, dottedAddress, &address.sin_addr);
    address.sin_port = htons(port);
    return address;
}

// Spreads the count evenly over the run, then waits for nothing.
template <typename Work>
void paced(int perSecond, double seconds, Work work)
{
    const auto start = Clock::now();
    const long total = long(perSecond * seconds);
    for (long i = 0; i < total; ++i) {
        std::this_thread::sleep_until(start + std::chrono::nanoseconds(long(1e9 * double(i) / perSecond)));
        work(i);
    }
}

// Connections overlap: each is closed --hold-us after its answer, at the
// first pace tick past that.
[[noreturn]] void runClient(const Options &options, const sockaddr_in &server)
{
    prctl(PR_SET_NAME, clientName.c_str());
    std::deque<std::pair<Clock::time_point, int>> open;
    const auto closeDue = [&open](Clock::time_point now) {
        while (!open.empty() && open.front().first <= now) {
            close(open.front().second);
            open.pop_front();
        }
    };
    paced(options.rate, options.seconds, [&](long) {
        closeDue(Clock::now());
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        char byte = 'x';
        if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&server), sizeof server) == 0
            && write(fd, &byte, 1) == 1 && read(fd, &byte, 1) == 1 && options.holdMicroseconds > 0)
            open.emplace_back(Clock::now() + std::chrono::microseconds(options.holdMicroseconds), fd);
        else if (fd >= 0)
            close(fd);
    });
    closeDue(Clock::time_point::max());
    _exit(0);
}

FlowKey keyOf(const sockaddr_in &from, const sockaddr_in &to, bool bothLocal)
{
    FlowKey key;
    std::memcpy(key.localAddress.data(), &from.sin_addr, 4);
    key.localPort = ntohs(from.sin_port);
    std::memcpy(key.remoteAddress.data(), &to.sin_addr, 4);
    key.remotePort = ntohs(to.sin_port);
    key.remoteIsLocal = bothLocal;
    return key;
}

// What the attributor's thread spent, per flow, and how long each flow
// waited in the queue.
struct Costs
{
    std::mutex mutex;
    std::vector<double> cpuSeconds;
    std::vector<double> wallSeconds;
    std::vector<double> queuedSeconds;
    std::vector<std::string> labels;
    std::unordered_map<FlowKey, Clock::time_point, FlowKeyHash> asked;

    void noteAsked(const FlowKey &key)
    {
        std::lock_guard<std::mutex> guard(mutex);
        asked.insert_or_assign(canonicalFlowKey(key), Clock::now());
    }
    void noteStarted(const FlowKey &key)
    {
        std::lock_guard<std::mutex> guard(mutex);
        const auto when = asked.find(key);
        if (when != asked.end())
            queuedSeconds.push_back(std::chrono::duration<double>(Clock::now() - when->second).count());
    }
    void add(double cpu, double wall, std::string label)
    {
        std::lock_guard<std::mutex> guard(mutex);
        cpuSeconds.push_back(cpu);
        wallSeconds.push_back(wall);
        labels.push_back(std::move(label));
    }
    std::size_t count()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return labels.size();
    }
};

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
}

double mean(const std::vector<double> &values)
{
    double sum = 0;
    for (double value : values)
        sum += value;
    return values.empty() ? 0 : sum / double(values.size());
}

// Until the attributor has been idle for a while: flows asked again (a
// client port used twice) are answered from the cache, so the number of
// answers to come is not known.
void waitUntilIdle(Costs &costs)
{
    std::size_t seen = costs.count();
    for (int quiet = 0; quiet < 50; ++quiet) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (costs.count() != seen) {
            seen = costs.count();
            quiet = 0;
        }
    }
}

Attributor::Resolve measured(std::shared_ptr<FlowResolver> resolver, Costs &costs)
{
    return [resolver, &costs](const FlowKey &key) {
        costs.noteStarted(key);
        const double cpu = threadCpuSeconds();
        const auto wall = Clock::now();
        Attribution attribution = resolver->resolve(key);
        costs.add(threadCpuSeconds() - cpu, std::chrono::duration<double>(Clock::now() - wall).count(),
                  attributionLabel(attribution));
        return attribution;
    };
}

void printCosts(const char *what, Costs &costs, std::size_t from)
{
    std::lock_guard<std::mutex> guard(costs.mutex);
    const std::vector<double> cpu(costs.cpuSeconds.begin() + long(from), costs.cpuSeconds.end());
    const std::vector<double> wall(costs.wallSeconds.begin() + long(from), costs.wallSeconds.end());
    const std::vector<double> queued(costs.queuedSeconds.begin() + long(from), costs.queuedSeconds.end());
    std::printf("%s: CPU per attribution mean %.1f µs, median %.1f µs, 99th pct %.1f µs; wall median %.1f µs, "
                "99th pct %.1f µs, worst %.1f µs; waited in the queue median %.1f µs, 99th pct %.1f µs\n",
                what, mean(cpu) * 1e6, percentile(cpu, 0.5) * 1e6, percentile(cpu, 0.99) * 1e6,
                percentile(wall, 0.5) * 1e6, percentile(wall, 0.99) * 1e6, percentile(wall, 1.0) * 1e6,
                percentile(queued, 0.5) * 1e6, percentile(queued, 0.99) * 1e6);
}

void printCommonLabels(Costs &costs)
{
    std::lock_guard<std::mutex> guard(costs.mutex);
    std::map<std::string, long> counts;
    for (const std::string &label : costs.labels)
        ++counts[label.empty() ? "(nothing)" : label];
    std::vector<std::pair<long, std::string>> common;
    for (const auto &[label, count] : counts)
        common.emplace_back(count, label);
    std::sort(common.rbegin(), common.rend());
    std::printf("most common labels:");
    for (std::size_t i = 0; i < std::min<std::size_t>(4, common.size()); ++i)
        std::printf("%s %ld × \"%s\"", i ? "," : "", common[i].first, common[i].second.c_str());
    std::printf("\n");
}

void printNamedCosts(Costs &costs)
{
    std::lock_guard<std::mutex> guard(costs.mutex);
    std::vector<double> named;
    for (std::size_t i = 0; i < costs.labels.size(); ++i)
        if (costs.labels[i].find(clientName) != std::string::npos)
            named.push_back(costs.cpuSeconds[i]);
    std::printf("those that named the client: CPU median %.1f µs, 99th pct %.1f µs\n", percentile(named, 0.5) * 1e6,
                percentile(named, 0.99) * 1e6);
}

// Read while the attributor's thread is idle.
void printIndexWork(const FlowResolver &resolver)
{
    const ProcessIndex::Counters &counts = resolver.indexCounters();
    std::printf("process index so far: %llu full scans, %llu listings, %llu fd folders read\n",
                static_cast<unsigned long long>(counts.fullScans), static_cast<unsigned long long>(counts.listings),
                static_cast<unsigned long long>(counts.processReads));
}

struct Requests
{
    long asked = 0;
    long dropped = 0;
    std::vector<double> callSeconds;

    void ask(Attributor &attributor, Costs &costs, const FlowKey &key)
    {
        costs.noteAsked(key);
        const auto start = Clock::now();
        const bool queued = attributor.request(key);
        callSeconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        ++asked;
        dropped += queued ? 0 : 1;
    }
    void print(const char *what) const
    {
        std::printf("%s: %ld asked, %ld dropped; request() mean %.2f µs, 99th pct %.2f µs, worst %.1f µs\n", what,
                    asked, dropped, mean(callSeconds) * 1e6, percentile(callSeconds, 0.99) * 1e6,
                    percentile(callSeconds, 1.0) * 1e6);
    }
};

// Serves the client's connections, asking about each at its accept unless
// a capture asks (requests null).
long serveConnections(int listener, Attributor &attributor, Costs &costs, Requests *requests, pid_t client)
{
    long accepted = 0;
    for (;;) {
        sockaddr_in clientEnd{}, serverEnd{};
        socklen_t size = sizeof clientEnd;
        const int fd = accept4(listener, reinterpret_cast<sockaddr *>(&clientEnd), &size, SOCK_CLOEXEC);
        if (fd < 0) {
            if (waitpid(client, nullptr, WNOHANG) == client)
                return accepted;
            continue;
        }
        ++accepted;
        size = sizeof serverEnd;
        getsockname(fd, reinterpret_cast<sockaddr *>(&serverEnd), &size);
        if (requests)
            requests->ask(attributor, costs, keyOf(clientEnd, serverEnd, true));
        char byte;
        if (read(fd, &byte, 1) == 1 && write(fd, &byte, 1) != 1)
            std::fprintf(stderr, "answering a connection failed\n");
        close(fd);
    }
}

} // namespace

// The worker capturing an adapter of this machine while the connections are
// made, its records taken as the window takes them.
class CaptureRun
{
public:
    CaptureRun(const QString &adapter, FirstFrameRequests &requests) : worker(helperServices())
    {
        worker.setInterface(adapter);
        worker.toggleNameResolution();
        worker.watchLiveRecords([&requests](const NetworkInformation &record) { requests.recordCaptured(record); });
        QObject::connect(&worker, &ThreadNetmon::sendPacketDetails, &worker, [this] { takeRecords(); },
                         Qt::QueuedConnection);
        QObject::connect(&worker, &ThreadNetmon::sendStatusbarMessage, &worker, [](const StatusbarMessage &message) {
            if (message.error)
                std::fprintf(stderr, "capture: %s\n", qPrintable(message.statusText));
        });
    }

    // Until frames come: the helper has opened the adapter.
    bool start()
    {
        worker.start();
        return waitFor([this] { return worker.counters().packets > 0 || !worker.isRunning(); }, 10000)
            && worker.isRunning();
    }

    CaptureCounters stop()
    {
        // What the kernel holds still comes after the last connection.
        waitFor([] { return false; }, 300);
        worker.stopCapture();
        while (!worker.wait(10))
            QCoreApplication::processEvents();
        takeRecords();
        return worker.counters();
    }

    void waitWhile(const std::function<bool()> &busy)
    {
        while (busy())
            waitFor([] { return false; }, 10);
    }

    long taken = 0;

private:
    static CaptureServices helperServices()
    {
        CaptureServices services = CaptureServices::system();
        services.captureHelper = LYNXET_CAPTURE_HELPER;
        return services;
    }

    static bool waitFor(const std::function<bool()> &done, int milliseconds)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(milliseconds);
        while (!done() && Clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    }

    void takeRecords()
    {
        for (;;) {
            const RecordQueue::Batch batch = worker.takeRecords(4096);
            if (batch.records.empty())
                return;
            taken += long(batch.records.size());
        }
    }

    ThreadNetmon worker;
};

int main(int argc, char **argv)
{
    const Options options = parse(argc, argv);
    QCoreApplication application(argc, argv);
    // The whole benchmark but its listener runs in the client's namespace.
    std::unique_ptr<NetnsPair> net;
    std::unique_ptr<NetnsPair::Entered> inside;
    if (options.capture) {
        net = std::make_unique<NetnsPair>(clientVethEnd, serverVethEnd);
        if (!net->isReady()) {
            std::fprintf(stderr, "%s\n", qPrintable(net->error()));
            return 1;
        }
        inside = std::make_unique<NetnsPair::Entered>(net->namespaceName(NetnsPair::First));
    }
    int listener = -1;
    sockaddr_in address = endpoint(options.capture ? qPrintable(serverVethEnd.address) : "127.0.0.1", 0);
    {
        const std::unique_ptr<NetnsPair::Entered> serverSide
            = net ? std::make_unique<NetnsPair::Entered>(net->namespaceName(NetnsPair::Second)) : nullptr;
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }
    socklen_t size = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || listen(listener, 4096) != 0 || getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0) {
        std::perror("listening");
        return 1;
    }
    const timeval acceptTimeout{0, 100000};
    setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &acceptTimeout, sizeof acceptTimeout);

    Costs costs;
    // Sized once: growing it would hold the attributor's thread on the lock.
    costs.asked.reserve(std::size_t(options.rate * options.seconds) + std::size_t(options.sprayRate) + 1);
    AttributorSettings settings;
    settings.queueBound = options.queueBound;
    const auto resolver = std::make_shared<FlowResolver>();
    Attributor attributor(measured(resolver, costs), [](const FlowKey &, const Attribution &) {}, settings);
    FirstFrameRequests firstFrames(attributor);
    std::unique_ptr<CaptureRun> capture;
    if (options.capture) {
        capture = std::make_unique<CaptureRun>(net->interfaceName(NetnsPair::First), firstFrames);
        // Frames of its own on the adapter, so that the capture shows it runs.
        const pid_t pinger = fork();
        if (pinger == 0)
            execlp("ping", "ping", "-q", "-c", "20", "-i", "0.05", qPrintable(serverVethEnd.address),
                   static_cast<char *>(nullptr));
        if (!capture->start()) {
            std::fprintf(stderr, "the capture did not start\n");
            return 1;
        }
        waitpid(pinger, nullptr, 0);
    }

    const pid_t client = fork();
    if (client == 0) {
        close(listener);
        runClient(options, address);
    }

    Requests connections;
    const auto start = Clock::now();
    std::atomic<long> served{-1};
    std::thread server([&] {
        served = serveConnections(listener, attributor, costs, capture ? nullptr : &connections, client);
    });
    if (capture)
        capture->waitWhile([&served] { return served < 0; });
    server.join();
    const long accepted = served;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    waitUntilIdle(costs);
    if (capture) {
        const CaptureCounters counted = capture->stop();
        std::printf("capture of the client's end: %llu frames counted, %llu taken, %llu dropped\n",
                    static_cast<unsigned long long>(counted.packets), static_cast<unsigned long long>(capture->taken),
                    static_cast<unsigned long long>(counted.dropped));
    }

    std::size_t clientNamed = 0, anyNamed = 0;
    {
        std::lock_guard<std::mutex> guard(costs.mutex);
        for (const std::string &label : costs.labels) {
            clientNamed += label.find(clientName) != std::string::npos ? 1 : 0;
            anyNamed += label.empty() ? 0 : 1;
        }
    }
    std::printf("connections: %ld in %.2f s (%.0f/s asked for, %.0f/s made), client holds each %d µs after its "
                "answer\n",
                accepted, elapsed, double(options.rate), double(accepted) / elapsed, options.holdMicroseconds);
    if (!capture)
        connections.print("requests");
    std::printf("attributed: client named for %zu of %ld connections (%.1f %%); some program or owner named for "
                "%.1f %%\n",
                clientNamed, accepted, 100.0 * double(clientNamed) / double(std::max(1l, accepted)),
                100.0 * double(anyNamed) / double(std::max(1l, accepted)));
    printCosts("connections", costs, 0);
    printNamedCosts(costs);
    printCommonLabels(costs);
    printIndexWork(*resolver);

    // Flows of no local socket (another host's, a scan's), asked at a steady rate.
    const std::size_t beforeSpray = costs.count();
    Requests spray;
    paced(options.sprayRate, 1.0, [&](long i) {
        FlowKey key;
        key.localAddress = {127, 0, 0, 1};
        key.remoteAddress = {127, 0, 0, 2};
        key.localPort = uint16_t(1 + i % 65535);
        key.remotePort = uint16_t(1 + i / 65535);
        key.protocol = i % 2 ? FlowKey::Protocol::Udp : FlowKey::Protocol::Tcp;
        spray.ask(attributor, costs, key);
    });
    waitUntilIdle(costs);
    spray.print("spray of flows without a socket, 1 s");
    printCosts("spray", costs, beforeSpray);
    printIndexWork(*resolver);
    std::printf("attributor drops in all: %llu; flows looked at twice: %llu, past the bound: %llu\n",
                static_cast<unsigned long long>(attributor.dropped()), static_cast<unsigned long long>(attributor.retried()),
                static_cast<unsigned long long>(attributor.notRetried()));
    return 0;
}
