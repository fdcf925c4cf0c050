// Runs the built program. Runs that open the window end through a test plugin
// that it loads with Qt's own "-plugin" option, so the program itself carries
// no test hook; the others must end by themselves without a display.
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every usage fault in commandLine_data expects its one-line message followed by this exact text.
// helpNamesEveryOption checks that --help starts with the same first three lines, but not the
// "See" line.
const QString usage = QStringLiteral("Usage: lynxet [OPTION...] [FILE]\n"
                                     "       lynxet --print FILE [--view conversations|flows|hosts] [--no-names]\n"
                                     "              [--row-limit ROWS]\n"
                                     "See lynxet --help.\n");

struct Ran
{
    // runWithoutDisplay sets this only when the process exits normally. A crash, or a kill after
    // the 30 s wait, leaves -1, which no expected status in the table uses.
    int status = -1; // -1: crashed or did not finish
    QString out;
    QString err;
};

// With no display to be had: a run that made an application object for the
// window would end there.
Ran runWithoutDisplay(const QStringList &args)
{
    // The folder serves as both the runtime folder and the working folder, so relative names such
    // as capture.pcap resolve inside an empty folder. It is removed on return, after the process
    // has ended.
    QTemporaryDir folder;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QLatin1String(name));
    // With a fresh runtime folder, stderr is meant to hold only the program's own text, because
    // commandLine compares it exactly.
    environment.insert("XDG_RUNTIME_DIR", folder.path());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(folder.path());
    program.start(LYNXET_BINARY, args);
    // On timeout the process is killed and then awaited without a limit. exitStatus is then
    // CrashExit, so status becomes -1.
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
    }
    Ran ran;
    // Channels stay separate here, unlike the plugin tests, so out and err can each be compared
    // exactly.
    ran.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    ran.out = QString::fromLocal8Bit(program.readAllStandardOutput());
    ran.err = QString::fromLocal8Bit(program.readAllStandardError());
    return ran;
}

} // namespace

class tst_ExitStatus : public QObject
{
    Q_OBJECT

private slots:
    void exitsWithZero_data();
    void exitsWithZero();
    void commandLine_data();
    void commandLine();
    void helpNamesEveryOption_data();
    void helpNamesEveryOption();
    void closeEndsTheProcessWhileTheRunIsStuck();
};

// Each action is the text after "lynxettest:" in the -plugin argument. Whatever code the event
// loop returns (3, 255 or -1), the process itself must exit 0.
void tst_ExitStatus::exitsWithZero_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("Close button") << "close";
    QTest::newRow("event loop returns 3") << "exit=3";
    QTest::newRow("event loop returns 255") << "exit=255";
    QTest::newRow("event loop returns -1") << "exit=-1";
}

void tst_ExitStatus::exitsWithZero()
{
    QFETCH(QString, action);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the window open without a display, and QT_PLUGIN_PATH lets Qt
    // find the lynxettest plugin.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QT_PLUGIN_PATH", TEST_PLUGIN_DIR);
    QProcess program;
    program.setProcessEnvironment(environment);
    // Merged channels put the plugin's greeting in one buffer wherever it was printed, and give
    // the failure messages everything the program wrote.
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(LYNXET_BINARY, {"-plugin", "lynxettest:" + action});

    const bool ended = program.waitForFinished(30000);
    if (!ended)
        program.kill();
    program.waitForFinished();
    const QByteArray output = program.readAll();
    // ended is checked only after the output is read, so a timeout still reports what the program
    // printed.
    QVERIFY2(ended, output.constData());
    // This proves the plugin ran with this very action. Without it, a run that ignored -plugin and
    // exited 0 would pass.
    QVERIFY2(output.contains("lynxet test plugin loaded: " + action.toLatin1()), output.constData());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

// Expected status 0 is for --version, 2 is for usage faults, which end with usage, and 1 is for
// file faults, which name the file and print no usage.
void tst_ExitStatus::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QString version = QStringLiteral("lynxet " LYNXET_VERSION "\n");
    QTest::newRow("--version") << QStringList{"--version"} << 0 << version << "";
    // --version still answers when a file name comes before it.
    QTest::newRow("--version after a file") << QStringList{"capture.pcap", "--version"} << 0 << version << "";

    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "" << "lynxet: unknown option --bogus\n" + usage;
    QTest::newRow("unknown one-letter option") << QStringList{"-x"} << 2 << "" << "lynxet: unknown option -x\n" + usage;
    // Qt's own options, including -style together with its value fusion, are stepped over, so the
    // first unknown option reported is --frobnicate.
    QTest::newRow("unknown option after Qt's")
        << QStringList{"-reverse", "-style", "fusion", "--frobnicate"} << 2 << ""
        << "lynxet: unknown option --frobnicate\n" + usage;
    // -platform=offscreen is reported whole as unknown, while the last row shows -stylesheet=s.qss
    // being accepted in the = form.
    QTest::newRow("Qt option that takes no =") << QStringList{"-platform=offscreen"} << 2 << ""
                                               << "lynxet: unknown option -platform=offscreen\n" + usage;
    QTest::newRow("Qt option without its value")
        << QStringList{"capture.pcap", "-style"} << 2 << "" << "lynxet: the option -style needs a value\n" + usage;
    QTest::newRow("two files") << QStringList{"a.pcap", "b.pcap"} << 2 << ""
                               << "lynxet: one file at a time, not a.pcap and b.pcap\n" + usage;
    QTest::newRow("--print without a file") << QStringList{"--print", "--no-names"} << 2 << ""
                                            << "lynxet: --print needs a file\n" + usage;
    QTest::newRow("--no-names without --print") << QStringList{"capture.pcap", "--no-names"} << 2 << ""
                                                << "lynxet: --no-names goes with --print\n" + usage;
    // One message covers a missing value and every bad value of --row-limit.
    const QString rowsWanted = "lynxet: --row-limit needs a whole number of rows from 1 up\n" + usage;
    QTest::newRow("--row-limit without rows") << QStringList{"--print", "capture.pcap", "--row-limit"} << 2 << ""
                                              << rowsWanted;
    // Zero, a negative number, a word, a suffixed number and 4294967296 (2^32, one past the 32-bit
    // unsigned range) are all rejected the same way.
    for (const char *rows : {"0", "-5", "many", "10k", "4294967296"})
        QTest::addRow("--row-limit %s", rows) << QStringList{"--print", "capture.pcap", "--row-limit", rows} << 2
                                              << "" << rowsWanted;
    QTest::newRow("--row-limit without --print") << QStringList{"capture.pcap", "--row-limit", "5"} << 2 << ""
                                                 << "lynxet: --row-limit goes with --print\n" + usage;
    QTest::newRow("--view unknown") << QStringList{"--print", "capture.pcap", "--view", "packets"} << 2 << ""
                                    << "lynxet: --view needs conversations, flows or hosts, not packets\n" + usage;
    QTest::newRow("--view in capitals") << QStringList{"--print", "capture.pcap", "--view", "Flows"} << 2 << ""
                                        << "lynxet: --view needs conversations, flows or hosts, not Flows\n" + usage;
    QTest::newRow("--view without a view") << QStringList{"--print", "capture.pcap", "--view"} << 2 << ""
                                           << "lynxet: --view needs conversations, flows or hosts\n" + usage;
    QTest::newRow("--view without --print") << QStringList{"capture.pcap", "--view", "hosts"} << 2 << ""
                                            << "lynxet: --view goes with --print\n" + usage;
    // --row-limit is accepted only with the conversations view, the view --print uses when no
    // --view is given.
    QTest::newRow("--row-limit with flows")
        << QStringList{"--print", "capture.pcap", "--view", "flows", "--row-limit", "5"} << 2 << ""
        << "lynxet: --row-limit goes with the conversations view\n" + usage;
    // A file fault exits 1 with "lynxet: NAME: reason" and no usage text.
    QTest::newRow("--view hosts of no file") << QStringList{"--print", "nosuch.pcap", "--view", "hosts"} << 1 << ""
                                             << "lynxet: nosuch.pcap: No such file or directory\n";

    // Values of Qt's options are not files; the file is named once, as given.
    QTest::newRow("--print among Qt options")
        << QStringList{"-qwindowtitle", "t", "--print", "-reverse", "-stylesheet=s.qss", "nosuch.pcap"} << 1 << ""
        << "lynxet: nosuch.pcap: No such file or directory\n";
}

void tst_ExitStatus::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);

    // err is compared first, so a mismatch shows the program's own message before the output and
    // status are checked.
    const Ran ran = runWithoutDisplay(args);
    QCOMPARE(ran.err, err);
    QCOMPARE(ran.out, out);
    QCOMPARE(ran.status, status);
}

void tst_ExitStatus::helpNamesEveryOption_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--help") << QStringList{"--help"};
    QTest::newRow("-h") << QStringList{"-h"};
    // --help still wins after a file name and a Qt option.
    QTest::newRow("after a file and an option") << QStringList{"capture.pcap", "-reverse", "--help"};
}

void tst_ExitStatus::helpNamesEveryOption()
{
    QFETCH(QStringList, args);
    const Ran ran = runWithoutDisplay(args);
    QCOMPARE(ran.err, QString());
    QCOMPARE(ran.status, 0);
    QVERIFY2(ran.out.startsWith("Usage: lynxet [OPTION...] [FILE]\n"
                                "       lynxet --print FILE [--view conversations|flows|hosts] [--no-names]\n"
                                "              [--row-limit ROWS]\n"),
             qPrintable(ran.out));
    // Each entry starts with "\n  " and ends with a space, so every option must begin its own
    // indented line of the help text.
    for (const char *named : {"\n  --print FILE ", "\n  --view VIEW ", "\n  --no-names ", "\n  --row-limit ROWS ", "\n  -h, --help ", "\n  --version ",
                              "Qt's standard options: -platform NAME, -platformpluginpath FOLDER,"})
        QVERIFY2(ran.out.contains(QLatin1String(named)), named);
}

// The capture library in the program's place is the fake one, its compiles
// held for good: the run that Start begins never gets past its filter. Close
// still ends the process, once the window has saved its settings and removed
// the file it had made for the run's kept frames. The wait is only a
// watchdog: a process that waited for the run would never end.
void tst_ExitStatus::closeEndsTheProcessWhileTheRunIsStuck()
{
    // Everything the process uses as library, config and temp folder lives under this one
    // temporary home and disappears with it.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QDir folders(home.path());
    for (const char *folder : {"lib", "config", "tmp"})
        QVERIFY(folders.mkdir(folder));
    // LD_LIBRARY_PATH is searched before the system library paths, so this link makes the loader
    // pick the fake capture library.
    QVERIFY(QFile::link(FAKEPCAP_PATH, home.filePath("lib/libpcap.so.1")));
    // The settings are written before the launch so that Start has an adapter and a filter to
    // compile. The inner braces destroy QSettings, which flushes the file to disk before the
    // process reads it.
    const QString settingsFile = home.filePath("config/Lynxet/Lynxet+.conf");
    {
        QSettings settings(settingsFile, QSettings::IniFormat);
        settings.setValue("adapter", QByteArray("lo"));
        settings.setValue("captureFilter", "udp port 53");
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QT_PLUGIN_PATH", TEST_PLUGIN_DIR);
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    // TMPDIR points the run's frame file into home/tmp, where the last check looks for it.
    environment.insert("TMPDIR", home.filePath("tmp"));
    environment.insert("LD_LIBRARY_PATH", home.filePath("lib"));
    environment.insert("FAKEPCAP_HOLD_COMPILE", "1");
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(LYNXET_BINARY, {"-plugin", "lynxettest:close-while-compiling"});

    const bool ended = program.waitForFinished(30000);
    if (!ended)
        program.kill();
    program.waitForFinished();
    const QByteArray output = program.readAll();
    QVERIFY2(ended, output.constData());
    // The status text proves the run reached the filter compile before Close was handled.
    QVERIFY2(output.contains("lynxet test plugin: status \"Compiling the capture filter \u2026\""),
             output.constData());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    // A geometry key, which the test never wrote, shows the window saved its settings on the way
    // out.
    QVERIFY(QSettings(settingsFile, QSettings::IniFormat).contains("geometry"));
    // No file matching lynxet-* may remain in the temp folder.
    QCOMPARE(QDir(home.filePath("tmp")).entryList({"lynxet-*"}, QDir::Files), QStringList());
}

QTEST_GUILESS_MAIN(tst_ExitStatus)
#include "tst_exitstatus.moc"
