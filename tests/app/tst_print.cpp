#include "pcapfile.h"

#include <QDir>
#include <QProcess>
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
    // No writer ever comes: the program says what the path is instead of waiting.
    QTest::newRow("a FIFO") << "fifo" << QByteArray() << "" << "a FIFO, not a capture file";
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
    else if (made == QLatin1String("fifo"))
        QCOMPARE(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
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

QTEST_GUILESS_MAIN(tst_Print)
#include "tst_print.moc"
