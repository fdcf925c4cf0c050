/*
 * Reads every capture file in the shared corpus and decodes each frame as its own link type. For
 * Ethernet captures it also decodes the cooked, cooked-2 and, for IP, the raw frames built from
 * it. Each frame of the four known link types is appended to a pcap file for that link type in a
 * temporary directory, and its decoded record is kept at the same index. agreesWithTshark runs
 * tshark over one such file and reads the chosen fields for each frame. A FrameComparison per line
 * then collects the values that disagree and counts what it compared. initTestCase builds all the
 * files and flushes them before the comparisons run, and cleanupTestCase closes them.
 */
#include "decode/decodedtext.h"
#include "decode/framedecoder.h"
#include "testframes.h"

#include <QtTest>

#include <pcap/pcap.h>

namespace {

struct CorpusFrame
{
    // Kept so that a comparison can skip frames whose captured bytes end before the field tshark
    // reports.
    uint32_t capturedLength = 0;
    DecodedPacket packet;
};

// The frames of one link type as the decoder read them, and the capture file
// tshark reads them from afterwards: its frame numbers are our indexes plus one.
struct LinkFile
{
    // headerLength is where the network layer starts when no VLAN tag comes first; dead is the
    // handle the dumper writes through.
    int linkType = DLT_EN10MB;
    const char *name = "";
    uint32_t headerLength = 0;
    QString path;
    pcap_t *dead = nullptr;
    pcap_dumper_t *dumper = nullptr;
    std::vector<CorpusFrame> frames;
};

// What the comparison with tshark covered in one file.
struct Counts
{
    // Each counter counts frames that reached a comparison, not frames skipped early.
    int ipv4 = 0;
    int ipv6 = 0;
    int arp = 0;
    int laterFragments = 0;
    int vlanTagged = 0;
};

// LYNXET_SHARED_DIR, when set, replaces the default shared directory next to the source tree.
QString corpusDir()
{
    const QString shared = qEnvironmentVariable("LYNXET_SHARED_DIR", QStringLiteral(LYNXET_SOURCE_DIR "/../shared"));
    return shared + QStringLiteral("/corpus/tcpdump-tests");
}

// tshark writes "aa:bb:..." in lower case; this gives the decoder's upper-case, dash-separated
// form, and empty for an all-zero address as macText() gives.
QString macText(const QString &tshark)
{
    const QString text = tshark.toUpper().replace(QLatin1Char(':'), QLatin1Char('-'));
    return text == QStringLiteral("00-00-00-00-00-00") ? QString() : text;
}

QString text(const std::string &s)
{
    return QString::fromStdString(s);
}

// tshark's fields, in the order asked for.
enum Field {
    Number, Protocols, EthDst, EthSrc, EthType, VlanType, CookedSource, CookedType, IpVersion, IpHeaderLength,
    IpFragmentOffset, IpProto, IpSrc, IpDst, Ipv6Version, Ipv6Src, Ipv6Dst, Ipv6FragmentOffset, TcpSrc, TcpDst, UdpSrc,
    UdpDst, IcmpType, Icmpv6Type, ArpHwSize, ArpProtoSize, ArpProtoType, ArpSender, ArpTarget, IpId, Ipv6FragmentId,
    FieldCount
};
const char *const fieldNames[] = {"frame.number", "frame.protocols", "eth.dst", "eth.src", "eth.type", "vlan.etype",
                                  "sll.src.eth", "sll.etype", "ip.version", "ip.hdr_len", "ip.frag_offset", "ip.proto",
                                  "ip.src", "ip.dst", "ipv6.version", "ipv6.src", "ipv6.dst", "ipv6.fraghdr.offset",
                                  "tcp.srcport", "tcp.dstport", "udp.srcport", "udp.dstport", "icmp.type",
                                  "icmpv6.type", "arp.hw.size", "arp.proto.size", "arp.proto.type",
                                  "arp.src.proto_ipv4", "arp.dst.proto_ipv4", "ip.id", "ipv6.fraghdr.ident"};
static_assert(sizeof fieldNames / sizeof *fieldNames == FieldCount, "one name per field");

// Each 802.1Q or 802.1ad tag puts 4 more bytes before the network layer.
constexpr uint32_t vlanTagLength = 4;

// Built for one tshark output line and its frame, then run() once. Afterwards mismatches holds one
// readable line per disagreement, and the shared Counts has been updated.
class FrameComparison
{
public:
    // linkHeaderLength: where the network layer starts when no VLAN tag comes first.
    FrameComparison(const QStringList &fields, const CorpusFrame &frame, uint32_t linkHeaderLength, Counts &counts)
        : f(fields), ours(frame), p(frame.packet), counts(counts), networkOffset(linkHeaderLength)
    {
    }

    // Compares what both sides define, from the link layer up to the ports.
    void run()
    {
        // For example "eth:ethertype:vlan:ethertype:ip:udp".
        QStringList layers = f[Protocols].split(QLatin1Char(':'));
        // The frame is left uncompared when its link layer is not one this code understands.
        if (!compareLinkLayer(layers))
            return;
        const QString network = layers.value(0);
        if (network == QStringLiteral("ip"))
            compareIpv4();
        else if (network == QStringLiteral("ipv6"))
            compareIpv6(layers.mid(1));
        else if (network == QStringLiteral("arp"))
            compareArp();
    }

    QStringList mismatches;

private:
    // Every occurrence comes, comma-separated; the outermost header's first.
    QString first(Field field) const { return f[field].section(QLatin1Char(','), 0, 0); }
    // The last occurrence, that is, the innermost header's value.
    QString last(Field field) const { return f[field].section(QLatin1Char(','), -1); }

    void expect(const char *what, const QString &tshark, const QString &decoded)
    {
        if (tshark != decoded)
            mismatches << QStringLiteral("frame %1 %2: tshark %3, decoder %4").arg(f[Number], what, tshark, decoded);
    }

    // Compared as "0" or "1".
    void expectValid(bool valid) { expect("valid", QString::number(valid), QString::number(p.valid)); }

    // Leaves layers at the network layer and networkOffset where it starts.
    bool compareLinkLayer(QStringList &layers)
    {
        const QString link = layers.takeFirst();
        QString etherType;
        // The "ethertype" pseudo-layer means a type field follows rather than an 802.3 length.
        if (link == QStringLiteral("eth") && layers.value(0) == QStringLiteral("ethertype")) {
            expect("destination MAC", macText(first(EthDst)), text(macText(p.destinationMac)));
            expect("source MAC", macText(first(EthSrc)), text(macText(p.sourceMac)));
            etherType = first(EthType);
        } else if (link == QStringLiteral("sll") && layers.value(0) == QStringLiteral("ethertype")) {
            expect("cooked source MAC", macText(first(CookedSource)), text(macText(p.sourceMac)));
            etherType = first(CookedType);
        } else if (link == QStringLiteral("raw")) {
            return true;
        } else {
            return false;
        }
        // Drops the "ethertype" layer so that layers starts at the tags or the network layer.
        layers.removeFirst();
        const int tags = skipVlanTags(layers, etherType);
        // Frames with more than two tags are not compared.
        if (tags > 2)
            return false;
        // A frame counts once however many tags it carries.
        counts.vlanTagged += tags > 0 ? 1 : 0;
        // For example, Ethernet with one tag: 14 + 4 = 18.
        networkOffset += vlanTagLength * uint32_t(tags);
        if (!etherType.isEmpty())
            expect("EtherType", QString::number(etherType.toUInt(nullptr, 16)), QString::number(p.etherType));
        return true;
    }

    // tshark names an 802.1ad tag apart and gives no type field for it; a tag
    // followed by a length rather than a type has none either. etherType ends
    // as the type behind the tags, or empty when tshark does not give it.
    int skipVlanTags(QStringList &layers, QString &etherType) const
    {
        // Each pass removes one tag layer and its "ethertype" when present, so etherType ends as
        // the innermost typed tag's value, or empty.
        int tags = 0;
        while (layers.value(0) == QStringLiteral("vlan") || layers.value(0) == QStringLiteral("ieee8021ad")) {
            const bool typed = layers.value(1) == QStringLiteral("ethertype");
            etherType = typed && layers.value(0) == QStringLiteral("vlan") ? last(VlanType) : QString();
            layers.erase(layers.begin(), layers.begin() + (typed ? 2 : 1));
            ++tags;
        }
        return tags;
    }

    void compareIpv4()
    {
        const int headerLength = first(IpHeaderLength).toInt();
        const QString fragmentOffset = first(IpFragmentOffset);
        // Skips frames that tshark did not read as an IPv4 header with at least 20 bytes and a
        // fragment offset.
        if (first(IpVersion) != QStringLiteral("4") || headerLength < 20 || fragmentOffset.isEmpty())
            return;
        // A non-zero offset means a later fragment carries no transport header, so only the
        // fragment fields are compared.
        if (fragmentOffset != QStringLiteral("0")) {
            expectLaterFragment(first(IpId));
            return;
        }
        const int protocol = first(IpProto).toInt();
        // How many transport bytes the compared fields need: the ICMP type takes 1, TCP or UDP
        // ports take 4. An untagged Ethernet TCP frame therefore needs 14 + 20 + 4 = 38 captured
        // bytes.
        const uint32_t transportBytes = protocol == 1 ? 1 : (protocol == 6 || protocol == 17) ? 4 : 0;
        if (ours.capturedLength < networkOffset + uint32_t(headerLength) + transportBytes)
            return;
        // The decoder must call the frame valid only once these bytes are known to be captured.
        expectValid(true);
        expect("protocol", first(IpProto), QString::number(p.ip.protocol));
        expect("source", first(IpSrc), text(sourceText(p)));
        expect("destination", first(IpDst), text(destinationText(p)));
        expect("header length", QString::number(headerLength), QString::number(p.ip.headerLength));
        // The port fields are empty when tshark stopped before the transport header.
        if (protocol == 6 && !f[TcpSrc].isEmpty())
            expectPorts(first(TcpSrc), first(TcpDst));
        if (protocol == 17 && !f[UdpSrc].isEmpty())
            expectPorts(first(UdpSrc), first(UdpDst));
        if (protocol == 1 && !f[IcmpType].isEmpty())
            expect("ICMP type", first(IcmpType), QString::number(p.icmp.type));
        ++counts.ipv4;
    }

    // above: tshark's layers over the IPv6 header, extension headers first.
    void compareIpv6(const QStringList &above)
    {
        // Needs tshark's version and both addresses; without them nothing is compared or counted.
        if (first(Ipv6Version) != QStringLiteral("6") || f[Ipv6Src].isEmpty() || f[Ipv6Dst].isEmpty())
            return;
        ++counts.ipv6;
        expect("source", first(Ipv6Src), text(sourceText(p)));
        expect("destination", first(Ipv6Dst), text(destinationText(p)));
        bool fragmentHeader = false;
        const QString upper = upperLayer(above, fragmentHeader);
        // A fragment header with a non-zero offset marks a later fragment; a missing offset field
        // does not.
        if (fragmentHeader && !f[Ipv6FragmentOffset].isEmpty() && first(Ipv6FragmentOffset) != QStringLiteral("0")) {
            expectLaterFragment(first(Ipv6FragmentId));
            return;
        }
        // Only TCP, UDP, ICMPv6 and ESP are checked, by their protocol numbers 6, 17, 58 and 50;
        // ESP checks only validity and protocol.
        if (upper == QStringLiteral("tcp") && !f[TcpSrc].isEmpty())
            expectUpperLayer(6, first(TcpSrc), first(TcpDst));
        else if (upper == QStringLiteral("udp") && !f[UdpSrc].isEmpty())
            expectUpperLayer(17, first(UdpSrc), first(UdpDst));
        else if (upper == QStringLiteral("icmpv6") && !f[Icmpv6Type].isEmpty())
            expectUpperLayer(58, first(Icmpv6Type), QString());
        else if (upper == QStringLiteral("esp"))
            expectUpperLayer(50, QString(), QString());
    }

    // Skips the "ipv6.*" extension layers and "ah", and sets fragmentHeader when any of them is
    // the fragment header. It returns the first other layer, or empty when none follows.
    static QString upperLayer(const QStringList &above, bool &fragmentHeader)
    {
        for (const QString &layer : above) {
            fragmentHeader = fragmentHeader || layer == QStringLiteral("ipv6.fraghdr");
            if (!layer.startsWith(QStringLiteral("ipv6.")) && layer != QStringLiteral("ah"))
                return layer;
        }
        return QString();
    }

    // tshark gives the identification in hex.
    void expectLaterFragment(const QString &identification)
    {
        expectValid(true);
        expect("later fragment", QStringLiteral("1"), QString::number(p.fragment.later));
        // The hexadecimal identification is turned into decimal to match the decoder's number.
        expect("identification", QString::number(identification.toUInt(nullptr, 16)),
               QString::number(p.fragment.identification));
        ++counts.laterFragments;
    }

    // For ICMPv6 the first value is the message type.
    void expectUpperLayer(int protocol, const QString &first, const QString &second)
    {
        expectValid(true);
        expect("protocol", QString::number(protocol), QString::number(p.ip.protocol));
        // For ICMPv6, second is not used.
        if (protocol == 58)
            expect("ICMPv6 type", first, QString::number(p.icmp.type));
        else if (!first.isEmpty())
            expectPorts(first, second);
    }

    void expectPorts(const QString &source, const QString &destination)
    {
        expect("source port", source, QString::number(p.ports.source));
        expect("destination port", destination, QString::number(p.ports.destination));
    }

    void compareArp()
    {
        // Without tshark's ARP sizes and type there is nothing to judge.
        if (f[ArpHwSize].isEmpty() || f[ArpProtoSize].isEmpty() || f[ArpProtoType].isEmpty())
            return;
        ++counts.arp;
        // Only Ethernet hardware (6 bytes) with IPv4 (4 bytes, type 0x0800) is accepted; the
        // decoder must call anything else invalid.
        if (first(ArpHwSize) != QStringLiteral("6") || first(ArpProtoSize) != QStringLiteral("4")
            || first(ArpProtoType).toUInt(nullptr, 16) != 0x0800) {
            expectValid(false);
            return;
        }
        // Ethernet/IPv4 ARP is 28 bytes; a shorter capture is counted but its addresses are not
        // compared.
        if (ours.capturedLength < networkOffset + 28)
            return;
        expectValid(true);
        expect("ARP sender", first(ArpSender), text(ipv4Text(p.arpSender)));
        expect("ARP target", first(ArpTarget), text(ipv4Text(p.arpTarget)));
    }

    const QStringList &f;
    const CorpusFrame &ours;
    const DecodedPacket &p;
    Counts &counts;
    uint32_t networkOffset;
};

} // namespace

// Real captures, many malformed on purpose: every frame goes through the
// decoder (the sanitizer build catches any read past the captured bytes), as
// Ethernet and turned into the frames of the other link types, and each
// link type's frames are checked against tshark's reading of them.
class tst_DecoderCorpus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyFrameDecodes();
    void agreesWithTshark_data();
    void agreesWithTshark();

private:
    void openLinkFile(int linkType, const char *name, uint32_t headerLength);
    LinkFile *linkFile(int linkType);
    void decodeFile(const QString &path);
    void decodeAs(int linkType, const testframes::Frame &bytes, uint32_t uncaptured);

    // Holds the link-type files while the test runs; QTemporaryDir removes it when destroyed.
    QTemporaryDir workDir;
    std::vector<LinkFile> linkFiles;
    // Frames decoded as their capture's own link type; converted copies are counted in
    // convertedFramesDecoded.
    int framesDecoded = 0;
    int convertedFramesDecoded = 0;
    int filesRead = 0;
};

// When the corpus has no capture files, QSKIP here skips the whole test case.
void tst_DecoderCorpus::initTestCase()
{
    const QDir dir(corpusDir());
    const QStringList files = dir.entryList({QStringLiteral("*.pcap")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        QSKIP(qPrintable(QStringLiteral("shared corpus absent: no capture files in %1").arg(dir.path())));
    QVERIFY(workDir.isValid());
    linkFiles.reserve(4);
    // Header lengths 14, 16, 20 and 0 are where each link type's network layer starts without
    // tags.
    openLinkFile(DLT_EN10MB, "Ethernet", 14);
    openLinkFile(DLT_LINUX_SLL, "cooked", 16);
    openLinkFile(DLT_LINUX_SLL2, "cooked 2", 20);
    openLinkFile(DLT_RAW, "raw IP", 0);
    for (const QString &file : files)
        decodeFile(dir.filePath(file));
    // Flushed so that tshark reads complete files while the dumpers stay open until cleanup.
    for (LinkFile &file : linkFiles)
        pcap_dump_flush(file.dumper);
}

void tst_DecoderCorpus::cleanupTestCase()
{
    for (LinkFile &file : linkFiles) {
        // The dumper is closed before the dead handle it was opened on.
        pcap_dump_close(file.dumper);
        pcap_close(file.dead);
    }
}

void tst_DecoderCorpus::openLinkFile(int linkType, const char *name, uint32_t headerLength)
{
    LinkFile file;
    file.linkType = linkType;
    file.name = name;
    file.headerLength = headerLength;
    // Named by link type number, so each link type gets its own file.
    file.path = workDir.filePath(QStringLiteral("linktype-%1.pcap").arg(linkType));
    // 262144 is the snapshot length written into the file header.
    file.dead = pcap_open_dead(linkType, 262144);
    file.dumper = pcap_dump_open(file.dead, file.path.toLocal8Bit().constData());
    QVERIFY(file.dumper);
    linkFiles.push_back(std::move(file));
}

// A linear search over the open files; nullptr for a link type without one, such as a corpus file
// of another link type.
LinkFile *tst_DecoderCorpus::linkFile(int linkType)
{
    for (LinkFile &file : linkFiles) {
        if (file.linkType == linkType)
            return &file;
    }
    return nullptr;
}

void tst_DecoderCorpus::decodeFile(const QString &path)
{
    char error[PCAP_ERRBUF_SIZE] = {};
    // Files libpcap cannot open are skipped and not counted in filesRead.
    pcap_t *capture = pcap_open_offline(path.toLocal8Bit().constData(), error);
    if (!capture)
        return;
    ++filesRead;
    const int linkType = pcap_datalink(capture);
    pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    while (pcap_next_ex(capture, &header, &data) == 1) {
        const testframes::Frame frame(data, data + header->caplen);
        // The shortfall between wire and captured length is kept so that converted frames carry
        // the same shortfall.
        const uint32_t uncaptured = header->len > header->caplen ? header->len - header->caplen : 0;
        decodeAs(linkType, frame, uncaptured);
        ++framesDecoded;
        if (linkType != DLT_EN10MB)
            continue;
        decodeAs(DLT_LINUX_SLL, testframes::cookedFromEthernet(frame), uncaptured);
        decodeAs(DLT_LINUX_SLL2, testframes::cooked2FromEthernet(frame), uncaptured);
        // Raw IP is built only when bytes 12 and 13 hold 0x0800 or 0x86dd, so VLAN-tagged frames
        // are never converted to raw.
        const bool ip = frame.size() >= 14 && ((frame[12] == 0x08 && frame[13] == 0x00) || (frame[12] == 0x86 && frame[13] == 0xdd));
        if (ip)
            decodeAs(DLT_RAW, testframes::rawFromEthernet(frame), uncaptured);
        convertedFramesDecoded += ip ? 3 : 2;
    }
    pcap_close(capture);
}

// bytes is exactly the captured bytes on the heap, so any read past them is caught.
void tst_DecoderCorpus::decodeAs(int linkType, const testframes::Frame &bytes, uint32_t uncaptured)
{
    CorpusFrame frame;
    frame.capturedLength = uint32_t(bytes.size());
    // The decoder sees the same wire length that is written into the dumped record.
    const uint32_t wireLength = frame.capturedLength + uncaptured;
    decodeFrame(linkType, bytes.data(), frame.capturedLength, wireLength, frame.packet);
    // Frames of link types without a file are still decoded but are neither kept nor compared.
    LinkFile *file = linkFile(linkType);
    if (!file)
        return;
    pcap_pkthdr header{};
    header.caplen = frame.capturedLength;
    header.len = wireLength;
    // Dumping and push_back happen in the same order, so tshark's frame n is frames[n - 1].
    pcap_dump(reinterpret_cast<u_char *>(file->dumper), &header, bytes.data());
    file->frames.push_back(std::move(frame));
}

void tst_DecoderCorpus::everyFrameDecodes()
{
    qInfo("decoded %d frames of %d capture files, and %d of them again as other link types", framesDecoded, filesRead,
          convertedFramesDecoded);
    // Guards against a corpus that is present but nearly empty.
    QVERIFY(framesDecoded > 1000);
}

void tst_DecoderCorpus::agreesWithTshark_data()
{
    QTest::addColumn<int>("linkType");
    QTest::addColumn<int>("leastIpv4AndArp");
    QTest::addColumn<int>("leastIpv6");
    QTest::addColumn<int>("leastVlanTagged");
    QTest::newRow("Ethernet") << DLT_EN10MB << 2000 << 300 << 40;
    QTest::newRow("cooked") << DLT_LINUX_SLL << 2000 << 300 << 40;
    QTest::newRow("cooked 2") << DLT_LINUX_SLL2 << 2000 << 300 << 40;
    // Raw frames come only from untagged Ethernet frames and have no link layer, so no VLAN count
    // is required.
    QTest::newRow("raw IP") << DLT_RAW << 2000 << 300 << 0;
}

void tst_DecoderCorpus::agreesWithTshark()
{
    QFETCH(int, linkType);
    QFETCH(int, leastIpv4AndArp);
    QFETCH(int, leastIpv6);
    QFETCH(int, leastVlanTagged);
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty())
        QSKIP("tshark is not installed");
    const LinkFile *file = linkFile(linkType);
    QVERIFY(file);
    // -n turns off name resolution, and defragmentation is off so that each fragment is read on
    // its own as the decoder reads it. Fields come tab-separated, with every occurrence joined by
    // commas.
    QStringList arguments{"-n", "-r", file->path, "-o", "ip.defragment:FALSE", "-o", "ipv6.defragment:FALSE",
                          "-T", "fields", "-E", "separator=/t", "-E", "occurrence=a", "-E", "aggregator=,"};
    for (const char *name : fieldNames)
        arguments << "-e" << name;
    QProcess process;
    process.start(tshark, arguments);
    // Allows tshark up to 240 seconds.
    QVERIFY(process.waitForFinished(240000));
    QCOMPARE(process.exitCode(), 0);

    Counts counts;
    QStringList mismatches;
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
        // Skips lines with any other column count, such as the empty line after the last newline.
        if (fields.size() != FieldCount)
            continue;
        // frame.number starts at 1; a value that fails to parse wraps around and fails the
        // QVERIFY2 below.
        const size_t index = fields[Number].toULongLong() - 1;
        QVERIFY2(index < file->frames.size(), qPrintable(fields[Number]));
        FrameComparison comparison(fields, file->frames[index], file->headerLength, counts);
        comparison.run();
        mismatches << comparison.mismatches;
    }
    qInfo("%s: compared %d IPv4, %d IPv6 and %d ARP frames (%d behind VLAN tags, %d later fragments) of %zu frames "
          "with tshark",
          file->name, counts.ipv4, counts.ipv6, counts.arp, counts.vlanTagged, counts.laterFragments, file->frames.size());
    // Shows at most the first 30 mismatches.
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.mid(0, 30).join(QLatin1Char('\n'))));
    QVERIFY2(counts.ipv4 + counts.arp >= leastIpv4AndArp, "too few IPv4 and ARP frames compared to be a cross-check");
    QVERIFY2(counts.ipv6 >= leastIpv6, "too few IPv6 frames compared to be a cross-check");
    QVERIFY2(counts.vlanTagged >= leastVlanTagged, "too few VLAN-tagged frames compared to be a cross-check");
}

QTEST_GUILESS_MAIN(tst_DecoderCorpus)
#include "tst_decodercorpus.moc"
