// The whole road of a frame under flood: a replaying capture library, the
// engine, the worker, the window with its proxy and view (offscreen, shown).
// Prints frames per second into the table, resident memory over time and how
// long a posted event waits on the main thread; checks that the table holds
// every accepted frame. Asserts no time.
//
//   bench_pipeline [--conversations N] [--frames M] [--seed S] [--ipv6-share P]
//                  [--file f.pcap] [--graph shown|hidden] [--search TEXT] [--verify]
//
// The traffic graph is shown unless --graph hidden; --search types TEXT into
// the search box before the capture starts.
//
// --verify also merges the same records one at a time into a plain table and
// compares every cell (use it on a smaller run).

#include "eventprobe.h"
#include "processstatus.h"
#include "framegenerator.h"
#include "replaypcap.h"

#include "engine/netmon.h"
#include "inventory/scriptedadapters.h"
#include "resolver/hostnameresolver.h"
#include "window/qtlynxet.h"
#include "window/trafficpanel.h"
#include "worker/threadnetmon.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLocale>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

struct Options
{
    unsigned conversations = 5000;
    unsigned long long frames = 2000000;
    unsigned seed = 1;
    unsigned ipv6Percent = 0;
    std::string file;
    bool graphShown = true;
    QString search;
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
        else if (hasValue && name == QLatin1String("--ipv6-share"))
            options.ipv6Percent = arguments[++i].toUInt();
        else if (hasValue && name == QLatin1String("--file"))
            options.file = arguments[++i].toStdString();
        else if (hasValue && name == QLatin1String("--graph") && (arguments[i + 1] == "shown" || arguments[i + 1] == "hidden"))
            options.graphShown = arguments[++i] == QLatin1String("shown");
        else if (hasValue && name == QLatin1String("--search"))
            options.search = arguments[++i];
        else
            return false;
    }
    return options.conversations > 0 && options.ipv6Percent <= 100;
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
        replaypcap_use_generator(options.conversations, options.frames, options.seed, options.ipv6Percent);
    else if (replaypcap_use_file(options.file.c_str()) != 0)
        std::fprintf(stderr, "cannot read %s\n", options.file.c_str());
}

struct MemorySample
{
    double seconds;
    unsigned long long framesServed;
    long residentKb;
};

// Counters show the locale's digit grouping.
quint64 labelNumber(const QLabel *label)
{
    return QLocale().toULongLong(label->text());
}

// The exact bytes behind the kilobyte label, from its tooltip ("N bytes").
quint64 countedBytes(const qtlynxet &window)
{
    return QLocale().toULongLong(window.form().kbyteCount->toolTip().section(QLatin1Char(' '), 0, 0));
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

// The window's frame counters as its labels show them.
struct ShownCounters
{
    quint64 accepted = 0;
    quint64 skipped = 0;
    quint64 dropped = 0;
};

ShownCounters shownCounters(const qtlynxet &window)
{
    const Ui::qtlynxetClass &form = window.form();
    return {labelNumber(form.packetCount), labelNumber(form.skippedCount), labelNumber(form.droppedCount)};
}

// The bytes of every merged row, announced to the view or not yet.
qlonglong tableByteSum(const PacketTableModel &model)
{
    qlonglong sum = 0;
    for (int row = 0; row < model.mergedRowCount(); ++row)
        sum += model.plainText(row, PacketTableModel::BytesColumn).toLongLong();
    return sum;
}

// Whether the table's bytes are those of every accepted frame: the bytes
// served, or, when frames were skipped, the bytes the window counted.
bool holdsAcceptedBytes(const qtlynxet &window, qlonglong bytes, quint64 skipped)
{
    if (skipped == 0)
        return bytes == static_cast<qlonglong>(replaypcap_bytes_served());
    return static_cast<quint64>(bytes) == countedBytes(window);
}

struct RunResult
{
    double seconds = 0;
    ShownCounters counters;
    bool complete = false; // every frame served counted, every accepted frame merged
};

// How long counters and table may stand still once the frames are used up
// before the run is given up as incomplete.
constexpr qint64 stallLimitMs = 30000;

// Starts the capture and lets the probe's events see when the frames are used
// up, the counters account for every frame served and the table has merged
// every accepted frame (it may not have shown them yet); then stops the
// capture and lets the last tick publish.
RunResult floodWindow(qtlynxet &window, EventProbe &probe)
{
    const Ui::qtlynxetClass &form = window.form();
    RunResult result;
    QEventLoop loop;
    QElapsedTimer timer;
    QElapsedTimer sinceProgress;
    quint64 progress = 0;
    const auto finish = [&](bool complete) {
        result.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        result.complete = complete;
        loop.quit();
    };
    probe.onEvent = [&] {
        if (!replaypcap_exhausted() || result.seconds != 0)
            return;
        result.counters = shownCounters(window);
        const quint64 accepted = result.counters.accepted;
        const quint64 counted = accepted + result.counters.skipped;
        const qlonglong bytes = tableByteSum(window.packetModel());
        if (counted == replaypcap_frames_served() && holdsAcceptedBytes(window, bytes, result.counters.skipped))
            return finish(true);
        const quint64 now = counted + static_cast<quint64>(bytes);
        if (now != progress || !sinceProgress.isValid()) {
            progress = now;
            sinceProgress.start();
        } else if (sinceProgress.elapsed() > stallLimitMs) {
            finish(false);
        }
    };
    timer.start();
    form.buttonStartStop->click();
    loop.exec();
    probe.onEvent = nullptr;
    form.buttonStartStop->click();
    runEventsUntil([&] { return form.buttonStartStop->text().remove(QLatin1Char('&')) == QLatin1String("Start"); }, 5000);
    runEventsFor(400);
    result.counters = shownCounters(window);
    return result;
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

// Every cell that merging writes. Rate is left out: the window's once-a-second
// timer refreshes it, which a table merged on its own never has.
bool sameCells(const PacketTableModel &a, const PacketTableModel &b)
{
    if (a.rowCount() != b.rowCount())
        return false;
    for (int row = 0; row < a.rowCount(); ++row) {
        for (int column = 0; column < PacketTableModel::ColumnCount; ++column) {
            if (column == PacketTableModel::RateColumn)
                continue;
            if (a.plainText(row, column) != b.plainText(row, column))
                return false;
        }
    }
    return true;
}

// The same frames through a worker of their own, each record merged alone
// into a table that notifies at once. Once the frames are used up the worker
// has queued every record, so a take that finds the queue empty after that
// has seen them all.
void mergeOneByOne(const Options &options, PacketTableModel &table)
{
    chooseFrames(options);
    ThreadNetmon worker(replayServices());
    worker.toggleNameResolution();
    const auto mergeQueued = [&] {
        for (RecordQueue::Batch batch = worker.takeRecords(1); !batch.records.empty();
             batch = worker.takeRecords(1))
            table.addItemToModel(batch.records.front());
    };
    worker.start();
    runEventsUntil(
        [&] {
            const bool usedUp = replaypcap_exhausted();
            mergeQueued();
            return usedUp;
        },
        600000);
    worker.stopCapture();
    worker.wait();
}

void printRate(const RunResult &run, unsigned long long framesRead)
{
    const ShownCounters &counted = run.counters;
    std::printf("frames read: %llu, accepted: %llu, skipped: %llu, dropped: %llu\n", framesRead,
                static_cast<unsigned long long>(counted.accepted),
                static_cast<unsigned long long>(counted.skipped),
                static_cast<unsigned long long>(counted.dropped));
    std::printf("frames into the table: %llu in %.3f s = %.0f frames/s (%.0f frames read/s)\n",
                static_cast<unsigned long long>(counted.accepted), run.seconds,
                static_cast<double>(counted.accepted) / run.seconds,
                static_cast<double>(framesRead) / run.seconds);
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
                             "[--ipv6-share P] [--file f.pcap] [--graph shown|hidden] [--search TEXT] "
                             "[--verify]\n");
        return 2;
    }
    if (options.file.empty())
        std::printf("pipeline: %llu generated frames over %u conversations, %u %% of them over IPv6\n",
                    options.frames, options.conversations, options.ipv6Percent);
    else
        std::printf("pipeline: frames of %s\n", options.file.c_str());
    std::printf("graph %s, search %s\n", options.graphShown ? "shown" : "hidden",
                options.search.isEmpty() ? "empty" : qPrintable(QLatin1Char('"') + options.search + QLatin1Char('"')));

    qtlynxet window(replayServices());
    window.resize(1200, 800);
    window.show();
    window.form().resolveIP->click();
    window.traffic().setShown(options.graphShown);
    window.form().searchBox->setText(options.search);
    runEventsFor(100);
    chooseFrames(options);

    std::vector<MemorySample> memory;
    const auto start = SteadyClock::now();
    EventProbe probe([&] {
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        memory.push_back({seconds, replaypcap_frames_served(), statusFieldKb("VmRSS:")});
    });
    const RunResult run = floodWindow(window, probe);
    probe.finish();

    const unsigned long long framesRead = replaypcap_frames_served();
    printRate(run, framesRead);
    printMemory(memory, framesRead);
    printWaits(probe.waitsMs);
    printCpu();

    const PacketTableModel &table = window.packetModel();
    const ShownCounters &counted = run.counters;
    const qlonglong tableBytes = tableByteSum(table);
    bool ok = check(run.complete && counted.accepted + counted.skipped == framesRead,
                    "every frame read is counted as accepted or skipped");
    ok &= check(counted.dropped == 0, "no frame dropped");
    ok &= check(static_cast<quint64>(tableBytes) == countedBytes(window),
                "table byte sum agrees with the bytes counted");
    if (counted.skipped == 0)
        ok &= check(tableBytes == static_cast<qlonglong>(replaypcap_bytes_served()),
                    "table byte sum equals the frames' bytes");
    if (options.search.isEmpty())
        ok &= check(proxyShowsAllNewestFirst(table, window.proxyModel()), "proxy shows every row, newest first");
    else
        std::printf("rows the search shows: %d\n", window.proxyModel().rowCount());
    std::printf("table rows: %d\n", table.rowCount());
    if (options.verify) {
        PacketTableModel oneByOne;
        mergeOneByOne(options, oneByOne);
        ok &= check(sameCells(table, oneByOne), "every cell as one-by-one merging gives");
    }
    return ok ? 0 : 1;
}
