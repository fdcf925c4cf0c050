/*
 * Runs end-to-end checks of capturing on a far host over ssh, between two network namespaces
 * joined by one link, with three sshd instances listening in the second one. initTestCase makes
 * the keys and known-hosts files and starts the servers in this order: plain, one whose shell PATH
 * lacks tcpdump, and one that replays an empty capture and then prints drop counts. Each test
 * builds a ThreadNetmon or RemoteAdapterDialog from CaptureServices carrying ssh options, and
 * starts it inside the first namespace. It then reads the events, counters and records gathered by
 * a Recorder or the dialog's widgets. Every test relies on initTestCase having filled `net` and
 * `servers`, and cleanupTestCase kills each server's session processes before the daemons
 * themselves.
 */
#include "dialog/remoteadapter.h"
#include "engine/netmon.h"
#include "conversations/tabletext.h"
#include "worker/threadnetmon.h"

#include "inventory/scriptedadapters.h"
#include "netnspair.h"
#include "pcapfile.h"
#include "workerrecorder.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <unistd.h>

#include <limits>

namespace {

// Each end of the link has a fixed IPv4 address and MAC; the known_hosts entries, sshd's
// ListenAddress and every remote address are built from server.address.
const NetnsPair::End client{"10.79.0.1", "02:00:00:00:79:01"};
const NetnsPair::End server{"10.79.0.2", "02:00:00:00:79:02"};
// Each port gets its own sshd in initTestCase; port 22 is also what the local tcpdump filter and
// the record check treat as the session's traffic.
constexpr int plainPort = 22;
constexpr int withoutTcpdumpPort = 2222;
constexpr int droppingPort = 2223;

// The result is true only when the program exits normally with code 0 within 30 s; stdout and
// stderr are merged, and whatever was read is handed back even on failure.
bool run(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    const bool ok = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    return ok;
}

// Every process below pid, deepest first.
QList<qint64> descendantsOf(qint64 pid)
{
    QList<qint64> found;
    // This file lists the direct children of the process's main thread, separated by blanks; when
    // it cannot be opened (the process is gone, say) the list is empty.
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    if (!children.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray &child : children.readAll().split(' ')) {
        if (child.trimmed().isEmpty())
            continue;
        // Each child's own descendants are appended before the child itself, so killing in list
        // order reaches leaves before their parents.
        found << descendantsOf(child.toLongLong()) << child.toLongLong();
    }
    return found;
}

// The engine factory gives a Netmon with the default library names and a scripted inventory of one
// adapter; the ssh options reach whatever the worker or dialog runs over ssh.
CaptureServices servicesWith(const std::vector<std::string> &sshOptions)
{
    return {
        [] {
            return std::make_unique<Netmon>(std::string(), Netmon::defaultLibraryNames(),
                                            ScriptedAdapters::of({adapter("nosuch0", "10.0.0.1", "02-00-00-00-00-0A")}));
        },
        ReverseLookupSettings{},
        sshOptions,
    };
}

// Renders one record as a line, time in whole milliseconds (1234567 µs gives 1234), so the remote
// and local captures can be compared as text.
QString describe(const NetworkInformation &record)
{
    const auto text = [](const IpAddress &address) {
        return QString::fromStdString(addressText(address.family, address.bytes.data()));
    };
    return QStringLiteral("%1 %2 %3:%4 > %5:%6 %7 %8")
        .arg(record.timeUs / 1000)
        .arg(QString::fromStdString(protocolName(record.protocol, record.source.family)))
        .arg(text(record.source))
        .arg(record.sourcePort)
        .arg(text(record.destination))
        .arg(record.destinationPort)
        .arg(record.bytes)
        .arg(record.icmpType);
}

QStringList described(const std::vector<NetworkInformation> &records)
{
    QStringList lines;
    for (const NetworkInformation &record : records)
        lines << describe(record);
    return lines;
}

// Posted notifications are delivered first, so records the Recorder takes on them come before the
// leftovers appended here; the loop then drains unbounded batches until one comes back empty.
void takeTheRest(ThreadNetmon &worker, Recorder &recorder)
{
    QCoreApplication::sendPostedEvents();
    for (RecordQueue::Batch batch = worker.takeRecords(std::numeric_limits<std::size_t>::max());
         !batch.records.empty(); batch = worker.takeRecords(std::numeric_limits<std::size_t>::max()))
        recorder.records.insert(recorder.records.end(), batch.records.begin(), batch.records.end());
}

} // namespace

// An OpenSSH server with a host key and a client key made for the test runs
// in a namespace of its own; the worker's ssh runs in the other one, with the
// test's key and known hosts only (none of the user's settings).
class tst_RemoteCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void remoteTableEqualsALocalCaptureOfTheSameTraffic();
    void failuresEndTheRunWithTheirOwnWords_data();
    void failuresEndTheRunWithTheirOwnWords();
    void farSidesDropsAreAddedWhenItEnds();
    void dialogListsTheFarSidesAdapters_data();
    void dialogListsTheFarSidesAdapters();
    void dialogRefusesHostsThatLookLikeOptions();

private:
    bool makeKey(const QString &name);
    bool startServer(int port, const QString &extraConfig);
    std::vector<std::string> sshOptions(const QString &key, const QString &knownHosts) const;
    QString remoteAddress(int port) const;

    // Holds the keys, sshd configs, known-hosts files, the fake far side and the saved captures
    // for the whole test case.
    QTemporaryDir dir;
    // Stays null when initTestCase skips before the namespaces are made.
    std::unique_ptr<NetnsPair> net;
    // The servers are kept in start order, so front() is the plain server on port 22.
    std::vector<std::unique_ptr<QProcess>> servers;
};

// Writes an ed25519 key without a passphrase to dir/name and dir/name.pub.
bool tst_RemoteCapture::makeKey(const QString &name)
{
    return run(QStringLiteral("ssh-keygen"),
               {"-q", "-t", "ed25519", "-N", "", "-C", "lynxet-test", "-f", dir.filePath(name)});
}

void tst_RemoteCapture::initTestCase()
{
    registerRecordTypes();
    if (!NetnsPair::canRun())
        QSKIP(qPrintable(NetnsPair::skipReason()));
    for (const char *program : {"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/ssh-keygen"})
        if (!QFileInfo(QString::fromLatin1(program)).isExecutable())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (openssh-server, openssh-client)").arg(program)));
    if (QStandardPaths::findExecutable(QStringLiteral("tcpdump")).isEmpty())
        QSKIP("tcpdump is not installed");
    QVERIFY(dir.isValid());
    // stranger_key is never authorized; it drives the wrong-key cases.
    QVERIFY(makeKey("host_key") && makeKey("client_key") && makeKey("stranger_key"));
    QFile::copy(dir.filePath("client_key.pub"), dir.filePath("authorized_keys"));
    QFile hostKey(dir.filePath("host_key.pub"));
    QVERIFY(hostKey.open(QIODevice::ReadOnly));
    // Only the key type and its base64 body are kept; the comment field is left out of
    // known_hosts.
    const QByteArray hostKeyLine = hostKey.readAll().split(' ').mid(0, 2).join(' ');
    QFile knownHosts(dir.filePath("known_hosts"));
    QVERIFY(knownHosts.open(QIODevice::WriteOnly));
    // Hosts on a given port are listed as "[address]:port".
    for (int port : {plainPort, withoutTcpdumpPort, droppingPort})
        knownHosts.write(QStringLiteral("[%1]:%2 ").arg(server.address).arg(port).toUtf8() + hostKeyLine + "\n");
    // The dialog connects without a port, which ssh looks up under the bare address.
    knownHosts.write(server.address.toUtf8() + ' ' + hostKeyLine + "\n");
    knownHosts.close();
    // An empty known-hosts file, which together with StrictHostKeyChecking=yes makes ssh refuse
    // the server.
    QFile empty(dir.filePath("no_known_hosts"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    // sshd insists on its privilege separation folder.
    QDir().mkpath(QStringLiteral("/run/sshd"));

    // The pair is made only once every skip has been passed.
    net = std::make_unique<NetnsPair>(client, server);
    QVERIFY2(net->isReady(), qPrintable(net->error()));
    QVERIFY(startServer(plainPort, QString()));
    // The far side's shell finds only cat on its PATH, not tcpdump.
    QVERIFY(QDir().mkpath(dir.filePath("nowhere")));
    QVERIFY(QFile::link(QStringLiteral("/bin/cat"), dir.filePath("nowhere/cat")));
    // ForceCommand replaces whatever the client asked for with a shell that evaluates the request
    // under a PATH holding just cat, so the capture command finds no tcpdump.
    QVERIFY(startServer(withoutTcpdumpPort,
                        QStringLiteral("ForceCommand /bin/sh -c 'PATH=%1; eval \"$SSH_ORIGINAL_COMMAND\"'\n")
                            .arg(dir.filePath("nowhere"))));
    // Drops cannot be made to order: this far side stands in for a tcpdump
    // that dropped frames, sending an empty capture until its input closes,
    // then its counts as tcpdump words them.
    QVERIFY(testframes::writeFile(dir.filePath("empty.pcap").toStdString(), testframes::pcapFile({})));
    QFile farSide(dir.filePath("dropping.sh"));
    QVERIFY(farSide.open(QIODevice::WriteOnly));
    // The script writes empty.pcap to stdout, then reads stdin until it closes, and only then
    // prints its counts to stderr.
    farSide.write(QStringLiteral("cat '%1'; cat >/dev/null\n"
                                 "echo '5 packets captured' >&2\necho '12 packets received by filter' >&2\n"
                                 "echo '7 packets dropped by kernel' >&2\n")
                      .arg(dir.filePath("empty.pcap"))
                      .toUtf8());
    farSide.close();
    // Here ForceCommand ignores the requested command altogether.
    QVERIFY(startServer(droppingPort, QStringLiteral("ForceCommand /bin/sh %1\n").arg(farSide.fileName())));
}

void tst_RemoteCapture::cleanupTestCase()
{
    // Each sshd's connection children and their sessions get SIGKILL before the daemon is asked to
    // terminate, so no session outlives its server.
    for (const std::unique_ptr<QProcess> &sshd : servers) {
        for (qint64 pid : descendantsOf(sshd->processId()))
            kill(pid_t(pid), SIGKILL);
        sshd->terminate();
        sshd->waitForFinished(5000);
    }
    servers.clear();
    // The namespaces are torn down only after every server has gone.
    net.reset();
}

bool tst_RemoteCapture::startServer(int port, const QString &extraConfig)
{
    const QString config = dir.filePath(QStringLiteral("sshd_config_%1").arg(port));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The server listens only on the server address; StrictModes no lets it accept key files in
    // the temporary folder, and PermitRootLogin prohibit-password admits root@ logins by key only.
    // extraConfig is appended after these lines.
    file.write(QStringLiteral("ListenAddress %1\nPort %2\nHostKey %3\nAuthorizedKeysFile %4\nPidFile none\n"
                              "StrictModes no\nUsePAM no\nPermitRootLogin prohibit-password\n"
                              "PasswordAuthentication no\nKbdInteractiveAuthentication no\n")
                   .arg(server.address)
                   .arg(port)
                   .arg(dir.filePath("host_key"), dir.filePath("authorized_keys"))
                   .toUtf8()
               + extraConfig.toUtf8());
    file.close();
    auto sshd = std::make_unique<QProcess>();
    sshd->setProcessChannelMode(QProcess::MergedChannels);
    {
        // The guard is scoped to the start call alone, so only sshd is launched inside the second
        // namespace.
        const auto inside = net->enter(NetnsPair::Second);
        sshd->start(QStringLiteral("/usr/sbin/sshd"), {"-D", "-e", "-f", config});
    }
    QByteArray log;
    // Polls up to 100 times 200 ms, about 20 s, for sshd's "Server listening" line; -D keeps it in
    // the foreground and -e sends its log to the merged output.
    for (int attempt = 0; attempt < 100 && !log.contains("Server listening"); ++attempt) {
        sshd->waitForReadyRead(200);
        log += sshd->readAll();
    }
    // On failure the log goes to the test output, and the QProcess is dropped without joining
    // servers.
    if (!log.contains("Server listening")) {
        qWarning("sshd did not start: %s", log.constData());
        return false;
    }
    servers.push_back(std::move(sshd));
    return true;
}

std::vector<std::string> tst_RemoteCapture::sshOptions(const QString &key, const QString &knownHosts) const
{
    // -F /dev/null leaves out every user config, IdentitiesOnly offers only the test key, and
    // StrictHostKeyChecking=yes refuses any host missing from the given file instead of asking.
    return {"-F", "/dev/null", "-i", dir.filePath(key).toStdString(), "-o", "IdentitiesOnly=yes",
            "-o", "UserKnownHostsFile=" + dir.filePath(knownHosts).toStdString(),
            "-o", "GlobalKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=yes"};
}

QString tst_RemoteCapture::remoteAddress(int port) const
{
    return QStringLiteral("ssh://root@%1:%2/%3").arg(server.address).arg(port).arg(net->interfaceName(NetnsPair::Second));
}

// Both captures run on the server's end of the link while the client pings
// it and sends it a datagram; the SSH session carrying the remote capture
// crosses the same link and must not show. The local capture starts once the
// remote one runs, so that it misses the session's own start as well.
void tst_RemoteCapture::remoteTableEqualsALocalCaptureOfTheSameTraffic()
{
    ThreadNetmon worker(servicesWith(sshOptions("client_key", "known_hosts")));
    // Name resolution is switched off, so both sides show numeric addresses.
    worker.toggleNameResolution();
    worker.enablePromiscuousMode(true);
    worker.setCaptureFile(remoteAddress(plainPort));
    Recorder recorder(worker);
    {
        // The worker is started inside the first namespace, so its ssh reaches the server across
        // the link.
        const auto inside = net->enter(NetnsPair::First);
        worker.start();
    }
    // The local tcpdump starts only after this.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(QStringLiteral("running")), 30000);
    const QString saved = dir.filePath(QStringLiteral("local.pcap"));
    QProcess localTcpdump;
    localTcpdump.setProcessChannelMode(QProcess::MergedChannels);
    {
        const auto inside = net->enter(NetnsPair::Second);
        // The local capture runs on the same interface as the remote one, writes each packet at
        // once (-U), and leaves out the ssh session.
        localTcpdump.start(QStringLiteral("tcpdump"), {"-i", net->interfaceName(NetnsPair::Second), "--immediate-mode", "-U", "-s", "65536",
                                                       "-w", saved, "not tcp port 22"});
    }
    QByteArray localLog;
    // Output accumulates until tcpdump says it is listening, so the traffic sent next is seen by
    // both captures.
    QTRY_VERIFY_WITH_TIMEOUT((localLog += localTcpdump.readAll()).contains("listening on"), 30000);

    QCOMPARE(net->run(NetnsPair::First, {"ping", "-c", "3", "-i", "0.2", "-q", server.address}), 0);
    QCOMPARE(net->run(NetnsPair::First,
                      {"bash", "-c", QStringLiteral("echo hello > /dev/udp/%1/9").arg(server.address)}),
             0);
    // Three echoes and their replies, the datagram and its port unreachable.
    QTRY_VERIFY_WITH_TIMEOUT(worker.counters().packets >= 8, 20000);
    // The worker is stopped before the local tcpdump, and both must finish before their records
    // are compared.
    worker.stopCapture();
    QVERIFY(worker.wait(10000));
    localTcpdump.terminate();
    QVERIFY(localTcpdump.waitForFinished(10000));
    takeTheRest(worker, recorder);
    QVERIFY2(!recorder.events.join(u'\n').contains(QLatin1String("error")), qPrintable(recorder.events.join(u'\n')));
    const QStringList remote = described(recorder.records);
    // No record of the ssh session itself may appear in the remote table.
    for (const NetworkInformation &record : recorder.records)
        QVERIFY2(record.sourcePort != 22 && record.destinationPort != 22, qPrintable(describe(record)));

    // This second worker has no ssh options and reads the saved file; it ends on its own at the
    // end of the file, so it is waited for without a stop.
    ThreadNetmon fileWorker(servicesWith({}));
    fileWorker.toggleNameResolution();
    fileWorker.setCaptureFile(saved);
    Recorder fileRecorder(fileWorker);
    fileWorker.start();
    QVERIFY(fileWorker.wait(30000));
    takeTheRest(fileWorker, fileRecorder);
    // The rest of tcpdump's log is read only for the failure message below.
    localLog += localTcpdump.readAll();
    QVERIFY2(!fileRecorder.events.join(u'\n').contains(QLatin1String("error")) && !fileRecorder.records.empty(),
             qPrintable(fileRecorder.events.join(u'\n') + localLog + QString::number(QFileInfo(saved).size())));
    // The comparison runs line by line, millisecond time stamps and byte counts included.
    QCOMPARE(remote.join(u'\n'), described(fileRecorder.records).join(u'\n'));
    QVERIFY(remote.filter(QStringLiteral("ICMP")).size() >= 6);
    QCOMPARE(remote.filter(QStringLiteral("UDP ")).size(), 1);
}

// Each row gives the key, the known-hosts file, the server port, a capture filter, whether the
// session is cut once running, and the words the last event must contain.
void tst_RemoteCapture::failuresEndTheRunWithTheirOwnWords_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("knownHosts");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<bool>("cutMidRun");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("wrong key") << "stranger_key" << "known_hosts" << plainPort << "" << false
                               << QStringList{"Permission denied (publickey)"};
    QTest::newRow("unknown host") << "client_key" << "no_known_hosts" << plainPort << "" << false
                                  << QStringList{"Host key verification failed."};
    QTest::newRow("no tcpdump") << "client_key" << "known_hosts" << withoutTcpdumpPort << "" << false
                                << QStringList{"tcpdump", "not found"};
    QTest::newRow("filter tcpdump refuses") << "client_key" << "known_hosts" << plainPort
                                            << "udp port nonsense words" << false << QStringList{"tcpdump: "};
    QTest::newRow("connection cut mid-run") << "client_key" << "known_hosts" << plainPort << "" << true
                                            << QStringList{server.address};
}

void tst_RemoteCapture::failuresEndTheRunWithTheirOwnWords()
{
    QFETCH(QString, key);
    QFETCH(QString, knownHosts);
    QFETCH(int, port);
    QFETCH(QString, filter);
    QFETCH(bool, cutMidRun);
    QFETCH(QStringList, words);
    ThreadNetmon worker(servicesWith(sshOptions(key, knownHosts)));
    worker.toggleNameResolution();
    worker.setCaptureFilter(filter);
    worker.setCaptureFile(remoteAddress(port));
    Recorder recorder(worker);
    {
        const auto inside = net->enter(NetnsPair::First);
        worker.start();
    }
    if (cutMidRun) {
        // Only the plain server's session processes are killed; the daemon stays up for later
        // rows.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(QStringLiteral("running")), 30000);
        for (qint64 pid : descendantsOf(servers.front()->processId()))
            kill(pid_t(pid), SIGKILL);
    }
    QVERIFY(worker.wait(60000));
    QCoreApplication::sendPostedEvents();
    const QString title = QStringLiteral("%1:%2").arg(server.address, net->interfaceName(NetnsPair::Second));
    // The first event names the target as "address:interface".
    QCOMPARE(recorder.events.first(), QStringLiteral("Waiting for %1 ...").arg(title));
    const QString last = recorder.events.last();
    // Every failure, whatever its cause, ends the run with one error event naming the target.
    QVERIFY2(last.startsWith(QStringLiteral("error: ") + title + QStringLiteral(": ")), qPrintable(last));
    for (const QString &word : words)
        QVERIFY2(last.contains(word), qPrintable(last));
    // The far side's words are what is reported, not the message about the capture stream ending
    // early.
    QVERIFY2(!last.contains(QLatin1String("truncated dump file")), qPrintable(last));
}

void tst_RemoteCapture::farSidesDropsAreAddedWhenItEnds()
{
    ThreadNetmon worker(servicesWith(sshOptions("client_key", "known_hosts")));
    worker.toggleNameResolution();
    worker.setCaptureFile(remoteAddress(droppingPort));
    Recorder recorder(worker);
    {
        const auto inside = net->enter(NetnsPair::First);
        worker.start();
    }
    QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(QStringLiteral("running")), 30000);
    // No drops are counted while running, because the script prints its counts only after its
    // input closes.
    QCOMPARE(worker.counters().dropped, quint64(0));
    worker.stopCapture();
    QVERIFY(worker.wait(10000));
    QCoreApplication::sendPostedEvents();
    // Only "7 packets dropped by kernel" counts as a drop; the captured and received lines add
    // nothing, and the empty capture gives no packets.
    QCOMPARE(worker.counters().dropped, quint64(7));
    QCOMPARE(worker.counters().packets, quint64(0));
    // The drop lines on stderr still let the run end with "stopped" rather than an error.
    QCOMPARE(recorder.events.last(), QStringLiteral("stopped"));
}

void tst_RemoteCapture::dialogListsTheFarSidesAdapters_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("message"); // empty: the list comes
    QTest::newRow("listed") << "client_key" << "";
    QTest::newRow("wrong key") << "stranger_key" << "Permission denied (publickey";
}

// ssh runs beside the event loop: the dialog stays responsive while it asks.
void tst_RemoteCapture::dialogListsTheFarSidesAdapters()
{
    QFETCH(QString, key);
    QFETCH(QString, message);
    RemoteAdapterDialog dialog(nullptr, servicesWith(sshOptions(key, "known_hosts")));
    dialog.show();
    // Ok stays off until an adapter is chosen.
    QVERIFY(!dialog.buttons->button(QDialogButtonBox::Ok)->isEnabled());
    // No port is typed, so the address built at the end carries none.
    QTest::keyClicks(dialog.hostEdit, QStringLiteral("root@%1").arg(server.address));
    {
        const auto inside = net->enter(NetnsPair::First);
        // Only the click runs inside the first namespace, so the ssh it starts is launched from
        // there.
        QTest::mouseClick(dialog.listButton, Qt::LeftButton);
    }
    // The button is off while ssh runs and comes back on when it finishes, whether it succeeds or
    // fails.
    QVERIFY(!dialog.listButton->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(dialog.listButton->isEnabled(), 30000);
    if (!message.isEmpty()) {
        QVERIFY2(dialog.message->text().contains(message), qPrintable(dialog.message->text()));
        // Failures are shown in red, and no adapters are listed.
        QVERIFY(dialog.message->styleSheet().contains(QLatin1String("red")));
        QCOMPARE(dialog.adapterList->count(), 0);
        return;
    }
    const QString adapter = net->interfaceName(NetnsPair::Second);
    const QList<QListWidgetItem *> found = dialog.adapterList->findItems(adapter, Qt::MatchExactly);
    QCOMPARE(found.size(), 1);
    dialog.adapterList->setCurrentItem(found.front());
    QVERIFY(dialog.buttons->button(QDialogButtonBox::Ok)->isEnabled());
    // With no port typed, the address leaves the ":port" part out.
    QCOMPARE(dialog.address(), QStringLiteral("ssh://root@%1/%2").arg(server.address, adapter));
}

void tst_RemoteCapture::dialogRefusesHostsThatLookLikeOptions()
{
    RemoteAdapterDialog dialog(nullptr, servicesWith({}));
    // The text starts with a dash, so it is refused before any ssh runs: the button stays enabled
    // and the message is there at once.
    dialog.hostEdit->setText(QStringLiteral("-oProxyCommand=touch%20x"));
    QTest::mouseClick(dialog.listButton, Qt::LeftButton);
    QVERIFY(dialog.listButton->isEnabled());
    QVERIFY2(dialog.message->text().contains(QLatin1String("not a host as ssh takes it")),
             qPrintable(dialog.message->text()));
}

QTEST_MAIN(tst_RemoteCapture)
#include "tst_remotecapture.moc"
