/*
 * Tests the reverse lookup in two ways: a data table checks the host-name rules, and the other
 * tests drive a ReverseLookup channel against a TestDnsServer on loopback. Each channel test
 * builds a Driver, which owns the lookup, records each address and name the callback delivers, and
 * pumps processEvents until no query is in flight. The server is scripted before the channel asks.
 * Its per-address query and answer counts, read after driving, show what actually went over the
 * wire beyond what the callback reported.
 */
#include "resolver/reverselookup.h"
#include "testdnsserver.h"

#include <QtTest>

#include <sys/eventfd.h>
#include <unistd.h>

#include <map>

using namespace std::chrono_literals;

namespace {

// Drives one channel on the test's thread and keeps what it answered.
class Driver
{
public:
    // The callback captures this and writes into answers from inside processEvents on the test's
    // thread, so no locking is needed; a second answer for the same address would overwrite the
    // first.
    explicit Driver(const ReverseLookupSettings &settings)
        : lookup(settings, [this](const std::string &address, const std::string &name) {
              answers[address] = name;
          })
    {
    }
    // Closes the eventfd opened in the member initializer; the Driver owns it for its whole life.
    ~Driver() { close(wakeFd); }

    // Drives the channel until no query is in flight or timeoutMs passed.
    void runUntilAnswered(int timeoutMs)
    {
        // The loop stops silently when the deadline expires, so a stuck query does not fail here;
        // callers find out through the answers map and the server's counters.
        QDeadlineTimer deadline(timeoutMs);
        while (lookup.queriesInFlight() > 0 && !deadline.hasExpired())
            lookup.processEvents(wakeFd, 50);
    }

    ReverseLookup lookup;
    std::map<std::string, std::string> answers;

private:
    // Handed to every processEvents call; nothing in this file ever writes to it.
    int wakeFd = eventfd(0, EFD_CLOEXEC);
};

} // namespace

class tst_ReverseLookup : public QObject
{
    Q_OBJECT

private slots:
    void hostNameValidity_data();
    void hostNameValidity();
    void answeredNameIsHandedOverUnchanged_data();
    void answeredNameIsHandedOverUnchanged();
    void manyQueriesShareOneChannel();
    void invalidAddressAsksNothing_data();
    void invalidAddressAsksNothing();
    void malformedServerListAsksNobody();
};

void tst_ReverseLookup::hostNameValidity_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("valid");

    // 63 is the largest label the rules accept, so it marks the boundary for the label-length
    // rows.
    const QByteArray label63(63, 'a');
    // Three 63-byte labels, three dots and a 61-byte label give 63*3 + 3 + 61 = 253 bytes, the
    // longest accepted name; appending one 'd' gives the rejected 254-byte row.
    const QByteArray name253 = label63 + '.' + label63 + '.' + label63 + '.' + QByteArray(61, 'd');

    QTest::newRow("one label") << QByteArray("router") << true;
    QTest::newRow("letters digits hyphens") << QByteArray("Host-7.Example.ORG") << true;
    QTest::newRow("underscore") << QByteArray("_gateway") << true;
    QTest::newRow("63-byte label") << label63 << true;
    QTest::newRow("253 bytes") << name253 << true;
    // One letter in the last part keeps the text from parsing as an address, so it counts as a
    // name.
    QTest::newRow("digits with one letter") << QByteArray("10.99.0.30a") << true;
    QTest::newRow("leading digit label") << QByteArray("1e100.net") << true;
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
    // Every row from here to the trailing-dot rows is text that would read as a numeric address
    // (decimal, hex, octal, mixed or a single number, with or without a trailing dot), and each is
    // rejected though its characters alone would pass.
    QTest::newRow("IPv4 address") << QByteArray("10.99.0.30") << false;
    QTest::newRow("digits only") << QByteArray("1234") << false;
    QTest::newRow("three octets") << QByteArray("10.99.0") << false;
    QTest::newRow("IPv6 address") << QByteArray("fe80::1") << false;
    QTest::newRow("hex octets") << QByteArray("0x0a.0x4e.0x00.0x01") << false;
    QTest::newRow("upper-case hex octets") << QByteArray("0X0A.0X4E.0.1") << false;
    QTest::newRow("octal octets") << QByteArray("012.0116.0.01") << false;
    QTest::newRow("hex and decimal parts") << QByteArray("0x0a.78.1") << false;
    QTest::newRow("one hex number") << QByteArray("0x0a4e0001") << false;
    QTest::newRow("one short hex number") << QByteArray("0xa") << false;
    QTest::newRow("address with a trailing dot") << QByteArray("10.0.0.1.") << false;
    QTest::newRow("hex octets with a trailing dot") << QByteArray("0x0a.0x4e.0x00.0x01.") << false;
    // The last three rows look numeric but cannot parse as an address: "0xg" is no hex number, a
    // word follows the hex part, or there are five parts; so they stay valid names.
    QTest::newRow("hex that is no number") << QByteArray("0x0a.0xg") << true;
    QTest::newRow("hex then a word") << QByteArray("0x0a.example") << true;
    QTest::newRow("five hex parts") << QByteArray("0x1.0x2.0x3.0x4.0x5") << true;
}

void tst_ReverseLookup::hostNameValidity()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, valid);
    // The name is passed as std::string, so the embedded NUL in the "NUL byte" row reaches the
    // check intact.
    QCOMPARE(isValidHostName(text.toStdString()), valid);
}

void tst_ReverseLookup::answeredNameIsHandedOverUnchanged_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("IPv4") << QByteArray("10.1.0.1") << QByteArray("Mixed.Case.Example")
                          << QByteArray("Mixed.Case.Example");
    QTest::newRow("IPv6") << QByteArray("2001:db8::7") << QByteArray("Six.Example")
                          << QByteArray("Six.Example");
    // When the served name would read as an address, the callback is still invoked, but with an
    // empty name; the expected map therefore holds the address paired with an empty string.
    QTest::newRow("an address posing as a name") << QByteArray("10.99.0.29")
                                                 << QByteArray("10.99.0.30") << QByteArray();
    QTest::newRow("an address in hex posing as a name") << QByteArray("10.99.0.29")
                                                        << QByteArray("0x0a.0x4e.0x00.0x01") << QByteArray();
}

void tst_ReverseLookup::answeredNameIsHandedOverUnchanged()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, served);
    QFETCH(QByteArray, expected);
    TestDnsServer server;
    QVERIFY2(server.isListening(), server.errorText().c_str());
    server.answerName(address.toStdString(), served.toStdString());
    // The server is scripted before the Driver exists, so the first query the channel sends
    // already meets the scripted answer.
    Driver driver({server.serverAddress(), false, 1s});

    QVERIFY(driver.lookup.ask(address.toStdString()));
    driver.runUntilAnswered(5000);

    // Exactly one answer per address shows the channel neither repeated the question nor needed a
    // second attempt.
    QCOMPARE(server.answersSentFor(address.toStdString()), 1);
    const std::map<std::string, std::string> expectedAnswers{{address.toStdString(), expected.toStdString()}};
    QCOMPARE(driver.answers, expectedAnswers);
}

// Three slow answers on one channel come back together, not one after another.
void tst_ReverseLookup::manyQueriesShareOneChannel()
{
    TestDnsServer server;
    QVERIFY2(server.isListening(), server.errorText().c_str());
    const std::vector<std::string> addresses{"10.2.0.1", "10.2.0.2", "10.2.0.3"};
    for (const std::string &address : addresses)
        server.answerNameAfter(address, "host-" + address.substr(7) + ".example", 2s);
    Driver driver({server.serverAddress(), false, 5s});

    for (const std::string &address : addresses)
        QVERIFY(driver.lookup.ask(address));
    // All three are in flight before any event is processed, which is the point of sharing one
    // channel.
    QCOMPARE(driver.lookup.queriesInFlight(), size_t(3));
    // Waits until the last address has reached the server; the loop then checks that every query
    // arrived while no answer had yet been sent, so the queries overlapped rather than ran in
    // turn.
    QTRY_VERIFY_WITH_TIMEOUT(server.queriesFor(addresses.back()) > 0, 5000);
    for (const std::string &address : addresses) {
        QVERIFY(server.queriesFor(address) > 0);
        QCOMPARE(server.answersSentFor(address), 0);
    }
    // Three two-second answers taken one after another would still fit in ten seconds; the overlap
    // itself is shown by the counters above, not by this timeout.
    driver.runUntilAnswered(10000);

    const std::map<std::string, std::string> expected{
        {"10.2.0.1", "host-1.example"}, {"10.2.0.2", "host-2.example"}, {"10.2.0.3", "host-3.example"}};
    QCOMPARE(driver.answers, expected);
}

void tst_ReverseLookup::invalidAddressAsksNothing_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("three octets") << QByteArray("10.0.0");
    QTest::newRow("octet over 255") << QByteArray("10.0.0.256");
    QTest::newRow("NUL inside") << QByteArray("10.0.0.1\0x", 10);
    QTest::newRow("IPv6 with a bad group") << QByteArray("2001:db8::g");
    QTest::newRow("a host name") << QByteArray("router.example");
}

void tst_ReverseLookup::invalidAddressAsksNothing()
{
    QFETCH(QByteArray, address);
    TestDnsServer server;
    QVERIFY2(server.isListening(), server.errorText().c_str());
    Driver driver({server.serverAddress(), false, 1s});

    // A rejected address returns false from ask and leaves nothing in flight.
    QVERIFY(!driver.lookup.ask(address.toStdString()));
    QCOMPARE(driver.lookup.queriesInFlight(), size_t(0));
    // A known address asked after it shows the channel would have reached the server.
    server.answerName("10.0.0.1", "reached.example");
    QVERIFY(driver.lookup.ask("10.0.0.1"));
    driver.runUntilAnswered(5000);
    // The server's total of one covers only the valid follow-up address, so the rejected one sent
    // no datagram at all.
    QCOMPARE(server.totalQueries(), 1);
    QCOMPARE(driver.answers.size(), size_t(1));
}

// The well-formed part of the list names the test server; a channel that
// half-took the list would ask it.
void tst_ReverseLookup::malformedServerListAsksNobody()
{
    TestDnsServer server;
    QVERIFY2(server.isListening(), server.errorText().c_str());
    server.answerName("10.1.0.2", "should-not-be-asked.example");
    // A valid server address joined by a comma to text that is no address makes the whole list
    // malformed.
    Driver driver({server.serverAddress() + ",not a server", false, 1s});

    // With the malformed list, ask refuses at once; driving afterwards gives any stray datagram a
    // chance to be sent.
    QVERIFY(!driver.lookup.ask("10.1.0.2"));
    driver.runUntilAnswered(1000);
    // On loopback a datagram is queued at the server as it is sent, so one
    // the broken channel sent would be counted before this later marker.
    server.answerName("10.1.0.3", "marker.example");
    Driver marker({server.serverAddress(), false, 1s});
    QVERIFY(marker.lookup.ask("10.1.0.3"));
    marker.runUntilAnswered(5000);
    QCOMPARE(marker.answers["10.1.0.3"], std::string("marker.example"));
    QCOMPARE(server.queriesFor("10.1.0.2"), 0);
    // One query in total, the marker's, proves the broken channel sent nothing even to the
    // well-formed entry.
    QCOMPARE(server.totalQueries(), 1);
    QVERIFY(driver.answers.empty());
}

QTEST_GUILESS_MAIN(tst_ReverseLookup)
#include "tst_reverselookup.moc"
