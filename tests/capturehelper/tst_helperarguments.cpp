#include "capturehelper/helperarguments.h"

#include <QtTest>

#include <vector>

Q_DECLARE_METATYPE(HelperArguments::Action)

namespace {

ParsedArguments parse(const QStringList &arguments)
{
    std::vector<QByteArray> texts{"lynxet-capture"};
    for (const QString &argument : arguments)
        texts.push_back(argument.toUtf8());
    std::vector<const char *> argv;
    for (const QByteArray &text : texts)
        argv.push_back(text.constData());
    return parseHelperArguments(int(argv.size()), argv.data());
}

} // namespace

class tst_HelperArguments : public QObject
{
    Q_OBJECT

private slots:
    void validCommandLines_data();
    void validCommandLines();
    void refusedCommandLines_data();
    void refusedCommandLines();
};

void tst_HelperArguments::validCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<HelperArguments::Action>("action");
    QTest::addColumn<bool>("promiscuous");
    QTest::addColumn<uint>("snapLength");
    QTest::addColumn<uint>("bufferMegabytes");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("adapter");

    const auto capture = HelperArguments::Action::Capture;
    QTest::newRow("list") << QStringList{"--list"} << HelperArguments::Action::ListAdapters << false << 65536u << 2u
                          << "" << "";
    QTest::newRow("help") << QStringList{"--help"} << HelperArguments::Action::ShowHelp << false << 65536u << 2u
                          << "" << "";
    QTest::newRow("adapter alone: the defaults") << QStringList{"eth0"} << capture << false << 65536u << 2u << ""
                                                 << "eth0";
    QTest::newRow("every option") << QStringList{"--promiscuous", "--snaplen", "128", "--buffer-mb", "64",
                                                 "--filter", "tcp port 80", "veth-a.1"}
                                  << capture << true << 128u << 64u << "tcp port 80" << "veth-a.1";
    QTest::newRow("adapter first") << QStringList{"wlp3s0", "--snaplen", "64"} << capture << false << 64u << 2u
                                   << "" << "wlp3s0";
    QTest::newRow("largest values") << QStringList{"--snaplen", "262144", "--buffer-mb", "1024", "lo"} << capture
                                    << false << 262144u << 1024u << "" << "lo";
    QTest::newRow("fifteen characters") << QStringList{"abcdefghijklmno"} << capture << false << 65536u << 2u << ""
                                        << "abcdefghijklmno";
    QTest::newRow("empty filter") << QStringList{"--filter", "", "lo"} << capture << false << 65536u << 2u << ""
                                  << "lo";
}

void tst_HelperArguments::validCommandLines()
{
    QFETCH(QStringList, arguments);
    const ParsedArguments parsed = parse(arguments);
    QCOMPARE(QString::fromStdString(parsed.error), QString());
    QTEST(parsed.arguments.action, "action");
    QTEST(parsed.arguments.promiscuous, "promiscuous");
    QTEST(uint(parsed.arguments.snapLength), "snapLength");
    QTEST(uint(parsed.arguments.bufferMegabytes), "bufferMegabytes");
    QTEST(QString::fromStdString(parsed.arguments.filter), "filter");
    QTEST(QString::fromStdString(parsed.arguments.adapter), "adapter");
}

void tst_HelperArguments::refusedCommandLines_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    const QString tooLong = QString(16, QLatin1Char('a'));
    QTest::newRow("nothing") << QStringList{} << "no adapter given";
    QTest::newRow("options but no adapter") << QStringList{"--promiscuous"} << "no adapter given";
    QTest::newRow("two adapters") << QStringList{"eth0", "eth1"} << "more than one adapter given";
    QTest::newRow("list with an adapter") << QStringList{"--list", "eth0"} << "an adapter goes with a capture only";
    QTest::newRow("unknown option") << QStringList{"--write", "/tmp/x", "eth0"} << "unknown option --write";
    QTest::newRow("option with =value") << QStringList{"--snaplen=100", "eth0"} << "unknown option --snaplen=100";
    QTest::newRow("single dash") << QStringList{"-i", "eth0"} << "unknown option -i";
    QTest::newRow("dash alone") << QStringList{"-"} << "unknown option -";
    QTest::newRow("adapter with a slash") << QStringList{"../../etc"} << "cannot hold '/'";
    QTest::newRow("adapter with a colon") << QStringList{"eth0:1"} << "cannot hold '/'";
    QTest::newRow("adapter with a space") << QStringList{"eth 0"} << "cannot hold '/'";
    QTest::newRow("adapter with a newline") << QStringList{"eth0\nroot"} << "control character";
    QTest::newRow("adapter with an escape") << QStringList{"eth\x1b[31m"} << "control character";
    QTest::newRow("adapter sixteen characters") << QStringList{tooLong} << "longer than 15 characters";
    QTest::newRow("adapter empty") << QStringList{""} << "the adapter name is empty";
    QTest::newRow("adapter dot dot") << QStringList{".."} << "cannot be ..";
    QTest::newRow("snaplen missing value") << QStringList{"eth0", "--snaplen"} << "--snaplen needs a value";
    QTest::newRow("snaplen below range") << QStringList{"--snaplen", "63", "eth0"} << "from 64 to 262144";
    QTest::newRow("snaplen above range") << QStringList{"--snaplen", "262145", "eth0"} << "from 64 to 262144";
    QTest::newRow("snaplen negative") << QStringList{"--snaplen", "-1", "eth0"} << "from 64 to 262144";
    QTest::newRow("snaplen with sign") << QStringList{"--snaplen", "+100", "eth0"} << "from 64 to 262144";
    QTest::newRow("snaplen hexadecimal") << QStringList{"--snaplen", "0x100", "eth0"} << "from 64 to 262144";
    QTest::newRow("snaplen wraps 32 bits") << QStringList{"--snaplen", "4294967360", "eth0"}
                                           << "from 64 to 262144";
    QTest::newRow("snaplen trailing space") << QStringList{"--snaplen", "100 ", "eth0"} << "from 64 to 262144";
    QTest::newRow("buffer zero") << QStringList{"--buffer-mb", "0", "eth0"} << "from 1 to 1024";
    QTest::newRow("buffer too big") << QStringList{"--buffer-mb", "1025", "eth0"} << "from 1 to 1024";
    QTest::newRow("buffer empty") << QStringList{"--buffer-mb", "", "eth0"} << "from 1 to 1024";
    QTest::newRow("filter missing value") << QStringList{"eth0", "--filter"} << "--filter needs a value";
    QTest::newRow("filter with a newline") << QStringList{"--filter", "tcp\nudp", "eth0"} << "control character";
    QTest::newRow("filter too long") << QStringList{"--filter", QString(4097, QLatin1Char('a')), "eth0"}
                                     << "longer than 4096";
}

void tst_HelperArguments::refusedCommandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const QString found = QString::fromStdString(parse(arguments).error);
    QVERIFY2(found.contains(error), qPrintable(found));
}

QTEST_APPLESS_MAIN(tst_HelperArguments)
#include "tst_helperarguments.moc"
