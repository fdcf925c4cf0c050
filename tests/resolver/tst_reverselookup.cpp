#include "resolver/reverselookup.h"
#include "testdnsserver.h"

#include <QtTest>

#include <atomic>

using namespace std::chrono_literals;

class tst_ReverseLookup : public QObject
{
    Q_OBJECT

private slots:
    void hostNameValidity_data();
    void hostNameValidity();
    void answeredNameIsWrittenUnchanged();
    void invalidAddressAsksNothing_data();
    void invalidAddressAsksNothing();
    void malformedServerListAsksNobody();
};

void tst_ReverseLookup::hostNameValidity_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");

    const QByteArray label63(63, 'a');
    const QByteArray name253 = label63 + '.' + label63 + '.' + label63 + '.' + QByteArray(61, 'd');

    QTest::newRow("one label") << QByteArray("router") << true;
    QTest::newRow("letters digits hyphens") << QByteArray("Host-7.Example.ORG") << true;
    QTest::newRow("underscore") << QByteArray("_gateway") << true;
    QTest::newRow("63-byte label") << label63 << true;
    QTest::newRow("253 bytes") << name253 << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("64-byte label") << QByteArray(64, 'a') << false;
    QTest::newRow("254 bytes") << name253 + 'd' << false;
    QTest::newRow("space") << QByteArray("a host") << false;
    QTest::newRow("tab") << QByteArray("a\thost") << false;
    QTest::newRow("newline") << QByteArray("a\nhost") << false;
    QTest::newRow("carriage return") << QByteArray("a\rhost") << false;
    QTest::newRow("NUL byte") << QByteArray("a\0host", 6) << false;
    QTest::newRow("DEL byte") << QByteArray("a\x7fhost") << false;
    QTest::newRow("byte above 127") << QByteArray("caf\xc3\xa9") << false;
    QTest::newRow("slash") << QByteArray("a/host") << false;
    QTest::newRow("asterisk") << QByteArray("*.example") << false;
    QTest::newRow("leading hyphen") << QByteArray("-host.example") << false;
    QTest::newRow("trailing hyphen") << QByteArray("host-.example") << false;
    QTest::newRow("empty label") << QByteArray("host..example") << false;
    QTest::newRow("leading dot") << QByteArray(".host") << false;
    QTest::newRow("trailing dot") << QByteArray("host.") << false;
}

void tst_ReverseLookup::hostNameValidity()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    QCOMPARE(isValidHostName(text.toStdString()), valid);
}

void tst_ReverseLookup::answeredNameIsWrittenUnchanged()
{
    TestDnsServer server;
    QVERIFY2(server.isListening(), server.errorText().c_str());
    server.answerName("10.1.0.1", "Mixed.Case.Example");
    ReverseLookupSettings settings{server.serverAddress(), false, 1s};

    std::string name = "stale";
    QVERIFY(ReverseLookup(settings, nullptr).resolveAddress("10.1.0.1", name));
    QCOMPARE(name, std::string("Mixed.Case.Example"));
}

void tst_ReverseLookup::invalidAddressAsksNothing_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("three octets") << QByteArray("10.0.0");
    QTest::newRow("octet over 255") << QByteArray("10.0.0.256");
    QTest::newRow("NUL inside") << QByteArray("10.0.0.1\0x", 10);
    QTest::newRow("IPv6") << QByteArray("::1");
}

void tst_ReverseLookup::invalidAddressAsksNothing()
{
    QFETCH(QByteArray, address);
    TestDnsServer server;
    QVERIFY2(server.isListening(), server.errorText().c_str());
    server.answerName("10.0.0.1", "should-not-be-asked.example");
    ReverseLookupSettings settings{server.serverAddress(), false, 1s};

    std::string name = "stale";
    QVERIFY(!ReverseLookup(settings, nullptr).resolveAddress(address.toStdString(), name));
    QCOMPARE(name, std::string());
    QCOMPARE(server.totalQueries(), 0);
}

void tst_ReverseLookup::malformedServerListAsksNobody()
{
    ReverseLookupSettings settings{"not a server list", false, 1s};
    std::string name = "stale";
    QVERIFY(!ReverseLookup(settings, nullptr).resolveAddress("10.1.0.2", name));
    QCOMPARE(name, std::string());
}

QTEST_GUILESS_MAIN(tst_ReverseLookup)
#include "tst_reverselookup.moc"
