/*
 * Checks the adapter inventory against scripted sources. isUsableAddress is checked one data row
 * at a time. takeInventory is checked to keep a source's order and fields, to upper-case hardware
 * addresses and to mark which adapters are active.
 */
#include "inventory/networkadapter.h"
#include "inventory/scriptedadapters.h"

#include <QtTest>

class tst_AdapterInventory : public QObject
{
    Q_OBJECT

private slots:
    void usableAddress_data();
    void usableAddress();
    void inventoryListsAdaptersWithAndWithoutHardwareAddress();
};

void tst_AdapterInventory::usableAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("usable");
    QTest::newRow("ordinary") << "192.168.0.1" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("loopback") << "127.0.0.1" << false;
    QTest::newRow("loopback text inside") << "10.127.0.0.5" << false;
    QTest::newRow("other 127 net") << "127.1.0.1" << true;
    QTest::newRow("unspecified") << "0.0.0.0" << false;
    QTest::newRow("unspecified with more") << "0.0.0.01" << true;
}

void tst_AdapterInventory::usableAddress()
{
    QFETCH(QString, address);
    QFETCH(bool, usable);
    QCOMPARE(isUsableAddress(address.toStdString()), usable);
}

// A tunnel has no hardware address but is captured all the same (raw IP).
void tst_AdapterInventory::inventoryListsAdaptersWithAndWithoutHardwareAddress()
{
    // A lower-case MAC, a tunnel with an empty MAC, and loopback. The checks below index the
    // result, so they expect the adapters back in this order.
    const ScriptedAdapters source({adapter("eth0", "10.0.0.1", "00-1a-2b-3c-4d-5e"), adapter("tun0", "10.8.0.1", ""),
                                   adapter("lo", "127.0.0.1", "00-00-00-00-00-00")});
    const std::vector<NetworkAdapter> adapters = takeInventory(source);
    QCOMPARE(adapters.size(), size_t(3));
    QCOMPARE(adapters[0].id, std::string("eth0"));
    // The scripted MAC was lower case; the inventory hands it back upper-cased, with the dashes
    // kept.
    QCOMPARE(adapters[0].macAddress, std::string("00-1A-2B-3C-4D-5E"));
    QCOMPARE(adapters[0].description, std::string("Scripted adapter eth0"));
    QCOMPARE(adapters[0].ipAddress, std::string("10.0.0.1"));
    QVERIFY(adapters[0].active);
    QCOMPARE(adapters[1].id, std::string("tun0"));
    QCOMPARE(adapters[1].macAddress, std::string());
    QVERIFY(adapters[1].active);
    QCOMPARE(adapters[2].id, std::string("lo"));
    // lo is still listed even though it is not active.
    QVERIFY(!adapters[2].active);
}

QTEST_GUILESS_MAIN(tst_AdapterInventory)
#include "tst_adapterinventory.moc"
