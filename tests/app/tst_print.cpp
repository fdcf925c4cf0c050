#include "framegenerator.h"
#include "pcapfile.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

using testframes::TimedFrame;

const QString header = QStringLiteral(
    "Timestamp\tProtocol\tSource IP\tSource Port\tDirection\tDestination IP\tDestination Port\tByte Count\n");

struct Printed
{
    int exitCode = -1;
    QString out;
    QString err;
};

Printed print(const QStringList &arguments, QProcessEnvironment environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC0"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(LYNXET_BINARY), arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    Printed printed;
    printed.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    printed.out = QString::fromUtf8(process.readAllStandardOutput());
    // Qt's own notes (such as a missing runtime folder) are not the program's.
    QStringList errors = QString::fromUtf8(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    errors.removeIf([](const QString &line) { return line.startsWith(QLatin1String("QStandardPaths:")); });
    printed.err = errors.join(u'\n');
    return printed;
}

// Four conversations; the TCP one is refreshed last, at 22:13:25.
std::vector<TimedFrame> conversationFrames()
{
    return {
        {testframes::udp("10.0.0.1", 1000, "10.0.0.2", 53), 1700000000, 123456},
        {testframes::tcp("10.0.0.2", 80, "10.0.0.1", 40000), 1700000001, 0},
        {testframes::arp("10.0.0.3", "10.0.0.1"), 1700000002, 0},
        {testframes::icmp("10.0.0.3", "10.0.0.1", 8), 1700000003, 0},
        {testframes::tcp("10.0.0.1", 40000, "10.0.0.2", 80), 1700000005, 0},
    };
}

// Far more frames than the worker queues for its reader: two conversations
// taking turns, one frame a millisecond from 22:13:20, and a last UDP frame at
// 22:14:00.
std::vector<TimedFrame> longFrames()
{
    const testframes::Frame udp = testframes::udp("10.0.0.1", 1000, "10.0.0.2", 53);
    const testframes::Frame tcp = testframes::tcp("10.0.0.2", 80, "10.0.0.1", 40000);
    std::vector<TimedFrame> frames;
    for (int i = 0; i < 40000; ++i)
        frames.push_back({i % 2 == 0 ? udp : tcp, 1700000000 + i / 1000, i % 1000 * 1000});
    frames.push_back({udp, 1700000040, 0});
    return frames;
}

const QString flowHeader = QStringLiteral("Protocol\tAddress A\tPort A\tAddress B\tPort B\tPackets A → B\t"
                                          "Bytes A → B\tPackets B → A\tBytes B → A\tFirst Seen\tDuration\tLast Seen\n");
const QString hostHeader = QStringLiteral("Address\tPackets Sent\tBytes Sent\tPackets Received\tBytes Received\tFlows\t"
                                          "Name\tFirst Seen\tLast Seen\tDuration\n");

// The first frames of a generated capture.
std::vector<TimedFrame> generatedFrames(FrameGenerator::Shape shape, int count, uint32_t ipv6Percent)
{
    FrameGenerator::Settings settings;
    settings.shape = shape;
    settings.conversations = 300;
    settings.ipv6Percent = ipv6Percent;
    FrameGenerator generator(settings);
    std::vector<TimedFrame> frames;
    FrameGenerator::Frame frame;
    for (int i = 0; i < count; ++i) {
        generator.next(frame);
        const int64_t time = 1700000000LL * 1000000 + int64_t(frame.microseconds);
        frames.push_back({testframes::Frame(frame.bytes, frame.bytes + frame.capturedLength), time / 1000000,
                          int32_t(time % 1000000), frame.length});
    }
    return frames;
}

// A byte count as tshark's conversations show it: whole units of 1000 once
// there are ten of them.
QString tsharkBytes(quint64 bytes)
{
    static const char *const units[] = {"bytes", "kB", "MB", "GB"};
    int unit = 0;
    while (unit < 3 && bytes / 1000 >= 10) {
        bytes /= 1000;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(bytes).arg(QLatin1String(units[unit]));
}

QString pairKey(const QString &protocol, const QString &one, const QString &other)
{
    return protocol + u' ' + (one < other ? one + u' ' + other : other + u' ' + one);
}

// Per TCP or UDP pair of endpoints ("address:port"), as tshark -z conv
// shows it: "A frames bytes, B frames bytes" going from A and from B. A
// conversation tshark splits because its ports were used again is added up.
using Conversations = QMap<QString, QString>;
// Per address: "sent frames bytes, received frames bytes".
using Endpoints = QMap<QString, QString>;

struct Tshark
{
    Conversations conversations;
    Endpoints endpoints;
    bool ran = false;
};

// One direction of a conversation, added up over the rows tshark split it into.
struct Directed
{
    quint64 frames = 0;
    quint64 bytes = 0;
    bool exact = true; // every row showed bytes, not kB
    QString shown;     // as the one row showed them
    int rows = 0;

    void add(const QStringList &words, int first)
    {
        frames += words[first].toULongLong();
        bytes += words[first + 1].toULongLong();
        exact = exact && words[first + 2] == QLatin1String("bytes");
        shown = words[first + 1] + u' ' + words[first + 2];
        ++rows;
    }

    // Rows of rounded counts add up to no count that can be checked.
    QString text() const { return rows == 1 ? shown : exact ? tsharkBytes(bytes) : QStringLiteral("?"); }
};

QString directedText(const QString &from, const Directed &traffic)
{
    return QStringLiteral("%1 %2 %3").arg(from).arg(traffic.frames).arg(traffic.text());
}

Tshark tshark(const QString &path)
{
    QProcess process;
    process.start(QStandardPaths::findExecutable(QStringLiteral("tshark")),
                  {"-n", "-o", "ip.defragment:FALSE", "-o", "ipv6.defragment:FALSE", "-r", path, "-q", "-z", "conv,tcp",
                   "-z", "conv,udp", "-z", "endpoints,ip", "-z", "endpoints,ipv6"});
    Tshark seen;
    if (!process.waitForFinished(300000) || process.exitCode() != 0)
        return seen;
    seen.ran = true;
    QString section;
    QMap<QString, std::pair<QString, std::pair<Directed, Directed>>> pairs;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.endsWith(QLatin1String(" Conversations")) || text.endsWith(QLatin1String(" Endpoints")))
            section = text.section(u' ', 0, 0);
        const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
        if ((section == QLatin1String("TCP") || section == QLatin1String("UDP")) && words.size() >= 12
            && words[1] == QLatin1String("<->")) {
            // A <-> B, then frames and bytes (a number and its unit) from B, from A, in all.
            auto &[a, traffic] = pairs[pairKey(section, words[0], words[2])];
            const bool sameWay = a.isEmpty() || a == words[0];
            a = a.isEmpty() ? words[0] : a;
            (sameWay ? traffic.first : traffic.second).add(words, 6);
            (sameWay ? traffic.second : traffic.first).add(words, 3);
        } else if ((section == QLatin1String("IPv4") || section == QLatin1String("IPv6")) && words.size() == 7) {
            seen.endpoints.insert(words[0], words.mid(3).join(u' '));
        }
    }
    for (auto pair = pairs.cbegin(); pair != pairs.cend(); ++pair) {
        const QString b = pair.key().section(u' ', 1, 1) == pair->first ? pair.key().section(u' ', 2, 2)
                                                                        : pair.key().section(u' ', 1, 1);
        seen.conversations.insert(pair.key(), directedText(pair->first, pair->second.first) + QStringLiteral(", ")
                                                  + directedText(b, pair->second.second));
    }
    return seen;
}

QList<QStringList> printedRows(const QString &out)
{
    QList<QStringList> rows;
    for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts).mid(1))
        rows << line.split(u'\t');
    return rows;
}

// The printed TCP and UDP flows as tshark shows its conversations.
Conversations printedFlows(const QString &out)
{
    Conversations flows;
    for (const QStringList &cells : printedRows(out)) {
        if (cells[0] != QLatin1String("TCP") && cells[0] != QLatin1String("UDP"))
            continue;
        const QString a = cells[1] + u':' + cells[2];
        const QString b = cells[3] + u':' + cells[4];
        flows.insert(pairKey(cells[0], a, b), QStringLiteral("%1 %2 %3, %4 %5 %6")
                                                  .arg(a, cells[5], tsharkBytes(cells[6].toULongLong()), b, cells[7],
                                                       tsharkBytes(cells[8].toULongLong())));
    }
    return flows;
}

Endpoints printedHosts(const QString &out)
{
    Endpoints hosts;
    for (const QStringList &cells : printedRows(out))
        hosts.insert(cells[0], cells.mid(1, 4).join(u' '));
    return hosts;
}

} // namespace

class tst_Print : public QObject
{
    Q_OBJECT

private slots:
    void printsTheTableNewestFirst();
    void printsWithoutAnyPlatform();
    void printsEveryFrameOfALongFile();
    void faultsAreReported_data();
    void faultsAreReported();
    void framesPastTheRowLimitAreReported();
    void everyCorpusFileIsRead();
    void printsTheViews_data();
    void printsTheViews();
    void printedViewsAgreeWithTshark_data();
    void printedViewsAgreeWithTshark();

private:
    QString write(const char *name, const std::vector<uint8_t> &bytes);

    QTemporaryDir dir;
};

QString tst_Print::write(const char *name, const std::vector<uint8_t> &bytes)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (!testframes::writeFile(path.toStdString(), bytes))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void tst_Print::printsTheTableNewestFirst()
{
    const QString path = write("conversations.pcap", testframes::pcapFile(conversationFrames()));
    const Printed printed = print({"--print", path, "--no-names"});
    QCOMPARE(printed.err, QString());
    QCOMPARE(printed.exitCode, 0);
    QCOMPARE(printed.out, header
                 + "22:13:25\tTCP\t10.0.0.2\t80\ttwo-way\t10.0.0.1\t40000\t108\n"
                   "22:13:23\tICMP\t10.0.0.3\tEcho Request\tone-way\t10.0.0.1\t\t42\n"
                   "22:13:22\tARP\t10.0.0.3\t\tone-way\t10.0.0.1\t\t42\n"
                   "22:13:20\tUDP\t10.0.0.1\t1000\tone-way\t10.0.0.2\t53\t42\n");
}

// No display and no platform: the run loads no platform plugin, which Qt's
// plugin debugging would name.
void tst_Print::printsWithoutAnyPlatform()
{
    const QString path = write("conversations.pcap", testframes::pcapFile(conversationFrames()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    environment.insert(QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1"));
    const Printed printed = print({"--print", path, "--no-names"}, environment);
    QCOMPARE(printed.exitCode, 0);
    QCOMPARE(printed.out.count(u'\n'), 5);
    QVERIFY2(!printed.err.contains(QLatin1String("platforms")), qPrintable(printed.err.left(2000)));
}

void tst_Print::printsEveryFrameOfALongFile()
{
    const QString path = write("long.pcap", testframes::pcapFile(longFrames()));
    const Printed printed = print({"--print", path, "--no-names"});
    QCOMPARE(printed.err, QString());
    QCOMPARE(printed.exitCode, 0);
    // 20,001 frames of 42 bytes and 20,000 of 54.
    QCOMPARE(printed.out, header
                 + "22:14:00\tUDP\t10.0.0.1\t1000\tone-way\t10.0.0.2\t53\t840042\n"
                   "22:13:59\tTCP\t10.0.0.2\t80\tone-way\t10.0.0.1\t40000\t1080000\n");
}

void tst_Print::faultsAreReported_data()
{
    QTest::addColumn<QString>("made"); // at the path: "file" with the content, "folder" or "nothing"
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("error");

    const std::vector<uint8_t> whole = testframes::pcapFile(conversationFrames());
    // Records of 16 + 42, 16 + 54, 16 + 42 and 16 + 42 bytes follow the file's 24.
    const qsizetype fourthRecord = 24 + 58 + 70 + 58;
    // A file cut short still gives the rows read before the fault.
    QTest::newRow("cut short")
        << "file" << QByteArray(reinterpret_cast<const char *>(whole.data()), fourthRecord + 20)
        << header + "22:13:22\tARP\t10.0.0.3\t\tone-way\t10.0.0.1\t\t42\n"
                    "22:13:21\tTCP\t10.0.0.2\t80\tone-way\t10.0.0.1\t40000\t54\n"
                    "22:13:20\tUDP\t10.0.0.1\t1000\tone-way\t10.0.0.2\t53\t42\n"
        << "truncated dump file; tried to read 42 captured bytes, only got 4";
    // One that cannot be opened gives nothing, not even the header.
    QTest::newRow("header cut short") << "file" << QByteArray(reinterpret_cast<const char *>(whole.data()), 10) << ""
                                      << "truncated dump file; tried to read 24 file header bytes, only got 6";
    QTest::newRow("not a capture") << "file" << QByteArray("just words\n") << "" << "unknown file format";
    QTest::newRow("no such file") << "nothing" << QByteArray() << "" << "No such file or directory";
    QTest::newRow("a folder") << "folder" << QByteArray() << "" << "a folder, not a capture file";
}

// The file is named once, at the start of the one line that says what went wrong.
void tst_Print::faultsAreReported()
{
    QFETCH(QString, made);
    QFETCH(QByteArray, content);
    QFETCH(QString, out);
    QFETCH(QString, error);
    const QByteArray name = QByteArray(QTest::currentDataTag()).replace(' ', '-') + ".pcap";
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (made == QLatin1String("file"))
        write(name.constData(), std::vector<uint8_t>(content.begin(), content.end()));
    else if (made == QLatin1String("folder"))
        QVERIFY(QDir(dir.path()).mkdir(QString::fromLatin1(name)));
    const Printed printed = print({"--print", path, "--no-names"});
    QCOMPARE(printed.exitCode, 1);
    QCOMPARE(printed.out, out);
    QCOMPARE(printed.err, "lynxet: " + path + ": " + error);
}

// The first two conversations open the rows; the ARP and ICMP frames find the
// table full, the last TCP frame joins its row.
void tst_Print::framesPastTheRowLimitAreReported()
{
    const QString path = write("conversations.pcap", testframes::pcapFile(conversationFrames()));
    const Printed printed = print({"--print", path, "--no-names", "--row-limit", "2"});
    QCOMPARE(printed.exitCode, 0);
    QCOMPARE(printed.out, header
                 + "22:13:25\tTCP\t10.0.0.2\t80\ttwo-way\t10.0.0.1\t40000\t108\n"
                   "22:13:20\tUDP\t10.0.0.1\t1000\tone-way\t10.0.0.2\t53\t42\n");
    QCOMPARE(printed.err, "lynxet: " + path + ": 2 frames not shown: the table holds at most 2 rows (--row-limit)");
}

void tst_Print::everyCorpusFileIsRead()
{
    const QDir corpus(qEnvironmentVariable("LYNXET_SHARED_DIR") + QStringLiteral("/corpus/tcpdump-tests"));
    const QStringList files = corpus.entryList({QStringLiteral("*.pcap")}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        QSKIP(qPrintable("shared corpus absent: no capture files in " + corpus.path()));
    for (const QString &file : files) {
        const Printed printed = print({"--print", corpus.filePath(file), "--no-names"});
        QVERIFY2(printed.exitCode == 0, qPrintable(file + ": " + printed.err));
        QVERIFY2(printed.out.startsWith(header), qPrintable(file));
    }
}

void tst_Print::printsTheViews_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("out");

    // In the order the rows first appeared; A is the source of the flow's first frame.
    QTest::newRow("flows") << "flows"
                           << flowHeader
            + "UDP\t10.0.0.1\t1000\t10.0.0.2\t53\t1\t42\t0\t0\t22:13:20\t0:00:00\t22:13:20\n"
              "TCP\t10.0.0.2\t80\t10.0.0.1\t40000\t1\t54\t1\t54\t22:13:21\t0:00:04\t22:13:25\n"
              "ARP\t10.0.0.3\t\t10.0.0.1\t\t1\t42\t0\t0\t22:13:22\t0:00:00\t22:13:22\n"
              "ICMP\t10.0.0.3\t\t10.0.0.1\t\t1\t42\t0\t0\t22:13:23\t0:00:00\t22:13:23\n";
    QTest::newRow("hosts") << "hosts"
                           << hostHeader
            + "10.0.0.1\t2\t96\t3\t138\t4\t\t22:13:20\t22:13:25\t0:00:04\n"
              "10.0.0.2\t1\t54\t2\t96\t2\t\t22:13:20\t22:13:25\t0:00:04\n"
              "10.0.0.3\t2\t84\t0\t0\t2\t\t22:13:22\t22:13:23\t0:00:01\n";
    QTest::newRow("conversations") << "conversations"
                                   << header
            + "22:13:25\tTCP\t10.0.0.2\t80\ttwo-way\t10.0.0.1\t40000\t108\n"
              "22:13:23\tICMP\t10.0.0.3\tEcho Request\tone-way\t10.0.0.1\t\t42\n"
              "22:13:22\tARP\t10.0.0.3\t\tone-way\t10.0.0.1\t\t42\n"
              "22:13:20\tUDP\t10.0.0.1\t1000\tone-way\t10.0.0.2\t53\t42\n";
}

void tst_Print::printsTheViews()
{
    QFETCH(QString, view);
    QFETCH(QString, out);
    const QString path = write("views.pcap", testframes::pcapFile(conversationFrames()));
    const Printed printed = print({"--print", path, "--view", view, "--no-names"});
    QCOMPARE(printed.err, QString());
    QCOMPARE(printed.exitCode, 0);
    QCOMPARE(printed.out, out);
}

void tst_Print::printedViewsAgreeWithTshark_data()
{
    QTest::addColumn<QString>("file");  // of the corpus; empty: generated
    QTest::addColumn<int>("shape");     // FrameGenerator::Shape of a generated capture
    QTest::addColumn<int>("ipv6Share"); // percent of the generated conversations
    QTest::addColumn<bool>("hosts");    // compare the hosts too: no frame is other than IP

    // The flood's ARP frames are hosts' traffic here, not tshark's: its flows only.
    QTest::newRow("flood") << QString() << int(FrameGenerator::Shape::Flood) << 0 << false;
    QTest::newRow("flood, IPv6 too") << QString() << int(FrameGenerator::Shape::Flood) << 40 << false;
    QTest::newRow("SYN scan") << QString() << int(FrameGenerator::Shape::SynScan) << 0 << true;
    QTest::newRow("rising ports") << QString() << int(FrameGenerator::Shape::RisingPorts) << 0 << true;
    for (const char *file : {"bgp-bgpsec.pcap", "dhcpv4v6-rfc5970-rfc8572.pcap", "bfd-sbfd.pcap", "babel_rfc6126bis.pcap",
                             "epgm_zmtp1.pcap"})
        QTest::newRow(file) << QString::fromLatin1(file) << 0 << 0 << true;
}

// --print --view flows and hosts count as tshark's conversations and
// endpoints do, over files whose every frame is one plain IP datagram.
void tst_Print::printedViewsAgreeWithTshark()
{
    QFETCH(QString, file);
    QFETCH(int, shape);
    QFETCH(int, ipv6Share);
    QFETCH(bool, hosts);
    if (QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty())
        QSKIP("tshark is not installed");
    QString path = QDir(qEnvironmentVariable("LYNXET_SHARED_DIR") + QStringLiteral("/corpus/tcpdump-tests")).filePath(file);
    if (file.isEmpty())
        path = write("generated.pcap",
                     testframes::pcapFile(generatedFrames(FrameGenerator::Shape(shape), 4000, uint32_t(ipv6Share))));
    else if (!QFileInfo::exists(path))
        QSKIP(qPrintable("shared corpus absent: no " + path));
    const Tshark expected = tshark(path);
    QVERIFY2(expected.ran, "tshark failed");
    const Printed flows = print({"--print", path, "--view", "flows", "--no-names"});
    QCOMPARE(flows.exitCode, 0);
    QVERIFY(!expected.conversations.isEmpty());
    QCOMPARE(printedFlows(flows.out), expected.conversations);
    if (!hosts)
        return;
    const Printed endpoints = print({"--print", path, "--view", "hosts", "--no-names"});
    QCOMPARE(endpoints.exitCode, 0);
    QCOMPARE(printedHosts(endpoints.out), expected.endpoints);
}

QTEST_GUILESS_MAIN(tst_Print)
#include "tst_print.moc"
