#include "inventory/networkadapter.h"
#include "netnspair.h"

#include <QtTest>

#include <algorithm>

namespace {

// The system's inventory as seen from inside the pair's first namespace.
NetworkAdapter adapterNamed(NetnsPair &pair, const std::string &name)
{
    std::vector<NetworkAdapter> adapters;
    {
        auto inside = pair.enter(NetnsPair::First);
        adapters = takeInventory(*systemAdapterSource());
    }
    auto it = std::find_if(adapters.begin(), adapters.end(), [&](const NetworkAdapter &a) { return a.id == name; });
    return it == adapters.end() ? NetworkAdapter() : *it;
}

} // namespace

// The adapters of the namespace as getifaddrs and the kernel's ioctls tell
// them, with no capture library loaded.
class tst_SystemAdapters : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void vethEndIsAVirtualAdapter();
    void inventoryFollowsTheLinkAndListsIpv6();
};

void tst_SystemAdapters::initTestCase()
{
    if (!NetnsPair::canRun())
        QSKIP(qPrintable(NetnsPair::skipReason()));
}

void tst_SystemAdapters::vethEndIsAVirtualAdapter()
{
    NetnsPair pair({"10.240.0.1", "02:6c:78:00:05:01"}, {"10.240.0.2", "02:6c:78:00:05:02"});
    QVERIFY2(pair.isReady(), qPrintable(pair.error()));
    const std::string veth = pair.interfaceName(NetnsPair::First).toStdString();
    const NetworkAdapter end = adapterNamed(pair, veth);
    QCOMPARE(end.id, veth);
    QCOMPARE(end.ipAddress, std::string("10.240.0.1"));
    QCOMPARE(end.macAddress, std::string("02-6C-78-00-05-01"));
    QCOMPARE(end.description, std::string("Virtual adapter (veth)"));
    QVERIFY(end.active);
    QCOMPARE(adapterNamed(pair, "lo").description, std::string("Loopback adapter"));
}

// Whether an adapter captures is what the kernel says of its link, not what
// its address is: loopback is up, an end whose peer is down has no link. IPv6
// addresses are listed beside the IPv4 one.
void tst_SystemAdapters::inventoryFollowsTheLinkAndListsIpv6()
{
    NetnsPair pair({"10.239.0.1", "02:6c:78:00:04:01"}, {"10.239.0.2", "02:6c:78:00:04:02"});
    QVERIFY2(pair.isReady(), qPrintable(pair.error()));
    QVERIFY2(pair.addIpv6Address(NetnsPair::First, "fd6c:7801::1/64"), qPrintable(pair.error()));
    QString output;
    QVERIFY2(pair.run(NetnsPair::First, {"ip", "link", "set", "lo", "up"}, &output) == 0, qPrintable(output));
    const std::string veth = pair.interfaceName(NetnsPair::First).toStdString();

    const NetworkAdapter loopback = adapterNamed(pair, "lo");
    QCOMPARE(loopback.id, std::string("lo"));
    QVERIFY(loopback.up);
    QVERIFY(!loopback.active);

    NetworkAdapter end = adapterNamed(pair, veth);
    QCOMPARE(end.id, veth);
    QVERIFY(end.up);
    QCOMPARE(end.ipAddress, std::string("10.239.0.1"));
    QVERIFY2(std::count(end.ipv6Addresses.begin(), end.ipv6Addresses.end(), "fd6c:7801::1") == 1,
             qPrintable(QString::fromStdString(end.ipv6Addresses.empty() ? "none" : end.ipv6Addresses.front())));

    QVERIFY2(pair.run(NetnsPair::Second, {"ip", "link", "set", pair.interfaceName(NetnsPair::Second), "down"},
                      &output) == 0,
             qPrintable(output));
    // The kernel takes the link down a moment later.
    QTRY_VERIFY(!adapterNamed(pair, veth).up);
    QCOMPARE(adapterNamed(pair, veth).ipAddress, std::string("10.239.0.1"));
}

QTEST_GUILESS_MAIN(tst_SystemAdapters)
#include "tst_systemadapters.moc"
