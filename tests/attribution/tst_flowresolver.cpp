/*
 * Runs the real Attributor, with its own resolver, against live loopback sockets. A helper client
 * program talks to a LoopbackServer inside this test process, and the test asks for the client's
 * flows while the client is still running. Answers stores callbacks by canonical key so the test's
 * thread can wait for one flow. Programs copies the client and probe binaries into a folder other
 * users may enter, so setpriv can run them under other uids; the second test needs root.
 */
#include "attribution/attributor.h"
#include "loopback.h"

#include <QtTest>

#include <pwd.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace {

constexpr int watchdogMs = 30000;
// The file name of the copied client, used as its program name in the expected labels and detail
// lines.
const QString clientName = QStringLiteral("lynxet-attribution-client");

// Falls back to the numeric uid when the passwd database has no entry for it.
QString userName(uid_t uid)
{
    const passwd *entry = getpwuid(uid);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

// Answers of an Attributor, awaited by the test's thread.
class Answers
{
public:
    Attributor::Answer callback()
    {
        return [this](const FlowKey &key, const Attribution &attribution) {
            std::lock_guard<std::mutex> guard(mutex);
            // A later answer for the same key overwrites the earlier one.
            answers[key] = attribution;
            arrived.notify_all();
        };
    }

    // Looks up the canonical key because the callback stores canonical keys. On timeout it returns
    // an empty Attribution, which then fails the test's comparison instead of hanging.
    Attribution waitFor(const FlowKey &asked)
    {
        const FlowKey key = canonicalFlowKey(asked);
        std::unique_lock<std::mutex> lock(mutex);
        arrived.wait_for(lock, std::chrono::milliseconds(watchdogMs), [&] { return answers.count(key) != 0; });
        return answers.count(key) ? answers[key] : Attribution{};
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::unordered_map<FlowKey, Attribution, FlowKeyHash> answers;
};

// Splits the label back into names and sorts them, so the check does not depend on which program
// is listed first.
QStringList sortedNames(const Attribution &attribution)
{
    QStringList names = QString::fromStdString(attributionLabel(attribution)).split(", ", Qt::SkipEmptyParts);
    names.sort();
    return names;
}

QString detailsOf(const Attribution &attribution)
{
    QStringList lines;
    for (const std::string &line : attributionDetails(attribution))
        lines << QString::fromStdString(line);
    return lines.join('\n');
}

// Copies of the test's programs in a folder every user may enter.
class Programs
{
public:
    Programs()
    {
        // The owner gets rwx, and group and others r-x, so a user with dropped privileges can
        // enter the folder and run the copies.
        const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
            | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
        client = scratch.filePath(clientName);
        probe = scratch.filePath("attributionprobe");
        // The chain stops at the first failed step and leaves ready false.
        ready = scratch.isValid() && QFile::setPermissions(scratch.path(), open)
            && QFile::copy(QStringLiteral(ATTRIBUTION_CLIENT), client) && QFile::setPermissions(client, open)
            && QFile::copy(QStringLiteral(ATTRIBUTION_PROBE), probe) && QFile::setPermissions(probe, open);
    }

    QTemporaryDir scratch;
    QString client;
    QString probe;
    bool ready = false;
};

QStringList asUser(uid_t uid, const QStringList &command)
{
    // setpriv sets the real and effective uid and gid to the same number, drops supplementary
    // groups, then runs the command.
    return QStringList{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid), "--clear-groups",
                       "--"}
        + command;
}

} // namespace

class tst_FlowResolver : public QObject
{
    Q_OBJECT

private slots:
    void namesBothProgramsOfALoopbackFlow_data();
    void namesBothProgramsOfALoopbackFlow();
    void ownerShownWhenTheProcessCannotBeRead_data();
    void ownerShownWhenTheProcessCannotBeRead();
};

void tst_FlowResolver::namesBothProgramsOfALoopbackFlow_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("IPv4") << "127.0.0.1";
    QTest::newRow("IPv6") << "::1";
}

// A short-lived client makes a TCP connection and a UDP exchange with this
// test over loopback and exits. Each flow is asked for as a capture on lo
// sees its first frame (client to server, both ends local) while the client
// is still there, and names both programs; after the client has exited its
// flows keep their names.
void tst_FlowResolver::namesBothProgramsOfALoopbackFlow()
{
    QFETCH(QString, address);
    Programs programs;
    QVERIFY(programs.ready);
    LoopbackServer server(address);
    QVERIFY(server.isReady());
    Answers answers;
    // Built with only a callback, so it resolves flows with its own default resolver.
    Attributor attributor(answers.callback());
    // The server runs in this test, so the test's own executable name is the second program
    // expected.
    const QString testName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const QStringList bothPrograms = QStringList{clientName, testName};

    QProcess client;
    client.start(programs.client, {address, server.tcpPort(), server.udpPort()});
    QVERIFY2(client.waitForStarted(watchdogMs), qPrintable(client.errorString()));

    const int connection = server.accept();
    QVERIFY(connection >= 0);
    // The flow in the direction of the client's first frame: the client's end, then the server's
    // end, with both ends local.
    const FlowKey tcp = flowKey(FlowKey::Protocol::Tcp, remoteEnd(connection), localEnd(connection), true);
    QVERIFY(attributor.request(tcp));
    const Attribution tcpAttribution = answers.waitFor(tcp);
    QCOMPARE(sortedNames(tcpAttribution), bothPrograms);
    // The expected detail line: the user is this test's effective user, and the command line is
    // the client's path followed by its three arguments, separated by spaces.
    const QString clientLine = QStringLiteral("%1 (pid %2, user %3): %4 %5 %6 %7")
                                   .arg(clientName)
                                   .arg(client.processId())
                                   .arg(userName(geteuid()), programs.client, address, server.tcpPort(),
                                        server.udpPort());
    QVERIFY2(detailsOf(tcpAttribution).split('\n').contains(clientLine), qPrintable(detailsOf(tcpAttribution)));
    // The server answers only after the look-up, so the client stays alive with its socket open
    // throughout.
    QVERIFY(server.answerConnection());

    const sockaddr_storage sender = server.receiveDatagram();
    QVERIFY(sender.ss_family != 0);
    // The client's first datagram, from its sender address to the server's datagram end.
    const FlowKey udp = flowKey(FlowKey::Protocol::Udp, sender, server.datagramEnd(), true);
    QVERIFY(attributor.request(udp));
    QCOMPARE(sortedNames(answers.waitFor(udp)), bothPrograms);
    QVERIFY(server.answerDatagram(sender));

    QVERIFY(client.waitForFinished(watchdogMs));
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    // After the client has exited, the cached attribution still names both programs, and the UDP
    // flow is also found under its reversed key.
    QVERIFY(attributor.find(tcp).has_value());
    QCOMPARE(sortedNames(*attributor.find(tcp)), bothPrograms);
    QCOMPARE(sortedNames(*attributor.find(udp.reversed())), bothPrograms);
}

void tst_FlowResolver::ownerShownWhenTheProcessCannotBeRead_data()
{
    QTest::addColumn<bool>("asAnotherUser");
    QTest::addColumn<QString>("label");
    QTest::newRow("index run by root") << false << clientName;
    // uid 65534 is the client's uid; a probe that cannot read the client's process sees only the
    // owner's name.
    QTest::newRow("index run by another user") << true << QStringLiteral("(user %1)").arg(userName(65534));
}

// The client runs as nobody; the attribution runs in a probe process, as
// root or as a user that may not read nobody's fds. That user still learns
// the socket's owner from the kernel.
void tst_FlowResolver::ownerShownWhenTheProcessCannotBeRead()
{
    QFETCH(bool, asAnotherUser);
    if (geteuid() != 0)
        QSKIP("needs root to run programs as other users");
    Programs programs;
    QVERIFY(programs.ready);
    const QString address = QStringLiteral("127.0.0.1");
    LoopbackServer server(address);
    QVERIFY(server.isReady());

    QProcess client;
    // The client runs as uid 65534 and is given only the TCP port.
    client.start("setpriv", asUser(65534, {programs.client, address, server.tcpPort()}));
    QVERIFY2(client.waitForStarted(watchdogMs), qPrintable(client.errorString()));
    const int connection = server.accept();
    QVERIFY(connection >= 0);

    // Only the client's end, as for a flow whose other end is another host.
    const sockaddr_storage clientEnd = remoteEnd(connection);
    const sockaddr_storage serverEnd = localEnd(connection);
    // The client's end is passed as the local end and the server's as the remote end.
    const QStringList probeArguments{"tcp", addressOf(clientEnd), QString::number(portOf(clientEnd)),
                                     addressOf(serverEnd), QString::number(portOf(serverEnd))};
    QProcess probe;
    if (asAnotherUser)
        probe.start("setpriv", asUser(64000, QStringList{programs.probe} + probeArguments));
    else
        probe.start(programs.probe, probeArguments);
    QVERIFY(probe.waitForFinished(watchdogMs));
    QCOMPARE(probe.exitCode(), 0);
    // The probe prints a single label, which is trimmed before the comparison.
    QTEST(QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed(), "label");

    // The server answers only after the probe has finished, so the connection exists during the
    // look-up.
    QVERIFY(server.answerConnection());
    QVERIFY(client.waitForFinished(watchdogMs));
    QCOMPARE(client.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_FlowResolver)
#include "tst_flowresolver.moc"
