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

struct Outcome
{
    std::string name;
    bool found = false;
};

Outcome resolveOnce(HostNameResolver &resolver, const std::string &address)
{
    Outcome outcome;
    outcome.name = "stale text from an earlier frame";
    outcome.found = resolver.resolve(address, outcome.name);
    return outcome;
}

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

} // namespace

class tst_HostNameResolver : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void answeredName_data();
    void answeredName();
    void addressWithoutNameIsItselfAndRemembered();
    void broadcastSuffixRule_data();
    void broadcastSuffixRule();
    void sameAddressTwiceInOneFrameIsOneQuery();
    void emptyAddressIsRememberedAsEmpty();
    void newResolverAsksAgain();
    void hostsFileIsConsultedFirst();
    void boundGivesUpAndLateAnswerIsNeverUsed();
    void stopFlagEndsWaitingLookup();
    void measureCacheHitAndLocalLookup();

private:
    ReverseLookupSettings localSettings(std::chrono::seconds bound = 1s) const;

    std::unique_ptr<TestDnsServer> server;
};

ReverseLookupSettings tst_HostNameResolver::localSettings(std::chrono::seconds bound) const
{
    ReverseLookupSettings settings;
    settings.servers = server->serverAddress();
    settings.consultHostsFile = false;
    settings.bound = bound;
    return settings;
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
    QTest::addColumn<QByteArray>("servedName");
    QTest::addColumn<QByteArray>("expected");   // empty: the address itself

    QTest::newRow("capitals become lower case") << QByteArray("Host-7.Example.ORG") << QByteArray("host-7.example.org");
    QTest::newRow("digits, dots, hyphens stay") << QByteArray("db-01.rack-2.lan") << QByteArray("db-01.rack-2.lan");
    QTest::newRow("tab") << QByteArray("evil\thost.example") << QByteArray();
    QTest::newRow("newline") << QByteArray("evil\nhost.example") << QByteArray();
    QTest::newRow("non-ASCII bytes") << QByteArray("caf\xc3\xa9.example") << QByteArray();
    QTest::newRow("space") << QByteArray("evil host.example") << QByteArray();
    QTest::newRow("slash") << QByteArray("evil/host.example") << QByteArray();
    QTest::newRow("asterisk") << QByteArray("*.example") << QByteArray();
    QTest::newRow("leading hyphen") << QByteArray("-evil.example") << QByteArray();
}

void tst_HostNameResolver::answeredName()
{
    QFETCH(QByteArray, servedName);
    QFETCH(QByteArray, expected);
    const std::string address = "10.0.1.7";
    server->answerName(address, servedName.toStdString());

    HostNameResolver resolver(nullptr, localSettings());
    const Outcome outcome = resolveOnce(resolver, address);

    QCOMPARE(server->answersSentFor(address), 1);
    QCOMPARE(outcome.name, expected.isEmpty() ? address : expected.toStdString());
    QCOMPARE(outcome.found, !expected.isEmpty());
}

void tst_HostNameResolver::addressWithoutNameIsItselfAndRemembered()
{
    const std::string address = "10.0.2.9";
    server->answerNxdomain(address);
    HostNameResolver resolver(nullptr, localSettings());

    const Outcome first = resolveOnce(resolver, address);
    const Outcome second = resolveOnce(resolver, address);

    QCOMPARE(first.name, address);
    QVERIFY(!first.found);
    QCOMPARE(second.name, address);
    QVERIFY2(second.found, "the second answer comes from the cache");
    QCOMPARE(server->queriesFor(address), 1);
}

void tst_HostNameResolver::broadcastSuffixRule_data()
{
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<bool>("lookedUp");
    QTest::newRow("subnet broadcast") << QByteArray("192.168.1.255") << false;
    QTest::newRow("limited broadcast") << QByteArray("255.255.255.255") << false;
    QTest::newRow("suffix alone") << QByteArray(".255") << false;
    QTest::newRow("ends in .25") << QByteArray("10.0.0.25") << true;
    QTest::newRow(".255 in the middle") << QByteArray("10.255.0.1") << true;
}

void tst_HostNameResolver::broadcastSuffixRule()
{
    QFETCH(QByteArray, address);
    QFETCH(bool, lookedUp);
    const std::string text = address.toStdString();
    server->answerName(text, "Named.Example");
    HostNameResolver resolver(nullptr, localSettings());

    const Outcome first = resolveOnce(resolver, text);
    const Outcome second = resolveOnce(resolver, text);

    QCOMPARE(first.name, lookedUp ? std::string("named.example") : text);
    QCOMPARE(second.name, first.name);
    QVERIFY2(second.found == lookedUp, "only looked-up addresses are remembered");
    QCOMPARE(server->queriesFor(text), lookedUp ? 1 : 0);
}

void tst_HostNameResolver::sameAddressTwiceInOneFrameIsOneQuery()
{
    const std::string address = "10.0.3.3";
    server->answerName(address, "Loop.Example");
    HostNameResolver resolver(nullptr, localSettings());

    const Outcome source = resolveOnce(resolver, address);
    const Outcome destination = resolveOnce(resolver, address);

    QCOMPARE(source.name, std::string("loop.example"));
    QCOMPARE(destination.name, source.name);
    QCOMPARE(server->queriesFor(address), 1);
}

void tst_HostNameResolver::emptyAddressIsRememberedAsEmpty()
{
    HostNameResolver resolver(nullptr, localSettings());

    const Outcome first = resolveOnce(resolver, "");
    const Outcome second = resolveOnce(resolver, "");

    QCOMPARE(first.name, std::string());
    QVERIFY(!first.found);
    QCOMPARE(second.name, std::string());
    QVERIFY2(second.found, "the empty address has an entry");
    QCOMPARE(server->totalQueries(), 0);
}

void tst_HostNameResolver::newResolverAsksAgain()
{
    const std::string address = "10.0.4.4";
    server->answerName(address, "again.example");

    for (int run = 0; run < 2; ++run) {
        HostNameResolver resolver(nullptr, localSettings());
        QCOMPARE(resolveOnce(resolver, address).name, std::string("again.example"));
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
    HostNameResolver resolver(nullptr, settings);

    QCOMPARE(resolveOnce(resolver, "127.0.0.1").name, expected);
    QCOMPARE(server->totalQueries(), 0);
}

void tst_HostNameResolver::boundGivesUpAndLateAnswerIsNeverUsed()
{
    const std::string address = "10.0.5.5";
    server->answerNameAfter(address, "late.example", 7s);
    HostNameResolver resolver(nullptr, localSettings(5s));

    QElapsedTimer clock;
    clock.start();
    const Outcome outcome = resolveOnce(resolver, address);
    const qint64 waited = clock.elapsed();
    qInfo("gave up after %lld ms", waited);

    QCOMPARE(outcome.name, address);
    QVERIFY2(waited >= 4900 && waited < 6900, qPrintable(QString::number(waited)));

    QTRY_VERIFY_WITH_TIMEOUT(server->answersSentFor(address) >= 1, 3000);
    const int queriesSoFar = server->queriesFor(address);
    QCOMPARE(resolveOnce(resolver, address).name, address);
    QCOMPARE(server->queriesFor(address), queriesSoFar);
}

void tst_HostNameResolver::stopFlagEndsWaitingLookup()
{
    const std::string address = "10.0.6.6";
    server->neverAnswer(address);
    std::atomic_bool stopRequested{false};
    HostNameResolver resolver(&stopRequested, localSettings(5s));

    std::chrono::steady_clock::time_point flagSet;
    std::thread stopper([&] {
        std::this_thread::sleep_for(300ms);
        flagSet = std::chrono::steady_clock::now();
        stopRequested = true;
    });
    const Outcome outcome = resolveOnce(resolver, address);
    const auto returned = std::chrono::steady_clock::now();
    stopper.join();

    const auto afterFlag = std::chrono::duration_cast<std::chrono::milliseconds>(returned - flagSet);
    qInfo("returned %lld ms after the stop flag was set", static_cast<long long>(afterFlag.count()));
    QCOMPARE(outcome.name, address);
    QCOMPARE(server->queriesFor(address), 1);
    QVERIFY2(afterFlag < 100ms, qPrintable(QString::number(afterFlag.count())));
}

void tst_HostNameResolver::measureCacheHitAndLocalLookup()
{
    constexpr int lookups = 200;
    constexpr int hits = 200000;
    std::vector<std::string> addresses;
    for (int i = 0; i < lookups; ++i) {
        addresses.push_back("10.7." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
        server->answerName(addresses.back(), "Host-" + std::to_string(i) + ".Example");
    }
    HostNameResolver resolver(nullptr, localSettings());
    std::string name;

    QElapsedTimer clock;
    clock.start();
    for (const std::string &address : addresses)
        resolver.resolve(address, name);
    const double lookupMicroseconds = clock.nsecsElapsed() / 1000.0 / lookups;

    clock.restart();
    for (int i = 0; i < hits; ++i)
        resolver.resolve(addresses[i % lookups], name);
    const double hitNanoseconds = double(clock.nsecsElapsed()) / hits;

    QCOMPARE(server->totalQueries(), lookups);
    qInfo("look-up answered by the local server: %.1f us; cache hit: %.0f ns",
          lookupMicroseconds, hitNanoseconds);
}

QTEST_GUILESS_MAIN(tst_HostNameResolver)
#include "tst_hostnameresolver.moc"
