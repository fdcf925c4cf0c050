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

// A row's local and remote ports: a conversation lists the ports of all its
// flows, "40000,40002", when several talk to one port at the same time.
QStringList portsOf(const QString &row)
{
    if (cell(row, Protocol) != QLatin1String("TCP") && cell(row, Protocol) != QLatin1String("UDP"))
        return {};
    return cell(row, SourcePort).split(u',') + cell(row, DestinationPort).split(u',');
}

QStringList programsOf(const QString &row)
{
    return cell(row, Program).split(QStringLiteral(", "), Qt::SkipEmptyParts);
}

// What a row of their traffic shows wrongly: a program of one of its ports
// missing, or an owner named where no test program was an owner. Empty when
// the row is right or none of their traffic.
QString wrongPrograms(const QString &row, const QMap<QString, QString> &programsByPort)
{
    const QStringList shown = programsOf(row);
    QStringList expected;
    for (const QString &port : portsOf(row))
        if (programsByPort.contains(port))
            expected << programsByPort.value(port);
    QStringList problems;
    for (const QString &program : expected)
        if (!shown.contains(program))
            problems << QStringLiteral("%1 missing").arg(program);
    for (const QString &program : shown)
        if (!expected.isEmpty() && program.startsWith(u'(') && !expected.contains(program))
            problems << QStringLiteral("%1 shown").arg(program);
    return problems.isEmpty() ? QString() : problems.join(", ") + ": " + row;
}

// What keeps the rows from naming their programs: a program whose row never
// came with its name, or a row of their traffic that is wrong. Empty when
// every row of their traffic names its programs.
QString unnamedRows(DrivenWindow &window, const QMap<QString, QString> &programsByPort)
{
    QStringList problems;
    for (auto it = programsByPort.begin(); it != programsByPort.end(); ++it) {
        const QString &port = it.key();
        const QString &program = it.value();
        const bool named = window.waitForRow(
            [&](const QString &row) { return portsOf(row).contains(port) && programsOf(row).contains(program); });
        if (!named)
            problems << QStringLiteral("no row of port %1 names %2").arg(port, program);
    }
    for (const QString &row : window.shown().rows) {
        const QString wrong = wrongPrograms(row, programsByPort);
        if (!wrong.isEmpty())
            problems << wrong;
    }
    return problems.join('\n');
}

// The port a client wrote once connected; empty when it failed.
QString portOf(Running &client)
{
    return client.waitForOutput("\n") ? QString::fromLatin1(client.output()).trimmed() : QString();
}

// How long a short-lived client keeps its socket after its exchange, in ms.
// One that exits at once is gone before any look-up, frame or not.
const QString shortLife = QStringLiteral("80");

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
    QString installedWindow();
    QStringList windowCommand();
    QStringList windowWithoutRightsCommand();
    QStringList asking(NetnsPair::Side side, const QString &program, const QStringList &arguments) const;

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

// The window as installed, beside a helper with its two rights: the root's
// window captures through it as everyone's does. Empty when it cannot be made.
QString tst_ProgramNames::installedWindow()
{
    const QString installed = files.filePath(QStringLiteral("usr"));
    const QString window = installed + "/bin/lynxet";
    if (QFile::exists(window))
        return window;
    const bool made = QDir().mkpath(installed + "/bin") && QDir().mkpath(installed + "/lib/lynxet")
        && QFile::copy(QStringLiteral(LYNXET_BINARY), window)
        && QFile::copy(QStringLiteral(CAPTURE_HELPER), installed + "/lib/lynxet/lynxet-capture")
        && runToEnd({"setcap", "cap_net_raw,cap_net_admin=ep", installed + "/lib/lynxet/lynxet-capture"}).status == 0
        && runToEnd({"chmod", "-R", "a+rX", installed}).status == 0;
    return made ? window : QString();
}

QStringList tst_ProgramNames::windowCommand()
{
    const QString home = settingsFolder(QStringLiteral("root"));
    const QString window = installedWindow();
    if (home.isEmpty() || window.isEmpty())
        return {};
    return inNamespace(net->namespaceName(NetnsPair::First), {window, "-plugin", "lynxettest:commands"}, false,
                       windowVariables(home));
}

// Run by an account without any rights.
QStringList tst_ProgramNames::windowWithoutRightsCommand()
{
    const QString home = settingsFolder(QStringLiteral("norights"));
    const QString window = installedWindow();
    const bool made = !home.isEmpty() && !window.isEmpty()
        && runToEnd({"chown", "-R", withoutRights + ':' + withoutRights, home}).status == 0;
    if (!made)
        return {};
    return QStringList{"ip", "netns", "exec", net->namespaceName(NetnsPair::First), "setpriv", "--reuid=" + withoutRights,
                       "--regid=" + withoutRights, "--clear-groups", "--", "env"}
        + windowVariables(home) + QStringList{window, "-plugin", "lynxettest:commands"};
}

QStringList tst_ProgramNames::asking(NetnsPair::Side side, const QString &program, const QStringList &arguments) const
{
    return inNamespace(net->namespaceName(side), QStringList{program} + arguments);
}

// The server's row names the server; clients that keep their sockets until
// their rows are named, then exit, are named and keep the names. They all
// run at once, the server accepting while the clients connect.
void tst_ProgramNames::clientsAndAServerAreNamed()
{
    const QString tcpClient = copyOfPeer(QStringLiteral("heldcl-a"));
    const QString udpClient = copyOfPeer(QStringLiteral("heldcl-b"));
    QVERIFY(!tcpClient.isEmpty() && !udpClient.isEmpty());
    Running serverAsking(asking(NetnsPair::Second, peer, {"tcp-ask", captureEnd.address, serverPort}));
    Running tcpAsking(asking(NetnsPair::First, tcpClient, {"tcp-ask", peerEnd.address, peerTcpPort, "held"}));
    Running udpAsking(asking(NetnsPair::First, udpClient, {"udp-ask", peerEnd.address, peerUdpPort, "held"}));
    const QMap<QString, QString> programsByPort{
        {portOf(serverAsking), serverName}, {portOf(tcpAsking), "heldcl-a"}, {portOf(udpAsking), "heldcl-b"}};
    QCOMPARE(programsByPort.size(), 3);
    QVERIFY(!programsByPort.contains(QString()));
    QCOMPARE(serverAsking.finish(), 0);

    const QString whileHeld = unnamedRows(*window, programsByPort);
    QVERIFY2(whileHeld.isEmpty(), qPrintable(whileHeld));
    QVERIFY(tcpAsking.send("\n") && udpAsking.send("\n"));
    QCOMPARE(tcpAsking.finish(), 0);
    QCOMPARE(udpAsking.finish(), 0);
    const QString afterExit = unnamedRows(*window, programsByPort);
    QVERIFY2(afterExit.isEmpty(), qPrintable(afterExit));
}

// Clients that live under 100 ms, all at once: each keeps its socket
// shortLife after its exchange and exits, long before a capture's read
// time-out would have handed their frames over in a block.
void tst_ProgramNames::shortLivedClientsAreNamed()
{
    struct Client
    {
        QString name;
        std::unique_ptr<Running> run;
    };
    std::vector<Client> clients;
    for (const auto &[kind, port] : {std::pair{"tcp", peerTcpPort}, std::pair{"udp", peerUdpPort}}) {
        for (int copy = 0; copy < 3; ++copy) {
            const QString name = QStringLiteral("short%1-%2").arg(kind).arg(copy);
            const QString program = copyOfPeer(name);
            QVERIFY(!program.isEmpty());
            clients.push_back({name, nullptr});
            clients.back().run = std::make_unique<Running>(
                asking(NetnsPair::First, program, {QLatin1String(kind) + "-ask", peerEnd.address, port, shortLife}));
        }
    }
    QMap<QString, QString> programsByPort;
    for (const Client &client : clients) {
        QCOMPARE(client.run->finish(), 0);
        programsByPort.insert(QString::fromLatin1(client.run->output()).trimmed(), client.name);
    }
    QCOMPARE(programsByPort.size(), 6);

    const QString unnamed = unnamedRows(*window, programsByPort);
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
