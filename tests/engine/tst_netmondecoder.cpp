#include "engine/netmon.h"
#include "fakepcap.h"
#include "packetsummary.h"
#include "scriptedadapters.h"

#include <QtTest>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

const QByteArray broadcast = hex("ffffffffffff");
const QByteArray local = hex("02000000aa01");   // this machine's adapter
const QByteArray remote = hex("0200000000b2");

QByteArray ethernet(const QByteArray &destination, const QByteArray &source, const char *etherType)
{
    return destination + source + hex(etherType);
}

// An ARP request: sender 10.0.0.2 asks for 10.0.0.1.
QByteArray arpBody()
{
    return hex("0001 0800 06 04 0001") + remote + hex("0a000002") + hex("000000000000") + hex("0a000001");
}

// An IPv4 header of `words` 32-bit words, protocol as given, 10.0.0.2 to 10.0.0.1.
QByteArray ipv4(int words, int protocol, int version = 4)
{
    QByteArray header = hex("00 0054 1234 4000 40") + char(protocol) + hex("0000 0a000002 0a000001");
    header.prepend(char(version << 4 | words));
    header.append(QByteArray(qMax(0, words * 4 - 20), '\x01'));
    return header;
}

QByteArray padded(QByteArray frame, int size = 60)
{
    return frame.append(QByteArray(qMax(0, size - frame.size()), '\0'));
}

const QByteArray arpFrame = ethernet(broadcast, remote, "0806") + arpBody();
const QByteArray tcpFrame = ethernet(local, remote, "0800") + ipv4(5, 6) + hex("c350 0050 00000001 00000000 5010 ffff 0000 0000");
const QByteArray icmpFrame = ethernet(remote, local, "0800") + ipv4(5, 1) + hex("08 00 f7ff 0001 0001");

const QString macs = "mac 02-00-00-00-00-B2>02-00-00-00-AA-01*";
const QString tcpLine = "valid, " + macs + ", type 0800, ip v4 hl 20, ipv4, proto 6, tcp, addr 10.0.0.2>10.0.0.1, ports 50000>80";

} // namespace

class tst_NetmonDecoder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decode_data();
    void decode();
    void staleRecordIsCleared();
    void nullDataIsInvalid();
    void addressesKeepNetworkOrder();
    void icmpNames_data();
    void icmpNames();
    void formatters();
    void emptyInventoryHasNoLocalAddress();

private:
    std::unique_ptr<Netmon> engine;
};

void tst_NetmonDecoder::initTestCase()
{
    fakepcap_reset();
    engine = std::make_unique<Netmon>(
        "", std::vector<std::string>{FAKEPCAP_PATH},
        ScriptedAdapters::of({adapter("eth0", "10.0.0.1", "02-00-00-00-aa-01"), adapter("lo", "127.0.0.1", "00-00-00-00-00-00")}));
}

void tst_NetmonDecoder::decode_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("captured"); // -1: the whole frame
    QTest::addColumn<QString>("expected");

    const QString arpMacs = "mac 02-00-00-00-00-B2>FF-FF-FF-FF-FF-FF";
    const QString arpLine = "valid, " + arpMacs + ", type 0806, arp, arp 10.0.0.2>10.0.0.1";
    QTest::newRow("ARP 42 bytes") << arpFrame << -1 << arpLine + ", len 42";
    QTest::newRow("ARP 60 bytes padded") << padded(arpFrame) << -1 << arpLine + ", len 60";
    QTest::newRow("ARP one byte short") << arpFrame << 41 << arpMacs + ", type 0806, arp, arp 10.0.0.2>, len 42";
    QTest::newRow("ARP sender one byte short") << arpFrame << 31 << arpMacs + ", type 0806, arp, len 42";

    QTest::newRow("TCP bare acknowledgement") << padded(tcpFrame.left(54)) << -1 << tcpLine + ", len 60";
    QTest::newRow("TCP ports captured exactly") << tcpFrame << 38 << tcpLine + ", len 54";
    QTest::newRow("TCP ports one byte short") << tcpFrame << 37
        << macs + ", type 0800, ip v4 hl 20, ipv4, proto 6, tcp, addr 10.0.0.2>10.0.0.1, ports 50000>0, len 54";
    QTest::newRow("TCP behind 24-byte header")
        << ethernet(local, remote, "0800") + ipv4(6, 6) + hex("1f90 d431") << -1
        << "valid, " + macs + ", type 0800, ip v4 hl 24, ipv4, proto 6, tcp, addr 10.0.0.2>10.0.0.1, ports 8080>54321, len 42";
    QTest::newRow("header length past the frame")
        << padded(ethernet(local, remote, "0800") + ipv4(5, 17)).replace(14, 1, "\x4f") << -1
        << macs + ", type 0800, ip v4 hl 60, ipv4, proto 17, udp, addr 10.0.0.2>10.0.0.1, len 60";
    QTest::newRow("UDP") << ethernet(local, remote, "0800") + ipv4(5, 17) + hex("0035 e2f1 0008 0000") << -1
        << "valid, " + macs + ", type 0800, ip v4 hl 20, ipv4, proto 17, udp, addr 10.0.0.2>10.0.0.1, ports 53>58097, len 42";
    QTest::newRow("UDP header length below 20")
        << padded(ethernet(local, remote, "0800") + ipv4(5, 17)).replace(14, 1, "\x42") << -1
        << "valid, " + macs + ", type 0800, ip v4 hl 8, ipv4, proto 17, udp, addr 10.0.0.2>10.0.0.1, ports 16401>0, len 60";

    const QString icmpMacs = "mac 02-00-00-00-AA-01*>02-00-00-00-00-B2";
    QTest::newRow("ICMP echo request") << icmpFrame << -1
        << "valid, " + icmpMacs + ", type 0800, ip v4 hl 20, ipv4, proto 1, icmp, addr 10.0.0.2>10.0.0.1, icmp 8 Echo Request, len 42";
    QTest::newRow("ICMP type captured exactly") << icmpFrame << 35
        << "valid, " + icmpMacs + ", type 0800, ip v4 hl 20, ipv4, proto 1, icmp, addr 10.0.0.2>10.0.0.1, icmp 8 Echo Request, len 42";
    QTest::newRow("ICMP type one byte short") << icmpFrame << 34
        << icmpMacs + ", type 0800, ip v4 hl 20, ipv4, proto 1, icmp, addr 10.0.0.2>10.0.0.1, len 42";
    QTest::newRow("ICMP destination address one byte short") << icmpFrame << 33
        << icmpMacs + ", type 0800, ip v4 hl 20, ipv4, proto 1, icmp, addr 10.0.0.2>, len 42";
    QTest::newRow("protocol byte one byte short") << icmpFrame << 23 << icmpMacs + ", type 0800, ip v4 hl 20, ipv4, len 42";
    QTest::newRow("other protocol")
        << padded(ethernet(local, remote, "0800") + ipv4(5, 2)) << -1
        << "valid, " + macs + ", type 0800, ip v4 hl 20, ipv4, proto 2, addr 10.0.0.2>10.0.0.1, len 60";
    QTest::newRow("version 6 under 0800") << padded(ethernet(local, remote, "0800") + ipv4(5, 6, 6)) << -1
        << "valid, " + macs + ", type 0800, ip v6 hl 20, len 60";
    QTest::newRow("IPv4 version byte missing") << ethernet(local, remote, "0800") << -1 << macs + ", type 0800, len 14";

    QTest::newRow("IPv6 EtherType") << padded(ethernet(local, remote, "86dd") + hex("60000000")) << -1
        << macs + ", type 86dd, len 60";
    QTest::newRow("VLAN tagged") << padded(ethernet(local, remote, "8100") + hex("0001 0800") + ipv4(5, 6)) << -1
        << macs + ", type 8100, len 60";
    QTest::newRow("all-zero source") << padded(ethernet(broadcast, hex("000000000000"), "0806") + arpBody()) << -1
        << "valid, mac >FF-FF-FF-FF-FF-FF, type 0806, arp, arp 10.0.0.2>10.0.0.1, len 60";
    QTest::newRow("EtherType one byte short") << tcpFrame << 13 << macs + ", len 54";
    QTest::newRow("source address one byte short") << tcpFrame << 11 << "mac >02-00-00-00-AA-01*, len 54";
    QTest::newRow("destination one byte short") << tcpFrame << 5 << "len 54";
    QTest::newRow("nothing captured") << tcpFrame << 0 << "len 54";
}

void tst_NetmonDecoder::decode()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, captured);
    QFETCH(QString, expected);
    // A heap copy of exactly the captured bytes, so AddressSanitizer sees any read past them.
    const uint32_t capturedLength = captured < 0 ? uint32_t(frame.size()) : uint32_t(captured);
    std::vector<uint8_t> bytes(frame.begin(), frame.begin() + capturedLength);
    DecodedPacket packet;
    const bool result = engine->decodePacket(bytes.data(), capturedLength, uint32_t(frame.size()), packet);
    QCOMPARE(summarize(packet), expected);
    QCOMPARE(result, packet.valid);
}

void tst_NetmonDecoder::staleRecordIsCleared()
{
    DecodedPacket packet;
    QVERIFY(engine->decodePacket(reinterpret_cast<const uint8_t *>(tcpFrame.constData()), tcpFrame.size(), 1514, packet));
    QVERIFY(engine->decodePacket(reinterpret_cast<const uint8_t *>(icmpFrame.constData()), icmpFrame.size(), 42, packet));
    QCOMPARE(summarize(packet),
             "valid, mac 02-00-00-00-AA-01*>02-00-00-00-00-B2, type 0800, ip v4 hl 20, ipv4, proto 1, icmp, "
             "addr 10.0.0.2>10.0.0.1, icmp 8 Echo Request, len 42");
    const QByteArray ipv6 = padded(ethernet(broadcast, hex("000000000000"), "86dd"));
    QVERIFY(!engine->decodePacket(reinterpret_cast<const uint8_t *>(ipv6.constData()), 20, 60, packet));
    QCOMPARE(summarize(packet), "mac >FF-FF-FF-FF-FF-FF, type 86dd, len 60");
}

void tst_NetmonDecoder::nullDataIsInvalid()
{
    DecodedPacket packet;
    QVERIFY(!engine->decodePacket(nullptr, 60, 60, packet));
    QCOMPARE(summarize(packet), "len 60");
}

void tst_NetmonDecoder::addressesKeepNetworkOrder()
{
    DecodedPacket packet;
    engine->decodePacket(reinterpret_cast<const uint8_t *>(tcpFrame.constData()), tcpFrame.size(), 62, packet);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&packet.source.address), 4), hex("0a000002"));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(&packet.destination.address), 4), hex("0a000001"));
}

void tst_NetmonDecoder::icmpNames_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    const char *names[] = {"Echo Reply", "Other", "Other", "Destination Unreachable", "Source Quench",
                           "Redirect Message", "Other", "Other", "Echo Request", "Router Advertisement",
                           "Router Solicitation", "Time Exceeded", "Parameter Problem", "Timestamp",
                           "Timestamp Reply", "Information Request", "Information Reply", "Address Mask Request",
                           "Address Mask Reply"};
    for (int type = 0; type <= 18; ++type)
        QTest::addRow("type %d", type) << type << names[type];
    for (int type = 19; type <= 29; ++type)
        QTest::addRow("type %d", type) << type << "Other";
    QTest::newRow("type 30") << 30 << "Traceroute";
    QTest::newRow("type 31") << 31 << "Other";
    QTest::newRow("type 255") << 255 << "Other";
    QTest::newRow("type 256") << 256 << "Other";
}

void tst_NetmonDecoder::icmpNames()
{
    QFETCH(int, type);
    QFETCH(QString, name);
    QCOMPARE(QString::fromStdString(icmpTypeName(uint16_t(type))), name);
}

void tst_NetmonDecoder::formatters()
{
    const uint8_t mac[] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    const uint8_t zero[6] = {};
    const uint8_t ip[] = {192, 168, 0, 1};
    const uint8_t wide[] = {255, 0, 10, 100};
    QCOMPARE(formatHardwareAddress(mac), std::string("00-1A-2B-3C-4D-5E"));
    QCOMPARE(formatHardwareAddress(zero), std::string());
    QCOMPARE(formatIpAddress(ip), std::string("192.168.0.1"));
    QCOMPARE(formatIpAddress(wide), std::string("255.0.10.100"));
}

void tst_NetmonDecoder::emptyInventoryHasNoLocalAddress()
{
    Netmon bare("", {FAKEPCAP_PATH}, ScriptedAdapters::of({}));
    DecodedPacket packet;
    bare.decodePacket(reinterpret_cast<const uint8_t *>(icmpFrame.constData()), icmpFrame.size(), 42, packet);
    QVERIFY(!packet.sourceMac.isLocal);
    QVERIFY(!packet.destinationMac.isLocal);
    QCOMPARE(packet.sourceMac.text, std::string("02-00-00-00-AA-01"));
}

QTEST_GUILESS_MAIN(tst_NetmonDecoder)
#include "tst_netmondecoder.moc"
