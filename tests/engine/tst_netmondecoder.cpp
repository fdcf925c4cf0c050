/*
 * Each data row builds an engine with a loopback adapter and, when the row names one, an eth0
 * address. It loads the adapters, sets the link type and decodes one prepared frame. It then
 * compares the source and destination local flags and the decoded IP endpoints. A second slot
 * checks the link type that a fresh engine assumes.
 */
#include "decode/decodedtext.h"
#include "engine/netmon.h"
#include "fakepcap.h"
#include "inventory/scriptedadapters.h"

#include <QtTest>

namespace {

// Parses hex text with the spaces removed, so frames can be written in readable groups.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// 02-00-00-00-AA-01 (the adapter's) to 02-00-00-00-00-B2, and the reverse.
const QByteArray tcpToAdapter = hex("02000000aa01 0200000000b2 0800 45000028123440004006000"
                                    "00a0000020a000001 c3500050000000010000000050 10ffff00000000");
const QByteArray tcpFromAdapter = hex("0200000000b2 02000000aa01 0800 45000028123440004006000"
                                      "00a0000010a000002 0050c350000000010000000050 10ffff00000000");
// A cooked frame of the given packet type from 02-00-00-00-00-B2.
QByteArray cooked(const char *packetType)
{
    return hex(packetType) + hex("0001 0006 0200000000b2 0000 0800 45000028123440004006000"
                                 "00a0000020a000001 c3500050000000010000000050 10ffff00000000");
}

const QByteArray cookedOtherHost = cooked("0003"); // sent to a third host: no packet type marks it

} // namespace

// What Netmon adds to the decoder: the frame's link type, and a hardware
// address of one of its adapters marked local.
class tst_NetmonDecoder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { fakepcap_reset(); }
    void adapterAddressesAreLocal_data();
    void adapterAddressesAreLocal();
    void ethernetUntilSet();
};

void tst_NetmonDecoder::adapterAddressesAreLocal_data()
{
    QTest::addColumn<QString>("adapterMac");
    QTest::addColumn<int>("linkType");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("sourceLocal");
    QTest::addColumn<bool>("destinationLocal");
    // Lower case here and upper case in a later row: the match ignores case.
    const QString adapterMac = "02-00-00-00-aa-01";
    QTest::newRow("to the adapter") << adapterMac << 1 << tcpToAdapter << false << true;
    QTest::newRow("from the adapter") << adapterMac << 1 << tcpFromAdapter << true << false;
    QTest::newRow("upper case in the inventory") << "02-00-00-00-AA-01" << 1 << tcpToAdapter << false << true;
    QTest::newRow("no adapter") << QString() << 1 << tcpToAdapter << false << false;
    QTest::newRow("another adapter") << "02-00-00-00-aa-02" << 1 << tcpToAdapter << false << false;
    // Colons instead of dashes: this row expects the address not to match at all.
    QTest::newRow("not an address") << "02:00:00:00:aa:01" << 1 << tcpToAdapter << false << false;
    // Link type 113 reads the frames as cooked; with packet type 0003 only an adapter address can
    // mark the sender local.
    QTest::newRow("cooked sender is the adapter") << "02-00-00-00-00-b2" << 113 << cookedOtherHost << true << false;
    QTest::newRow("cooked sender is another host") << adapterMac << 113 << cookedOtherHost << false << false;
    // The packet type's mark stays whatever the adapters' addresses are.
    QTest::newRow("cooked outgoing") << adapterMac << 113 << cooked("0004") << true << false;
    QTest::newRow("cooked to us") << adapterMac << 113 << cooked("0000") << false << true;
}

void tst_NetmonDecoder::adapterAddressesAreLocal()
{
    QFETCH(QString, adapterMac);
    QFETCH(int, linkType);
    QFETCH(QByteArray, frame);
    QFETCH(bool, sourceLocal);
    QFETCH(bool, destinationLocal);
    // A loopback adapter with an all-zero address is in every row, next to eth0 when the row names
    // an address.
    std::vector<NetworkAdapter> adapters{adapter("lo", "127.0.0.1", "00-00-00-00-00-00")};
    if (!adapterMac.isEmpty())
        adapters.push_back(adapter("eth0", "10.0.0.1", adapterMac.toStdString()));
    Netmon engine("", {FAKEPCAP_PATH}, ScriptedAdapters::of(adapters));
    // Loads the scripted adapters before the decode that compares against their addresses.
    engine.getAdapters();
    engine.setLinkType(linkType);
    DecodedPacket packet;
    QVERIFY(engine.decodePacket(reinterpret_cast<const uint8_t *>(frame.constData()), uint32_t(frame.size()),
                                uint32_t(frame.size()), packet));
    QCOMPARE(packet.sourceMac.isLocal, sourceLocal);
    QCOMPARE(packet.destinationMac.isLocal, destinationLocal);
    // The IP endpoints must decode the same way whatever the local marks and whichever link type
    // carried them.
    QCOMPARE(sourceText(packet) + ">" + destinationText(packet),
             std::string(frame == tcpFromAdapter ? "10.0.0.1>10.0.0.2" : "10.0.0.2>10.0.0.1"));
}

void tst_NetmonDecoder::ethernetUntilSet()
{
    Netmon fresh("", {FAKEPCAP_PATH}, ScriptedAdapters::of({}));
    // A fresh engine starts at link type 1, Ethernet.
    QCOMPARE(fresh.linkType(), 1);
    DecodedPacket packet;
    const auto *bytes = reinterpret_cast<const uint8_t *>(tcpToAdapter.constData());
    // The Ethernet frame decodes under the default link type; after setLinkType(113) the same
    // bytes are read as cooked and the decode must fail.
    QVERIFY(fresh.decodePacket(bytes, uint32_t(tcpToAdapter.size()), 54, packet));
    fresh.setLinkType(113);
    QCOMPARE(fresh.linkType(), 113);
    QVERIFY(!fresh.decodePacket(bytes, uint32_t(tcpToAdapter.size()), 54, packet));
}

QTEST_GUILESS_MAIN(tst_NetmonDecoder)
#include "tst_netmondecoder.moc"
