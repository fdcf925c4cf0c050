#include "resolver/handclock.h"
#include "resolver/hostnameresolver.h"
#include "testdnsserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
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

// count addresses: prefix + "0.1", "0.2", ... "0.200", "1.1", ...
std::vector<std::string> manyAddresses(const std::string &prefix, int count)
{
    std::vector<std::string> addresses;
    for (int i = 0; i < count; ++i)
        addresses.push_back(prefix + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1));
    return addresses;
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
        if (!QTest::qWaitFor([&] { return names.find(address, text); }, timeoutMs))
            return "(pending)";
        return text;
    }

    // Returns once the resolver's thread has gone round its loop, deadlines
    // checked, at least once since the call: a broadcast address settles as
    // it is taken, so the second marker is taken on a later round than the
    // first, which had begun after the call.
    void waitForAFullRound()
    {
        for (int marker = 0; marker < 2; ++marker) {
            const std::string address = "10.255." + std::to_string(++markers) + ".255";
            resolver->request(address);
            QCOMPARE(settledText(address), address);
        }
    }

    // The resolver's wait, which a watchdog stops after watchdogMs: false
    // when it had to.
    bool waitUntilAllSettled(int watchdogMs)
    {
        std::atomic_bool stop{false};
        std::atomic_bool returned{false};
        std::thread watchdog([&] {
            const QDeadlineTimer deadline(watchdogMs);
            while (!returned && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            stop = !returned;
        });
        resolver->waitUntilAllSettled(stop);
        returned = true;
        watchdog.join();
        return !stop;
    }

    bool isSettled(const std::string &address) const
    {
        std::string text;
        return names.find(address, text);
    }

    SettledNames names;
    std::atomic_int notifications{0};
    std::unique_ptr<HostNameResolver> resolver;

private:
    int markers = 0;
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
    void waitingQueriesGoOutAsAnswersComeBack();
    void notifiesOncePerWakeUpNotPerName();
    void measureManyLookUpsAndSettledReads();

private:
    ReverseLookupSettings localSettings(std::chrono::milliseconds bound = 1s) const;

    std::unique_ptr<TestDnsServer> server;
    std::unique_ptr<HandClock> handClock;
};

// Bounds run on the hand clock: no look-up gives up unless the test says so.
ReverseLookupSettings tst_HostNameResolver::localSettings(std::chrono::milliseconds bound) const
{
    return {server->serverAddress(), false, bound, handClock->reader()};
}

void tst_HostNameResolver::init()
{
    handClock = std::make_unique<HandClock>();
    server = std::make_unique<TestDnsServer>();
    QVERIFY2(server->isListening(), server->errorText().c_str());
}

void tst_HostNameResolver::cleanup()
{
    server.reset();
    handClock.reset();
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
    // The hand clock stands still: only the answer can settle it.
    Resolving resolving(localSettings(5s));

    resolving.resolver->request(address);
    QCOMPARE(resolving.settledText(address), address);
    QCOMPARE(server->queriesFor(address), 1);
    QCOMPARE(server->answersSentFor(address), 1);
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

// The answer comes once the bound has passed, to c-ares' second try; a marker
// answered after it on the same channel shows it was read.
void tst_HostNameResolver::boundGivesUpAndLateAnswerIsNeverUsed()
{
    const std::string address = "10.0.5.5";
    server->neverAnswer(address);
    Resolving resolving(localSettings(2s));

    resolving.resolver->request(address);
    QTRY_VERIFY_WITH_TIMEOUT(server->queriesFor(address) > 0, 5000);
    handClock->advance(2s - 1ms);
    resolving.waitForAFullRound();
    QVERIFY2(!resolving.isSettled(address), "settled before its bound");

    handClock->advance(1ms);
    QCOMPARE(resolving.settledText(address), address);

    server->answerName(address, "late.example");
    QTRY_VERIFY_WITH_TIMEOUT(server->answersSentFor(address) > 0, 10000);
    const std::string marker = "10.0.5.6";
    server->answerName(marker, "marker.example");
    resolving.resolver->request(marker);
    QCOMPARE(resolving.settledText(marker), std::string("marker.example"));
    QCOMPARE(resolving.settledText(address), address);
    // The late answer settled nothing twice: the count of what is unsettled
    // is zero, not wrapped round.
    QVERIFY(resolving.waitUntilAllSettled(10000));
}

// Both the look-ups on the wire and those waiting behind the cap settle.
void tst_HostNameResolver::destroyingSettlesPendingLookUpsAsThemselves()
{
    server->neverAnswerUnscripted();
    const std::vector<std::string> addresses = manyAddresses("10.6.", int(HostNameResolver::maxQueriesInFlight) + 20);
    Resolving resolving(localSettings(30s));

    for (const std::string &address : addresses)
        resolving.resolver->request(address);
    QTRY_VERIFY_WITH_TIMEOUT(server->queriesFor(addresses.front()) > 0, 5000);
    resolving.waitForAFullRound();
    QVERIFY2(!resolving.isSettled(addresses.front()), "the look-up waits for its answer");

    const int notifiedBefore = resolving.notifications;
    resolving.resolver.reset();

    // The hand clock stood still and no answer came: the destructor settled
    // them all, those behind the cap without asking.
    for (const std::string &address : addresses)
        QCOMPARE(resolving.settledText(address, 0), address);
    QVERIFY(resolving.notifications > notifiedBefore);
    QCOMPARE(server->queriesFor(addresses.back()), 0);
}

// Each address settles by its answer, however late within the bound, or by
// the bound; nothing is still pending once the wait returns. The bound passes
// only after the late answer came.
void tst_HostNameResolver::waitEndsOnceEveryAddressSettled()
{
    server->answerName("10.0.4.1", "at-once.example");
    server->answerNameAfter("10.0.4.2", "later.example", 500ms);
    server->neverAnswer("10.0.4.3");
    Resolving resolving(localSettings(1500ms));
    for (const char *address : {"10.0.4.1", "10.0.4.2", "10.0.4.3", "10.0.4.255"})
        resolving.resolver->request(address);
    // Moves the clock past the bound once the late answer came, or, as a
    // watchdog, after ten seconds.
    std::thread timeKeeper([&] {
        std::string text;
        const QDeadlineTimer watchdog(10000);
        while (!resolving.names.find("10.0.4.2", text) && !watchdog.hasExpired())
            std::this_thread::sleep_for(10ms);
        handClock->advance(1500ms);
    });
    const std::atomic_bool stop{false};
    resolving.resolver->waitUntilAllSettled(stop);
    timeKeeper.join();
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

// No answer comes, so no query leaves the wire; those behind the cap are never
// asked, yet give up with the rest, their bound counted from when they were asked.
void tst_HostNameResolver::queriesBeyondTheCapWaitWithTheirBoundRunning()
{
    const int cap = int(HostNameResolver::maxQueriesInFlight);
    const std::vector<std::string> addresses = manyAddresses("10.8.", cap + 20);
    server->neverAnswerUnscripted();
    Resolving resolving(localSettings(4s));
    for (const std::string &address : addresses)
        resolving.resolver->request(address);

    const auto askedAddresses = [&] {
        int asked = 0;
        for (const std::string &address : addresses)
            asked += server->queriesFor(address) > 0 ? 1 : 0;
        return asked;
    };
    QTRY_COMPARE_WITH_TIMEOUT(askedAddresses(), cap, 5000);
    resolving.waitForAFullRound();
    QVERIFY(!resolving.isSettled(addresses.back()));

    handClock->advance(4s);
    for (const std::string &address : addresses)
        QCOMPARE(resolving.settledText(address), address);
    QCOMPARE(askedAddresses(), cap);
    QCOMPARE(server->queriesFor(addresses.back()), 0);
}

// The first answers come to c-ares' second tries, after the clock moved on;
// the queries that waited then go out, with their bound still counted from
// when they were asked.
void tst_HostNameResolver::waitingQueriesGoOutAsAnswersComeBack()
{
    const int cap = int(HostNameResolver::maxQueriesInFlight);
    const int total = cap + 20;
    const std::vector<std::string> addresses = manyAddresses("10.10.", total);
    server->neverAnswerUnscripted();
    Resolving resolving(localSettings(4s));
    for (const std::string &address : addresses)
        resolving.resolver->request(address);
    QTRY_VERIFY_WITH_TIMEOUT(server->queriesFor(addresses[size_t(cap - 1)]) > 0, 5000);
    handClock->advance(3s);

    for (int i = 0; i < cap; ++i)
        server->answerName(addresses[size_t(i)], "host-" + std::to_string(i) + ".example");
    for (int i = 0; i < cap; ++i)
        QCOMPARE(resolving.settledText(addresses[size_t(i)]), "host-" + std::to_string(i) + ".example");
    QTRY_VERIFY_WITH_TIMEOUT(server->queriesFor(addresses.back()) > 0, 10000);
    resolving.waitForAFullRound();
    QVERIFY(!resolving.isSettled(addresses.back()));

    // Settled by the bound in the next round, long before c-ares gives up.
    handClock->advance(1s);
    resolving.waitForAFullRound();
    std::string text;
    for (int i = cap; i < total; ++i)
        QVERIFY(resolving.names.find(addresses[size_t(i)], text) && text == addresses[size_t(i)]);
}

// The bound settles fifty addresses in one round, which notifies once: no
// notification sees some of them settled and others not.
void tst_HostNameResolver::notifiesOncePerWakeUpNotPerName()
{
    const std::vector<std::string> addresses = manyAddresses("10.9.", 50);
    for (const std::string &address : addresses)
        server->neverAnswer(address);
    SettledNames names;
    const auto settledCount = [&] {
        int settled = 0;
        std::string text;
        for (const std::string &address : addresses)
            settled += names.find(address, text) ? 1 : 0;
        return settled;
    };
    std::mutex seenLock;
    std::vector<int> seen; // how many had settled, at each notification
    const auto notified = [&] {
        std::lock_guard<std::mutex> guard(seenLock);
        return seen;
    };
    HostNameResolver resolver(names, [&] {
        const int settled = settledCount();
        std::lock_guard<std::mutex> guard(seenLock);
        seen.push_back(settled);
    }, localSettings(5s));
    for (const std::string &address : addresses)
        resolver.request(address);
    QTRY_COMPARE_WITH_TIMEOUT(server->totalQueries(), 50, 5000);

    handClock->advance(5s);
    const auto notifiedAllSettled = [&] {
        const std::vector<int> counts = notified();
        return std::find(counts.begin(), counts.end(), 50) != counts.end();
    };
    QTRY_VERIFY_WITH_TIMEOUT(notifiedAllSettled(), 10000);
    const std::vector<int> counts = notified();
    QVERIFY2(std::all_of(counts.begin(), counts.end(), [](int settled) { return settled == 0 || settled == 50; }),
             qPrintable(QString::number(counts.size())));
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
