// The whole road of a frame under flood: a replaying capture library, the
// engine, the worker, the window with its proxy and view (offscreen, shown).
// Prints frames per second into the table, resident memory over time and how
// long a posted event waits on the main thread; checks that the table holds
// every frame. Asserts no time.
//
//   bench_pipeline [--conversations N] [--frames M] [--seed S] [--file f.pcap] [--verify]
//
// --verify also merges the same records one at a time into a plain table and
// compares every cell (use it on a smaller run).

#include "framegenerator.h"
#include "replaypcap.h"

#include "engine/netmon.h"
#include "engine/scriptedadapters.h"
#include "resolver/hostnameresolver.h"
#include "window/qtlynxet.h"
#include "worker/threadnetmon.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Options
{
    unsigned conversations = 5000;
    unsigned long long frames = 2000000;
    unsigned seed = 1;
    std::string file;
    bool verify = false;
};

bool parse(const QStringList &arguments, Options &options)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &name = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (name == QLatin1String("--verify"))
            options.verify = true;
        else if (hasValue && name == QLatin1String("--conversations"))
            options.conversations = arguments[++i].toUInt();
        else if (hasValue && name == QLatin1String("--frames"))
            options.frames = arguments[++i].toULongLong();
        else if (hasValue && name == QLatin1String("--seed"))
            options.seed = arguments[++i].toUInt();
        else if (hasValue && name == QLatin1String("--file"))
            options.file = arguments[++i].toStdString();
        else
            return false;
    }
    return options.conversations > 0;
}

// Names stay off in the benchmark; should a look-up happen anyway, it goes to
// a port on loopback where nobody answers, never off this machine.
CaptureServices replayServices()
{
    const auto adapters = ScriptedAdapters::of(
        {adapter("replay0", "172.16.0.254", FrameGenerator::routerHardwareAddress())});
    return {
        [adapters] {
            return std::make_unique<Netmon>(std::string(), std::vector<std::string>{REPLAYPCAP_PATH},
                                            adapters);
        },
        ReverseLookupSettings{"127.0.0.1:9", false, std::chrono::seconds(1)},
    };
}

void chooseFrames(const Options &options)
{
    if (options.file.empty())
        replaypcap_use_generator(options.conversations, options.frames, options.seed);
    else if (replaypcap_use_file(options.file.c_str()) != 0)
        std::fprintf(stderr, "cannot read %s\n", options.file.c_str());
}

// One second of table time per thousand merges, so that two tables fed the
// same records show the same time stamps.
PacketTableModel::Clock mergeCountingClock()
{
    auto merges = std::make_shared<long long>(0);
    return [merges] { return QTime::fromMSecsSinceStartOfDay(static_cast<int>((*merges)++ / 1000 * 1000)); };
}

long statusFieldKb(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0)
            return std::atol(line.c_str() + length + 1);
    }
    return -1;
}

struct MemorySample
{
    double seconds;
    unsigned long long framesServed;
    long residentKb;
};

// Posts a time-stamped event to the main thread every 10 ms and measures how
// long each waits there; samples the resident memory every 100 ms. Runs on a
// thread of its own so that a busy main thread cannot delay the sampling.
class Probe : public QObject
{
public:
    Probe() : thread(&Probe::run, this) { }

    ~Probe() override { finish(); }

    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        stopped.notify_all();
        if (thread.joinable())
            thread.join();
    }

    std::vector<double> waitsMs; // main thread only
    std::vector<MemorySample> memory;
    std::function<void()> onEvent;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() != stampType)
            return QObject::event(event);
        const auto posted = static_cast<StampEvent *>(event)->posted;
        waitsMs.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - posted).count());
        if (onEvent)
            onEvent();
        return true;
    }

private:
    static inline const QEvent::Type stampType = static_cast<QEvent::Type>(QEvent::registerEventType());

    struct StampEvent : QEvent
    {
        StampEvent() : QEvent(stampType) { }
        SteadyClock::time_point posted = SteadyClock::now();
    };

    void run()
    {
        const auto start = SteadyClock::now();
        std::unique_lock<std::mutex> lock(mutex);
        for (int tick = 0; !stopping; ++tick) {
            QCoreApplication::postEvent(this, new StampEvent);
            if (tick % 10 == 0) {
                const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
                memory.push_back({seconds, replaypcap_frames_served(), statusFieldKb("VmRSS:")});
            }
            stopped.wait_until(lock, start + std::chrono::milliseconds(10 * (tick + 1)),
                               [this] { return stopping; });
        }
    }

    std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::thread thread;
};

quint64 labelNumber(const QLabel *label)
{
    return label->text().toULongLong();
}

void runEventsFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() holds or the time is up.
bool runEventsUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

struct RunResult
{
    double seconds = 0;
    quint64 framesAccepted = 0;
};

// Starts the capture, lets the probe's events see when every served frame is
// counted in the window, then stops the capture and lets the last tick publish.
RunResult floodWindow(qtlynxet &window, Probe &probe)
{
    const Ui::qtlynxetClass &form = window.form();
    RunResult result;
    QEventLoop loop;
    QElapsedTimer timer;
    probe.onEvent = [&] {
        const quint64 counted = labelNumber(form.packetCount);
        if (replaypcap_exhausted() && counted == replaypcap_frames_served() && result.seconds == 0) {
            result.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
            result.framesAccepted = counted;
            loop.quit();
        }
    };
    timer.start();
    form.buttonStartStop->click();
    loop.exec();
    probe.onEvent = nullptr;
    form.buttonStartStop->click();
    runEventsUntil([&] { return form.buttonStartStop->text() == QLatin1String("Start"); }, 5000);
    runEventsFor(400);
    return result;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * static_cast<double>(values.size())));
    return values[index];
}

qlonglong tableByteSum(const PacketTableModel &model)
{
    qlonglong sum = 0;
    for (int row = 0; row < model.rowCount(); ++row)
        sum += model.index(row, PacketTableModel::BytesColumn).data().toLongLong();
    return sum;
}

// The proxy shows every row, newest first (the header's default order).
bool proxyShowsAllNewestFirst(const PacketTableModel &model, const QAbstractItemModel &proxy)
{
    if (proxy.rowCount() != model.rowCount())
        return false;
    for (int row = 1; row < proxy.rowCount(); ++row) {
        const QString above = proxy.index(row - 1, PacketTableModel::TimestampColumn).data().toString();
        const QString below = proxy.index(row, PacketTableModel::TimestampColumn).data().toString();
        if (QString::localeAwareCompare(above, below) < 0)
            return false;
    }
    return true;
}

bool sameCells(const PacketTableModel &a, const PacketTableModel &b)
{
    if (a.rowCount() != b.rowCount())
        return false;
    for (int row = 0; row < a.rowCount(); ++row) {
        for (int column = 0; column < PacketTableModel::ColumnCount; ++column) {
            if (a.index(row, column).data() != b.index(row, column).data())
                return false;
        }
    }
    return true;
}

// The same frames through a worker of their own, each record merged alone
// into a table that notifies at once.
void mergeOneByOne(const Options &options, PacketTableModel &table)
{
    chooseFrames(options);
    table.setClock(mergeCountingClock());
    ThreadNetmon worker(replayServices());
    worker.toggleNameResolution();
    quint64 merged = 0;
    QObject::connect(&worker, &ThreadNetmon::sendPacketDetails, &table, [&] {
        for (;;) {
            const RecordQueue::Batch batch = worker.takeRecords(1);
            if (batch.records.empty())
                return;
            table.addItemToModel(batch.records.front());
            ++merged;
        }
    });
    worker.start();
    runEventsUntil([&] { return replaypcap_exhausted() && merged == replaypcap_frames_served(); }, 600000);
    worker.stopCapture();
    worker.wait();
}

void printRate(const RunResult &run)
{
    std::printf("frames into the table: %llu in %.3f s = %.0f frames/s\n",
                static_cast<unsigned long long>(run.framesAccepted), run.seconds,
                static_cast<double>(run.framesAccepted) / run.seconds);
}

void printMemory(const std::vector<MemorySample> &samples, unsigned long long frames)
{
    std::printf("resident memory (VmRSS) by frames served:");
    const double marks[] = {0.1, 0.25, 0.5, 0.75, 1.0};
    for (double mark : marks) {
        const auto reached = std::find_if(samples.begin(), samples.end(), [&](const MemorySample &sample) {
            return static_cast<double>(sample.framesServed) >= mark * static_cast<double>(frames);
        });
        if (reached != samples.end())
            std::printf(" %.0f%%: %ld MB", mark * 100, reached->residentKb / 1024);
    }
    std::printf("\npeak resident memory (VmHWM): %ld MB\n", statusFieldKb("VmHWM:") / 1024);
}

void printWaits(const std::vector<double> &waits)
{
    std::printf("posted event wait on the main thread (%zu events): median %.2f ms, 99th percentile "
                "%.2f ms, worst %.2f ms\n",
                waits.size(), percentile(waits, 0.5), percentile(waits, 0.99),
                waits.empty() ? 0.0 : *std::max_element(waits.begin(), waits.end()));
}

void printCpu()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("cpu time: %.2f s user, %.2f s system\n",
                static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) / 1e6,
                static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6);
}

bool check(bool condition, const char *what)
{
    std::printf("check: %s: %s\n", what, condition ? "yes" : "NO");
    return condition;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Options options;
    if (!parse(app.arguments(), options)) {
        std::fprintf(stderr, "usage: bench_pipeline [--conversations N] [--frames M] [--seed S] "
                             "[--file f.pcap] [--verify]\n");
        return 2;
    }
    if (options.file.empty())
        std::printf("pipeline: %llu generated frames over %u conversations\n", options.frames,
                    options.conversations);
    else
        std::printf("pipeline: frames of %s\n", options.file.c_str());

    qtlynxet window(replayServices());
    window.resize(1200, 800);
    window.show();
    window.form().resolveIP->click();
    if (options.verify)
        window.packetModel().setClock(mergeCountingClock());
    runEventsFor(100);
    chooseFrames(options);

    Probe probe;
    const RunResult run = floodWindow(window, probe);
    probe.finish();

    printRate(run);
    printMemory(probe.memory, replaypcap_frames_served());
    printWaits(probe.waitsMs);
    printCpu();

    const PacketTableModel &table = window.packetModel();
    bool ok = check(run.framesAccepted == replaypcap_frames_served()
                        && labelNumber(window.form().packetCount) == replaypcap_frames_served(),
                    "packet count label equals the frames accepted");
    ok &= check(labelNumber(window.form().kbyteCount) == replaypcap_bytes_served() >> 10,
                "kilobyte label equals the frames' bytes");
    ok &= check(tableByteSum(table) == static_cast<qlonglong>(replaypcap_bytes_served()),
                "table byte sum equals the frames' bytes");
    ok &= check(proxyShowsAllNewestFirst(table, window.proxyModel()), "proxy shows every row, newest first");
    std::printf("table rows: %d\n", table.rowCount());
    if (options.verify) {
        PacketTableModel oneByOne;
        mergeOneByOne(options, oneByOne);
        ok &= check(sameCells(table, oneByOne), "every cell as one-by-one merging gives");
    }
    return ok ? 0 : 1;
}
