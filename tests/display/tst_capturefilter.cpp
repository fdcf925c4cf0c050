/*
 * Checks the capture filters built for a conversation row, first against exact expected text and
 * then by handing each one to libpcap to prove it compiles and selects the right frames. verdictOf
 * compiles a filter against a dead Ethernet handle and runs it over one frame built by the
 * testframes helpers. The data-driven test gives each row a passing frame and a failing frame.
 * Rows with empty frames only check the text and that libpcap compiles it. A second test pushes
 * the port list past portTermLimit to see the port terms dropped.
 */
#include "display/capturefilter.h"

#include "testframes.h"

#include <QtTest>

#include <pcap/pcap.h>

// QTest data columns and QFETCH need the port list's type registered with the meta-type system.
Q_DECLARE_METATYPE(std::vector<uint16_t>)

namespace {

// Whether libpcap compiles the filter and, over Ethernet, passes the frame.
struct Verdict
{
    bool compiled = false;
    // Stays false when compilation fails, so a refused filter never counts as passing.
    bool passes = false;
};

Verdict verdictOf(const std::string &filter, const testframes::Frame &frame)
{
    Verdict verdict;
    // A dead handle lets pcap_compile work without an adapter or capture file; the Ethernet link
    // type decides the header offsets the compiled program reads.
    pcap_t *dead = pcap_open_dead(DLT_EN10MB, 65535);
    bpf_program program{};
    // The 1 turns optimisation on, and PCAP_NETMASK_UNKNOWN is passed because no real network is
    // attached.
    if (pcap_compile(dead, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) == 0) {
        verdict.compiled = true;
        pcap_pkthdr header{};
        // Captured and wire lengths are set equal, so the filter sees the whole frame.
        header.caplen = header.len = uint32_t(frame.size());
        verdict.passes = pcap_offline_filter(&program, &header, frame.data()) != 0;
        // The program is freed only when compilation succeeded; the dead handle is closed on both
        // paths.
        pcap_freecode(&program);
    }
    pcap_close(dead);
    return verdict;
}

} // namespace

class tst_CaptureFilter : public QObject
{
    Q_OBJECT

private slots:
    void filtersSelectTheRowsFrames_data();
    void filtersSelectTheRowsFrames();
    void manyPortsLeaveThePortsOut();
};

void tst_CaptureFilter::filtersSelectTheRowsFrames_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("addressA");
    QTest::addColumn<QString>("addressB");
    QTest::addColumn<std::vector<uint16_t>>("ports");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QByteArray>("passing");
    QTest::addColumn<QByteArray>("failing");

    using namespace testframes;
    // Data rows hold QByteArray, so each Frame is copied into one here and back into a Frame in
    // the test.
    auto bytes = [](const Frame &frame) { return QByteArray(reinterpret_cast<const char *>(frame.data()), int(frame.size())); };

    // The passing frame runs from port 80 of the second address back to the first, so host and
    // port terms must match either direction; the failing frame differs only in port.
    QTest::newRow("tcp, one port") << 6 << "10.0.0.1" << "10.0.0.2" << std::vector<uint16_t>{80}
                                   << "tcp and host 10.0.0.1 and host 10.0.0.2 and port 80"
                                   << bytes(tcp("10.0.0.2", 80, "10.0.0.1", 40000)) << bytes(tcp("10.0.0.2", 81, "10.0.0.1", 40000));
    // Ports come unsorted and with 53 twice; the expected filter names 53 once and folds 1000,
    // 1001 and 1002 into one portrange, and 1003, just past the run, fails.
    QTest::newRow("udp, ports and a run") << 17 << "10.0.0.1" << "10.0.0.2" << std::vector<uint16_t>{53, 1002, 1000, 1001, 53}
                                          << "udp and host 10.0.0.1 and host 10.0.0.2 and (port 53 or portrange 1000-1002)"
                                          << bytes(udp("10.0.0.1", 1001, "10.0.0.2", 9)) << bytes(udp("10.0.0.1", 1003, "10.0.0.2", 9));
    QTest::newRow("other host is left out") << 17 << "10.0.0.1" << "10.0.0.2" << std::vector<uint16_t>{53}
                                            << "udp and host 10.0.0.1 and host 10.0.0.2 and port 53"
                                            << bytes(udp("10.0.0.1", 53, "10.0.0.2", 53)) << bytes(udp("10.0.0.1", 53, "10.0.0.3", 53));
    // With both addresses equal the host term appears once; the failing frame differs only in
    // being UDP.
    QTest::newRow("a host talking to itself") << 6 << "10.0.0.1" << "10.0.0.1" << std::vector<uint16_t>{22}
                                              << "tcp and host 10.0.0.1 and port 22"
                                              << bytes(tcp("10.0.0.1", 22, "10.0.0.1", 5000)) << bytes(udp("10.0.0.1", 22, "10.0.0.1", 5000));
    // The port list holds 8 and 0, yet the filter has no port term; the failing TCP frame uses
    // those numbers as ports and still fails on protocol.
    QTest::newRow("icmp has no ports") << 1 << "10.0.0.1" << "10.0.0.2" << std::vector<uint16_t>{8, 0}
                                       << "icmp and host 10.0.0.1 and host 10.0.0.2"
                                       << bytes(icmp("10.0.0.1", "10.0.0.2", 8)) << bytes(tcp("10.0.0.1", 8, "10.0.0.2", 0));
    // Protocol 256 gives the arp keyword rather than an ip proto term.
    QTest::newRow("arp") << 256 << "10.0.0.1" << "10.0.0.2" << std::vector<uint16_t>{}
                         << "arp and host 10.0.0.1 and host 10.0.0.2"
                         << bytes(arp("10.0.0.1", "10.0.0.2")) << bytes(arp("10.0.0.1", "10.0.0.3"));
    // A protocol without a keyword is written as ip proto 47; the failing frame is the same
    // datagram with protocol 50.
    QTest::newRow("other protocol by number") << 47 << "10.0.0.1" << "10.0.0.2" << std::vector<uint16_t>{}
                                              << "ip proto 47 and host 10.0.0.1 and host 10.0.0.2"
                                              << bytes(ipv4("10.0.0.2", "10.0.0.1", 47)) << bytes(ipv4("10.0.0.2", "10.0.0.1", 50));
    // Empty frames here, so IPv6 rows only check the text and that it compiles.
    QTest::newRow("ipv6 tcp") << 6 << "2001:db8::1" << "2001:db8::2" << std::vector<uint16_t>{443}
                              << "tcp and host 2001:db8::1 and host 2001:db8::2 and port 443" << QByteArray() << QByteArray();
    QTest::newRow("icmpv6") << 58 << "fe80::1" << "ff02::1" << std::vector<uint16_t>{135}
                            << "icmp6 and host fe80::1 and host ff02::1" << QByteArray() << QByteArray();
    QTest::newRow("ipv6 other protocol") << 132 << "2001:db8::1" << "2001:db8::2" << std::vector<uint16_t>{}
                                         << "ip6 proto 132 and host 2001:db8::1 and host 2001:db8::2" << QByteArray() << QByteArray();
    // An empty port list leaves the port clause out entirely.
    QTest::newRow("tcp without ports yet") << 6 << "10.0.0.1" << "10.0.0.2" << std::vector<uint16_t>{}
                                           << "tcp and host 10.0.0.1 and host 10.0.0.2" << QByteArray() << QByteArray();
}

void tst_CaptureFilter::filtersSelectTheRowsFrames()
{
    QFETCH(int, protocol);
    QFETCH(QString, addressA);
    QFETCH(QString, addressB);
    QFETCH(std::vector<uint16_t>, ports);
    QFETCH(QString, filter);
    QFETCH(QByteArray, passing);
    QFETCH(QByteArray, failing);

    // The address family is taken from a colon in the first address, as the rows write them.
    const std::string made = conversationCaptureFilter(uint16_t(protocol), addressA.contains(':'), addressA.toStdString(),
                                                       addressB.toStdString(), ports);
    QCOMPARE(QString::fromStdString(made), filter);
    const auto frame = [](const QByteArray &bytes) { return testframes::Frame(bytes.begin(), bytes.end()); };
    // Compilation is checked even for rows without frames, since verdictOf compiles before it
    // looks at the frame.
    QVERIFY2(verdictOf(made, frame(passing)).compiled, "libpcap refuses the filter");
    if (!passing.isEmpty()) {
        QVERIFY(verdictOf(made, frame(passing)).passes);
        QVERIFY(!verdictOf(made, frame(failing)).passes);
    }
    // The single-host filter for the first address must compile too; what it matches is not
    // checked here.
    QVERIFY(verdictOf(hostCaptureFilter(addressA.toStdString()), frame(passing)).compiled);
}

// A spray of random ports would give a filter too big to compile in good time.
void tst_CaptureFilter::manyPortsLeaveThePortsOut()
{
    std::vector<uint16_t> ports;
    // Even ports from 1000 are added until there are portTermLimit + 1, so no two are adjacent and
    // none can fold into a portrange.
    for (uint16_t port = 1000; ports.size() <= portTermLimit; port += 2)
        ports.push_back(port);
    // One port past the limit drops the whole port clause, leaving protocol and hosts.
    QCOMPARE(QString::fromStdString(conversationCaptureFilter(17, false, "10.0.0.1", "10.0.0.2", ports)),
             QString("udp and host 10.0.0.1 and host 10.0.0.2"));
    // With exactly portTermLimit ports the clause is kept, and the test expects it to end with
    // port 1126, to which a UDP frame must pass.
    ports.pop_back();
    const std::string limit = conversationCaptureFilter(17, false, "10.0.0.1", "10.0.0.2", ports);
    QVERIFY(QString::fromStdString(limit).endsWith(" or port 1126)"));
    QVERIFY(verdictOf(limit, testframes::udp("10.0.0.1", 1126, "10.0.0.2", 7)).passes);
}

QTEST_GUILESS_MAIN(tst_CaptureFilter)
#include "tst_capturefilter.moc"
