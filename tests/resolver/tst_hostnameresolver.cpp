#include "resolver/hostnameresolver.h"
#include "testdnsserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The first name /etc/hosts gives 127.0.0.1, or "" when it gives none.
std::string hostsFileNameOfLoopback()
{
    QFile hosts("/etc/hosts");
    if (!hosts.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    while (!hosts.atEnd()) {
        QByteArray line = hosts.readLine();
        const qsizetype comment = line.indexOf('#');
        if (comment >= 0)
            line.truncate(comment);
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 2 && fields[0] == "127.0.0.1")
            return fields[1].toLower().toStdString();
    }
    return {};
}

// A resolver with the table it settles into; counts its notifications.
class Resolving
{
public:
    explicit Resolving(const ReverseLookupSettings &settings)
        : resolver(std::make_unique<HostNameResolver>(names, [this] { ++notifications; }, settings))
    {
    }

    // The settled text, or "(pending)" when none came within timeoutMs.
    std::string settledText(const std::string &address, int timeoutMs = 10000)
    {
        std::string text;
        QDeadlineTimer deadline(timeoutMs);
        while (!names.find(address, text)) {
            if (deadline.hasExpired())
                return "(pending)";
            QThread::msleep(5);
        }
        return text;
    }

    bool isSettled(const std::string &address) const
    {
        std::string text;
        return names.find(address, text);
    }

    SettledNames names;
    std::atomic_int notifications{0};
    std::unique_ptr<HostNameResolver> resolver;
};

} // namespace

class tst_HostNameResolver : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void answeredName_data();
    void answeredName();
    void addressWithoutNameSettlesAsItself();
    void settlesAsItselfWithoutAsking_data();
    void settlesAsItselfWithoutAsking();
    void newResolverAsksAgain();
    void hostsFileIsConsultedFirst();
    void boundGivesUpAndLateAnswerIsNeverUsed();
    void destroyingSettlesPendingLookUpsAsThemselves();
    void waitEndsOnceEveryAddressSettled();
    void waitEndsAtStop();
    void queriesBeyondTheCapWaitWithTheirBoundRunning();
    void notifiesOncePerWakeUpNotPerName();
    void measureManyLookUpsAndSettledReads();

private:
    ReverseLookupSettings localSettings(std::chrono::milliseconds bound = 1s) const;

    std::unique_ptr<TestDnsServer> server;
};

ReverseLookupSettings tst_HostNameResolver::localSettings(std::chrono::milliseconds bound) const
{
    return {server->serverAddress(), false, bound};
}

void tst_HostNameResolver::init()
{
    server = std::make_unique<TestDnsServer>();
    QVERIFY2(server->isListening(), server->errorText().c_str());
}

void tst_HostNameResolver::cleanup()
{
    server.reset();
}

void tst_HostNameResolver::answeredName_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<QByteArray>("servedName");
    QTest::addColumn<QByteArray>("expected");   // empty: the address itself

    const QByteArray v4("10.0.1.7");
    QTest::newRow("capitals become lower case") << v4 << QByteArray("Host-7.Example.ORG") << QByteArray("host-7.example.org");
    QTest::newRow("digits, dots, hyphens stay") << v4 << QByteArray("db-01.rack-2.lan") << QByteArray("db-01.rack-2.lan");
    QTest::newRow("IPv6 address") << QByteArray("2001:db8::29") << QByteArray("Six.Example") << QByteArray("six.example");
    QTest::newRow("tab") << v4 << QByteArray("evil\thost.example") << QByteArray();
    QTest::newRow("newline") << v4 << QByteArray("evil\nhost.example") << QByteArray();
    QTest::newRow("non-ASCII bytes") << v4 << QByteArray("caf\xc3\xa9.example") << QByteArray();
    QTest::newRow("space") << v4 << QByteArray("evil host.example") << QByteArray();
    QTest::newRow("slash") << v4 << QByteArray("evil/host.example") << QByteArray();
    QTest::newRow("asterisk") << v4 << QByteArray("*.example") << QByteArray();
    QTest::newRow("leading hyphen") << v4 << QByteArray("-evil.example") << QByteArray();
    QTest::newRow("another host's address") << QByteArray("10.99.0.29") << QByteArray("10.99.0.30") << QByteArray();
    QTest::newRow("all digits") << v4 << QByteArray("100") << QByteArray();
}

void tst_HostNameResolver::answeredName()
{
    QFETCH(QByteArray, address);
    QFETCH(QByteArray, servedName);
    QFETCH(QByteArray, expected);
    const std::string text = address.toStdString();
    server->answerName(text, servedName.toStdString());

    Resolving resolving(localSettings());
    resolving.resolver->request(text);

    QCOMPARE(resolving.settledText(text), expected.isEmpty() ? text : expected.toStdString());
    QCOMPARE(server->answersSentFor(text), 1);
}

void tst_HostNameResolver::addressWithoutNameSettlesAsItself()
{
    const std::string address = "10.0.2.9";
    server->answerNxdomain(address);
    Resolving resolving(localSettings(5s));

    QElapsedTimer clock;
    clock.start();
    resolving.resolver->request(address);
    QCOMPARE(resolving.settledText(address), address);
    // Settled by the answer, not by the bound.
    QVERIFY2(clock.elapsed() < 4000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(server->queriesFor(address), 1);
}

void tst_HostNameResolver::settlesAsItselfWithoutAsking_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::newRow("subnet broadcast") << QByteArray("192.168.1.255");
    QTest::newRow("limited broadcast") << QByteArray("255.255.255.255");
    QTest::newRow("suffix alone") << QByteArray(".255");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not an address") << QByteArray("10.0.0");
}

void tst_HostNameResolver::settlesAsItselfWithoutAsking()
{
    QFETCH(QByteArray, address);
    const std::string text = address.toStdString();
    server->answerName(text, "Named.Example");
    // Addresses that are asked about get their names: the server is reachable.
    for (const std::string asked : {"10.0.0.25", "10.255.0.1", "::ffff:10.0.0.255"})
        server->answerName(asked, "Named.Example");
    Resolving resolving(localSettings());

    resolving.resolver->request(text);
    QCOMPARE(resolving.settledText(text), text);
    for (const std::string asked : {"10.0.0.25", "10.255.0.1", "::ffff:10.0.0.255"}) {
        resolving.resolver->request(asked);
        QCOMPARE(resolving.settledText(asked), std::string("named.example"));
    }
    QCOMPARE(server->totalQueries(), 3);
}

void tst_HostNameResolver::newResolverAsksAgain()
{
    const std::string address = "10.0.4.4";
    server->answerName(address, "again.example");

    for (int run = 0; run < 2; ++run) {
        Resolving resolving(localSettings());
        resolving.resolver->request(address);
        QCOMPARE(resolving.settledText(address), std::string("again.example"));
    }
    QCOMPARE(server->queriesFor(address), 2);
}

void tst_HostNameResolver::hostsFileIsConsultedFirst()
{
    const std::string expected = hostsFileNameOfLoopback();
    if (expected.empty())
        QSKIP("/etc/hosts gives 127.0.0.1 no name");
    server->answerName("127.0.0.1", "from-dns.example");
    ReverseLookupSettings settings = localSettings();
    settings.consultHostsFile = true;
    Resolving resolving(settings);

    resolving.resolver->request("127.0.0.1");
    QCOMPARE(resolving.settledText("127.0.0.1"), expected);
    QCOMPARE(server->totalQueries(), 0);
}

void tst_HostNameResolver::boundGivesUpAndLateAnswerIsNeverUsed()
{
    const std::string address = "10.0.5.5";
    server->answerNameAfter(address, "late.example", 4s);
    Resolving resolving(localSettings(2s));

    QElapsedTimer clock;
    clock.start();
    resolving.resolver->request(address);
    const std::string text = resolving.settledText(address);
    const qint64 waited = clock.elapsed();
    qInfo("gave up after %lld ms", waited);

    QCOMPARE(text, address);
    QVERIFY2(waited >= 1900 && waited < 3900, qPrintable(QString::number(waited)));
    QTRY_VERIFY_WITH_TIMEOUT(server->answersSentFor(address) >= 1, 5000);
    QTest::qWait(200);
    QCOMPARE(resolving.settledText(address), address);
}

// Both the look-ups on the wire and those waiting behind the cap settle.
void tst_HostNameResolver::destroyingSettlesPendingLookUpsAsThemselves()
{
    server->neverAnswerUnscripted();
    std::vector<std::string> addresses;
    for (size_t i = 0; i < HostNameResolver::maxQueriesInFlight + 20; ++i)
        addresses.push_back("10.6." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1));
    Resolving resolving(localSettings(30s));

    for (const std::string &address : addresses)
        resolving.resolver->request(address);
    QTRY_VERIFY_WITH_TIMEOUT(server->queriesFor(addresses.front()) > 0, 5000);
    QTest::qWait(300);
    QVERIFY2(!resolving.isSettled(addresses.front()), "the look-up waits for its answer");

    QElapsedTimer clock;
    clock.start();
    resolving.resolver.reset();
    const qint64 destroying = clock.elapsed();
    qInfo("destroyed in %lld ms", destroying);

    for (const std::string &address : addresses)
        QCOMPARE(resolving.settledText(address, 0), address);
    QVERIFY2(destroying >= 0 && destroying < 1500, qPrintable(QString::number(destroying)));
    QVERIFY(resolving.notifications > 0);
    QCOMPARE(server->queriesFor(addresses.back()), 0);
}

// The first maxQueriesInFlight addresses go out at once; the others wait and
// reach the server only as answers come back. Answers take 2.5 s and the
// bound is 4 s, so the waiting ones run out of time before their answers.
// Each address settles by its answer, however late within the bound, or by
// the bound; nothing is still pending once the wait returns.
void tst_HostNameResolver::waitEndsOnceEveryAddressSettled()
{
    server->answerName("10.0.4.1", "at-once.example");
    server->answerNameAfter("10.0.4.2", "later.example", 500ms);
    server->neverAnswer("10.0.4.3");
    Resolving resolving(localSettings(1500ms));
    for (const char *address : {"10.0.4.1", "10.0.4.2", "10.0.4.3", "10.0.4.255"})
        resolving.resolver->request(address);
    const std::atomic_bool stop{false};
    resolving.resolver->waitUntilAllSettled(stop);
    std::string text;
    QVERIFY(resolving.names.find("10.0.4.1", text) && text == "at-once.example");
    QVERIFY(resolving.names.find("10.0.4.2", text) && text == "later.example");
    QVERIFY(resolving.names.find("10.0.4.3", text) && text == "10.0.4.3");
    QVERIFY(resolving.names.find("10.0.4.255", text) && text == "10.0.4.255");
}

void tst_HostNameResolver::waitEndsAtStop()
{
    server->neverAnswer("10.0.4.4");
    Resolving resolving(localSettings(60s));
    resolving.resolver->request("10.0.4.4");
    std::atomic_bool stop{false};
    std::thread stopper([&] {
        while (server->queriesFor("10.0.4.4") == 0)
            std::this_thread::sleep_for(10ms);
        stop = true;
    });
    resolving.resolver->waitUntilAllSettled(stop);
    stopper.join();
    QVERIFY(!resolving.isSettled("10.0.4.4"));
}

void tst_HostNameResolver::queriesBeyondTheCapWaitWithTheirBoundRunning()
{
    const int total = int(HostNameResolver::maxQueriesInFlight) + 20;
    std::vector<std::string> addresses;
    for (int i = 0; i < total; ++i) {
        addresses.push_back("10.8." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1));
        server->answerNameAfter(addresses.back(), "slow-" + std::to_string(i) + ".example", 2500ms);
    }
    Resolving resolving(localSettings(4s));
    for (const std::string &address : addresses)
        resolving.resolver->request(address);

    const auto askedAddresses = [&] {
        int asked = 0;
        for (const std::string &address : addresses)
            asked += server->queriesFor(address) > 0 ? 1 : 0;
        return asked;
    };
    QTRY_COMPARE_WITH_TIMEOUT(askedAddresses(), int(HostNameResolver::maxQueriesInFlight), 2000);
    QTest::qWait(500);
    QCOMPARE(askedAddresses(), int(HostNameResolver::maxQueriesInFlight));
    QCOMPARE(server->queriesFor(addresses.back()), 0);

    for (int i = 0; i < total; ++i) {
        const std::string expected = i < int(HostNameResolver::maxQueriesInFlight)
            ? "slow-" + std::to_string(i) + ".example" : addresses[size_t(i)];
        QCOMPARE(resolving.settledText(addresses[size_t(i)]), expected);
    }
    QCOMPARE(askedAddresses(), total);
}

void tst_HostNameResolver::notifiesOncePerWakeUpNotPerName()
{
    std::vector<std::string> addresses;
    for (int i = 1; i <= 50; ++i) {
        addresses.push_back("10.9.0." + std::to_string(i));
        server->answerNameAfter(addresses.back(), "host.example", 1s);
    }
    Resolving resolving(localSettings(5s));
    for (const std::string &address : addresses)
        resolving.resolver->request(address);
    for (const std::string &address : addresses)
        QCOMPARE(resolving.settledText(address), std::string("host.example"));
    QVERIFY(resolving.notifications >= 1);
    QVERIFY2(resolving.notifications < 50, qPrintable(QString::number(resolving.notifications)));
}

void tst_HostNameResolver::measureManyLookUpsAndSettledReads()
{
    constexpr int lookups = 1000;
    constexpr int reads = 200000;
    std::vector<std::string> addresses;
    for (int i = 0; i < lookups; ++i) {
        addresses.push_back("10.7." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
        server->answerName(addresses.back(), "Host-" + std::to_string(i) + ".Example");
    }
    Resolving resolving(localSettings(5s));

    QElapsedTimer clock;
    clock.start();
    for (const std::string &address : addresses)
        resolving.resolver->request(address);
    for (const std::string &address : addresses)
        QVERIFY(resolving.settledText(address) != "(pending)");
    const double allSettledMs = clock.nsecsElapsed() / 1e6;

    std::string text;
    clock.restart();
    for (int i = 0; i < reads; ++i)
        resolving.names.find(addresses[size_t(i % lookups)], text);
    const double readNanoseconds = double(clock.nsecsElapsed()) / reads;

    QCOMPARE(server->totalQueries(), lookups);
    qInfo("%d look-ups answered by the local server settled in %.0f ms; a settled read: %.0f ns",
          lookups, allSettledMs, readNanoseconds);
}

QTEST_GUILESS_MAIN(tst_HostNameResolver)
#include "tst_hostnameresolver.moc"
