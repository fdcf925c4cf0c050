// The flow and host tables against tshark's conversation and endpoint
// statistics (conv,tcp, conv,udp, endpoints,ip, endpoints,ipv6), over the
// shared capture corpus and over generated captures.
//
// Like is compared with like: only frames that both read as one plain IPv4
// or IPv6 datagram take part. tshark counts every IP header of a frame in
// its endpoint tables (tunnels, the datagram an ICMP error quotes) and counts
// fragments that this decoder passes over; and it gives up on a frame it
// finds malformed (a length field that disagrees, an option cut short) before
// counting it. Nor does it take an IPv6 datagram with a routing header for
// one between the addresses in its header: it takes the route's last address
// for the destination. Such frames are left out of both sides and counted. The frames
// that take part are written to a file of their own for tshark to read.

#include "conversations/addresstable.h"
#include "conversations/flowtable.h"
#include "conversations/hosttable.h"
#include "conversations/tabletext.h"

#include "engine/netmon.h"
#include "framegenerator.h"

#include <QtTest>

#include <pcap/pcap.h>

namespace {

struct Frame
{
    std::vector<uint8_t> bytes;
    uint32_t length = 0; // on the wire
    int64_t timeUs = 0;
};

// Why frames were left out of a comparison.
struct Exclusions
{
    int notIp = 0;        // to either side: ARP, other network layers
    int refused = 0;      // IP to tshark, refused by the decoder (cut short, malformed)
    int fragments = 0;
    int nestedIp = 0;     // more than one IP header: tunnels, quoted datagrams
    int malformed = 0;    // tshark found an error in it
    int routed = 0;       // IPv6 with a routing header
    int bytesInexact = 0; // conversations tshark splits into rows with rounded byte counts
};

// As tshark writes a byte count: whole units of 1000 once there are ten of them.
QString bytesShown(uint64_t bytes)
{
    static const char* const units[] = {"bytes", "kB", "MB", "GB", "TB"};
    int unit = 0;
    uint64_t value = bytes;
    while (unit < 4 && value / 1000 >= 10) {
        value /= 1000;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value).arg(QLatin1String(units[unit]));
}

// One direction's traffic as tshark shows it: bytes in whole units of 1000
// once there are ten of them.
struct Directed
{
    uint64_t frames = 0;
    QString bytes;
    std::optional<uint64_t> exactBytes; // when shown in bytes

    // tshark splits a conversation whose ports were used again into rows of
    // their own; added up, the bytes stay exact only if each row's were.
    void add(const Directed& other)
    {
        frames += other.frames;
        exactBytes = exactBytes && other.exactBytes ? std::optional(*exactBytes + *other.exactBytes) : std::nullopt;
        bytes = exactBytes ? bytesShown(*exactBytes) : QString();
    }
};

struct TsharkConversation
{
    QString a; // "address:port"
    Directed aToB;
    Directed bToA;
};

struct TsharkEndpoint
{
    QString txPackets, txBytes, rxPackets, rxBytes;
};

struct TsharkStatistics
{
    QHash<QString, TsharkConversation> tcp; // by both endpoints, either way round
    QHash<QString, TsharkConversation> udp;
    QHash<QString, TsharkEndpoint> ipv4;
    QHash<QString, TsharkEndpoint> ipv6;
    int splitConversations = 0;
};

QString corpusDir()
{
    return qEnvironmentVariable("LYNXET_SHARED_DIR") + QStringLiteral("/corpus/tcpdump-tests");
}

QString pairKey(const QString& one, const QString& other)
{
    return one < other ? one + u' ' + other : other + u' ' + one;
}

QString endpointText(const AddressTable& addresses, AddressId address, uint16_t port)
{
    return QString::fromStdString(addressText(addresses, address)) + u':' + QString::number(port);
}

bool writeCapture(const QString& path, const std::vector<Frame>& frames, const std::vector<size_t>& chosen)
{
    pcap_t* dead = pcap_open_dead(DLT_EN10MB, 262144);
    pcap_dumper_t* dumper = pcap_dump_open(dead, path.toLocal8Bit().constData());
    if (!dumper) {
        pcap_close(dead);
        return false;
    }
    for (size_t index : chosen) {
        const Frame& frame = frames[index];
        pcap_pkthdr header{};
        header.ts.tv_sec = frame.timeUs / 1000000;
        header.ts.tv_usec = frame.timeUs % 1000000;
        header.caplen = uint32_t(frame.bytes.size());
        header.len = frame.length;
        pcap_dump(reinterpret_cast<u_char*>(dumper), &header, frame.bytes.data());
    }
    pcap_dump_close(dumper);
    pcap_close(dead);
    return true;
}

QByteArray runTshark(const QStringList& arguments)
{
    QProcess process;
    process.start(QStandardPaths::findExecutable(QStringLiteral("tshark")),
                  QStringList{"-n", "-o", "ip.defragment:FALSE", "-o", "ipv6.defragment:FALSE"} + arguments);
    if (!process.waitForFinished(300000) || process.exitCode() != 0)
        return {};
    return process.readAllStandardOutput();
}

// Per frame (by index): the protocols tshark sees, whether it is a fragment,
// and whether tshark found an error in it.
struct TsharkFrame
{
    QStringList layers;
    bool fragment = false;
    bool malformed = false;
};

// tshark's severity of an expert message saying the frame is in error.
const QString errorSeverity = QStringLiteral("8388608");
// An error tshark counts the frame despite: the generator's UDP over IPv6 has no checksum.
const QString zeroChecksum = QStringLiteral("Illegal checksum value (0)");

// Whether tshark found an error in the frame, which may have kept it from counting it.
bool hasError(const QString& severities, const QString& messages)
{
    const QStringList levels = severities.split(u',');
    const QStringList texts = messages.split(u',');
    for (qsizetype i = 0; i < levels.size(); ++i) {
        if (levels[i] == errorSeverity && texts.value(i) != zeroChecksum)
            return true;
    }
    return false;
}

std::vector<TsharkFrame> tsharkFrames(const QString& path, size_t count)
{
    std::vector<TsharkFrame> frames(count);
    const QByteArray output = runTshark({"-r", path, "-T", "fields", "-E", "separator=/t", "-E", "occurrence=a",
                                         "-E", "aggregator=,", "-e", "frame.number", "-e", "frame.protocols", "-e",
                                         "ip.flags.mf", "-e", "ip.frag_offset", "-e", "ipv6.fraghdr.offset", "-e",
                                         "_ws.expert.severity", "-e", "_ws.expert.message"});
    for (const QByteArray& line : output.split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split(u'\t');
        if (fields.size() != 7)
            continue;
        const size_t index = fields[0].toULongLong() - 1;
        if (index >= count)
            continue;
        TsharkFrame& frame = frames[index];
        frame.layers = fields[1].split(u':');
        const bool moreFragments = fields[2].split(u',').contains(QStringLiteral("1"));
        const QStringList offsets = fields[3].split(u',', Qt::SkipEmptyParts);
        const bool offset = std::any_of(offsets.begin(), offsets.end(), [](const QString& o) { return o != u'0'; });
        frame.fragment = moreFragments || offset || !fields[4].isEmpty()
            || frame.layers.contains(QStringLiteral("ipv6.fraghdr"));
        frame.malformed = hasError(fields[5], fields[6]);
    }
    return frames;
}

Directed directed(const QStringList& words, int first)
{
    Directed direction;
    direction.frames = words[first].toULongLong();
    direction.bytes = words[first + 1] + u' ' + words[first + 2];
    if (words[first + 2] == QStringLiteral("bytes"))
        direction.exactBytes = words[first + 1].toULongLong();
    return direction;
}

void parseConversation(const QStringList& words, TsharkStatistics& statistics,
                       QHash<QString, TsharkConversation>& into)
{
    // A <-> B, then frames and bytes (a number and its unit) B to A, A to B, in total.
    if (words.size() < 12 || words[1] != QStringLiteral("<->"))
        return;
    const TsharkConversation conversation{words[0], directed(words, 6), directed(words, 3)};
    const QString key = pairKey(words[0], words[2]);
    const auto found = into.find(key);
    if (found == into.end()) {
        into.insert(key, conversation);
        return;
    }
    ++statistics.splitConversations;
    const bool sameWay = found->a == conversation.a;
    found->aToB.add(sameWay ? conversation.aToB : conversation.bToA);
    found->bToA.add(sameWay ? conversation.bToA : conversation.aToB);
}

void parseEndpoint(const QStringList& words, QHash<QString, TsharkEndpoint>& into)
{
    if (words.size() != 7)
        return;
    into.insert(words[0], {words[3], words[4], words[5], words[6]});
}

TsharkStatistics tsharkStatistics(const QString& path)
{
    TsharkStatistics statistics;
    const QByteArray output = runTshark(
        {"-r", path, "-q", "-z", "conv,tcp", "-z", "conv,udp", "-z", "endpoints,ip", "-z", "endpoints,ipv6"});
    enum class Section { None, Tcp, Udp, Ipv4, Ipv6 } section = Section::None;
    for (const QByteArray& line : output.split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (text == QStringLiteral("TCP Conversations"))
            section = Section::Tcp;
        else if (text == QStringLiteral("UDP Conversations"))
            section = Section::Udp;
        else if (text == QStringLiteral("IPv4 Endpoints"))
            section = Section::Ipv4;
        else if (text == QStringLiteral("IPv6 Endpoints"))
            section = Section::Ipv6;
        const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
        switch (section) {
        case Section::Tcp: parseConversation(words, statistics, statistics.tcp); break;
        case Section::Udp: parseConversation(words, statistics, statistics.udp); break;
        case Section::Ipv4: parseEndpoint(words, statistics.ipv4); break;
        case Section::Ipv6: parseEndpoint(words, statistics.ipv6); break;
        case Section::None: break;
        }
    }
    return statistics;
}

class Comparison
{
public:
    explicit Comparison(std::vector<Frame> frames) : frames(std::move(frames)) {}

    // Decodes and chooses the frames, fills the tables, asks tshark; false when tshark failed.
    bool run(const QString& workPath)
    {
        const QString allPath = workPath + QStringLiteral("-all.pcap");
        const QString chosenPath = workPath + QStringLiteral("-compared.pcap");
        std::vector<size_t> every(frames.size());
        std::iota(every.begin(), every.end(), size_t(0));
        if (!writeCapture(allPath, frames, every))
            return false;
        const std::vector<TsharkFrame> seen = tsharkFrames(allPath, frames.size());
        for (size_t index = 0; index < frames.size(); ++index) {
            if (choose(frames[index], seen[index]))
                chosen.push_back(index);
        }
        if (!writeCapture(chosenPath, frames, chosen))
            return false;
        tshark = tsharkStatistics(chosenPath);
        return true;
    }

    void compareFlows(uint16_t protocol, const QHash<QString, TsharkConversation>& expected)
    {
        int compared = 0;
        for (size_t index = 0; index < flows.rowCount(); ++index) {
            const FlowTable::Row& row = flows.row(index);
            if (row.protocol != protocol)
                continue;
            ++compared;
            const QString a = endpointText(addresses, row.a, row.portA);
            const QString b = endpointText(addresses, row.b, row.portB);
            const auto found = expected.find(pairKey(a, b));
            if (found == expected.end()) {
                mismatches << QStringLiteral("%1 <-> %2: no such tshark conversation").arg(a, b);
                continue;
            }
            const bool sameWay = found->a == a;
            expect(a + QStringLiteral(" -> ") + b, sameWay ? found->aToB : found->bToA, row.aToB);
            expect(b + QStringLiteral(" -> ") + a, sameWay ? found->bToA : found->aToB, row.bToA);
        }
        if (compared != expected.size())
            mismatches << QStringLiteral("protocol %1: %2 flows, tshark %3").arg(protocol).arg(compared).arg(expected.size());
        comparedFlows += compared;
    }

    void compareHosts(AddressFamily family, const QHash<QString, TsharkEndpoint>& expected)
    {
        int compared = 0;
        for (size_t index = 0; index < hosts.rowCount(); ++index) {
            const HostTable::Row& row = hosts.row(index);
            if (addresses.family(row.address) != family)
                continue;
            ++compared;
            const QString address = QString::fromStdString(addressText(addresses, row.address));
            const auto found = expected.find(address);
            if (found == expected.end()) {
                mismatches << QStringLiteral("%1: no such tshark endpoint").arg(address);
                continue;
            }
            const QString ours = QStringLiteral("%1 %2 %3 %4")
                                     .arg(row.sent.packets)
                                     .arg(row.sent.bytes)
                                     .arg(row.received.packets)
                                     .arg(row.received.bytes);
            const QString theirs = QStringList{found->txPackets, found->txBytes, found->rxPackets, found->rxBytes}.join(u' ');
            if (ours != theirs)
                mismatches << QStringLiteral("%1 sent and received: tshark %2, tables %3").arg(address, theirs, ours);
        }
        if (compared != expected.size())
            mismatches << QStringLiteral("%1 hosts, tshark %2").arg(compared).arg(expected.size());
        comparedHosts += compared;
    }

    AddressTable addresses;
    FlowTable flows;
    HostTable hosts;
    TsharkStatistics tshark;
    Exclusions excluded;
    std::vector<size_t> chosen;
    QStringList mismatches;
    int comparedFlows = 0;
    int comparedHosts = 0;

private:
    bool choose(const Frame& frame, const TsharkFrame& seen)
    {
        DecodedPacket packet;
        decoder.decodePacket(frame.bytes.data(), uint32_t(frame.bytes.size()), frame.length, packet);
        const int ipLayers = int(seen.layers.count(QStringLiteral("ip")) + seen.layers.count(QStringLiteral("ipv6")));
        const bool ipToDecoder = packet.valid && (packet.isIpv4 || packet.isIpv6);
        if (!ipToDecoder || ipLayers == 0) {
            ++(ipToDecoder || ipLayers == 0 ? excluded.notIp : excluded.refused);
            return false;
        }
        if (seen.fragment) {
            ++excluded.fragments;
            return false;
        }
        if (ipLayers > 1) {
            ++excluded.nestedIp;
            return false;
        }
        if (seen.malformed) {
            ++excluded.malformed;
            return false;
        }
        if (seen.layers.contains(QStringLiteral("ipv6.routing"))) {
            ++excluded.routed;
            return false;
        }
        const FrameRecord record = recordOf(packet, frame.timeUs);
        hosts.add(record, flows.add(record).opened);
        return true;
    }

    FrameRecord recordOf(const DecodedPacket& packet, int64_t timeUs)
    {
        FrameRecord record;
        record.timeUs = timeUs;
        record.wireLength = packet.length;
        record.source = intern(packet.source, packet.isIpv6);
        record.destination = intern(packet.destination, packet.isIpv6);
        record.protocol = packet.ip.protocol;
        record.sourcePort = packet.ports.source;
        record.destinationPort = packet.ports.destination;
        record.icmpType = uint8_t(packet.icmp.type);
        return record;
    }

    AddressId intern(const IpAddressField& field, bool ipv6)
    {
        if (ipv6)
            return addresses.intern(AddressFamily::Ipv6, field.ipv6.data());
        return addresses.intern(AddressFamily::Ipv4, reinterpret_cast<const uint8_t*>(&field.address));
    }

    // Byte counts lost in adding up rounded ones are left out.
    void expect(const QString& what, const Directed& theirs, const TrafficCount& ours)
    {
        excluded.bytesInexact += theirs.bytes.isEmpty();
        const QString tsharkText = QString::number(theirs.frames) + u' ' + theirs.bytes;
        const QString tableText = QString::number(ours.packets) + u' ' + (theirs.bytes.isEmpty() ? QString() : bytesShown(ours.bytes));
        if (tsharkText != tableText)
            mismatches << QStringLiteral("%1: tshark %2, tables %3").arg(what, tsharkText, tableText);
    }

    std::vector<Frame> frames;
    // Decoding needs no capture library.
    Netmon decoder{"", std::vector<std::string>{}, nullptr};
};

std::vector<Frame> corpusFrames(const QStringList& paths)
{
    std::vector<Frame> frames;
    for (const QString& path : paths) {
        char error[PCAP_ERRBUF_SIZE] = {};
        pcap_t* capture = pcap_open_offline(path.toLocal8Bit().constData(), error);
        if (!capture)
            continue;
        pcap_pkthdr* header = nullptr;
        const u_char* data = nullptr;
        while (pcap_datalink(capture) == DLT_EN10MB && pcap_next_ex(capture, &header, &data) == 1)
            frames.push_back({std::vector<uint8_t>(data, data + header->caplen), header->len,
                              int64_t(header->ts.tv_sec) * 1000000 + header->ts.tv_usec});
        pcap_close(capture);
    }
    return frames;
}

std::vector<Frame> generatedFrames(FrameGenerator::Settings settings, int count)
{
    FrameGenerator generator(settings);
    std::vector<Frame> frames;
    FrameGenerator::Frame frame;
    for (int i = 0; i < count; ++i) {
        generator.next(frame);
        frames.push_back({std::vector<uint8_t>(frame.bytes, frame.bytes + frame.capturedLength), frame.length,
                          int64_t(1700000000) * 1000000 + int64_t(frame.microseconds)});
    }
    return frames;
}

} // namespace

class tst_FlowHostTshark : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void agreesWithTshark_data();
    void agreesWithTshark();

private:
    QTemporaryDir workDir;
};

void tst_FlowHostTshark::initTestCase()
{
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        QSKIP("tshark is not installed");
    QVERIFY(workDir.isValid());
}

void tst_FlowHostTshark::agreesWithTshark_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("shape"); // FrameGenerator::Shape; -1: the corpus
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("ipv6Percent");
    QTest::addColumn<int>("leastFlows");
    QTest::newRow("corpus") << "corpus" << -1 << 0 << 0 << 200;
    QTest::newRow("flood") << "flood" << int(FrameGenerator::Shape::Flood) << 40000 << 30 << 4000;
    QTest::newRow("SYN scan") << "syn-scan" << int(FrameGenerator::Shape::SynScan) << 50000 << 0 << 20000;
    QTest::newRow("rising ports") << "rising-ports" << int(FrameGenerator::Shape::RisingPorts) << 50000 << 0 << 20000;
    QTest::newRow("UDP spray") << "udp-spray" << int(FrameGenerator::Shape::UdpSpray) << 40000 << 0 << 30000;
}

void tst_FlowHostTshark::agreesWithTshark()
{
    QFETCH(QString, source);
    QFETCH(int, shape);
    QFETCH(int, frames);
    QFETCH(int, ipv6Percent);
    QFETCH(int, leastFlows);
    std::vector<Frame> captured;
    if (shape < 0) {
        const QDir dir(corpusDir());
        const QStringList files = dir.entryList({QStringLiteral("*.pcap")}, QDir::Files, QDir::Name);
        if (qEnvironmentVariableIsEmpty("LYNXET_SHARED_DIR") || files.isEmpty())
            QSKIP("shared corpus absent");
        QStringList paths;
        for (const QString& file : files)
            paths << dir.filePath(file);
        captured = corpusFrames(paths);
    } else {
        FrameGenerator::Settings settings;
        settings.shape = FrameGenerator::Shape(shape);
        settings.ipv6Percent = uint32_t(ipv6Percent);
        captured = generatedFrames(settings, frames);
    }
    const size_t total = captured.size();
    Comparison comparison(std::move(captured));
    QVERIFY2(comparison.run(workDir.filePath(source)), "tshark failed");
    comparison.compareFlows(protocolTcp, comparison.tshark.tcp);
    comparison.compareFlows(protocolUdp, comparison.tshark.udp);
    comparison.compareHosts(AddressFamily::Ipv4, comparison.tshark.ipv4);
    comparison.compareHosts(AddressFamily::Ipv6, comparison.tshark.ipv6);

    const Exclusions& excluded = comparison.excluded;
    qInfo("%s: %zu of %zu frames compared (left out: %d not IP to either side, %d refused by the decoder, %d "
          "fragments, %d with more than one IP header, %d malformed to tshark, %d routed IPv6); %d TCP and UDP flows (%d TCP, %d UDP; %d split by tshark, "
          "%d directions' bytes left out) and %d hosts (%d IPv4, %d IPv6)",
          qPrintable(source), comparison.chosen.size(), total, excluded.notIp, excluded.refused, excluded.fragments,
          excluded.nestedIp, excluded.malformed, excluded.routed, comparison.comparedFlows, int(comparison.tshark.tcp.size()),
          int(comparison.tshark.udp.size()), comparison.tshark.splitConversations, excluded.bytesInexact,
          comparison.comparedHosts, int(comparison.tshark.ipv4.size()), int(comparison.tshark.ipv6.size()));
    QVERIFY2(comparison.mismatches.isEmpty(), qPrintable(comparison.mismatches.mid(0, 30).join(u'\n')));
    QVERIFY2(comparison.comparedFlows >= leastFlows, "too few flows compared to be a cross-check");
}

QTEST_GUILESS_MAIN(tst_FlowHostTshark)
#include "tst_flowhosttshark.moc"
