// Runs the built program and ends it through a test plugin that it loads with
// Qt's own "-plugin" option, so the program itself carries no test hook.
#include <QProcess>
#include <QTest>

class tst_ExitStatus : public QObject
{
    Q_OBJECT

private slots:
    void exitsWithZero_data();
    void exitsWithZero();
};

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
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("QT_PLUGIN_PATH", TEST_PLUGIN_DIR);
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(LYNXET_BINARY, {"-plugin", "lynxettest:" + action});

    const bool ended = program.waitForFinished(30000);
    if (!ended)
        program.kill();
    program.waitForFinished();
    const QByteArray output = program.readAll();
    QVERIFY2(ended, output.constData());
    QVERIFY2(output.contains("lynxet test plugin loaded: " + action.toLatin1()), output.constData());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_ExitStatus)
#include "tst_exitstatus.moc"
