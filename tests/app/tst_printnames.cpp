/*
 * Runs lynxet --print with name look-ups on against a three-frame capture, inside a network
 * namespace whose resolver points at a test DNS server on that namespace's loopback. initTestCase
 * brings up the namespace and its resolver override. Each test then starts its own server with
 * fixed answers, writes the capture and compares the printed table with an exact expectation. The
 * answers cover an immediate name, a name late by two seconds and a question never answered, so
 * equal tables show that every look-up was settled or bounded before printing.
 */
#include "netnspair.h"
#include "pcapfile.h"
#include "testdnsserver.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>

namespace {

using testframes::TimedFrame;

const QString alpha = QStringLiteral("10.77.0.1");   // named at once
const QString bravo = QStringLiteral("10.77.0.2");   // named at once
const QString charlie = QStringLiteral("10.77.0.3"); // named after two seconds
const QString delta = QStringLiteral("10.77.0.4");   // never answered

// Three frames one second apart, each between two of the four hosts; with TZ at UTC0, second
// 1700000000 prints as 22:13:20 in the expected tables.
std::vector<TimedFrame> frames()
{
    return {
        {testframes::udp(alpha.toStdString(), 1000, bravo.toStdString(), 53), 1700000000, 0},
        {testframes::tcp(charlie.toStdString(), 80, alpha.toStdString(), 40000), 1700000001, 0},
        {testframes::icmp(delta.toStdString(), bravo.toStdString(), 8), 1700000002, 0},
    };
}

} // namespace

// lynxet --print with names on, run in a network namespace whose resolver
// configuration names a DNS server on the namespace's loopback, as "ip netns
// exec" sets it up: every address gets its answer, or its bound, before the
// table is printed, so every run prints the same.
class tst_PrintNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void everyRunPrintsTheSameNames();
    void hostsAreNamed();

private:
    QString print(const QString &file, const QStringList &options = {});
    std::unique_ptr<TestDnsServer> startDns();

    std::unique_ptr<NetnsPair> net;
    // The /etc/netns overlay folder; it stays empty until initTestCase makes it, which
    // cleanupTestCase relies on.
    QString resolverDir;
    QTemporaryDir dir;
};

void tst_PrintNames::initTestCase()
{
    if (!NetnsPair::canRun())
        QSKIP(qPrintable(NetnsPair::skipReason()));
    net = std::make_unique<NetnsPair>(NetnsPair::End{"10.236.0.1", "02:6c:78:00:06:01"},
                                      NetnsPair::End{"10.236.0.2", "02:6c:78:00:06:02"});
    QVERIFY2(net->isReady(), qPrintable(net->error()));
    QCOMPARE(net->run(NetnsPair::First, {"ip", "link", "set", "lo", "up"}), 0);
    // "ip netns exec" puts the files of /etc/netns/<name> over those of /etc.
    resolverDir = QStringLiteral("/etc/netns/") + net->namespaceName(NetnsPair::First);
    QVERIFY(QDir().mkpath(resolverDir));
    QFile resolvConf(resolverDir + QStringLiteral("/resolv.conf"));
    QVERIFY(resolvConf.open(QIODevice::WriteOnly));
    // The file closes when resolvConf goes out of scope, so the line is on disk before any test
    // runs lynxet.
    resolvConf.write("nameserver 127.0.0.1\n");
}

void tst_PrintNames::cleanupTestCase()
{
    // Guarded because QDir with an empty path is the current folder, which a setup that stopped
    // early must not lose.
    if (!resolverDir.isEmpty())
        QDir(resolverDir).removeRecursively();
    net.reset();
}

QString tst_PrintNames::print(const QString &file, const QStringList &options)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Fixes the zone so the printed times match the expected ones on any machine.
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC0"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("ip"),
                  QStringList{"netns", "exec", net->namespaceName(NetnsPair::First), LYNXET_BINARY, "--print", file}
                      + options);
    // A hung run yields a text no expectation equals, so the comparison fails instead of the test
    // hanging.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return QStringLiteral("no end");
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Inside the first namespace, answering as the frames' comments say.
std::unique_ptr<TestDnsServer> tst_PrintNames::startDns()
{
    std::unique_ptr<TestDnsServer> dns;
    {
        // The server's socket must be made while the namespace is entered, so that it binds port
        // 53 of the namespace's loopback, where resolv.conf sends lynxet.
        auto inside = net->enter(NetnsPair::First);
        if (!inside->isInside())
            return nullptr;
        dns = std::make_unique<TestDnsServer>(53);
    }
    dns->answerName(alpha.toStdString(), "Alpha.example");
    dns->answerName(bravo.toStdString(), "bravo.example");
    dns->answerNameAfter(charlie.toStdString(), "charlie.example", std::chrono::seconds(2));
    dns->neverAnswer(delta.toStdString());
    return dns;
}

void tst_PrintNames::everyRunPrintsTheSameNames()
{
    const std::unique_ptr<TestDnsServer> dns = startDns();
    QVERIFY(dns);
    QVERIFY2(dns->isListening(), dns->errorText().c_str());
    const QString file = dir.filePath(QStringLiteral("names.pcap"));
    QVERIFY(testframes::writeFile(file.toStdString(), testframes::pcapFile(frames())));

    // Rows run newest first, and the server's Alpha.example is expected in lower case.
    const QString expected = QStringLiteral(
        "Timestamp\tProtocol\tSource IP\tSource Port\tDirection\tDestination IP\tDestination Port\tByte Count\n"
        "22:13:22\tICMP\t10.77.0.4\tEcho Request\tone-way\tbravo.example\t\t42\n"
        "22:13:21\tTCP\tcharlie.example\t80\tone-way\talpha.example\t40000\t54\n"
        "22:13:20\tUDP\talpha.example\t1000\tone-way\tbravo.example\t53\t42\n");
    // Ten runs, because a name that arrives late or never must not show differently from one run
    // to the next.
    QStringList outputs;
    for (int run = 0; run < 10; ++run)
        outputs << print(file);
    QCOMPARE(outputs, QStringList(10, expected));
    // Proves delta was asked, so its bare address comes from the unanswered query and not from no
    // query at all.
    QVERIFY(dns->queriesFor(delta.toStdString()) > 0);
}

// A host's name is shown in its Name column, and in place of its address.
void tst_PrintNames::hostsAreNamed()
{
    const std::unique_ptr<TestDnsServer> dns = startDns();
    QVERIFY(dns);
    QVERIFY2(dns->isListening(), dns->errorText().c_str());
    const QString file = dir.filePath(QStringLiteral("hosts.pcap"));
    QVERIFY(testframes::writeFile(file.toStdString(), testframes::pcapFile(frames())));
    // Bravo only receives: the UDP and the ICMP frame, 42 bytes each, give 2 packets and 84 bytes,
    // while alpha sends 42 and receives charlie's 54. Delta, unanswered, keeps its address and an
    // empty Name.
    QCOMPARE(print(file, {"--view", "hosts"}),
             QStringLiteral("Address\tPackets Sent\tBytes Sent\tPackets Received\tBytes Received\tFlows\tName\t"
                            "First Seen\tLast Seen\tDuration\n"
                            "alpha.example\t1\t42\t1\t54\t2\talpha.example\t22:13:20\t22:13:21\t0:00:01\n"
                            "bravo.example\t0\t0\t2\t84\t2\tbravo.example\t22:13:20\t22:13:22\t0:00:02\n"
                            "charlie.example\t1\t54\t0\t0\t1\tcharlie.example\t22:13:21\t22:13:21\t0:00:00\n"
                            "10.77.0.4\t1\t42\t0\t0\t1\t\t22:13:22\t22:13:22\t0:00:00\n"));
}

QTEST_GUILESS_MAIN(tst_PrintNames)
#include "tst_printnames.moc"
