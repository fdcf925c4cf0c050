/*
 * Checks that lynxet --print prints the same conversation table whether a capture is read as a
 * file or arrives as a stream through standard input, a FIFO or a live tcpdump pipe, and that a
 * stream cut short is reported. Each run goes through /bin/sh with TZ at UTC0 and the program in
 * $LYNXET. tcpdump both re-writes a generated file as a stream and captures UDP on loopback. Its
 * saved output is the reference the streamed table must equal.
 */
#include "pcapfile.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// exitCode stays -1 when the shell crashed or was killed at its time-out, so no comparison with 0
// or 1 passes.
struct Printed
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a shell command line, with the program's path in $LYNXET.
Printed run(const QString &commandLine)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC0"));
    environment.insert(QStringLiteral("LYNXET"), QStringLiteral(LYNXET_BINARY));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commandLine});
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
    }
    Printed printed;
    printed.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    printed.out = QString::fromUtf8(process.readAllStandardOutput());
    // Standard error is kept line by line without the QStandardPaths: warnings, so a run that
    // reports nothing compares equal to an empty string.
    QStringList errors = QString::fromUtf8(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    errors.removeIf([](const QString &line) { return line.startsWith(QLatin1String("QStandardPaths:")); });
    printed.err = errors.join(u'\n');
    return printed;
}

QString quoted(const QString &path)
{
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

// The fifth frame reverses the second's ports, so the two join one conversation and five frames
// make four rows.
std::vector<testframes::TimedFrame> conversationFrames()
{
    return {
        {testframes::udp("10.0.0.1", 1000, "10.0.0.2", 53), 1700000000, 123456},
        {testframes::tcp("10.0.0.2", 80, "10.0.0.1", 40000), 1700000001, 0},
        {testframes::arp("10.0.0.3", "10.0.0.1"), 1700000002, 0},
        {testframes::icmp("10.0.0.3", "10.0.0.1", 8), 1700000003, 0},
        {testframes::tcp("10.0.0.1", 40000, "10.0.0.2", 80), 1700000005, 0},
    };
}

} // namespace

class tst_PrintStream : public QObject
{
    Q_OBJECT

private slots:
    void streamPrintsAsItsFileDoes();
    void liveTcpdumpStreamPrintsAsItsFileDoes();
    void streamCutShortIsReported();

private:
    QTemporaryDir dir;
};

// tcpdump writes the frames of a file as a stream, as it would a capture's;
// the stream arrives through standard input and through a FIFO.
void tst_PrintStream::streamPrintsAsItsFileDoes()
{
    if (QStandardPaths::findExecutable(QStringLiteral("tcpdump")).isEmpty())
        QSKIP("tcpdump is not installed");
    const QString source = dir.filePath(QStringLiteral("frames.pcap"));
    QVERIFY(testframes::writeFile(source.toStdString(), testframes::pcapFile(conversationFrames())));
    const QString saved = dir.filePath(QStringLiteral("saved.pcap"));
    // -U writes each packet out as soon as it is read, so the stream arrives in pieces as a
    // capture's would.
    const QString tcpdump = QStringLiteral("tcpdump -r %1 -U -w - 2>/dev/null").arg(quoted(source));
    // The saved copy holds the very bytes the streams will carry, so the run on the file is the
    // reference.
    QCOMPARE(run(tcpdump + QStringLiteral(" >") + quoted(saved)).exitCode, 0);

    const Printed fromFile = run(QStringLiteral("\"$LYNXET\" --print --no-names ") + quoted(saved));
    QCOMPARE(fromFile.exitCode, 0);
    QCOMPARE(fromFile.out.count(u'\n'), 5); // a header and four conversations

    const Printed fromStdin = run(tcpdump + QStringLiteral(" | \"$LYNXET\" --print --no-names -"));
    QCOMPARE(fromStdin.err, QString());
    QCOMPARE(fromStdin.exitCode, 0);
    QCOMPARE(fromStdin.out, fromFile.out);

    const QString fifo = dir.filePath(QStringLiteral("frames.fifo"));
    // mkfifo fails on an existing path, so any FIFO left over is removed first.
    QFile::remove(fifo);
    QCOMPARE(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // tcpdump runs in the background writing into the FIFO; each side's open waits for the other,
    // and lynxet reads until tcpdump closes its end.
    const Printed fromFifo = run(QStringLiteral("%1 >%2 & \"$LYNXET\" --print --no-names %2")
                                     .arg(tcpdump, quoted(fifo)));
    QCOMPARE(fromFifo.exitCode, 0);
    QCOMPARE(fromFifo.out, fromFile.out);
}

// A live capture on loopback, kept in a file on the way.
void tst_PrintStream::liveTcpdumpStreamPrintsAsItsFileDoes()
{
    if (geteuid() != 0)
        QSKIP("capturing on loopback needs root");
    if (QStandardPaths::findExecutable(QStringLiteral("tcpdump")).isEmpty())
        QSKIP("tcpdump is not installed");
    QUdpSocket receiver;
    // Port 0 takes any free port, which is read back for the capture filter.
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    const quint16 port = receiver.localPort();
    const QString saved = dir.filePath(QStringLiteral("live.pcap"));
    const QString marker = dir.filePath(QStringLiteral("listening"));

    QProcess pipeline;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC0"));
    environment.insert(QStringLiteral("LYNXET"), QStringLiteral(LYNXET_BINARY));
    pipeline.setProcessEnvironment(environment);
    // tcpdump says it listens on standard error; that line makes the marker.
    pipeline.start(QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"),
                    QStringLiteral("tcpdump -i lo -U -w - -c 6 udp port %1 2>%2 | tee %3 | \"$LYNXET\" --print "
                                   "--no-names -")
                        .arg(port)
                        .arg(quoted(marker), quoted(saved))});
    // Sending before tcpdump listens would lose datagrams and leave -c 6 waiting.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(marker).size() > 0, 20000);
    QUdpSocket sender;
    for (int datagram = 0; datagram < 6; ++datagram)
        sender.writeDatagram(QByteArray(10 + datagram, 'x'), QHostAddress::LocalHost, port);
    QVERIFY(pipeline.waitForFinished(60000));
    QCOMPARE(pipeline.exitCode(), 0);
    const QString fromStream = QString::fromUtf8(pipeline.readAllStandardOutput());

    const Printed fromFile = run(QStringLiteral("\"$LYNXET\" --print --no-names ") + quoted(saved));
    QCOMPARE(fromFile.exitCode, 0);
    // The six datagrams share both ports, so they make one conversation: a header and one row.
    QCOMPARE(fromFile.out.count(u'\n'), 2);
    QVERIFY(fromFile.out.contains(QStringLiteral("\t%1\t").arg(port)));
    QCOMPARE(fromStream, fromFile.out);
}

void tst_PrintStream::streamCutShortIsReported()
{
    const std::vector<uint8_t> bytes = testframes::pcapFile(conversationFrames());
    const QString cut = dir.filePath(QStringLiteral("cut.pcap"));
    // With pcap's 24-byte file header and 16-byte record headers, 100 bytes hold the 42-byte UDP
    // frame up to 24+16+42 = 82, a second record header up to 98, and 2 bytes of the 54-byte TCP
    // frame, as the message says.
    QVERIFY(testframes::writeFile(cut.toStdString(), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100)));
    const Printed printed = run(QStringLiteral("cat %1 | \"$LYNXET\" --print --no-names -").arg(quoted(cut)));
    QCOMPARE(printed.exitCode, 1);
    QCOMPARE(printed.err,
             QStringLiteral("lynxet: standard input: truncated dump file; tried to read 54 captured bytes, only got 2"));
    // The frame read whole before the cut still prints, giving a header and one row.
    QCOMPARE(printed.out.count(u'\n'), 2);
}

QTEST_GUILESS_MAIN(tst_PrintStream)
#include "tst_printstream.moc"
