/*
 * Decodes every frame of the shared capture corpus with Netmon::decodePacket, then checks the
 * Ethernet frames against tshark's field output. initTestCase does all the decoding once.
 * decodeFile reads each pcap file and decodes a heap copy of each frame. For Ethernet files it
 * also appends the frame to one combined dump and keeps the result in ethernetDecoded, in the same
 * order. agreesWithTshark runs tshark on that dump, and FrameComparison matches each output line
 * to ethernetDecoded[frame number - 1], collecting mismatches; both later slots rely on
 * initTestCase having filled these members.
 */
#include "engine/netmon.h"
#include "fakepcap.h"
#include "scriptedadapters.h"

#include <QtTest>

#include <pcap/pcap.h>

namespace {

struct CorpusFrame
{
    // The record's caplen, not its wire length; compareIpv4 and compareArp use it to skip frames
    // whose captured bytes end before a checked field.
    uint32_t capturedLength = 0;
    DecodedPacket packet;
};

QString corpusDir()
{
    // LYNXET_SHARED_DIR overrides the default, which is the shared folder beside the source tree.
    const QString shared = qEnvironmentVariable("LYNXET_SHARED_DIR", QStringLiteral(LYNXET_SOURCE_DIR "/../shared"));
    return shared + QStringLiteral("/corpus/tcpdump-tests");
}

// Turns tshark's text such as 02:00:00:00:aa:01 into the decoder's form 02-00-00-00-AA-01; an
// all-zero address maps to an empty string, so the decoder's text for it must be empty to match.
QString macText(const QString &tshark)
{
    const QString text = tshark.toUpper().replace(QLatin1Char(':'), QLatin1Char('-'));
    return text == QStringLiteral("00-00-00-00-00-00") ? QString() : text;
}

// tshark's fields, in the order asked for.
enum Field {
    // Each enumerator indexes a column of a tshark output line and must stay in step with
    // fieldNames; FieldCount is the column count of a complete line.
    Number, Protocols, EthDst, EthSrc, EthType, IpVersion, IpHeaderLength, IpFragmentOffset, IpProto, IpSrc, IpDst,
    TcpSrc, TcpDst, UdpSrc, UdpDst, IcmpType, ArpHwSize, ArpProtoSize, ArpProtoType, ArpSender, ArpTarget, FieldCount
};
// Passed as -e arguments in this order, so tshark prints column i for Field value i.
const char *const fieldNames[] = {"frame.number", "frame.protocols", "eth.dst", "eth.src", "eth.type", "ip.version",
                                  "ip.hdr_len", "ip.frag_offset", "ip.proto", "ip.src", "ip.dst", "tcp.srcport",
                                  "tcp.dstport", "udp.srcport", "udp.dstport", "icmp.type", "arp.hw.size",
                                  "arp.proto.size", "arp.proto.type", "arp.src.proto_ipv4", "arp.dst.proto_ipv4"};

// Checks one tshark line against the decoder's result for the same frame; it holds references, so
// both must outlive the object.
class FrameComparison
{
public:
    FrameComparison(const QStringList &fields, const CorpusFrame &frame) : f(fields), ours(frame) { }

    // Compares what both sides define; returns whether an IPv4 or ARP frame was compared.
    bool run()
    {
        // Only frames tshark reads as Ethernet with an EtherType are checked; others return false
        // and add no mismatch.
        if (!f[Protocols].startsWith(QStringLiteral("eth:ethertype:")))
            return false;
        // tshark's EtherType is parsed as hex and both sides are compared as decimal text, so hex
        // 800 and the decoder's 2048 both become 2048.
        expect("EtherType", QString::number(f[EthType].toUInt(nullptr, 16)), QString::number(ours.packet.etherType));
        expect("destination MAC", macText(f[EthDst]), QString::fromStdString(ours.packet.destinationMac.text));
        expect("source MAC", macText(f[EthSrc]), QString::fromStdString(ours.packet.sourceMac.text));
        // Matches ip exactly or followed by another layer, so a protocol such as ipv6 that merely
        // starts with ip is not taken as IPv4.
        if (f[Protocols].startsWith(QStringLiteral("eth:ethertype:ip:")) || f[Protocols] == QStringLiteral("eth:ethertype:ip"))
            return compareIpv4();
        if (f[Protocols].startsWith(QStringLiteral("eth:ethertype:arp")))
            return compareArp();
        return false;
    }

    QStringList mismatches;

private:
    // Records a mismatch naming the frame number and field; equal strings, two empty ones
    // included, pass.
    void expect(const char *what, const QString &tshark, const QString &decoded)
    {
        if (tshark != decoded)
            mismatches << QStringLiteral("frame %1 %2: tshark %3, decoder %4").arg(f[Number], what, tshark, decoded);
    }

    bool compareIpv4()
    {
        const int headerLength = f[IpHeaderLength].toInt();
        // Only IPv4 with a header of at least 20 bytes and fragment offset 0 is compared; later
        // fragments are left out.
        if (f[IpVersion] != QStringLiteral("4") || headerLength < 20 || f[IpFragmentOffset] != QStringLiteral("0"))
            return false;
        const int protocol = f[IpProto].toInt();
        // Transport bytes the checks read: the ICMP type needs 1, TCP or UDP ports need 4, other
        // protocols none.
        const uint32_t transportBytes = protocol == 1 ? 1 : (protocol == 6 || protocol == 17) ? 4 : 0;
        // Skips frames cut before the checked fields: a TCP frame with a 20-byte IP header needs
        // 14 + 20 + 4 = 38 captured bytes, and 34 is Ethernet plus a minimal IP header.
        if (ours.capturedLength < 34 || ours.capturedLength < 14 + uint32_t(headerLength) + transportBytes)
            return false;
        const DecodedPacket &p = ours.packet;
        // Every frame that passed the length checks must decode as valid.
        expect("valid", "1", QString::number(p.valid));
        expect("protocol", f[IpProto], QString::number(p.ip.protocol));
        expect("source", f[IpSrc], QString::fromStdString(p.source.text));
        expect("destination", f[IpDst], QString::fromStdString(p.destination.text));
        expect("header length", QString::number(headerLength), QString::number(p.ip.headerLength));
        // Ports are compared only when tshark printed a value for them.
        if (protocol == 6 && !f[TcpSrc].isEmpty())
            expectPorts(f[TcpSrc], f[TcpDst]);
        if (protocol == 17 && !f[UdpSrc].isEmpty())
            expectPorts(f[UdpSrc], f[UdpDst]);
        if (protocol == 1 && !f[IcmpType].isEmpty())
            expect("ICMP type", f[IcmpType], QString::number(p.icmp.type));
        return true;
    }

    void expectPorts(const QString &source, const QString &destination)
    {
        expect("source port", source, QString::number(ours.packet.ports.source));
        expect("destination port", destination, QString::number(ours.packet.ports.destination));
    }

    bool compareArp()
    {
        // Only ARP for IPv4 with 6-byte hardware and 4-byte protocol addresses; 42 captured bytes
        // are 14 of Ethernet plus the 28-byte ARP body of that shape.
        if (f[ArpHwSize] != QStringLiteral("6") || f[ArpProtoSize] != QStringLiteral("4")
            || f[ArpProtoType].toUInt(nullptr, 16) != 0x0800 || ours.capturedLength < 42)
            return false;
        expect("valid", "1", QString::number(ours.packet.valid));
        expect("ARP sender", f[ArpSender], QString::fromStdString(ours.packet.arpSender.text));
        expect("ARP target", f[ArpTarget], QString::fromStdString(ours.packet.arpTarget.text));
        return true;
    }

    const QStringList &f;
    const CorpusFrame &ours;
};

} // namespace

// Real captures, many malformed on purpose: every frame goes through the
// decoder (the sanitizer build catches any read past the captured bytes), and
// the Ethernet frames are checked against tshark's reading of them.
class tst_NetmonCorpus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyFrameDecodes();
    void agreesWithTshark();

private:
    void decodeFile(const QString &path, pcap_dumper_t *ethernetFrames);

    // Built once in initTestCase with the fake library and one scripted adapter; only decodePacket
    // is called on it here.
    std::unique_ptr<Netmon> engine;
    QTemporaryDir workDir;
    // Combined dump of all Ethernet frames, written in initTestCase and read by tshark in
    // agreesWithTshark.
    QString ethernetFile;
    // Decoded Ethernet frames in dump order, so index i is tshark's frame i + 1.
    std::vector<CorpusFrame> ethernetDecoded;
    int framesDecoded = 0;
    int filesRead = 0;
};

void tst_NetmonCorpus::initTestCase()
{
    const QDir dir(corpusDir());
    const QStringList files = dir.entryList({QStringLiteral("*.pcap")}, QDir::Files, QDir::Name);
    // With no corpus, QSKIP in initTestCase skips the whole test instead of failing it.
    if (files.isEmpty())
        QSKIP(qPrintable(QStringLiteral("no capture files in %1").arg(dir.path())));
    QVERIFY(workDir.isValid());
    engine = std::make_unique<Netmon>("", std::vector<std::string>{FAKEPCAP_PATH},
                                      ScriptedAdapters::of({adapter("eth0", "10.0.0.1", "00-00-0C-07-AC-01")}));

    // Ethernet frames of all files go into one file, so tshark starts once and
    // its frame numbers are our indexes plus one.
    ethernetFile = workDir.filePath(QStringLiteral("ethernet.pcap"));
    // The dead handle only supplies the Ethernet link type and a 262144-byte snapshot length to
    // the dumper; nothing is captured.
    pcap_t *dead = pcap_open_dead(DLT_EN10MB, 262144);
    pcap_dumper_t *dumper = pcap_dump_open(dead, ethernetFile.toLocal8Bit().constData());
    QVERIFY(dumper);
    for (const QString &file : files)
        decodeFile(dir.filePath(file), dumper);
    // Closing the dumper flushes the file before tshark reads it.
    pcap_dump_close(dumper);
    pcap_close(dead);
}

void tst_NetmonCorpus::decodeFile(const QString &path, pcap_dumper_t *ethernetFrames)
{
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t *capture = pcap_open_offline(path.toLocal8Bit().constData(), error);
    // Files the library cannot open are skipped and not counted in filesRead.
    if (!capture)
        return;
    ++filesRead;
    // Frames of other link types are decoded and counted but neither dumped nor kept.
    const bool ethernet = pcap_datalink(capture) == DLT_EN10MB;
    pcap_pkthdr *header = nullptr;
    const u_char *data = nullptr;
    while (pcap_next_ex(capture, &header, &data) == 1) {
        // Exactly the captured bytes on the heap, so any read past them is caught.
        std::vector<uint8_t> bytes(data, data + header->caplen);
        CorpusFrame frame;
        frame.capturedLength = header->caplen;
        // The result is ignored: malformed frames are expected, and this pass only needs the
        // decode to stay inside the copy.
        engine->decodePacket(bytes.data(), header->caplen, header->len, frame.packet);
        ++framesDecoded;
        if (ethernet) {
            // The dump and ethernetDecoded grow together, one entry per Ethernet frame, which
            // keeps tshark's numbering aligned with the vector.
            pcap_dump(reinterpret_cast<u_char *>(ethernetFrames), header, data);
            ethernetDecoded.push_back(std::move(frame));
        }
    }
    pcap_close(capture);
}

void tst_NetmonCorpus::everyFrameDecodes()
{
    qInfo("decoded %d frames of %d capture files", framesDecoded, filesRead);
    // A floor that fails the test when the corpus was mostly unreadable.
    QVERIFY(framesDecoded > 1000);
}

void tst_NetmonCorpus::agreesWithTshark()
{
    const QString tshark = QStandardPaths::findExecutable(QStringLiteral("tshark"));
    if (tshark.isEmpty())
        QSKIP("tshark is not installed");
    // -n keeps addresses numeric, and occurrence=f keeps only the first value of a repeated field,
    // such as the inner IP header of an ICMP error.
    QStringList arguments{"-n", "-r", ethernetFile, "-o", "ip.defragment:FALSE", "-T", "fields",
                          "-E", "separator=/t", "-E", "occurrence=f"};
    for (const char *name : fieldNames)
        arguments << "-e" << name;
    QProcess process;
    process.start(tshark, arguments);
    // Allows up to four minutes for the whole dump.
    QVERIFY(process.waitForFinished(240000));
    QCOMPARE(process.exitCode(), 0);

    int compared = 0;
    QStringList mismatches;
    const QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
        // Lines without every column, such as the empty one after the last newline, are skipped.
        if (fields.size() != FieldCount)
            continue;
        // tshark counts frames from 1; a missing number parses as 0 and wraps to a huge index,
        // which the check below rejects.
        const size_t index = fields[Number].toULongLong() - 1;
        QVERIFY2(index < ethernetDecoded.size(), qPrintable(fields[Number]));
        FrameComparison comparison(fields, ethernetDecoded[index]);
        compared += comparison.run() ? 1 : 0;
        mismatches << comparison.mismatches;
    }
    qInfo("compared %d IPv4 and ARP frames of %zu Ethernet frames with tshark", compared, ethernetDecoded.size());
    // Shows at most the first 30 mismatches.
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.mid(0, 30).join(QLatin1Char('\n'))));
    // Guards against a pass that comes only from almost no frame meeting the filters.
    QVERIFY2(compared >= 2000, "too few frames compared to be a cross-check");
}

QTEST_GUILESS_MAIN(tst_NetmonCorpus)
#include "tst_netmoncorpus.moc"
