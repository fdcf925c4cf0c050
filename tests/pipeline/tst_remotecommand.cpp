#include "worker/remotecommand.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class tst_RemoteCommand : public QObject
{
    Q_OBJECT

private slots:
    void parsesRemoteAddresses_data();
    void parsesRemoteAddresses();
    void filterReachesTcpdumpAsOneArgument_data();
    void filterReachesTcpdumpAsOneArgument();
    void sshGetsTheHostAfterItsOptions();
    void failureTextKeepsOnlyTheFarSidesWords();
    void adapterNamesComeFromTcpdumpsList();
};

void tst_RemoteCommand::parsesRemoteAddresses_data()
{
    QTest::addColumn<QString>("text");
    // Successful rows list the fields joined by '|'; failing rows hold a fragment the error must
    // contain.
    QTest::addColumn<QString>("parsed"); // user|host|port|adapter, or the error's end
    QTest::newRow("host and adapter") << "ssh://router/eth0" << "|router||eth0";
    QTest::newRow("user and port") << "ssh://me@10.0.0.1:2222/br-lan" << "me|10.0.0.1|2222|br-lan";
    // The brackets around an IPv6 host are removed.
    QTest::newRow("IPv6 with port") << "ssh://[fd00::1]:22/any" << "|fd00::1|22|any";
    QTest::newRow("IPv6 without port") << "ssh://root@[fd00::1]/eth0" << "root|fd00::1||eth0";
    // The split is made at the last '@', so the user keeps its own '@'.
    QTest::newRow("user with @") << "ssh://a@b@host/eth0" << "a@b|host||eth0";
    QTest::newRow("no adapter") << "ssh://host/" << "write ssh://[user@]host[:port]/adapter";
    QTest::newRow("no slash") << "ssh://host" << "write ssh://[user@]host[:port]/adapter";
    QTest::newRow("empty port") << "ssh://host:/eth0" << "write ssh://[user@]host[:port]/adapter";
    QTest::newRow("port out of range") << "ssh://host:70000/eth0" << "write ssh://[user@]host[:port]/adapter";
    QTest::newRow("unclosed bracket") << "ssh://[fd00::1/eth0" << "write ssh://[user@]host[:port]/adapter";
    QTest::newRow("empty user") << "ssh://@host/eth0" << "write ssh://[user@]host[:port]/adapter";
    QTest::newRow("host as an option") << "ssh://-oProxyCommand=x/eth0" << "may not start with a dash or hold blanks";
    QTest::newRow("user as an option") << "ssh://-oProxyCommand=x@host/eth0"
                                       << "may not start with a dash or hold blanks";
    QTest::newRow("blank in host") << "ssh://a b/eth0" << "may not start with a dash or hold blanks";
}

void tst_RemoteCommand::parsesRemoteAddresses()
{
    QFETCH(QString, text);
    QFETCH(QString, parsed);
    // Every row, the invalid ones included, counts as a remote address; only the parse tells them
    // apart.
    QVERIFY(isRemoteAddress(text.toStdString()));
    RemoteAdapter remote;
    std::string error;
    const bool ok = parseRemoteAddress(text.toStdString(), remote, error);
    if (parsed.contains(u'|')) {
        QVERIFY2(ok, error.c_str());
        QCOMPARE(QString::fromStdString(remote.user + "|" + remote.host + "|" + remote.port + "|" + remote.adapter),
                 parsed);
    } else {
        QVERIFY(!ok);
        // Each error begins with the whole address text followed by ": ".
        QVERIFY2(QString::fromStdString(error).startsWith(text + ": ") && error.find(parsed.toStdString()) != std::string::npos,
                 error.c_str());
    }
}

void tst_RemoteCommand::filterReachesTcpdumpAsOneArgument_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("adapter");
    QTest::addColumn<bool>("promiscuous");
    // The filter column holds "{marker}" placeholders that the test replaces with a path; any
    // shell expansion would create that file.
    QTest::newRow("none") << "" << "eth0" << true;
    QTest::newRow("plain") << "udp port 53" << "eth0" << false;
    QTest::newRow("quotes, semicolons, substitutions")
        << "host 'a' and \"b\"; touch {marker}; $(touch {marker}) `touch {marker}` ${HOME} '\\'' \\"
        << "eth0" << true;
    QTest::newRow("adapter with shell words") << "tcp" << "eth0; touch {marker} $(touch {marker})" << true;
}

// The far side's shell runs the command with a tcpdump on its PATH that
// writes down its arguments: each is whole, and nothing else ran.
void tst_RemoteCommand::filterReachesTcpdumpAsOneArgument()
{
    QFETCH(QString, filter);
    QFETCH(QString, adapter);
    QFETCH(bool, promiscuous);
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("marker"));
    filter.replace(QStringLiteral("{marker}"), marker);
    adapter.replace(QStringLiteral("{marker}"), marker);
    const QString arguments = dir.filePath(QStringLiteral("arguments"));
    QFile fake(dir.filePath(QStringLiteral("tcpdump")));
    QVERIFY(fake.open(QIODevice::WriteOnly));
    // The fake writes each argument followed by a NUL byte, so "-i", "eth0" becomes "-i\0eth0\0",
    // and blanks or quotes inside an argument survive.
    fake.write(QStringLiteral("#!/bin/sh\nprintf '%s\\0' \"$@\" > '%1'\n").arg(arguments).toUtf8());
    fake.close();
    fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), dir.path() + QStringLiteral(":/usr/bin:/bin"));
    // SSH_CLIENT gives the client address, client port and server port; the command turns these
    // into the session exclusion expected below.
    environment.insert(QStringLiteral("SSH_CLIENT"), QStringLiteral("10.0.0.9 40000 22"));
    shell.setProcessEnvironment(environment);
    const std::string command =
        remoteCaptureCommand(adapter.toStdString(), promiscuous, 65536, filter.toStdString());
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromStdString(command)});
    // Standard input stays open: its end would stop the capture.
    QVERIFY(shell.waitForFinished(20000));
    QCOMPARE(shell.exitCode(), 0);
    shell.closeWriteChannel();

    QFile written(arguments);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QStringList got = QString::fromUtf8(written.readAll()).split(QChar(u'\0'));
    // The NUL after the last argument leaves an empty trailing piece.
    got.removeLast();
    const QString session = QStringLiteral("not (tcp and host 10.0.0.9 and port 40000 and port 22)");
    QStringList expected{"--immediate-mode", "-U", "-w", "-", "-s", "65536"};
    if (!promiscuous)
        expected << "-p";
    // A user filter is parenthesized and joined to the session exclusion with "and"; an empty
    // filter leaves the exclusion alone.
    expected << "-i" << adapter << (filter.isEmpty() ? session : session + " and (" + filter + ")");
    QCOMPARE(got, expected);
    // The marker never appearing shows that no substitution or extra command ran.
    QVERIFY(!QFile::exists(marker));
}

void tst_RemoteCommand::sshGetsTheHostAfterItsOptions()
{
    // The fields are user, host, port and adapter, in that order.
    RemoteAdapter remote{"me", "host", "2222", "eth0"};
    const std::vector<std::string> arguments = sshArguments(remote, {"-i", "key"}, "the command");
    const QStringList got = [&] {
        QStringList list;
        for (const std::string &argument : arguments)
            list << QString::fromStdString(argument);
        return list;
    }();
    QCOMPARE(got.first(), QStringLiteral("ssh"));
    QVERIFY(got.contains(QStringLiteral("BatchMode=yes")));
    // The caller's options come after -p and -l, and the host comes after "--", so nothing in the
    // host can be read as an option; the command is the last argument.
    QCOMPARE(got.mid(got.size() - 9),
             (QStringList{"-p", "2222", "-l", "me", "-i", "key", "--", "host", "the command"}));
}

void tst_RemoteCommand::failureTextKeepsOnlyTheFarSidesWords()
{
    const std::string output = "tcpdump: verbose output suppressed, use -v[v]... for full protocol decode\n"
                               "tcpdump: listening on eth0, link-type EN10MB (Ethernet), snapshot length 65536 bytes\n"
                               "Connection to 10.0.0.2 closed by remote host.\r\n"
                               "12 packets captured\n"
                               "14 packets received by filter\n"
                               "3 packets dropped by kernel\n"
                               "1 packet dropped by interface\n";
    // Only the ssh line is kept, without its carriage return; tcpdump's own lines and the
    // statistics are left out.
    QCOMPARE(remoteFailureText(output), std::string("Connection to 10.0.0.2 closed by remote host."));
    // Drops add up the kernel and interface lines, 3 + 1 = 4; the captured and received-by-filter
    // counts are ignored.
    QCOMPARE(remoteDropCount(output), uint64_t(4));
    // Output without statistics gives 0.
    QCOMPARE(remoteDropCount("Permission denied (publickey).\n"), uint64_t(0));
}

void tst_RemoteCommand::adapterNamesComeFromTcpdumpsList()
{
    const std::string list = "1.eth0 [Up, Running, Connected]\n"
                             "2.any (Pseudo-device that captures on all interfaces) [Up, Running]\n"
                             "3.lo [Up, Running, Loopback]\n"
                             "10.br-lan.5\n"
                             "tcpdump: some warning\n"
                             ".odd\n";
    // The number and dot in front are removed up to the first dot, so "10.br-lan.5" gives
    // "br-lan.5"; descriptions and flags are dropped, and lines without a leading number are
    // skipped.
    QCOMPARE(adaptersInTcpdumpList(list), (std::vector<std::string>{"eth0", "any", "lo", "br-lan.5"}));
}

QTEST_GUILESS_MAIN(tst_RemoteCommand)
#include "tst_remotecommand.moc"
