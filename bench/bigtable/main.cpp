// A table of many conversations, each its own address pair (a million by
// default, as a spoofed flood or a large capture file leaves), in the real
// window shown offscreen: resident memory per row, how long a header click
// takes to sort it, and how long Select All and Copy take to put it on the
// clipboard, with how long posted events wait on the main thread meanwhile.
// Asserts no time.
//
//   bench_bigtable [--rows N] [--ipv6-share P]

#include "eventprobe.h"
#include "processstatus.h"

#include "engine/netmon.h"
#include "inventory/scriptedadapters.h"
#include "window/qtlynxet.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTimer>

#include <time.h>

#include <cstdio>
#include <functional>
#include <string>

namespace {

struct Options
{
    int rows = 1000000;
    int ipv6Percent = 0;
};

bool parse(const QStringList &arguments, Options &options)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &name = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (hasValue && name == QLatin1String("--rows"))
            options.rows = arguments[++i].toInt();
        else if (hasValue && name == QLatin1String("--ipv6-share"))
            options.ipv6Percent = arguments[++i].toInt();
        else
            return false;
    }
    return options.rows > 0 && options.ipv6Percent >= 0 && options.ipv6Percent <= 100;
}

// No capture library: the table is filled here, never captured into.
CaptureServices tableOnlyServices()
{
    const auto adapters = ScriptedAdapters::of({adapter("bench0", "172.16.0.254", "02-00-00-00-00-FE")});
    return {
        [adapters] { return std::make_unique<Netmon>(std::string(), std::vector<std::string>{}, adapters); },
        ReverseLookupSettings{"127.0.0.1:9", false, std::chrono::seconds(1)},
    };
}

IpAddress address(uint32_t ipv4, bool ipv6)
{
    IpAddress address;
    if (ipv6) {
        address.family = AddressFamily::Ipv6;
        address.bytes[0] = 0xfd;
    }
    const size_t at = ipv6 ? 12 : 0;
    for (size_t i = 0; i < 4; ++i)
        address.bytes[at + i] = static_cast<uint8_t>(ipv4 >> (24 - 8 * i));
    return address;
}

// Conversation n as the flood of gencapture opens it: its own client address,
// one of 200 servers, TCP 60 %, UDP 25 %, ICMP echo 10 %, ARP 5 %; whole runs
// of twenty over IPv6 for the given share.
NetworkInformation conversation(int n, int ipv6Percent)
{
    static const int tcpServices[] = {443, 443, 443, 80, 22, 993, 5432};
    static const int udpServices[] = {123, 514, 1812, 4789, 5060};
    const bool ipv6 = static_cast<int>(static_cast<unsigned>(n) / 20 % 100) < ipv6Percent;
    NetworkInformation record;
    record.source = address(0x0a000000u | ((static_cast<uint32_t>(n) + 1) & 0xffffffu), ipv6);
    record.destination = address(0xac100000u | (1 + static_cast<uint32_t>(n) % 200), ipv6);
    record.bytes = uint64_t(60 + n % 1400);
    record.timeUs = 1700000000000000LL + int64_t(n / 2) * 1000;
    const int kind = n % 20;
    if (kind < 17) {
        record.protocol = kind < 12 ? protocolTcp : protocolUdp;
        record.sourcePort = uint16_t(32768 + n % 28000);
        record.destinationPort = uint16_t(kind < 12 ? tcpServices[n % 7] : udpServices[n % 5]);
    } else if (kind < 19) {
        record.protocol = ipv6 ? protocolIcmpv6 : protocolIcmp;
        record.icmpType = ipv6 ? 128 : 8;
    } else {
        record.protocol = protocolArp;
    }
    return record;
}

// Runs the event loop until done() holds.
void runEventsUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void runEventsFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The key press and release of Ctrl and a letter, as typed.
void typeControl(QWidget *widget, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::ControlModifier);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::ControlModifier);
    QCoreApplication::sendEvent(widget, &release);
}

double secondsOf(const QElapsedTimer &timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// The main thread's processor time: on a machine shared with other work the
// wall time says more about the others than about the table.
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void fill(qtlynxet &window, const Options &options)
{
    const long residentBefore = statusFieldKb("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    PacketTableModel &model = window.packetModel();
    for (int n = 0; n < options.rows; ++n)
        model.addItemToModel(conversation(n, options.ipv6Percent));
    model.publishChanges();
    QCoreApplication::processEvents();
    const long residentAfter = statusFieldKb("VmRSS:");
    std::printf("filled %d rows (%d %% over IPv6) in %.2f s\n", window.proxyModel().rowCount(),
                options.ipv6Percent, secondsOf(timer));
    std::printf("resident memory: %ld MB before, %ld MB after, %.0f bytes per row; peak (VmHWM) %ld MB\n",
                residentBefore / 1024, residentAfter / 1024,
                static_cast<double>(residentAfter - residentBefore) * 1024.0 / options.rows,
                statusFieldKb("VmHWM:") / 1024);
}

// A header click, as the view handles it, until the view is idle again.
void timeSorts(qtlynxet &window)
{
    QTableView *view = window.form().tableView;
    const int columns[] = {PacketTableModel::TimestampColumn,   PacketTableModel::ProtocolColumn,
                           PacketTableModel::SourceIpColumn,    PacketTableModel::SourcePortColumn,
                           PacketTableModel::DestinationIpColumn, PacketTableModel::DestinationPortColumn,
                           PacketTableModel::BytesColumn};
    std::printf("header click, sorted and shown:\n");
    for (int column : columns) {
        for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            EventProbe probe;
            QElapsedTimer timer;
            timer.start();
            const double cpuBefore = threadCpuSeconds();
            view->sortByColumn(column, order);
            QCoreApplication::processEvents();
            const double cpuSeconds = threadCpuSeconds() - cpuBefore;
            const double seconds = secondsOf(timer);
            runEventsFor(50);
            probe.finish();
            std::printf("  %-18s %-10s %.3f s (%.3f s of processor time); ",
                        qPrintable(window.packetModel().headerData(column, Qt::Horizontal).toString()),
                        order == Qt::AscendingOrder ? "ascending" : "descending", seconds, cpuSeconds);
            printWaits(probe.waitsMs);
        }
    }
    std::printf("peak resident memory (VmHWM) after sorting: %ld MB\n", statusFieldKb("VmHWM:") / 1024);
}

// Select All and Copy from the table's keys, until the clipboard holds the table.
void timeCopy(qtlynxet &window)
{
    QTableView *view = window.form().tableView;
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("stale"));
    view->setFocus();
    bool copied = false;
    const QMetaObject::Connection watch =
        QObject::connect(clipboard, &QClipboard::dataChanged, [&copied] { copied = true; });

    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = threadCpuSeconds();
    typeControl(view, Qt::Key_A);
    QCoreApplication::processEvents();
    const double selectSeconds = secondsOf(timer);
    const double selectCpuSeconds = threadCpuSeconds() - cpuBefore;
    EventProbe probe;
    timer.restart();
    typeControl(view, Qt::Key_C);
    runEventsUntil([&copied] { return copied; });
    const double copySeconds = secondsOf(timer);
    probe.finish();
    QObject::disconnect(watch);

    const QString text = clipboard->text();
    std::printf("Select All: %.3f s (%.3f s of processor time); Copy until the clipboard holds %lld lines "
                "(%lld MB of text): %.3f s\n",
                selectSeconds, selectCpuSeconds, static_cast<long long>(text.count(u'\n')),
                static_cast<long long>(text.size()) * 2 >> 20, copySeconds);
    printWaits(probe.waitsMs);
    std::printf("peak resident memory (VmHWM) after copying: %ld MB\n", statusFieldKb("VmHWM:") / 1024);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Options options;
    if (!parse(app.arguments(), options)) {
        std::fprintf(stderr, "usage: bench_bigtable [--rows N] [--ipv6-share P]\n");
        return 2;
    }
    registerRecordTypes();
    qtlynxet window(tableOnlyServices());
    window.resize(1200, 800);
    window.show();
    QCoreApplication::processEvents();
    fill(window, options);
    timeSorts(window);
    timeCopy(window);
    return 0;
}
