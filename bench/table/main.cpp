// Records merged per second into the conversation table, with and without the
// proxy and the view, at several table sizes. Prints figures; asserts nothing.

#include "filtermodel/mysortfilterproxymodel.h"
#include "window/packettablemodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableView>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

// What listens to the model: nothing, a sorting proxy, or a proxy shown through a table view.
enum class Observers { None, Proxy, ProxyAndView };

struct Setup
{
    const char* name;
    Observers observers;
    // A positive value puts the model in deferred notification and publishes after that many
    // merges, and once more at the end.
    int publishEvery; // 0: every merge notifies at once
};

// printScanRates takes entries 0 and 4 by index, so reordering these rows changes which setups the
// scan figures use.
const Setup setups[] = {
    {"model alone", Observers::None, 0},
    {"model + proxy", Observers::Proxy, 0},
    {"model + proxy + view", Observers::ProxyAndView, 0},
    {"+ deferred, publish every 100", Observers::ProxyAndView, 100},
    {"+ deferred, publish every 1000", Observers::ProxyAndView, 1000},
};

// printFindCost reads entry 0 as the small table and entry 2 as the large one.
const int tableSizes[] = {100, 10000, 100000};

// The view's events are handled this often, as the event loop would between records.
constexpr int eventsEvery = 100;

// Conversation n: TCP from its own address to one server, so every pair is new.
NetworkInformation conversation(int n)
{
    NetworkInformation record;
    record.protocol = protocolTcp;
    record.source.bytes = {10, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    record.destination.bytes = {192, 168, 1, 1};
    record.sourcePort = uint16_t(40000 + n % 20000);
    record.destinationPort = 443;
    record.bytes = uint64_t(60 + n % 1400);
    return record;
}

std::vector<NetworkInformation> conversations(int first, int count)
{
    std::vector<NetworkInformation> records;
    records.reserve(static_cast<size_t>(count));
    // Consecutive numbers from first; starting at tableSize yields conversations that a table
    // built from conversations(0, tableSize) does not hold yet.
    for (int n = first; n < first + count; ++n)
        records.push_back(conversation(n));
    return records;
}

// Records of conversations picked at random among `active` ones spread evenly
// over the table (all of them by default).
std::vector<NetworkInformation> randomExisting(int tableSize, int count, int active = 0)
{
    if (active <= 0 || active > tableSize)
        active = tableSize;
    // A fixed seed gives every setup and every run the same sequence of picks.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> pick(0, active - 1);
    std::vector<NetworkInformation> records;
    records.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        records.push_back(conversation(pick(random) * (tableSize / active)));
    return records;
}

// A table of the given size with the setup's observers attached afterwards.
class Bench
{
public:
    Bench(const Setup& setup, int tableSize) : setup(setup)
    {
        // The table is filled with one publish and before any observer is attached, so the fill is
        // not timed and costs the proxy and view nothing.
        model.setDeferredNotification(true);
        for (const NetworkInformation& record : conversations(0, tableSize))
            model.addItemToModel(record);
        model.publishChanges();
        model.setDeferredNotification(setup.publishEvery > 0);
        attachObservers();
    }

    // The timing includes the final publish and event processing, so deferred setups pay for their
    // last batch. 2000 records in 4 ms give 500000 per second.
    double recordsPerSecond(const std::vector<NetworkInformation>& records)
    {
        QElapsedTimer timer;
        timer.start();
        int sincePublish = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            model.addItemToModel(records[i]);
            if (setup.publishEvery > 0 && ++sincePublish == setup.publishEvery) {
                model.publishChanges();
                sincePublish = 0;
            }
            // Events are processed only when a view exists, at records 0, 100, 200 and so on.
            if (view && i % eventsEvery == 0)
                QCoreApplication::processEvents();
        }
        model.publishChanges();
        QCoreApplication::processEvents();
        return static_cast<double>(records.size()) * 1e9 / static_cast<double>(timer.nsecsElapsed());
    }

private:
    void attachObservers()
    {
        if (setup.observers == Observers::None)
            return;
        // Dynamic sorting makes the proxy re-sort on each change; the proxy-only setup sorts
        // column 0 descending, the order that the view's sorting would apply.
        proxy.setDynamicSortFilter(true);
        proxy.setSourceModel(&model);
        if (setup.observers == Observers::Proxy) {
            proxy.sort(0, Qt::DescendingOrder);
            return;
        }
        view = std::make_unique<QTableView>();
        view->verticalHeader()->hide();
        view->setModel(&proxy);
        view->setSortingEnabled(true); // the header's default: Timestamp, descending
        view->resize(1000, 700);
        view->show();
        // Lets the view lay itself out once before anything is timed.
        QCoreApplication::processEvents();
    }

    // A reference: the Setup must outlive the Bench.
    const Setup& setup;
    PacketTableModel model;
    MySortFilterProxyModel proxy;
    // Members are destroyed in reverse order, so the view goes before the proxy and the proxy
    // before the model it watches.
    std::unique_ptr<QTableView> view;
};

double newRowRate(const Setup& setup, int tableSize)
{
    Bench bench(setup, tableSize);
    // A tenth of the table, kept between 100 and 2000: sizes 100, 10000 and 100000 add 100, 1000
    // and 2000 rows.
    const int added = std::max(100, std::min(tableSize / 10, 2000));
    return bench.recordsPerSecond(conversations(tableSize, added));
}

double existingRowRate(const Setup& setup, int tableSize)
{
    Bench bench(setup, tableSize);
    // Merging without observers is cheap, so it gets 200000 merges; every other setup gets 5000.
    const int merges = setup.observers == Observers::None ? 200000 : 5000;
    return bench.recordsPerSecond(randomExisting(tableSize, merges));
}

// The index alone: records of known conversations in their own direction, so
// the search changes nothing.
double nanosecondsPerFind(int tableSize, int active = 0)
{
    // No observers and no deferral, so only the index is measured.
    PacketTableModel model;
    for (const NetworkInformation& record : conversations(0, tableSize))
        model.addItemToModel(record);
    const std::vector<NetworkInformation> records = randomExisting(tableSize, 100000, active);
    constexpr int rounds = 10;
    QElapsedTimer timer;
    timer.start();
    long long found = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const NetworkInformation& record : records)
            found += model.findMatchingRow(record);
    }
    const double nanoseconds = static_cast<double>(timer.nsecsElapsed());
    if (found < 0)
        std::printf("unexpected: a known conversation was not found\n");
    // Averages over all lookups: 100000 records times 10 rounds.
    return nanoseconds / static_cast<double>(records.size() * rounds);
}

// A scan between two hosts, one frame per port: the one-port shape keeps the
// scanner's source port, so one row gathers every port; the two-port shape
// raises both ports, so every frame opens a row of the same pair.
enum class ScanShape { OnePortFixed, BothPortsVarying };

std::vector<NetworkInformation> scan(ScanShape shape, int ports)
{
    std::vector<NetworkInformation> records;
    records.reserve(static_cast<size_t>(ports));
    for (int port = 1; port <= ports; ++port) {
        NetworkInformation record;
        record.protocol = protocolTcp;
        record.source.bytes = {10, 0, 0, 1};
        record.destination.bytes = {10, 0, 0, 2};
        // The one-port shape keeps source port 40000 throughout; the other repeats the destination
        // port.
        record.sourcePort = uint16_t(shape == ScanShape::OnePortFixed ? 40000 : port);
        record.destinationPort = uint16_t(port);
        record.bytes = 60;
        records.push_back(std::move(record));
    }
    return records;
}

void printScanRates()
{
    const int portCounts[] = {1024, 8192, 65535};
    const std::pair<const char*, ScanShape> shapes[] = {
        {"one row gathering every port", ScanShape::OnePortFixed},
        {"a row per port, one pair", ScanShape::BothPortsVarying}};
    // The bare model, and the view with publishing every 1000 merges.
    for (const Setup* setup : {&setups[0], &setups[4]}) {
        std::printf("scan frames merged per second, %s\n%-32s", setup->name, "ports scanned");
        for (int ports : portCounts)
            std::printf("%12d", ports);
        std::printf("\n");
        for (const auto& [name, shape] : shapes) {
            std::printf("%-32s", name);
            for (int ports : portCounts) {
                // Each cell starts from an empty table, so the scan rows are the only rows.
                Bench bench(*setup, 0);
                std::printf("%12.0f", bench.recordsPerSecond(scan(shape, ports)));
                std::fflush(stdout);
            }
            std::printf("\n");
        }
    }
}

void printMergeRates()
{
    std::printf("records merged per second (new rows | existing rows)\n");
    std::printf("%-32s", "table size");
    for (int size : tableSizes)
        std::printf("%24d", size);
    std::printf("\n");
    for (const Setup& setup : setups) {
        std::printf("%-32s", setup.name);
        for (int size : tableSizes)
            std::printf("%11.0f | %10.0f", newRowRate(setup, size), existingRowRate(setup, size));
        std::printf("\n");
        std::fflush(stdout);
    }
}

void printFindCost()
{
    const int small = tableSizes[0];
    const int large = tableSizes[2];
    const double smallTable = nanosecondsPerFind(small);
    const double largeTable = nanosecondsPerFind(large);
    // 100 active conversations spread over a table of 100000 rows, at a stride of 1000.
    const double largeTableFewActive = nanosecondsPerFind(large, small);
    std::printf("finding the row, records spread over all conversations: %.0f ns at %d, %.0f ns "
                "at %d (ratio %.2f)\n",
                smallTable, small, largeTable, large, largeTable / smallTable);
    std::printf("finding the row, records of %d conversations in a table of %d: %.0f ns "
                "(ratio to the table of %d: %.2f)\n",
                small, large, largeTableFewActive, small, largeTableFewActive / smallTable);
}

} // namespace

int main(int argc, char** argv)
{
    // Without a platform set, the offscreen one lets the view run with no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // "find", "merge" or "scan" runs one part alone.
    const QStringList parts = app.arguments().mid(1);
    // With no arguments, all three parts run in the order find, merge, scan.
    if (parts.isEmpty() || parts.contains(QLatin1String("find")))
        printFindCost();
    if (parts.isEmpty() || parts.contains(QLatin1String("merge")))
        printMergeRates();
    if (parts.isEmpty() || parts.contains(QLatin1String("scan")))
        printScanRates();
    return 0;
}
