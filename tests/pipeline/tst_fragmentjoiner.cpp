/*
 * Drives a FragmentJoiner with scripted fragments and checks the text each hand-over yields. Each
 * Step becomes a DecodedPacket and a NetworkInformation record; handOver calls expire first, then
 * passes a first, skipped first or later fragment and renders what came back, with any count the
 * joiner gave up. run feeds a whole list through one joiner and ends with clear, so fragments
 * still held at the end show as a final given-up count. The table rows pin pairing by
 * identification and family, the 30 s window and reuse of an identification; two more tests push
 * the joiner past its bounds.
 */
#include "decode/decodedpacket.h"
#include "worker/fragmentjoiner.h"

#include <QtTest>

#include <cstring>

namespace {

// One fragment handed to the joiner, as the worker hands it over.
struct Step
{
    char kind;       // 'F' first, 'S' a first that was skipped, 'L' later
    int version;     // 4 or 6
    uint32_t identification;
    int64_t seconds; // capture time
    int number;      // F: the datagram's source port; L: the fragment's tag, its byte count
};

// From 10.0.0.1 or 2001:db8::1 to 10.0.0.2 or 2001:db8::2, UDP.
DecodedPacket packetOf(const Step &step)
{
    DecodedPacket packet;
    packet.isIpv4 = step.version == 4;
    packet.isIpv6 = step.version == 6;
    if (packet.isIpv4) {
        const uint8_t source[] = {10, 0, 0, 1};
        const uint8_t destination[] = {10, 0, 0, 2};
        std::memcpy(&packet.source.address, source, 4);
        std::memcpy(&packet.destination.address, destination, 4);
    } else {
        packet.source.ipv6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        packet.destination.ipv6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    }
    // 'F' and 'S' build the same packet; only the joiner method that receives it differs.
    packet.fragment.later = step.kind == 'L';
    packet.fragment.moreFragments = step.kind != 'L';
    packet.fragment.identification = step.identification;
    // 17 is UDP's IP protocol number, matching protocolUdp in the first's record.
    packet.fragment.protocol = 17;
    packet.timeSeconds = step.seconds;
    return packet;
}

// A later fragment's record names no protocol of its own (0), so that only a
// completed one reads "UDP".
NetworkInformation recordOf(const Step &step)
{
    NetworkInformation record;
    // A later record carries only its byte count, so a joined copy showing ports 1000>53 proves
    // the joiner filled them in from the first.
    if (step.kind == 'L') {
        record.bytes = quint64(step.number);
        return record;
    }
    record.protocol = protocolUdp;
    record.sourcePort = uint16_t(step.number);
    record.destinationPort = 53;
    return record;
}

QString laterText(const NetworkInformation &record)
{
    return QStringLiteral("L%1:%2 %3>%4")
        .arg(record.bytes)
        .arg(record.protocol == protocolUdp ? QStringLiteral("UDP") : QString::number(record.protocol))
        .arg(record.sourcePort)
        .arg(record.destinationPort);
}

QString handOver(FragmentJoiner &joiner, const Step &step)
{
    const DecodedPacket packet = packetOf(step);
    NetworkInformation record = recordOf(step);
    // expire runs before every hand-over at the step's time, so a step's seconds decide what is
    // dropped before the fragment is looked at, and what expire drops lands in this step's
    // given-up count.
    joiner.expire(packet);
    QString outcome;
    if (step.kind == 'S') {
        joiner.firstSkipped(packet);
        outcome = QStringLiteral("S");
    } else if (step.kind == 'F') {
        std::vector<NetworkInformation> joined;
        // joined receives later fragments that were held before this first came, now completed
        // with its protocol and ports.
        joiner.firstArrived(packet, record, joined);
        outcome = QStringLiteral("F%1").arg(step.number);
        for (const NetworkInformation &fragment : joined)
            outcome += QStringLiteral(" +") + laterText(fragment);
    } else {
        const QString tag = QStringLiteral("L%1:").arg(step.number);
        switch (joiner.laterArrived(packet, record)) {
        case FragmentJoiner::Later::Joined: outcome = laterText(record); break;
        case FragmentJoiner::Later::Held: outcome = tag + QStringLiteral("held"); break;
        case FragmentJoiner::Later::GivenUp: outcome = tag + QStringLiteral("given up"); break;
        }
    }
    // takeGivenUp resets the count: after "L2:given up -1" the next outcome carries no "-n" of its
    // own.
    const quint64 givenUp = joiner.takeGivenUp();
    return givenUp ? outcome + QStringLiteral(" -%1").arg(givenUp) : outcome;
}

// What each step gave, then what the run's end gave up.
QStringList run(const QList<Step> &steps)
{
    FragmentJoiner joiner;
    QStringList outcomes;
    for (const Step &step : steps)
        outcomes << handOver(joiner, step);
    // clear gives up everything still held and counts it, which the last outcome reports.
    joiner.clear();
    outcomes << QStringLiteral("end -%1").arg(joiner.takeGivenUp());
    return outcomes;
}

} // namespace

// Registering Step lets QList<Step> serve as a QTest data column.
Q_DECLARE_METATYPE(Step)

class tst_FragmentJoiner : public QObject
{
    Q_OBJECT

private slots:
    void joins_data();
    void joins();
    void heldFragmentsAreBounded();
    void datagramsAreBounded();
};

void tst_FragmentJoiner::joins_data()
{
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<QStringList>("outcomes");

    QTest::newRow("IPv4 in order") << QList<Step>{{'F', 4, 7, 0, 1000}, {'L', 4, 7, 0, 1}, {'L', 4, 7, 0, 2}}
        << QStringList{"F1000", "L1:UDP 1000>53", "L2:UDP 1000>53", "end -0"};
    QTest::newRow("IPv6 last first") << QList<Step>{{'L', 6, 7, 0, 1}, {'L', 6, 7, 0, 2}, {'F', 6, 7, 0, 2000}}
        << QStringList{"L1:held", "L2:held", "F2000 +L1:UDP 2000>53 +L2:UDP 2000>53", "end -0"};
    QTest::newRow("interleaved datagrams")
        << QList<Step>{{'F', 4, 1, 0, 1000}, {'L', 4, 3, 0, 1}, {'F', 4, 2, 0, 2000}, {'L', 4, 2, 0, 2},
                       {'L', 4, 1, 0, 3}, {'F', 4, 3, 0, 3000}, {'L', 4, 3, 0, 4}}
        << QStringList{"F1000", "L1:held", "F2000", "L2:UDP 2000>53", "L3:UDP 1000>53", "F3000 +L1:UDP 3000>53",
                       "L4:UDP 3000>53", "end -0"};
    // The identification matches but the family differs, so the IPv6 fragment finds no first and
    // is given up at the run's end.
    QTest::newRow("one identification, two families") << QList<Step>{{'F', 4, 7, 0, 1000}, {'L', 6, 7, 0, 1}}
        << QStringList{"F1000", "L1:held", "end -1"};
    // The second fragment is only 1 s later, so both are still held when clear gives them up: -2.
    QTest::newRow("first never seen") << QList<Step>{{'L', 4, 7, 0, 1}, {'L', 4, 7, 1, 2}}
        << QStringList{"L1:held", "L2:held", "end -2"};
    // expire at 31 s drops the fragment held since 0 s, so the first joins nothing and reports -1;
    // at 30 s in the next row it still joins.
    QTest::newRow("later 31 s before its first") << QList<Step>{{'L', 4, 7, 0, 1}, {'F', 4, 7, 31, 1000}}
        << QStringList{"L1:held", "F1000 -1", "end -0"};
    QTest::newRow("later 30 s before its first") << QList<Step>{{'L', 6, 7, 0, 1}, {'F', 6, 7, 30, 1000}}
        << QStringList{"L1:held", "F1000 +L1:UDP 1000>53", "end -0"};
    // The clock runs from the datagram's first held fragment: at 31 s both go, though L2 is only
    // 11 s old.
    QTest::newRow("held 31 s from the datagram's first held fragment")
        << QList<Step>{{'L', 4, 7, 0, 1}, {'L', 4, 7, 20, 2}, {'F', 4, 7, 31, 1000}}
        << QStringList{"L1:held", "L2:held", "F1000 -2", "end -0"};
    // A first is kept for 30 s: at 30 s L1 joins, at 31 s it is gone, so L2 is held and given up
    // at the end.
    QTest::newRow("first remembered for 30 s")
        << QList<Step>{{'F', 4, 7, 0, 1000}, {'L', 4, 7, 30, 1}, {'L', 4, 7, 31, 2}}
        << QStringList{"F1000", "L1:UDP 1000>53", "L2:held", "end -1"};
    // A new first with the same identification replaces the old datagram, so L2 reads 2000, not
    // 1000.
    QTest::newRow("identification used again")
        << QList<Step>{{'F', 4, 7, 0, 1000}, {'L', 4, 7, 0, 1}, {'F', 4, 7, 5, 2000}, {'L', 4, 7, 5, 2}}
        << QStringList{"F1000", "L1:UDP 1000>53", "F2000", "L2:UDP 2000>53", "end -0"};
    // The skipped first gives up L1, already held, and from then on a later fragment of that
    // datagram is given up on arrival instead of held.
    QTest::newRow("first skipped") << QList<Step>{{'L', 4, 7, 0, 1}, {'S', 4, 7, 0, 0}, {'L', 4, 7, 0, 2}}
        << QStringList{"L1:held", "S -1", "L2:given up -1", "end -0"};
    // A real first after a skipped one with the same identification is remembered again and joins.
    QTest::newRow("identification used again after a skipped first")
        << QList<Step>{{'S', 6, 7, 0, 0}, {'F', 6, 7, 1, 1000}, {'L', 6, 7, 1, 1}}
        << QStringList{"S", "F1000", "L1:UDP 1000>53", "end -0"};
}

void tst_FragmentJoiner::joins()
{
    QFETCH(QList<Step>, steps);
    QFETCH(QStringList, outcomes);
    QCOMPARE(run(steps), outcomes);
}

// Past the bound a later fragment is given up at once; a first that comes
// makes room again.
void tst_FragmentJoiner::heldFragmentsAreBounded()
{
    FragmentJoiner joiner;
    QStringList outcomes;
    // Fills the bound exactly, one IPv4 later fragment per identification.
    for (uint32_t identification = 0; identification < FragmentJoiner::maxHeldFragments; ++identification)
        outcomes << handOver(joiner, {'L', 4, identification, 0, 1});
    QCOMPARE(outcomes.count(QStringLiteral("L1:held")), qsizetype(FragmentJoiner::maxHeldFragments));
    // Over the bound, an IPv6 fragment is given up at once and counted in the same step.
    QCOMPARE(handOver(joiner, {'L', 6, 0, 0, 2}), QStringLiteral("L2:given up -1"));
    // The first for IPv4 identification 0 takes out its held fragment, freeing one place.
    QCOMPARE(handOver(joiner, {'F', 4, 0, 0, 1000}), QStringLiteral("F1000 +L1:UDP 1000>53"));
    // The IPv6 fragment that was refused before now fits.
    QCOMPARE(handOver(joiner, {'L', 6, 0, 0, 3}), QStringLiteral("L3:held"));
    joiner.clear();
    // maxHeldFragments − 1 IPv4 fragments plus the one IPv6 fragment are still held, so clear
    // gives up maxHeldFragments.
    QCOMPARE(joiner.takeGivenUp(), quint64(FragmentJoiner::maxHeldFragments));
}

// Past the bound the oldest datagram is forgotten: its later fragments wait
// as if their first had never come.
void tst_FragmentJoiner::datagramsAreBounded()
{
    FragmentJoiner joiner;
    // <= makes maxDatagrams + 1 firsts, one past the bound, so identification 0, the oldest, is
    // the one forgotten.
    for (uint32_t identification = 0; identification <= FragmentJoiner::maxDatagrams; ++identification)
        handOver(joiner, {'F', 4, identification, 0, 1000});
    QCOMPARE(handOver(joiner, {'L', 4, 0, 0, 1}), QStringLiteral("L1:held"));
    // Identification 1 is the oldest one still remembered.
    QCOMPARE(handOver(joiner, {'L', 4, 1, 0, 2}), QStringLiteral("L2:UDP 1000>53"));
    QCOMPARE(handOver(joiner, {'L', 4, uint32_t(FragmentJoiner::maxDatagrams), 0, 3}), QStringLiteral("L3:UDP 1000>53"));
}

QTEST_GUILESS_MAIN(tst_FragmentJoiner)
#include "tst_fragmentjoiner.moc"
