/*
 * Tests Attributor, which takes flow requests on the caller's thread, resolves each on its own
 * thread through an injected Resolve function and reports through an Answer callback.
 * GatedResolver holds that thread inside a look-up until the test opens it, so a test can fill the
 * queue or ask again while a flow is in flight. OpenOnExit is declared after the Attributor so
 * that it is destroyed first and opens the gate before the Attributor's destructor runs. Answers
 * records each callback and checks that find() already knew the flow by then. ScriptedResolver
 * feeds successive looks to the retry tests. The resolver and Answers are declared before the
 * Attributor because its lambdas refer to them, so they must outlive it.
 */
#include "attribution/attributor.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

// Lets Attribution travel through QTest data columns and QFETCH in the data-driven tests below.
Q_DECLARE_METATYPE(Attribution)

namespace {

FlowKey flow(uint16_t localPort, bool remoteIsLocal = false)
{
    FlowKey key;
    key.localAddress = {127, 0, 0, 1};
    key.localPort = localPort;
    key.remoteAddress = {127, 0, 0, 1};
    key.remotePort = 80;
    key.remoteIsLocal = remoteIsLocal;
    return key;
}

// Stands in for the per-flow work: names a flow after its local port, and
// holds the attributor's thread inside until the test opens the gate.
class GatedResolver
{
public:
    explicit GatedResolver(bool open = true) : opened(open) {}

    // Records the key and wakes waitUntilResolving before blocking, so the test knows the
    // attributor's thread is inside this look-up; the mutex is released while waiting. The single
    // program uses the local port as its pid and names itself after it: port 1003 gives pid 1003
    // and the label prog-1003.
    Attribution resolve(const FlowKey &key)
    {
        std::unique_lock<std::mutex> lock(mutex);
        resolved.push_back(key);
        changed.notify_all();
        changed.wait(lock, [this] { return opened; });
        Attribution attribution;
        attribution.programs.push_back({int(key.localPort), "prog-" + std::to_string(key.localPort), "root", ""});
        return attribution;
    }

    // Blocks the test's thread until at least count look-ups have started; count is cumulative
    // over the resolver's whole life, not just since the last call.
    void waitUntilResolving(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return resolved.size() >= count; });
    }

    // The gate never closes again, so every later resolve returns at once. Both the tests and
    // OpenOnExit call this, and a second call changes nothing.
    void open()
    {
        std::lock_guard<std::mutex> guard(mutex);
        opened = true;
        changed.notify_all();
    }

    // Counts look-ups that have started, including one still held at the gate.
    std::size_t resolveCount()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return resolved.size();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool opened;
    std::vector<FlowKey> resolved;
};

// Opens the gate when a test leaves, early or not, before the attributor
// is destroyed: its destructor waits for the flow being resolved.
class OpenOnExit
{
public:
    explicit OpenOnExit(GatedResolver &resolver) : resolver(resolver) {}
    ~OpenOnExit() { resolver.open(); }

private:
    GatedResolver &resolver;
};

// What the attributor handed to its callback, from its thread, and whether
// find() knew each answer by then.
class Answers
{
public:
    // The lambda captures this, so Answers must outlive the Attributor that calls it. foundByThen
    // is sticky: a single callback whose key find() did not know, or any callback before watch(),
    // leaves it false for good.
    Attributor::Answer callback()
    {
        return [this](const FlowKey &key, const Attribution &) {
            std::lock_guard<std::mutex> guard(mutex);
            keys.push_back(key);
            foundByThen = foundByThen && watched && watched->find(key).has_value();
        };
    }

    // Called right after the Attributor is built; a callback arriving before then counts as not
    // found.
    void watch(const Attributor &attributor) { watched = &attributor; }
    bool eachFoundByThen()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return foundByThen;
    }

    std::size_t count()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return keys.size();
    }

    FlowKey key(std::size_t index)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return keys.at(index);
    }

private:
    std::mutex mutex;
    std::vector<FlowKey> keys;
    const Attributor *watched = nullptr;
    bool foundByThen = true;
};

// The lambda keeps only a reference, so the resolver must outlive the Attributor built with it.
Attributor::Resolve through(GatedResolver &resolver)
{
    return [&resolver](const FlowKey &key) { return resolver.resolve(key); };
}

QString labelOf(const Attributor &attributor, const FlowKey &key)
{
    const std::optional<Attribution> attribution = attributor.find(key);
    return attribution ? QString::fromStdString(attributionLabel(*attribution)) : QStringLiteral("<none>");
}

Program program(int pid, const std::string &name, const std::string &user, const std::string &commandLine)
{
    return {pid, name, user, commandLine};
}

// Upper bound for the QTRY waits; a passing check returns as soon as the count matches.
constexpr int watchdogMs = 30000;

// Answers each look at a flow with the next of its attributions, the last
// one over and over.
class ScriptedResolver
{
public:
    explicit ScriptedResolver(std::vector<Attribution> looks) : looks(std::move(looks)) {}

    Attribution resolve(const FlowKey &)
    {
        std::lock_guard<std::mutex> guard(mutex);
        // lookCount counts every call, including those answered with the last look, so count()
        // equals the number of resolve calls. looks must not be empty, or at() throws.
        return looks.at(std::min(lookCount++, looks.size() - 1));
    }

    std::size_t count()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return lookCount;
    }

private:
    std::mutex mutex;
    std::vector<Attribution> looks;
    std::size_t lookCount = 0;
};

} // namespace

class tst_Attributor : public QObject
{
    Q_OBJECT

private slots:
    void eachFlowIsResolvedOnce();
    void fullQueueDropsAndCounts();
    void cacheKeepsTheNewestFlows();
    void lookupsPastASecondsBudgetAreDropped();
    void ownerOnlyAnswerIsLookedAtAgain_data();
    void ownerOnlyAnswerIsLookedAtAgain();
    void retriesPastTheBoundAnswerAfterOneLook();
    void labelAndDetails_data();
    void labelAndDetails();
};

// Frames of both directions of a flow between two local ends, while it is
// queued, being resolved and after, ask for it many times.
void tst_Attributor::eachFlowIsResolvedOnce()
{
    // The gate starts closed, so the first look-up stays in flight while the same flow and its
    // reverse are asked for again.
    GatedResolver resolver(false);
    Answers answers;
    Attributor attributor(through(resolver), answers.callback());
    OpenOnExit openOnExit(resolver);
    answers.watch(attributor);
    const FlowKey key = flow(5000, true);

    QVERIFY(attributor.request(key));
    resolver.waitUntilResolving(1);
    // A request for a pending flow returns true without a second look-up; the final resolveCount
    // of 2 shows that only this flow and flow 5001 were looked at.
    QVERIFY(attributor.request(key));
    QVERIFY(attributor.request(key.reversed()));
    // Not yet known while its look-up is still held at the gate.
    QCOMPARE(labelOf(attributor, key), QStringLiteral("<none>"));
    resolver.open();
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), std::size_t(1), watchdogMs);
    // The callback receives the canonical key, not the key the flow was asked with.
    QVERIFY(answers.key(0) == canonicalFlowKey(key));
    QCOMPARE(labelOf(attributor, key.reversed()), QStringLiteral("prog-80"));

    // Requests for a flow already cached, in either direction, also return true and add neither a
    // look-up nor an answer; the count reaches 2 because of flow 5001 alone.
    QVERIFY(attributor.request(key));
    QVERIFY(attributor.request(key.reversed()));
    QVERIFY(attributor.request(flow(5001)));
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), std::size_t(2), watchdogMs);
    QCOMPARE(resolver.resolveCount(), std::size_t(2));
    QCOMPARE(attributor.dropped(), uint64_t(0));
    QVERIFY(answers.eachFoundByThen());
}

// While the thread is held inside one flow, the queue fills; past its bound
// flows are dropped and counted, and asking never waits.
void tst_Attributor::fullQueueDropsAndCounts()
{
    // Flow 1000 is taken off the queue and held in resolve, so the next three fill queueBound 3
    // exactly. Flows 1004 and 1005 find no room: request returns false without blocking, and
    // dropped becomes 2.
    GatedResolver resolver(false);
    Answers answers;
    AttributorSettings settings;
    settings.queueBound = 3;
    Attributor attributor(through(resolver), answers.callback(), settings);
    OpenOnExit openOnExit(resolver);

    QVERIFY(attributor.request(flow(1000)));
    resolver.waitUntilResolving(1);
    for (uint16_t port : {1001, 1002, 1003})
        QVERIFY(attributor.request(flow(port)));
    QVERIFY(!attributor.request(flow(1004)));
    QVERIFY(!attributor.request(flow(1005)));
    QCOMPARE(attributor.dropped(), uint64_t(2));
    // Queued but not yet resolved, so find() has nothing for it.
    QCOMPARE(labelOf(attributor, flow(1001)), QStringLiteral("<none>"));

    resolver.open();
    // Four answers: flow 1000 plus the three queued. The two dropped flows never reach the
    // callback.
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), std::size_t(4), watchdogMs);
    QCOMPARE(labelOf(attributor, flow(1003)), QStringLiteral("prog-1003"));
    QCOMPARE(labelOf(attributor, flow(1004)), QStringLiteral("<none>"));

    // A dropped flow asked for again, once there is room, is attributed.
    QVERIFY(attributor.request(flow(1004)));
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), std::size_t(5), watchdogMs);
    QCOMPARE(labelOf(attributor, flow(1004)), QStringLiteral("prog-1004"));
    // The later success does not undo the count of the earlier drop.
    QCOMPARE(attributor.dropped(), uint64_t(2));
}

void tst_Attributor::cacheKeepsTheNewestFlows()
{
    // The gate is open from the start. With cacheBound 2, the third answer evicts the oldest flow,
    // 2000, and keeps 2001 and 2002.
    GatedResolver resolver;
    Answers answers;
    AttributorSettings settings;
    settings.cacheBound = 2;
    Attributor attributor(through(resolver), answers.callback(), settings);
    for (uint16_t port : {2000, 2001, 2002})
        QVERIFY(attributor.request(flow(port)));
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), std::size_t(3), watchdogMs);
    QCOMPARE(labelOf(attributor, flow(2000)), QStringLiteral("<none>"));
    QCOMPARE(labelOf(attributor, flow(2001)), QStringLiteral("prog-2001"));
    QCOMPARE(labelOf(attributor, flow(2002)), QStringLiteral("prog-2002"));
}

// A spray of new flows: past the look-ups of a second the rest are answered
// as unattributed at once, without a look-up, and counted; the next second
// looks again.
void tst_Attributor::lookupsPastASecondsBudgetAreDropped()
{
    GatedResolver resolver;
    Answers answers;
    // A fake clock that starts at 1000 ms and moves only when the test moves it, so the budget's
    // one-second boundary is hit exactly.
    std::atomic<int64_t> nowMs{1000};
    AttributorSettings settings;
    settings.lookupsPerSecond = 2;
    settings.clock = [&nowMs] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(nowMs.load())); };
    Attributor attributor(through(resolver), answers.callback(), settings);
    for (uint16_t port : {3000, 3001, 3002, 3003, 3004})
        QVERIFY(attributor.request(flow(port)));
    // With lookupsPerSecond 2, flows 3000 and 3001 are looked up. Flows 3002 to 3004 are answered
    // without a look-up, which gives resolveCount 2 and dropped 3.
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), std::size_t(5), watchdogMs);
    QCOMPARE(resolver.resolveCount(), std::size_t(2));
    QCOMPARE(attributor.dropped(), uint64_t(3));
    QCOMPARE(labelOf(attributor, flow(3001)), QStringLiteral("prog-3001"));
    QCOMPARE(labelOf(attributor, flow(3004)), QString());

    // At 1999 ms the budget is still spent, so 3005 is answered without a look-up and dropped
    // becomes 4.
    nowMs += 999;
    QVERIFY(attributor.request(flow(3005)));
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), std::size_t(6), watchdogMs);
    QCOMPARE(resolver.resolveCount(), std::size_t(2));
    // At 2000 ms, a full second after the first look-up, the budget is renewed: 3006 is resolved
    // and dropped stays at 4.
    nowMs += 1;
    QVERIFY(attributor.request(flow(3006)));
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), std::size_t(7), watchdogMs);
    QCOMPARE(resolver.resolveCount(), std::size_t(3));
    QCOMPARE(labelOf(attributor, flow(3006)), QStringLiteral("prog-3006"));
    QCOMPARE(attributor.dropped(), uint64_t(4));
}

void tst_Attributor::ownerOnlyAnswerIsLookedAtAgain_data()
{
    QTest::addColumn<Attribution>("first");
    QTest::addColumn<Attribution>("second");
    QTest::addColumn<int>("looks");
    QTest::addColumn<QString>("label");

    // owner carries only a user name and no program; named carries one program and no user.
    const Attribution owner{{}, {"root"}};
    const Attribution named{{program(7, "server", "root", "server")}, {}};
    // looks is the number of resolve calls expected: 2 when the first answer is owner-only, 1
    // otherwise. A second look with a program wins; an empty or owner-only second look leaves the
    // owner label.
    QTest::newRow("named at the second look") << owner << named << 2 << "server";
    QTest::newRow("socket gone by the second look") << owner << Attribution{} << 2 << "(user root)";
    QTest::newRow("still only the owner") << owner << owner << 2 << "(user root)";
    QTest::newRow("named at once") << named << owner << 1 << "server";
    // An empty first answer (no socket) is final: no second look and an empty label.
    QTest::newRow("no socket") << Attribution{} << named << 1 << "";
}

// One answer per flow, given once the second look is over; meanwhile the
// flow is pending, so asking again adds no look.
void tst_Attributor::ownerOnlyAnswerIsLookedAtAgain()
{
    QFETCH(Attribution, first);
    QFETCH(Attribution, second);
    QFETCH(int, looks);
    ScriptedResolver resolver({first, second});
    Answers answers;
    AttributorSettings settings;
    // A 1 ms retry delay keeps the second look from slowing the test.
    settings.retryDelay = std::chrono::milliseconds(1);
    Attributor attributor([&resolver](const FlowKey &key) { return resolver.resolve(key); }, answers.callback(),
                          settings);
    answers.watch(attributor);

    QVERIFY(attributor.request(flow(3000)));
    // Asked again before any answer: the flow is pending, so this adds no look.
    QVERIFY(attributor.request(flow(3000)));
    // A single answer, even with a retry, and only after the last look.
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), std::size_t(1), watchdogMs);
    // Asked after the answer: the flow is cached, and the resolver count below confirms that no
    // new look was made.
    QVERIFY(attributor.request(flow(3000)));
    QTEST(labelOf(attributor, flow(3000)), "label");
    QCOMPARE(resolver.count(), std::size_t(looks));
    // retried counts second looks: looks 2 gives 1 and looks 1 gives 0.
    QCOMPARE(attributor.retried(), uint64_t(looks - 1));
    QVERIFY(answers.eachFoundByThen());
}

void tst_Attributor::retriesPastTheBoundAnswerAfterOneLook()
{
    // retryBound 0 allows no retry, so the owner-only first look is final. The result is one
    // resolve, retried 0 and notRetried 1, and the program in the second look is never seen.
    ScriptedResolver resolver({Attribution{{}, {"root"}}, Attribution{{program(7, "server", "root", "server")}, {}}});
    Answers answers;
    AttributorSettings settings;
    settings.retryBound = 0;
    Attributor attributor([&resolver](const FlowKey &key) { return resolver.resolve(key); }, answers.callback(),
                          settings);
    QVERIFY(attributor.request(flow(3001)));
    QTRY_COMPARE_WITH_TIMEOUT(answers.count(), std::size_t(1), watchdogMs);
    QCOMPARE(labelOf(attributor, flow(3001)), QStringLiteral("(user root)"));
    QCOMPARE(resolver.count(), std::size_t(1));
    QCOMPARE(attributor.retried(), uint64_t(0));
    QCOMPARE(attributor.notRetried(), uint64_t(1));
}

void tst_Attributor::labelAndDetails_data()
{
    QTest::addColumn<Attribution>("attribution");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QStringList>("details");

    // The rows set the rules. Program names are joined by ", ", with each name once in first-seen
    // order, followed by one "(user X)" per distinct owner. The details give one line per process,
    // "name (pid, user): command line", followed by one line per owner.
    QTest::newRow("no local socket") << Attribution{} << "" << QStringList{};
    QTest::newRow("one program")
        << Attribution{{program(42, "curl", "alice", "curl -s http://example.org/")}, {}} << "curl"
        << QStringList{"curl (pid 42, user alice): curl -s http://example.org/"};
    // nginx appears once in the label although two processes hold the socket; the details keep
    // both processes.
    QTest::newRow("a name once, each process listed")
        << Attribution{{program(10, "nginx", "root", "nginx: master"), program(11, "nginx", "www-data", "nginx: worker"),
                        program(12, "curl", "bob", "curl")},
                       {}}
        << "nginx, curl"
        << QStringList{"nginx (pid 10, user root): nginx: master", "nginx (pid 11, user www-data): nginx: worker",
                       "curl (pid 12, user bob): curl"};
    QTest::newRow("owner only") << Attribution{{}, {"alice"}} << "(user alice)" << QStringList{"(user alice)"};
    // alice is listed twice as an owner but shows once, in both the label and the details.
    QTest::newRow("both ends, one unreadable")
        << Attribution{{program(5, "ssh", "bob", "ssh host")}, {"alice", "alice"}} << "ssh, (user alice)"
        << QStringList{"ssh (pid 5, user bob): ssh host", "(user alice)"};
}

void tst_Attributor::labelAndDetails()
{
    QFETCH(Attribution, attribution);
    QTEST(QString::fromStdString(attributionLabel(attribution)), "label");
    QStringList details;
    for (const std::string &line : attributionDetails(attribution))
        details << QString::fromStdString(line);
    QTEST(details, "details");
}

QTEST_GUILESS_MAIN(tst_Attributor)
#include "tst_attributor.moc"
