// How long the search box takes to filter a conversation table of a million
// rows, per query kind: an address block and a port compare numbers, a text
// reads the rows' address texts. Prints figures; asserts nothing.

#include "display/servicenames.h"
#include "filtermodel/mysortfilterproxymodel.h"
#include "window/packettablemodel.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// Conversation n: TCP from its own IPv4 address, or every eighth from an
// IPv6 one, to one of a few servers.
NetworkInformation conversation(int n)
{
    NetworkInformation record;
    record.protocol = protocolTcp;
    if (n % 8 == 0) {
        record.source.family = AddressFamily::Ipv6;
        record.source.bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, uint8_t(n >> 16), uint8_t(n >> 8),
                               uint8_t(n)};
        record.destination.family = AddressFamily::Ipv6;
        record.destination.bytes = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    } else {
        record.source.bytes = {10, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        record.destination.bytes = {192, 168, 1, uint8_t(n % 4)};
    }
    record.sourcePort = uint16_t(40000 + n % 20000);
    record.destinationPort = n % 3 == 0 ? 443 : 80;
    record.bytes = 60;
    return record;
}

// One source scanning every port of one host: a row whose cell lists 65,535 ports.
void addPortScan(PacketTableModel &model)
{
    NetworkInformation record;
    record.protocol = protocolTcp;
    record.source.bytes = {172, 16, 0, 1};
    record.destination.bytes = {172, 16, 0, 2};
    record.sourcePort = 50000;
    for (int port = 1; port <= 65535; ++port) {
        record.destinationPort = uint16_t(port);
        model.addItemToModel(record);
    }
}

const char *const queries[] = {"",      "10.0.0.0/8", "10.1.2.0/24", "2001:db8::/32", "443",         "65000",
                               "https", "ftp",        "10.1.2",      "2001:db8::1",   "no-such-host"};

void timeSearch(MySortFilterProxyModel &proxy, const char *query, bool print)
{
    QElapsedTimer timer;
    timer.start();
    proxy.setSearch(QString::fromLatin1(query));
    const int shown = proxy.rowCount();
    const qint64 ns = timer.nsecsElapsed();
    const int rows = proxy.sourceModel()->rowCount();
    if (print)
        std::printf("%-28s %10d %10.1f %12.1f\n", *query ? query : "(none)", shown, double(ns) / 1e6, double(ns) / rows);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const ServiceNames services = ServiceNames::fromFile();
    PacketTableModel model;
    model.setDeferredNotification(true);
    for (int n = 0; n < rows; ++n)
        model.addItemToModel(conversation(n));
    addPortScan(model);
    model.publishChanges();
    MySortFilterProxyModel proxy;
    proxy.setServiceNames(&services);
    proxy.setSourceModel(&model);

    std::printf("%d rows (one a scan of every port), one search each, filtered anew\n", model.rowCount());
    std::printf("%-28s %10s %10s %12s\n", "query", "rows shown", "ms", "ns per row");
    // The first pass warms the caches; the second is printed.
    for (const bool print : {false, true}) {
        for (const char *query : queries)
            timeSearch(proxy, query, print);
    }
    return 0;
}
