/*
 * Runs HelperCapture against shell scripts written into a temporary directory and checks the
 * command line it builds, the output it hands over, the words it gives when the helper fails or
 * cannot start, and that a stop ends and reaps the process. A test starts the helper with start,
 * may read its standard output through the descriptor from takeOutput, and ends with finish, whose
 * empty result means no failure; finish(true) is the stop path. script writes each helper with a
 * shell line and chosen permissions, so leaving out the owner's execute bit plays a helper the
 * user may not run.
 */
#include "worker/helpercapture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace {

QString userName()
{
    const passwd *entry = getpwuid(getuid());
    // getpwuid gives null for a uid with no passwd entry; the number then stands in its place.
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(getuid());
}

QString joinGroupWords()
{
    // The tail expected on every failure text that blames missing rights, built for the user
    // running the tests.
    return "To capture, join the group lynxet: sudo adduser " + userName() + " lynxet, then log in again.";
}

HelperRequest requestFor(const std::string &adapter)
{
    HelperRequest request;
    request.adapter = adapter;
    return request;
}

QByteArray readToEnd(int fd)
{
    QFile output;
    // QFile takes over the descriptor and closes it; "(unread)" can never match expected output,
    // so a failed open fails the comparison instead of reading as empty.
    return output.open(fd, QIODevice::ReadOnly, QFile::AutoCloseHandle) ? output.readAll() : QByteArray("(unread)");
}

bool isGone(pid_t pid)
{
    // Signal 0 only checks; a process that has ended but not been waited for still exists, so
    // ESRCH here means it was also reaped.
    return kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

// Scripts stand in for the helper: they are started as it is, with an empty
// environment, and end as they are told.
class tst_HelperCapture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void commandLine_data();
    void commandLine();
    void helperGetsTheCommandLine();
    void failureWords_data();
    void failureWords();
    void helperThatCannotBeRunNamesTheGroup();
    void missingHelperIsNamed();
    void stopEndsAndReapsTheHelper();

private:
    QString script(const char *name, const QByteArray &body, QFile::Permissions permissions = executable);

    // Owner read, write and execute only.
    static constexpr QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    QTemporaryDir dir;
};

void tst_HelperCapture::initTestCase()
{
    QVERIFY(dir.isValid());
}

QString tst_HelperCapture::script(const char *name, const QByteArray &body, QFile::Permissions permissions)
{
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    // A script that cannot be written ends the whole run, since its tests would check nothing.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write("#!/bin/sh\n" + body) < 0)
        qFatal("cannot write %s", qPrintable(path));
    file.close();
    file.setPermissions(permissions);
    return path;
}

void tst_HelperCapture::commandLine_data()
{
    QTest::addColumn<bool>("promiscuous");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("arguments");
    // In both rows --snaplen 65536 and --buffer-mb 2 are passed and the adapter comes last;
    // --promiscuous leads, and --filter with its text sits just before the adapter.
    QTest::newRow("defaults") << false << QString()
                              << QStringList{"--snaplen", "65536", "--buffer-mb", "2", "veth0"};
    QTest::newRow("promiscuous, filtered")
        << true << "udp port 53"
        << QStringList{"--promiscuous", "--snaplen", "65536", "--buffer-mb", "2", "--filter", "udp port 53", "veth0"};
}

// The kernel buffer an adapter opened by the window itself gets (libpcap's
// default) goes to the helper too, whatever else is asked.
void tst_HelperCapture::commandLine()
{
    QFETCH(bool, promiscuous);
    QFETCH(QString, filter);
    QFETCH(QStringList, arguments);
    HelperRequest request = requestFor("veth0");
    request.promiscuous = promiscuous;
    request.filter = filter.toStdString();
    QStringList built;
    // commandLine needs no started helper; its first element is the helper's path.
    for (const std::string &argument : HelperCapture("/usr/lib/lynxet/lynxet-capture").commandLine(request))
        built << QString::fromStdString(argument);
    QCOMPARE(built, QStringList{"/usr/lib/lynxet/lynxet-capture"} + arguments);
}

// One argument a line on standard output: the helper is started with exactly
// the command line built for it.
void tst_HelperCapture::helperGetsTheCommandLine()
{
    const QString path = script("arguments", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n");
    HelperCapture helper(path.toStdString());
    HelperRequest request = requestFor("veth0");
    request.filter = "udp port 53";
    QVERIFY2(helper.start(request), helper.errorText().c_str());
    QByteArray expected;
    const std::vector<std::string> arguments = helper.commandLine(request);
    // Element 0 is skipped because "$@" holds only the arguments after the program path.
    for (auto argument = arguments.begin() + 1; argument != arguments.end(); ++argument)
        expected += QByteArray::fromStdString(*argument) + '\n';
    QCOMPARE(readToEnd(helper.takeOutput()), expected);
    // An empty string from finish means the helper ended cleanly.
    QCOMPARE(helper.finish(false), std::string());
}

void tst_HelperCapture::failureWords_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("words");
    QTest::newRow("ended cleanly") << QByteArray("exit 0\n") << QString();
    QTest::newRow("its own words") << QByteArray("echo 'lynxet-capture: eth9: No such device exists.' >&2\nexit 4\n")
                                   << "lynxet-capture: eth9: No such device exists.";
    // Only the line before the usage text is kept.
    QTest::newRow("usage before the usage text")
        << QByteArray("printf 'lynxet-capture: unknown option --x\\nUsage: lynxet-capture ...\\n' >&2\nexit 2\n")
        << "lynxet-capture: unknown option --x";
    // A status with no words on standard error is read as missing rights.
    QTest::newRow("no rights, no words") << QByteArray("exit 3\n")
                                         << "lynxet-capture ended with status 3. " + joinGroupWords();
    // The shell kills itself with signal 9.
    QTest::newRow("a signal") << QByteArray("kill -9 $$\n") << "lynxet-capture was ended by signal 9";
}

// A helper that ends by itself, before or during a run, says why.
void tst_HelperCapture::failureWords()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, words);
    HelperCapture helper(script("failing", body).toStdString());
    // start succeeds even though the script fails; the failure only shows at finish.
    QVERIFY(helper.start(requestFor("eth0")));
    QCOMPARE(QString::fromStdString(helper.finish(false)), words);
}

// As a user outside the helper's group finds it: mode 0750, root:lynxet.
void tst_HelperCapture::helperThatCannotBeRunNamesTheGroup()
{
    // Without the execute bit the exec fails, so start itself returns false.
    const QString path = script("locked", "exit 0\n", QFile::ReadOwner | QFile::WriteOwner);
    HelperCapture helper(path.toStdString());
    QVERIFY(!helper.start(requestFor("eth0")));
    const QString text = QString::fromStdString(helper.errorText());
    // The middle is the system's reason, which the check leaves open.
    QVERIFY2(text.startsWith("Cannot start " + path + ": ") && text.endsWith(". " + joinGroupWords()),
             qPrintable(text));
}

void tst_HelperCapture::missingHelperIsNamed()
{
    // A path under a directory that was never created.
    const std::string missing = dir.filePath("lib/lynxet/lynxet-capture").toStdString();
    QCOMPARE(HelperCapture::missingHelperText(missing),
             "No capture helper installed (" + missing + "): see the README");
    QCOMPARE(HelperCapture::missingHelperText(script("present", "exit 0\n").toStdString()), std::string());
    QVERIFY(HelperCapture::installedPath().find("/../lib/lynxet/lynxet-capture") != std::string::npos);
}

// The helper ends at SIGTERM, as lynxet-capture does, and writes nothing
// then; a stop is no failure, and the helper is reaped.
void tst_HelperCapture::stopEndsAndReapsTheHelper()
{
    // The script prints its pid, loops until TERM and then exits 0; sleep is named in full as the
    // helper runs with an empty environment.
    const QString path = script("waiting", "trap 'exit 0' TERM\necho $$\nwhile :; do /bin/sleep 0.05; done\n");
    HelperCapture helper(path.toStdString());
    QVERIFY(helper.start(requestFor("eth0")));
    QFile output;
    QVERIFY(output.open(helper.takeOutput(), QIODevice::ReadOnly, QFile::AutoCloseHandle));
    // The first line of output is the script's pid.
    const pid_t pid = pid_t(output.readLine().trimmed().toLong());
    QVERIFY(pid > 0);
    QVERIFY(!isGone(pid));
    // finish(true) sends the stop, and an end caused by it yields no failure text.
    QCOMPARE(helper.finish(true), std::string());
    QVERIFY(isGone(pid));
}

QTEST_GUILESS_MAIN(tst_HelperCapture)
#include "tst_helpercapture.moc"
