#include "drivenwindow.h"
#include "helperrun.h"
#include "netnspair.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <memory>

namespace {

const NetnsPair::End captureEnd{"10.234.0.1", "02:6c:78:00:01:01"};
const NetnsPair::End peerEnd{"10.234.0.2", "02:6c:78:00:01:02"};
const QString serverPort = QStringLiteral("40241");
const QString peerTcpPort = QStringLiteral("40242");
const QString peerUdpPort = QStringLiteral("40243");
// No account has it: the window of someone without rights, who can read
// nobody's processes no more than anyone else's.
const QString withoutRights = QStringLiteral("64999");
constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions forAll = ownerOnly | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

// The cells of a shown row, which starts after the time.
enum ShownCell { Protocol = 0, SourcePort = 2, DestinationPort = 5, Program = 15 };

QString cell(const QString &row, ShownCell which)
{
    return row.section(u'\t', which, which);
}

// The program expected for a row of TCP or UDP, by either of its ports; empty
// for a row of other traffic.
QString expectedProgram(const QString &row, const QMap<QString, QString> &programsByPort)
{
    if (cell(row, Protocol) != QLatin1String("TCP") && cell(row, Protocol) != QLatin1String("UDP"))
        return {};
    return programsByPort.value(cell(row, SourcePort), programsByPort.value(cell(row, DestinationPort)));
}

// What keeps the rows from naming their programs: a program whose row never
// came with its name, or a row of their traffic that names another or none.
// Empty when every row of their traffic names the right program.
QString unnamedRows(DrivenWindow &window, const QMap<QString, QString> &programsByPort)
{
    QStringList problems;
    for (auto it = programsByPort.begin(); it != programsByPort.end(); ++it) {
        const QString &port = it.key();
        const QString &program = it.value();
        const bool named = window.waitForRow([&](const QString &row) {
            return (cell(row, SourcePort) == port || cell(row, DestinationPort) == port) && cell(row, Program) == program;
        });
        if (!named)
            problems << QStringLiteral("no row of port %1 names %2").arg(port, program);
    }
    for (const QString &row : window.shown().rows) {
        const QString program = expectedProgram(row, programsByPort);
        if (!program.isEmpty() && cell(row, Program) != program)
            problems << QStringLiteral("not %1: %2").arg(program, row);
    }
    return problems.join('\n');
}

// Offscreen, with nothing of this process's environment.
QStringList windowVariables(const QString &home)
{
    return {"-i", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/config", "XDG_RUNTIME_DIR=" + home + "/runtime",
            "QT_QPA_PLATFORM=offscreen", "QT_PLUGIN_PATH=" TEST_PLUGIN_DIR};
}

} // namespace

// The real window in a namespace of its own, capturing its end of a veth
// pair, names the programs behind its rows: clients, copies of one small
// program under names of the test's choosing, each making one exchange with
// the peer namespace, and a server that stays. The window, the server and the
// clients share a namespace, the only one whose sockets the window can see.
class tst_ProgramNames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void clientsAndAServerAreNamed();
    void shortLivedClientsAreNamed();
    void othersProgramsNameTheirUser();

private:
    QString copyOfPeer(const QString &name);
    QString settingsFolder(const QString &name);
    QStringList windowCommand();
    QStringList windowWithoutRightsCommand();
    QStringList asking(NetnsPair::Side side, const QString &program, const QStringList &arguments) const;
    // Runs a copy to its end; its own port, or empty when it failed.
    QString ask(NetnsPair::Side side, const QString &program, const QStringList &arguments) const;

    std::unique_ptr<NetnsPair> net;
    QTemporaryDir files;
    QString serverName;
    QString peer;
    std::unique_ptr<Running> server;
    std::unique_ptr<Running> peerTcp;
    std::unique_ptr<Running> peerUdp;
    std::unique_ptr<DrivenWindow> window;
};

void tst_ProgramNames::initTestCase()
{
    if (!NetnsPair::canRun())
        QSKIP(qPrintable(NetnsPair::skipReason()));
    QVERIFY(files.isValid() && QFile::setPermissions(files.path(), forAll));
    net = std::make_unique<NetnsPair>(captureEnd, peerEnd);
    QVERIFY2(net->isReady(), qPrintable(net->error()));

    serverName = QStringLiteral("lynxsrv-%1").arg(getpid());
    const QString serverCopy = copyOfPeer(serverName);
    peer = copyOfPeer(QStringLiteral("lynxpeer"));
    QVERIFY(!serverCopy.isEmpty() && !peer.isEmpty());
    const QString first = net->namespaceName(NetnsPair::First);
    const QString second = net->namespaceName(NetnsPair::Second);
    server = std::make_unique<Running>(inNamespace(first, {serverCopy, "tcp-serve", serverPort}));
    peerTcp = std::make_unique<Running>(inNamespace(second, {peer, "tcp-serve", peerTcpPort}));
    peerUdp = std::make_unique<Running>(inNamespace(second, {peer, "udp-echo", peerUdpPort}));
    QVERIFY(server->waitForOutput("ready\n") && peerTcp->waitForOutput("ready\n") && peerUdp->waitForOutput("ready\n"));

    const QStringList command = windowCommand();
    QVERIFY(!command.isEmpty());
    window = std::make_unique<DrivenWindow>(command);
    QVERIFY(window->start());
    QVERIFY2(window->waitForStatus("Capture started, waiting for packets ..."), qPrintable(window->messages()));
}

void tst_ProgramNames::cleanupTestCase()
{
    if (window) {
        QCOMPARE(window->shown().counters.value(1), "0");
        QVERIFY2(!window->messages().contains("(error)"), qPrintable(window->messages()));
        QCOMPARE(window->close(), 0);
    }
    window.reset();
    server.reset();
    peerTcp.reset();
    peerUdp.reset();
    net.reset();
}

QString tst_ProgramNames::copyOfPeer(const QString &name)
{
    const QString path = files.filePath(name);
    const bool copied = QFile::copy(QStringLiteral(SHORT_PEER), path) && QFile::setPermissions(path, forAll);
    return copied ? path : QString();
}

// A home of a window's own, with its settings: the adapter to capture and no
// name look-ups, which would leave the namespaces; empty when it cannot be made.
QString tst_ProgramNames::settingsFolder(const QString &name)
{
    const QString home = files.filePath(name);
    {
        QSettings settings(home + "/config/Lynxet/Lynxet+.conf", QSettings::IniFormat);
        settings.setValue("adapter", net->interfaceName(NetnsPair::First).toLatin1());
        settings.setValue("resolveIP", false);
    }
    const bool made = QDir().mkpath(home + "/runtime") && QFile::setPermissions(home + "/runtime", ownerOnly);
    return made ? home : QString();
}

QStringList tst_ProgramNames::windowCommand()
{
    const QString home = settingsFolder(QStringLiteral("root"));
    if (home.isEmpty())
        return {};
    return inNamespace(net->namespaceName(NetnsPair::First), {LYNXET_BINARY, "-plugin", "lynxettest:commands"},
                       false, windowVariables(home));
}

// The window as installed beside a helper with its two rights, run by an
// account without any.
QStringList tst_ProgramNames::windowWithoutRightsCommand()
{
    const QString home = settingsFolder(QStringLiteral("norights"));
    const QString installed = files.filePath(QStringLiteral("usr"));
    const bool made = !home.isEmpty() && QDir().mkpath(installed + "/bin") && QDir().mkpath(installed + "/lib/lynxet")
        && QFile::copy(QStringLiteral(LYNXET_BINARY), installed + "/bin/lynxet")
        && QFile::copy(QStringLiteral(CAPTURE_HELPER), installed + "/lib/lynxet/lynxet-capture")
        && runToEnd({"setcap", "cap_net_raw,cap_net_admin=ep", installed + "/lib/lynxet/lynxet-capture"}).status == 0
        && runToEnd({"chmod", "-R", "a+rX", installed}).status == 0
        && runToEnd({"chown", "-R", withoutRights + ':' + withoutRights, home}).status == 0;
    if (!made)
        return {};
    return QStringList{"ip", "netns", "exec", net->namespaceName(NetnsPair::First), "setpriv", "--reuid=" + withoutRights,
                       "--regid=" + withoutRights, "--clear-groups", "--", "env"}
        + windowVariables(home) + QStringList{installed + "/bin/lynxet", "-plugin", "lynxettest:commands"};
}

QStringList tst_ProgramNames::asking(NetnsPair::Side side, const QString &program, const QStringList &arguments) const
{
    return inNamespace(net->namespaceName(side), QStringList{program} + arguments);
}

QString tst_ProgramNames::ask(NetnsPair::Side side, const QString &program, const QStringList &arguments) const
{
    const Finished asked = runToEnd(asking(side, program, arguments));
    return asked.status == 0 ? asked.output.trimmed() : QString();
}

// The server's row names the server; clients that keep their sockets until
// their rows are named, then exit, are named and keep the names. Each program
// comes once the one before is named, the server first, whose row is the
// window's first look-up and so reads every process: the index of processes
// reads a known process again only when a rate-limited full scan is due or it
// used a clock tick of CPU time since the last listing, so a socket a server
// accepts between two look-ups may stay unnamed for good.
void tst_ProgramNames::clientsAndAServerAreNamed()
{
    QMap<QString, QString> programsByPort;
    const QString serverClientPort = ask(NetnsPair::Second, peer, {"tcp-ask", captureEnd.address, serverPort});
    QVERIFY(!serverClientPort.isEmpty());
    programsByPort.insert(serverClientPort, serverName);
    const QString serverUnnamed = unnamedRows(*window, programsByPort);
    QVERIFY2(serverUnnamed.isEmpty(), qPrintable(serverUnnamed));

    const QString tcpClient = copyOfPeer(QStringLiteral("heldcl-a"));
    const QString udpClient = copyOfPeer(QStringLiteral("heldcl-b"));
    QVERIFY(!tcpClient.isEmpty() && !udpClient.isEmpty());
    const auto namedWhileHeld = [&](Running &client, const QString &program) {
        if (!client.waitForOutput("\n"))
            return QStringLiteral("%1 did not connect").arg(program);
        programsByPort.insert(QString::fromLatin1(client.output()).trimmed(), program);
        return unnamedRows(*window, programsByPort);
    };
    Running tcpAsking(asking(NetnsPair::First, tcpClient, {"tcp-ask", peerEnd.address, peerTcpPort, "held"}));
    const QString tcpUnnamed = namedWhileHeld(tcpAsking, "heldcl-a");
    QVERIFY2(tcpUnnamed.isEmpty(), qPrintable(tcpUnnamed));
    Running udpAsking(asking(NetnsPair::First, udpClient, {"udp-ask", peerEnd.address, peerUdpPort, "held"}));
    const QString udpUnnamed = namedWhileHeld(udpAsking, "heldcl-b");
    QVERIFY2(udpUnnamed.isEmpty(), qPrintable(udpUnnamed));

    QVERIFY(tcpAsking.send("\n") && udpAsking.send("\n"));
    QCOMPARE(tcpAsking.finish(), 0);
    QCOMPARE(udpAsking.finish(), 0);
    const QString afterExit = unnamedRows(*window, programsByPort);
    QVERIFY2(afterExit.isEmpty(), qPrintable(afterExit));
}

// Clients that exit as soon as their exchange is over, within a few
// milliseconds of their first frame.
void tst_ProgramNames::shortLivedClientsAreNamed()
{
    const QString tcpClient = copyOfPeer(QStringLiteral("shortcl-a"));
    const QString udpClient = copyOfPeer(QStringLiteral("shortcl-b"));
    QVERIFY(!tcpClient.isEmpty() && !udpClient.isEmpty());
    const QMap<QString, QString> programsByPort{
        {ask(NetnsPair::First, tcpClient, {"tcp-ask", peerEnd.address, peerTcpPort}), "shortcl-a"},
        {ask(NetnsPair::First, udpClient, {"udp-ask", peerEnd.address, peerUdpPort}), "shortcl-b"},
    };
    QCOMPARE(programsByPort.size(), 2);
    QVERIFY(!programsByPort.contains(QString()));

    const QString unnamed = unnamedRows(*window, programsByPort);
    QEXPECT_FAIL("", "a flow is attributed when its first frame reaches the window, up to a capture read "
                     "time-out after it was sent: by then such a program and its sockets are gone", Continue);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed));
}

// A window without rights cannot read the processes of another user: the
// row of a program run by nobody names its user instead.
void tst_ProgramNames::othersProgramsNameTheirUser()
{
    const QStringList command = windowWithoutRightsCommand();
    QVERIFY(!command.isEmpty());
    DrivenWindow unprivileged(command);
    QVERIFY(unprivileged.start());
    QVERIFY2(unprivileged.waitForStatus("Capture started, waiting for packets ..."), qPrintable(unprivileged.messages()));

    const QString client = copyOfPeer(QStringLiteral("nobodycl"));
    QVERIFY(!client.isEmpty());
    Running asking(inNamespace(net->namespaceName(NetnsPair::First),
                               {client, "tcp-ask", peerEnd.address, peerTcpPort, "held"}, true));
    QVERIFY(asking.waitForOutput("\n"));
    const QMap<QString, QString> programsByPort{{QString::fromLatin1(asking.output()).trimmed(), "(user nobody)"}};
    const QString unnamed = unnamedRows(unprivileged, programsByPort);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed));
    QVERIFY(asking.send("\n"));
    QCOMPARE(asking.finish(), 0);
    QCOMPARE(unprivileged.close(), 0);
}

QTEST_GUILESS_MAIN(tst_ProgramNames)
#include "tst_programnames.moc"
