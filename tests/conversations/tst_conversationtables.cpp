/*
 * Tests for the conversation, flow and host tables, their text helpers and the structures under
 * them. Most tests write frames in the notation of frameRecord, intern their addresses in one
 * AddressTable, and pass each record to all three tables through Tables::add. They then compare
 * the rows, rendered as "cell|cell" strings, with expected lists in table order. The rest drive
 * ValueList, PairPortIndex, the huge page blocks and the seeded hash mixer directly, or compare
 * brute-force answers with the tables' own look-ups.
 */
#include "recordnotation.h"

#include "conversations/addresstable.h"
#include "conversations/conversationtable.h"
#include "conversations/flowtable.h"
#include "conversations/hosttable.h"
#include "conversations/hugepages.h"
#include "conversations/icmpmessages.h"
#include "conversations/pairportindex.h"
#include "conversations/tabletext.h"
#include "conversations/valuelist.h"

#include <QTest>

#include <arpa/inet.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Frame i of the list is dated at second i unless it gives its own time.
struct Tables
{
    // Declared before conversations so that it is built first: members are built in declaration
    // order, and the conversation table is constructed with it.
    AddressTable addresses;
    ConversationTable conversations{addresses};
    FlowTable flows;
    HostTable hosts;

    // Each notation gets the current value of next as its fallback second, and next grows even
    // when the frame gives its own "@" time. So in {"A", "B @7.5", "C"} frame C is dated at second
    // 2.
    void addAll(const QStringList& notations)
    {
        for (const QString& notation : notations)
            add(frameRecord(addresses, notation, next++));
    }

    // Feeds one record to every table. The host table also learns from the flow table whether this
    // frame opened a new flow, which is what the hosts' flow count counts.
    void add(const FrameRecord& record)
    {
        conversations.add(record);
        // The flow table must take the frame before the host table, because its opened result is
        // an argument to hosts.add.
        hosts.add(record, flows.add(record).opened);
    }

    // Not reset by the tables' clear(), so frames added after a clear keep counting on from the
    // seconds already used.
    int64_t next = 0;
};

// Copies the changed row list out so that QCOMPARE can set it against a vector literal.
std::vector<uint32_t> changedRows(const TableChanges& changes)
{
    return changes.changedRows;
}

} // namespace

// Each _data slot fills a table of cases, and its namesake runs once per case.
class tst_ConversationTables : public QObject
{
    Q_OBJECT

private slots:
    void conversations_data();
    void conversations();
    void flows_data();
    void flows();
    void hosts_data();
    void hosts();
    void addressTexts_data();
    void addressTexts();
    void addressesInternedOnceAndOrderedByValue();
    void protocolNames_data();
    void protocolNames();
    void timeTexts_data();
    void timeTexts();
    void icmpMessageNames_data();
    void icmpMessageNames();
    void longCellShownCutAfterAComma_data();
    void longCellShownCutAfterAComma();
    void longCellsAreIndexed();
    void tablesGrowAcrossHugePageBlocks();
    void keysChosenToCollideAreSpreadBySeed();
    void pairPortIndexMovesABusyPairToItsOwnTable();
    void sprayOverEveryPortJoinsTheOldestRowListingAPort();
    void listsPortIn_data();
    void listsPortIn();
    void changesTakenOnce();
    void clearStartsAfresh();
    void rateOverTheTwoSecondsBefore_data();
    void rateOverTheTwoSecondsBefore();
    void valueListKeepsItsValuesWhenCopiedAndMoved();
    void valueListAnswersContainsAtEveryLength_data();
    void valueListAnswersContainsAtEveryLength();
};

void tst_ConversationTables::conversations_data()
{
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QStringList>("rows");

    // One frame: one packet of 60 bytes from the source, none back, first and last seen at second
    // 0. Destination Port is marked a number (#80) because its cell lists one port.
    QTest::newRow("new TCP row")
        << QStringList{"TCP 10.0.0.1:1234 10.0.0.2:80 60"}
        << QStringList{"TCP|10.0.0.1|1234|one-way|10.0.0.2|#80|1/60|0/0|0|0"};
    // The reply, at second 1, swaps addresses and ports, so it counts on the destination side
    // (1/40) and turns the row two-way.
    QTest::newRow("reverse reply")
        << QStringList{"TCP 10.0.0.1:1234 10.0.0.2:80 60", "TCP 10.0.0.2:80 10.0.0.1:1234 40"}
        << QStringList{"TCP|10.0.0.1|1234|two-way|10.0.0.2|#80|1/60|1/40|0|1"};
    // Same addresses and destination port but a new source port: 5000 joins the source cell and
    // both frames count in the one row, 2/120.
    QTest::newRow("port joining")
        << QStringList{"TCP 10.0.0.1:1234 10.0.0.2:80 60", "TCP 10.0.0.1:5000 10.0.0.2:80 60"}
        << QStringList{"TCP|10.0.0.1|1234,5000|one-way|10.0.0.2|#80|2/120|0/0|0|1"};
    // The reply's destination port 1234 is already in the source cell, so it joins. Its source
    // port 7 joins the destination cell, which then lists two ports and loses the # mark.
    QTest::newRow("port found on the other side")
        << QStringList{"TCP 10.0.0.1:1234 10.0.0.2:80 60", "TCP 10.0.0.2:7 10.0.0.1:1234 40"}
        << QStringList{"TCP|10.0.0.1|1234|two-way|10.0.0.2|80,7|1/60|1/40|0|1"};
    // The second frame runs the other way, but neither of its ports is listed in the first row, so
    // it opens its own row.
    QTest::newRow("reversed non-matching ports leave the row one-way")
        << QStringList{"UDP 10.99.0.2:1111 10.99.0.1:2222 60", "UDP 10.99.0.1:3333 10.99.0.2:4444 40"}
        << QStringList{"UDP|10.99.0.2|1111|one-way|10.99.0.1|#2222|1/60|0/0|0|0",
                       "UDP|10.99.0.1|3333|one-way|10.99.0.2|#4444|1/40|0/0|1|1"};
    // Frame 0 opens row 0. Frame 1 lists neither 40000 nor 21, so it opens row 1. Frame 2 joins
    // row 0 through 40000 and adds 22. Frame 3 answers from 22 and joins row 0 as a reply, making
    // row 0 two-way while row 1 stays one-way.
    QTest::newRow("unanswered scan stays one-way, the answered port's row turns two-way")
        << QStringList{"TCP 10.0.0.1:40000 10.0.0.2:21 60", "TCP 10.0.0.2:9 10.0.0.1:7 60",
                       "TCP 10.0.0.1:40000 10.0.0.2:22 60", "TCP 10.0.0.2:22 10.0.0.1:40000 60"}
        << QStringList{"TCP|10.0.0.1|40000|two-way|10.0.0.2|21,22|2/120|1/60|0|3",
                       "TCP|10.0.0.2|9|one-way|10.0.0.1|#7|1/60|0/0|1|1"};
    // Frame 2's source port 4 is listed in row 1 and its destination port 2 in row 0. The older
    // row, row 0, wins, and 4 joins its source cell.
    QTest::newRow("oldest matching row first")
        << QStringList{"TCP 10.0.0.1:1 10.0.0.2:2 10", "TCP 10.0.0.1:3 10.0.0.2:4 10",
                       "TCP 10.0.0.1:4 10.0.0.2:2 10"}
        << QStringList{"TCP|10.0.0.1|1,4|one-way|10.0.0.2|#2|2/20|0/0|0|2",
                       "TCP|10.0.0.1|3|one-way|10.0.0.2|#4|1/10|0/0|1|1"};
    // Frame 2 joins row 0 through port 1 and adds 4 to its destination cell. Frame 3's port 4 is
    // then listed in both rows, and it goes to row 0, now the oldest row listing 4.
    QTest::newRow("a port joining an older row makes it that port's oldest row")
        << QStringList{"TCP 10.0.0.1:1 10.0.0.2:2 10", "TCP 10.0.0.1:3 10.0.0.2:4 10",
                       "TCP 10.0.0.1:1 10.0.0.2:4 10", "TCP 10.0.0.1:9 10.0.0.2:4 10"}
        << QStringList{"TCP|10.0.0.1|1,9|one-way|10.0.0.2|2,4|3/30|0/0|0|3",
                       "TCP|10.0.0.1|3|one-way|10.0.0.2|#4|1/10|0/0|1|1"};
    // Frame 2 runs from the destination host. Its source port 3 is in row 1's source cell and its
    // destination port 2 in row 0's destination cell. It joins the older row 0 as a reply: 2 goes
    // to the source side, 3 to the destination side, and the row turns two-way.
    QTest::newRow("either port of a frame, whichever row is older")
        << QStringList{"UDP 10.0.0.1:1 10.0.0.2:2 10", "UDP 10.0.0.1:3 10.0.0.2:4 10",
                       "UDP 10.0.0.2:3 10.0.0.1:2 10"}
        << QStringList{"UDP|10.0.0.1|1,2|two-way|10.0.0.2|2,3|1/10|1/10|0|2",
                       "UDP|10.0.0.1|3|one-way|10.0.0.2|#4|1/10|0/0|1|1"};
    // A repeated frame adds no port, so the single-port destination cell keeps its # mark.
    QTest::newRow("same destination port stays a number")
        << QStringList{"TCP 10.0.0.1:1234 10.0.0.2:80 60", "TCP 10.0.0.1:1234 10.0.0.2:80 60"}
        << QStringList{"TCP|10.0.0.1|1234|one-way|10.0.0.2|#80|2/120|0/0|0|1"};
    QTest::newRow("port 0 then port 0 again, source side")
        << QStringList{"UDP 10.0.0.1:0 10.0.0.2:53 10", "UDP 10.0.0.1:0 10.0.0.2:53 10"}
        << QStringList{"UDP|10.0.0.1|0|one-way|10.0.0.2|#53|2/20|0/0|0|1"};
    // As expected, a destination port of 0 is listed as "0" but not marked as a number.
    QTest::newRow("port 0 then port 0 again, destination side")
        << QStringList{"UDP 10.0.0.1:5000 10.0.0.2:0 10", "UDP 10.0.0.1:5000 10.0.0.2:0 10"}
        << QStringList{"UDP|10.0.0.1|5000|one-way|10.0.0.2|0|2/20|0/0|0|1"};
    // With both ports 0 nothing can match, so each frame opens a row with empty cells. The second
    // row is dated second 1.
    QTest::newRow("both ports 0 open a row each time")
        << QStringList{"UDP 10.0.0.1:0 10.0.0.2:0 10", "UDP 10.0.0.1:0 10.0.0.2:0 10"}
        << QStringList{"UDP|10.0.0.1||one-way|10.0.0.2||1/10|0/0|0|0",
                       "UDP|10.0.0.1||one-way|10.0.0.2||1/10|0/0|1|1"};
    // Type 8 from the source shows as Echo Request in the source cell and type 0 from the
    // destination as Echo Reply. The third frame repeats the request: 2/196.
    QTest::newRow("ICMP request and reply")
        << QStringList{"ICMP 10.0.0.1 10.0.0.2 98 8", "ICMP 10.0.0.2 10.0.0.1 98 0",
                       "ICMP 10.0.0.1 10.0.0.2 98 8"}
        << QStringList{"ICMP|10.0.0.1|Echo Request|two-way|10.0.0.2|Echo Reply|2/196|1/98|0|2"};
    // Types 3, 42, 3, 255 and 8: type 3 is listed once, and both unnamed types collapse into one
    // "Other". Bytes are 70 + 4 × 98 = 462, and the destination cell stays empty and unmarked.
    QTest::newRow("ICMP names listed once, unnamed types as one Other")
        << QStringList{"ICMP 10.0.0.1 10.0.0.2 70 3", "ICMP 10.0.0.1 10.0.0.2 98 42",
                       "ICMP 10.0.0.1 10.0.0.2 98 3", "ICMP 10.0.0.1 10.0.0.2 98 255",
                       "ICMP 10.0.0.1 10.0.0.2 98 8"}
        << QStringList{"ICMP|10.0.0.1|Destination Unreachable,Other,Echo Request|one-way|10.0.0.2||5/462|0/0|0|4"};
    // 135 and 136 are named under ICMPv6, but 135 over ICMP is "Other". Different protocol and
    // addresses, so it opens a second row at second 2.
    QTest::newRow("ICMPv6 names its own types")
        << QStringList{"ICMPv6 fe80::1 fe80::2 86 135", "ICMPv6 fe80::2 fe80::1 86 136",
                       "ICMP 10.0.0.1 10.0.0.2 98 135"}
        << QStringList{"ICMPv6|fe80::1|Neighbor Solicitation|two-way|fe80::2|Neighbor Advertisement|1/86|1/86|0|1",
                       "ICMP|10.0.0.1|Other|one-way|10.0.0.2||1/98|0/0|2|2"};
    // Protocol numbers 1 over IPv6 and 58 over IPv4 are shown as bare numbers and list no message
    // names.
    QTest::newRow("ICMP's number over IPv6 and ICMPv6's over IPv4 carry no messages")
        << QStringList{"1 fe80::1 fe80::2 86 8", "58 10.0.0.1 10.0.0.2 86 128"}
        << QStringList{"1|fe80::1||one-way|fe80::2||1/86|0/0|0|0",
                       "58|10.0.0.1||one-way|10.0.0.2||1/86|0/0|1|1"};
    // Bracketed IPv6 addresses carry ports; the rendered address has no brackets.
    QTest::newRow("TCP over IPv6")
        << QStringList{"TCP [2001:db8::1]:40000 [2001:db8::2]:443 74",
                       "TCP [2001:db8::2]:443 [2001:db8::1]:40000 60"}
        << QStringList{"TCP|2001:db8::1|40000|two-way|2001:db8::2|#443|1/74|1/60|0|1"};
    // The reversed ARP frame at second 2 joins the ARP row as a reply. Protocol 2's frames at
    // seconds 1 and 3 share row 1 with 2/120, and neither protocol lists ports.
    QTest::newRow("ARP and protocol 2")
        << QStringList{"ARP 10.0.0.1 10.0.0.2 42", "2 10.0.0.1 10.0.0.2 60", "ARP 10.0.0.2 10.0.0.1 60",
                       "2 10.0.0.1 10.0.0.2 60"}
        << QStringList{"ARP|10.0.0.1||two-way|10.0.0.2||1/42|1/60|0|2",
                       "2|10.0.0.1||one-way|10.0.0.2||2/120|0/0|1|3"};
    // The expected row has every new port in the source cell while the destination cell keeps the
    // first frame's 2000. All three frames count as sent and the row stays one-way.
    QTest::newRow("host talking to itself fills Source Port and counts on the source side")
        << QStringList{"TCP 10.0.0.1:1000 10.0.0.1:2000 10", "TCP 10.0.0.1:3000 10.0.0.1:1000 10",
                       "TCP 10.0.0.1:2000 10.0.0.1:4000 10"}
        << QStringList{"TCP|10.0.0.1|1000,3000,2000,4000|one-way|10.0.0.1|#2000|3/30|0/0|0|2"};
    // Protocol and the address pair both part the rows, even with equal ports.
    QTest::newRow("another protocol, another pair")
        << QStringList{"TCP 10.0.0.1:53 10.0.0.2:53 10", "UDP 10.0.0.1:53 10.0.0.2:53 10",
                       "TCP 10.0.0.1:53 10.0.0.3:53 10"}
        << QStringList{"TCP|10.0.0.1|53|one-way|10.0.0.2|#53|1/10|0/0|0|0",
                       "UDP|10.0.0.1|53|one-way|10.0.0.2|#53|1/10|0/0|1|1",
                       "TCP|10.0.0.1|53|one-way|10.0.0.3|#53|1/10|0/0|2|2"};
    // The frame dated back to 99 changes neither time: first seen stays 100.25, and last seen
    // stays the latest, 105.5.
    QTest::newRow("first seen stays, last seen is the latest frame's")
        << QStringList{"UDP 10.0.0.1:5 10.0.0.2:6 10 @100.25", "UDP 10.0.0.1:5 10.0.0.2:6 10 @105.5",
                       "UDP 10.0.0.1:5 10.0.0.2:6 10 @99"}
        << QStringList{"UDP|10.0.0.1|5|one-way|10.0.0.2|#6|3/30|0/0|100.25|105.5"};
    // 4294967295 is the largest 32-bit value. Two such frames from the source give 8589934590, so
    // byte counts must be wider than 32 bits.
    QTest::newRow("counts past 32 bits")
        << QStringList{"UDP 10.0.0.1:1 10.0.0.2:2 4294967295", "UDP 10.0.0.2:2 10.0.0.1:1 4294967295",
                       "UDP 10.0.0.1:1 10.0.0.2:2 4294967295"}
        << QStringList{"UDP|10.0.0.1|1|two-way|10.0.0.2|#2|2/8589934590|1/4294967295|0|2"};
}

// Frames are dated at seconds 0, 1, 2, … unless they give a time, and rows come out in table
// order.
void tst_ConversationTables::conversations()
{
    QFETCH(QStringList, frames);
    QFETCH(QStringList, rows);
    Tables tables;
    tables.addAll(frames);
    QCOMPARE(renderConversations(tables.conversations, tables.addresses), rows);
}

void tst_ConversationTables::flows_data()
{
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("both directions of a five-tuple, A the first frame's source")
        << QStringList{"TCP 10.0.0.9:40000 10.0.0.2:80 60", "TCP 10.0.0.2:80 10.0.0.9:40000 1500",
                       "TCP 10.0.0.2:80 10.0.0.9:40000 1500", "TCP 10.0.0.9:40000 10.0.0.2:80 52"}
        << QStringList{"TCP|10.0.0.9|40000|10.0.0.2|80|2/112|2/3000|0|3"};
    // Different destination ports make different flows. The reply from 22 joins the second flow,
    // whose last seen becomes 2.
    QTest::newRow("every port pair a flow of its own")
        << QStringList{"TCP 10.0.0.1:40000 10.0.0.2:21 60", "TCP 10.0.0.1:40000 10.0.0.2:22 60",
                       "TCP 10.0.0.2:22 10.0.0.1:40000 58"}
        << QStringList{"TCP|10.0.0.1|40000|10.0.0.2|21|1/60|0/0|0|0",
                       "TCP|10.0.0.1|40000|10.0.0.2|22|1/60|1/58|1|2"};
    // The protocol is part of the flow's key, so equal ports over TCP and UDP make two flows.
    QTest::newRow("the same ports on another protocol")
        << QStringList{"TCP 10.0.0.1:53 10.0.0.2:53 10", "UDP 10.0.0.1:53 10.0.0.2:53 20"}
        << QStringList{"TCP|10.0.0.1|53|10.0.0.2|53|1/10|0/0|0|0", "UDP|10.0.0.1|53|10.0.0.2|53|1/20|0/0|1|1"};
    // With ports equal both ways, the reversed addresses alone show that frame 1 runs B→A.
    QTest::newRow("equal ports: the addresses tell the direction")
        << QStringList{"UDP 10.0.0.2:53 10.0.0.1:53 10", "UDP 10.0.0.1:53 10.0.0.2:53 20"}
        << QStringList{"UDP|10.0.0.2|53|10.0.0.1|53|1/10|1/20|0|1"};
    QTest::newRow("ICMP, ARP and others per address pair, ICMP types aside")
        << QStringList{"ICMP 10.0.0.1 10.0.0.2 98 8", "ICMP 10.0.0.2 10.0.0.1 98 0", "ICMP 10.0.0.1 10.0.0.2 70 3",
                       "ARP 10.0.0.2 10.0.0.1 42", "ARP 10.0.0.1 10.0.0.2 60", "47 10.0.0.1 10.0.0.2 100",
                       "ICMPv6 fe80::1 fe80::2 86 135"}
        << QStringList{"ICMP|10.0.0.1|0|10.0.0.2|0|2/168|1/98|0|2", "ARP|10.0.0.2|0|10.0.0.1|0|1/42|1/60|3|4",
                       "47|10.0.0.1|0|10.0.0.2|0|1/100|0/0|5|5", "ICMPv6|fe80::1|0|fe80::2|0|1/86|0/0|6|6"};
    // 5→6 and 6→5 are the two directions of one flow. The two 7→7 frames both count A→B: 2/60.
    QTest::newRow("a host talking to itself: its own endpoint both ways")
        << QStringList{"UDP 127.0.0.1:5 127.0.0.1:6 40", "UDP 127.0.0.1:6 127.0.0.1:5 50",
                       "UDP 127.0.0.1:7 127.0.0.1:7 30", "UDP 127.0.0.1:7 127.0.0.1:7 30"}
        << QStringList{"UDP|127.0.0.1|5|127.0.0.1|6|1/40|1/50|0|1", "UDP|127.0.0.1|7|127.0.0.1|7|2/60|0/0|2|3"};
    // An IPv4-mapped IPv6 address is a different address from the plain IPv4 one, so the flows
    // stay apart.
    QTest::newRow("IPv6 and IPv4 apart")
        << QStringList{"TCP [::ffff:10.0.0.1]:1 [::ffff:10.0.0.2]:2 10", "TCP 10.0.0.1:1 10.0.0.2:2 10"}
        << QStringList{"TCP|::ffff:10.0.0.1|1|::ffff:10.0.0.2|2|1/10|0/0|0|0",
                       "TCP|10.0.0.1|1|10.0.0.2|2|1/10|0/0|1|1"};
}

void tst_ConversationTables::flows()
{
    QFETCH(QStringList, frames);
    QFETCH(QStringList, rows);
    Tables tables;
    tables.addAll(frames);
    QCOMPARE(renderFlows(tables.flows, tables.addresses), rows);
}

void tst_ConversationTables::hosts_data()
{
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("sent and received, flows counted as they open")
        << QStringList{"TCP 10.0.0.9:40000 10.0.0.2:80 60", "TCP 10.0.0.2:80 10.0.0.9:40000 1500",
                       "TCP 10.0.0.9:40001 10.0.0.2:80 60", "UDP 10.0.0.3:53 10.0.0.2:53 80 @7.5"}
        << QStringList{"10.0.0.9|2/120|1/1500|2|0|2", "10.0.0.2|1/1500|3/200|3|0|7.5",
                       "10.0.0.3|1/80|0/0|1|7.5|7.5"};
    // Each frame counts as both sent and received by the one host (2/90 each way), and the two
    // frames are one flow.
    QTest::newRow("a host talking to itself sends and receives, in one flow")
        << QStringList{"UDP 127.0.0.1:5 127.0.0.1:6 40", "UDP 127.0.0.1:6 127.0.0.1:5 50"}
        << QStringList{"127.0.0.1|2/90|2/90|1|0|1"};
    QTest::newRow("ARP's addresses are the hosts'")
        << QStringList{"ARP 10.0.0.1 10.0.0.2 42", "ICMP 10.0.0.2 10.0.0.1 98 0", "ARP 10.0.0.2 10.0.0.1 60"}
        << QStringList{"10.0.0.1|1/42|2/158|2|0|2", "10.0.0.2|2/158|1/42|2|0|2"};
    // The TCP and ICMPv6 frames are separate flows, so each host counts 2.
    QTest::newRow("IPv6")
        << QStringList{"TCP [2001:db8::1]:1 [2001:db8::2]:2 74", "ICMPv6 2001:db8::2 2001:db8::1 80 129"}
        << QStringList{"2001:db8::1|1/74|1/80|2|0|1", "2001:db8::2|1/80|1/74|2|0|1"};
}

void tst_ConversationTables::hosts()
{
    QFETCH(QStringList, frames);
    QFETCH(QStringList, rows);
    Tables tables;
    tables.addAll(frames);
    QCOMPARE(renderHosts(tables.hosts, tables.addresses), rows);
}

// Each address is parsed into the table and rendered back. The cases show how zero runs are
// compressed and when a dotted IPv4 tail is used.
void tst_ConversationTables::addressTexts_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("shown");
    QTest::newRow("IPv4") << "192.168.0.10" << "192.168.0.10";
    QTest::newRow("IPv4 zeros") << "0.0.0.0" << "0.0.0.0";
    QTest::newRow("IPv6 leading zeros dropped, lower case") << "2001:0DB8:0:0:0:0:0:0001" << "2001:db8::1";
    // Two runs of two zero groups: the first run is compressed.
    QTest::newRow("first of two longest runs") << "2001:db8:0:0:1:0:0:1" << "2001:db8::1:0:0:1";
    // The later run of three beats the earlier run of two.
    QTest::newRow("a longer later run") << "2001:0:0:1:0:0:0:1" << "2001:0:0:1::1";
    // A single zero group is written out, not compressed.
    QTest::newRow("one zero group kept") << "2001:db8:0:1:1:1:1:1" << "2001:db8:0:1:1:1:1:1";
    QTest::newRow("all zeros") << "::" << "::";
    QTest::newRow("loopback") << "::1" << "::1";
    // Seven zero groups followed by 2 still show as ::2, not with a dotted tail.
    QTest::newRow("seven zero groups, no IPv4 tail") << "::2" << "::2";
    QTest::newRow("IPv4-mapped") << "::ffff:10.1.2.3" << "::ffff:10.1.2.3";
    QTest::newRow("IPv4-compatible") << "::10.1.2.3" << "::10.1.2.3";
    QTest::newRow("trailing run") << "fe80:1::" << "fe80:1::";
}

void tst_ConversationTables::addressTexts()
{
    QFETCH(QString, address);
    QFETCH(QString, shown);
    AddressTable addresses;
    const AddressId id = addressId(addresses, address);
    QCOMPARE(QString::fromStdString(addressText(addresses, id)), shown);
}

void tst_ConversationTables::addressesInternedOnceAndOrderedByValue()
{
    AddressTable addresses;
    const QStringList texts{"10.0.0.10", "2001:db8::1", "10.0.0.2", "::a00:2", "10.0.0.10", "255.0.0.0", "::1"};
    QList<AddressId> ids;
    for (const QString& text : texts)
        ids << addressId(addresses, text);
    QCOMPARE(ids, (QList<AddressId>{0, 1, 2, 3, 0, 4, 5}));
    QCOMPARE(addresses.size(), size_t(6));
    QCOMPARE(addresses.family(3), AddressFamily::Ipv6);

    std::vector<AddressId> sorted{0, 1, 2, 3, 4, 5};
    // order() ranks addresses by value, not by insertion or text.
    std::sort(sorted.begin(), sorted.end(),
              [&addresses](AddressId a, AddressId b) { return addresses.order(a) < addresses.order(b); });
    QStringList shown;
    for (AddressId id : sorted)
        shown << QString::fromStdString(addressText(addresses, id));
    QCOMPARE(shown, (QStringList{"10.0.0.2", "10.0.0.10", "255.0.0.0", "::1", "::10.0.0.2", "2001:db8::1"}));
}

// Only TCP, UDP and ARP are named in both families. ICMP is named only over IPv4 and ICMPv6 only
// over IPv6; other numbers, 0 included, are shown in decimal.
void tst_ConversationTables::protocolNames_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<QString>("name");
    QTest::newRow("TCP") << int(protocolTcp) << false << "TCP";
    QTest::newRow("UDP over IPv6") << int(protocolUdp) << true << "UDP";
    QTest::newRow("ICMP") << int(protocolIcmp) << false << "ICMP";
    QTest::newRow("ICMPv6") << int(protocolIcmpv6) << true << "ICMPv6";
    QTest::newRow("ICMP's number over IPv6") << int(protocolIcmp) << true << "1";
    QTest::newRow("ICMPv6's number over IPv4") << int(protocolIcmpv6) << false << "58";
    QTest::newRow("ARP") << int(protocolArp) << false << "ARP";
    QTest::newRow("GRE") << 47 << false << "47";
    QTest::newRow("protocol 0") << 0 << true << "0";
}

void tst_ConversationTables::protocolNames()
{
    QFETCH(int, protocol);
    QFETCH(bool, ipv6);
    QFETCH(QString, name);
    const AddressFamily family = ipv6 ? AddressFamily::Ipv6 : AddressFamily::Ipv4;
    QCOMPARE(QString::fromStdString(protocolName(uint16_t(protocol), family)), name);
}

// Clock times of the day and durations, which run past a day and past 99 hours.
void tst_ConversationTables::timeTexts_data()
{
    QTest::addColumn<qlonglong>("seconds");
    QTest::addColumn<QString>("clock");
    QTest::addColumn<QString>("duration");

    QTest::newRow("midnight") << 0LL << "00:00:00" << "0:00:00";
    QTest::newRow("a second") << 1LL << "00:00:01" << "0:00:01";
    QTest::newRow("minutes and seconds") << 599LL << "00:09:59" << "0:09:59";
    // 45296 = 12 × 3600 + 34 × 60 + 56.
    QTest::newRow("hours") << 45296LL << "12:34:56" << "12:34:56";
    QTest::newRow("a day but a second") << 86399LL << "23:59:59" << "23:59:59";
    // An empty clock skips the clock check; only durations are tested past a day.
    QTest::newRow("past a day") << 90061LL << "" << "25:01:01";
    QTest::newRow("past 99 hours") << 360000LL << "" << "100:00:00";
}

void tst_ConversationTables::timeTexts()
{
    QFETCH(qlonglong, seconds);
    QFETCH(QString, clock);
    QFETCH(QString, duration);
    // clockText takes whole seconds as an int.
    if (!clock.isEmpty())
        QCOMPARE(QString::fromStdString(clockText(int(seconds))), clock);
    // durationText here takes microseconds, and the added 999999 shows it drops the fraction:
    // 1.999999 s is still 0:00:01.
    QCOMPARE(QString::fromStdString(durationText(seconds * 1000000 + 999999)), duration);
}

void tst_ConversationTables::icmpMessageNames_data()
{
    QTest::addColumn<bool>("ipv6");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("name");
    QTest::newRow("echo request") << false << 8 << "Echo Request";
    QTest::newRow("traceroute") << false << 30 << "Traceroute";
    QTest::newRow("unnamed") << false << 19 << "Other";
    QTest::newRow("ICMPv6 echo request") << true << 128 << "Echo Request";
    QTest::newRow("MLDv2") << true << 143 << "MLDv2 Report";
    // Type 8 has a name under ICMP but none under ICMPv6, so there it is "Other".
    QTest::newRow("ICMPv6 unnamed, named in ICMP") << true << 8 << "Other";
    QTest::newRow("255") << true << 255 << "Other";
}

// The name of a type's code, and the code back from the name, as a cell filter needs it.
void tst_ConversationTables::icmpMessageNames()
{
    QFETCH(bool, ipv6);
    QFETCH(int, type);
    QFETCH(QString, name);
    // A type maps to a message code, a code to a name, and the name back to the same code. For
    // unnamed types this round trip through "Other" only holds if every unnamed type shares one
    // code.
    const IcmpVersion version = ipv6 ? IcmpVersion::V6 : IcmpVersion::V4;
    const uint16_t code = icmpMessageCode(version, uint8_t(type));
    QCOMPARE(QString::fromLatin1(icmpMessageName(version, code)), name);
    QCOMPARE(icmpMessageNamed(version, name.toStdString()), std::optional<uint16_t>(code));
    // Only whole names are found: "Echo" alone finds nothing.
    QCOMPARE(icmpMessageNamed(version, "Echo"), std::nullopt);
}

void tst_ConversationTables::longCellShownCutAfterAComma_data()
{
    QTest::addColumn<bool>("leadingTen");
    QTest::addColumn<int>("ports");
    QTest::addColumn<int>("shownPorts"); // -1: the whole cell
    // Five digits and a comma each, from 10000 up, after "10," if asked.
    QTest::newRow("197 characters, whole") << false << 33 << -1;
    // Each port takes five digits plus a comma. 33 ports take 33 × 5 + 32 = 197 characters and
    // show whole. With 34 ports (203) the shown text ends after the 33rd port with ",…".
    QTest::newRow("203 characters, cut after the 33rd port") << false << 34 << 33;
    // "10" plus 33 ports is 2 + 33 × 6 = 200 characters. The 201st is the comma before the next
    // port, and the shown text keeps those 34 entries before ",…".
    QTest::newRow("the 201st character a comma, kept") << true << 35 << 34;
    // 65535 ports show the same 33 ports as the 34-port case.
    QTest::newRow("a scan's cell") << false << 65535 << 33;
}

void tst_ConversationTables::longCellShownCutAfterAComma()
{
    QFETCH(bool, leadingTen);
    QFETCH(int, ports);
    QFETCH(int, shownPorts);
    ValueList cell;
    QStringList whole;
    if (leadingTen) {
        cell.append(10);
        whole << QStringLiteral("10");
    }
    for (int i = 0; i < ports; ++i) {
        // i % 50000 keeps every value below 60000, so each fits 16 bits and stays five digits.
        cell.append(uint16_t(10000 + i % 50000));
        whole << QString::number(10000 + i % 50000);
    }
    const QString shown = QString::fromUtf8(shownCellText(cell, ConversationTable::CellKind::Ports).c_str());
    const QString expected = shownPorts < 0 ? whole.join(u',') : whole.mid(0, shownPorts).join(u',') + QStringLiteral(",\u2026");
    QCOMPARE(shown, expected);
    // cellText always gives the whole cell, however long.
    QCOMPARE(QString::fromStdString(cellText(cell, ConversationTable::CellKind::Ports)), whole.join(u','));
}

// A scan's cell outgrows the short reading: the index then answers, and the
// pair's later frames still find their rows.
void tst_ConversationTables::longCellsAreIndexed()
{
    Tables tables;
    // Without a fallback these 3000 frames are all dated second 0. They fill one row whose
    // destination cell lists ports 1 to 3000.
    for (int port = 1; port <= 3000; ++port)
        tables.add(frameRecord(tables.addresses, QStringLiteral("TCP 10.0.0.1:40000 10.0.0.2:%1 60").arg(port)));
    // The reply from 2999 joins as two-way and adds 7. "1→2" joins through destination port 1 and
    // adds source port 1, and "5→6" joins through 6 and adds 5. That gives a four-port source cell
    // with 7 second.
    tables.addAll({"TCP 10.0.0.2:2999 10.0.0.1:7 60", "TCP 10.0.0.1:1 10.0.0.2:2 60", "TCP 10.0.0.1:5 10.0.0.2:6 60"});
    const ConversationTable& table = tables.conversations;
    QCOMPARE(table.rowCount(), size_t(1));
    const ConversationTable::Row& row = table.row(0);
    QCOMPARE(row.destinationCell.size(), size_t(3000));
    QCOMPARE(row.sourceCell.size(), size_t(4));
    QCOMPARE(row.sourceCell[1], uint16_t(7));
    QVERIFY(row.twoWay);
    using Side = ConversationTable::Side;
    // The answers come from the long destination cell: 2999 and 1 are listed, 3001 is not, and
    // 40000 is listed only on the source side.
    QVERIFY(table.cellLists(0, Side::Destination, 2999));
    QVERIFY(table.cellLists(0, Side::Destination, 1));
    QVERIFY(!table.cellLists(0, Side::Destination, 3001));
    QVERIFY(!table.cellLists(0, Side::Destination, 40000));
    QVERIFY(table.cellLists(0, Side::Source, 5));
    // 3000 scan frames plus the two later frames from the source side.
    QCOMPARE(row.fromSource.packets, uint64_t(3002));
}

// Past a huge page a table's rows and its indexes live in mapped blocks, each
// aligned to a huge page; rows and look-ups must read the same across them.
void tst_ConversationTables::tablesGrowAcrossHugePageBlocks()
{
    // Every host is sent one frame and answers one. The rows grow far past one huge page, so they
    // span several blocks.
    constexpr uint32_t rows = 200000;
    AddressTable addresses;
    ConversationTable table{addresses};
    const uint8_t scanner[4] = {10, 0, 0, 1};
    const AddressId source = addresses.intern(AddressFamily::Ipv4, scanner);
    for (uint32_t host = 0; host < rows; ++host) {
        const uint8_t target[4] = {10, 1, uint8_t(host >> 8), uint8_t(host)};
        FrameRecord record;
        record.timeUs = host;
        record.wireLength = 60 + host % 7;
        record.source = source;
        record.destination = addresses.intern(AddressFamily::Ipv4, target);
        record.protocol = protocolUdp;
        record.sourcePort = uint16_t(1024 + host % 60000);
        record.destinationPort = uint16_t(host % 65535 + 1);
        // add returns the index of the row the frame joined or opened. Each host's first frame
        // opens the next row, whose index equals host.
        QCOMPARE(table.add(record), host);
        record.source = record.destination;
        record.destination = source;
        std::swap(record.sourcePort, record.destinationPort);
        // The reply swaps addresses and ports, so it must return the same row and turn it two-way.
        QCOMPARE(table.add(record), host);
    }
    QCOMPARE(table.rowCount(), size_t(rows));
    // Rows are sampled every 997 across the blocks, each checked against its own counts and its
    // port index.
    for (uint32_t host = 0; host < rows; host += 997) {
        const ConversationTable::Row& row = table.row(host);
        QCOMPARE(row.fromSource.bytes, uint64_t(60 + host % 7));
        QCOMPARE(row.fromDestination.packets, uint64_t(1));
        QVERIFY(row.twoWay);
        QVERIFY(table.cellLists(host, ConversationTable::Side::Destination, uint16_t(host % 65535 + 1)));
    }
    const auto offset = [](const void* at) { return reinterpret_cast<uintptr_t>(at) % hugepages::pageBytes; };
    // The first row starts on a huge page boundary.
    QCOMPARE(offset(&table.row(0)), uintptr_t(0));
    const size_t rowsPerBlock = hugepages::pageBytes / sizeof(ConversationTable::Row);
    // The row at index pageBytes / sizeof(Row) must also start on a boundary, so it begins a new
    // block.
    QCOMPARE(offset(&table.row(rowsPerBlock)), uintptr_t(0));
}

// Keys a sender could choose knowing the hash function, all in one slot of a
// table of 1,024 under it unseeded, land apart under the seeded one.
void tst_ConversationTables::keysChosenToCollideAreSpreadBySeed()
{
    // A fixed mixer with no seed: anyone can run it to search for keys that share a slot.
    const auto unseeded = [](uint64_t bits) {
        bits ^= bits >> 33;
        bits *= 0xff51afd7ed558ccdULL;
        bits ^= bits >> 33;
        bits *= 0xc4ceb9fe1a85ec53ULL;
        return bits ^ (bits >> 33);
    };
    constexpr uint64_t slotCount = 1024;
    std::vector<uint64_t> chosen;
    // Keys are tried upward from 0 until 64 of them land in slot 0 of 1024 under the unseeded
    // mixer.
    for (uint64_t key = 0; chosen.size() < 64; ++key) {
        if (unseeded(key) % slotCount == 0)
            chosen.push_back(key);
    }
    std::vector<uint64_t> seededSlots;
    for (uint64_t key : chosen)
        seededSlots.push_back(mixBits(key) % slotCount);
    std::sort(seededSlots.begin(), seededSlots.end());
    const auto distinct = std::unique(seededSlots.begin(), seededSlots.end()) - seededSlots.begin();
    // More than 32 distinct slots for 64 keys that all shared one slot unseeded.
    QVERIFY2(distinct > 32, qPrintable(QStringLiteral("%1 slots of 64").arg(distinct)));
}

// A pair listing ownTableAfter ports moves to a table of its own; its entries,
// changed in place before and after, read the same, and other pairs' stay.
void tst_ConversationTables::pairPortIndexMovesABusyPairToItsOwnTable()
{
    using Entry = PairPortIndex::Entry;
    constexpr uint32_t busy = 3;
    constexpr uint32_t quiet = 4;
    // The busy pair lists 100 ports beyond the point where it should move.
    constexpr uint32_t listed = PairPortIndex::ownTableAfter + 100;
    // 40503 is odd, so i × 40503 mod 65536 reaches every 16-bit value once as i runs from 0 to
    // 65535.
    const auto portOf = [](uint32_t i) { return uint16_t(i * 40503u); }; // every port once, scattered
    // The low bits hold port + 7, and bits 32, 33 and 40 are set through the returned reference,
    // to show the entries are changed in place.
    const auto valueOf = [](uint16_t port) { return Entry(port) + 7; };
    PairPortIndex index;
    PairPortIndex::Place busyPlace;
    PairPortIndex::Place quietPlace;
    for (uint16_t port = 0; port < 100; ++port)
        index.insert(quietPlace, quiet, port, valueOf(port)) |= Entry(1) << 40;
    for (uint32_t i = 0; i < listed; ++i) {
        const uint16_t port = portOf(i);
        // The place reports its own table from the moment the pair lists ownTableAfter ports, and
        // never before.
        QCOMPARE(busyPlace.ownTable(), i >= PairPortIndex::ownTableAfter);
        index.insert(busyPlace, busy, port, valueOf(port)) |= Entry(1) << 32;
        // Asking again counts nothing, and returns the entry as changed.
        QCOMPARE(index.insert(busyPlace, busy, port, 1), valueOf(port) | Entry(1) << 32);
        // Every other port gets bit 33 after the insert, both before and after the move, so the
        // later find checks that in-place changes survive the move.
        if (i % 2 == 0)
            index.insert(busyPlace, busy, port, 1) |= Entry(1) << 33;
    }
    QVERIFY(busyPlace.ownTable());
    QVERIFY(!quietPlace.ownTable());
    for (uint32_t i = 0; i < 65536; ++i) {
        const uint16_t port = portOf(i);
        // Ports never inserted (i ≥ listed) must read absent. The others read their value with bit
        // 32, plus bit 33 for even i.
        const Entry expected = i >= listed ? PairPortIndex::absent
                                           : valueOf(port) | Entry(1) << 32 | Entry(i % 2 == 0) << 33;
        QCOMPARE(index.find(busyPlace, busy, port), expected);
        // The quiet pair keeps its entries, in the shared table, while the busy pair moves.
        QCOMPARE(index.find(quietPlace, quiet, port), port < 100 ? valueOf(port) | Entry(1) << 40 : PairPortIndex::absent);
    }
    index.clear();
    // After clear, even a fresh place finds nothing for either pair.
    QCOMPARE(index.find(PairPortIndex::Place(), busy, portOf(0)), PairPortIndex::absent);
    QCOMPARE(index.find(PairPortIndex::Place(), quiet, 0), PairPortIndex::absent);
}

// A UDP spray over every port of one pair, long enough that the pair's ports
// move to a table of their own: each frame joins the oldest row whose cells
// list either of its ports, as a search of the rows would find it.
void tst_ConversationTables::sprayOverEveryPortJoinsTheOldestRowListingAPort()
{
    AddressTable addresses;
    ConversationTable table{addresses};
    const uint8_t one[4] = {10, 0, 0, 1};
    const uint8_t two[4] = {10, 0, 0, 2};
    const AddressId hosts[2] = {addresses.intern(AddressFamily::Ipv4, one), addresses.intern(AddressFamily::Ipv4, two)};
    std::mt19937 random(11);
    // The reference search walks the rows oldest first and returns the first whose source or
    // destination cell lists either of the frame's ports, or noRow if none does.
    const auto oldestListing = [&table](const FrameRecord& record) {
        for (uint32_t row = 0; row < table.rowCount(); ++row) {
            for (uint16_t port : {record.sourcePort, record.destinationPort}) {
                if (table.cellLists(row, ConversationTable::Side::Source, port)
                    || table.cellLists(row, ConversationTable::Side::Destination, port))
                    return row;
            }
        }
        return ConversationTable::noRow;
    };
    for (int frame = 0; frame < 60000; ++frame) {
        FrameRecord record;
        record.timeUs = frame;
        record.wireLength = 60;
        record.protocol = protocolUdp;
        // One frame in four is sent by host two, as an answer.
        const bool answer = random() % 4 == 0;
        record.source = hosts[answer];
        record.destination = hosts[!answer];
        record.sourcePort = uint16_t(1 + random() % 65535);
        record.destinationPort = uint16_t(1 + random() % 65535);
        // The brute-force search walks every row, so it runs on every 97th frame and on the last
        // 99 frames.
        if (frame % 97 == 0 || frame > 59900)
            QCOMPARE(table.findRow(record), oldestListing(record));
        table.add(record);
    }
    // Random ports over the whole range must have opened many rows, not just a few large ones.
    QVERIFY(table.rowCount() > 1000);
}

void tst_ConversationTables::listsPortIn_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    QTest::addColumn<bool>("shortRow");
    QTest::addColumn<bool>("longRow");
    // The short row lists 40000 and 80, the long one 9 on one side and 1001 to 4000 on the other.
    QTest::newRow("one port of the short row") << 80 << 80 << true << false;
    QTest::newRow("a wide range read from the short cells") << 40000 << 50000 << true << false;
    QTest::newRow("between them") << 4001 << 39999 << false << false;
    QTest::newRow("a narrow range looked up in the long cells") << 4000 << 4000 << false << true;
    // 990 to 1000 ends just below the long cell's first port, 1001.
    QTest::newRow("a narrow range missing the long cells") << 990 << 1000 << false << false;
    QTest::newRow("a wide range read from the long cells") << 100 << 20000 << false << true;
    QTest::newRow("the long row's source side") << 9 << 9 << false << true;
    // first greater than last is an empty range, which lists nothing.
    QTest::newRow("empty range") << 90 << 80 << false << false;
    QTest::newRow("beyond the port numbers") << 65536 << 70000 << false << false;
    // A range reaching below 0 still finds port 9 on the long row's source side.
    QTest::newRow("reaching below 0") << -5 << 9 << false << true;
}

void tst_ConversationTables::listsPortIn()
{
    QFETCH(int, first);
    QFETCH(int, last);
    QFETCH(bool, shortRow);
    QFETCH(bool, longRow);
    Tables tables;
    // Row 0 lists 40000 and 80, and row 1, the ICMP row, lists no ports.
    tables.addAll({"TCP 10.0.0.1:40000 10.0.0.2:80 60", "ICMP 10.0.0.1 10.0.0.2 98 8"});
    // 3000 frames that all join row 2 through source port 9, filling its destination cell with
    // 1001 to 4000.
    for (int port = 1001; port <= 4000; ++port)
        tables.add(frameRecord(tables.addresses, QStringLiteral("UDP 10.0.0.3:9 10.0.0.4:%1 60").arg(port)));
    QCOMPARE(tables.conversations.rowCount(), size_t(3));
    QCOMPARE(tables.conversations.listsPortIn(0, first, last), shortRow);
    // The ICMP row answers no for every range.
    QVERIFY(!tables.conversations.listsPortIn(1, first, last));
    QCOMPARE(tables.conversations.listsPortIn(2, first, last), longRow);
}

void tst_ConversationTables::changesTakenOnce()
{
    Tables tables;
    TableChanges changes;
    // Three protocols, so three new rows (0, 1, 2).
    tables.addAll({"TCP 10.0.0.1:1 10.0.0.2:2 10", "UDP 10.0.0.1:1 10.0.0.2:2 10", "ARP 10.0.0.1 10.0.0.2 42"});
    tables.conversations.takeChanges(changes);
    QCOMPARE(changes.firstNewRow, size_t(0));
    QCOMPARE(changes.endRow, size_t(3));
    // Rows that are new in a batch are reported only through the new row range, not as changed.
    QVERIFY(changes.changedRows.empty());

    // ARP and TCP replies change rows 2 and 0, and ICMP opens row 3 and then repeats. Row 2
    // changes twice but is listed once, and row 3 is only new.
    tables.addAll({"ARP 10.0.0.2 10.0.0.1 42", "TCP 10.0.0.2:2 10.0.0.1:1 10", "ICMP 10.0.0.1 10.0.0.2 98 8",
                   "ARP 10.0.0.2 10.0.0.1 42", "ICMP 10.0.0.1 10.0.0.2 98 8"});
    tables.conversations.takeChanges(changes);
    QCOMPARE(changes.firstNewRow, size_t(3));
    QCOMPARE(changes.endRow, size_t(4));
    // Changed rows are listed in the order each was first changed in the batch.
    QCOMPARE(changedRows(changes), (std::vector<uint32_t>{2, 0}));

    tables.conversations.takeChanges(changes);
    QVERIFY(changes.empty());
    // With nothing added, the change is empty and the new row range starts at the previous endRow.
    QCOMPARE(changes.firstNewRow, size_t(4));

    tables.addAll({"ICMP 10.0.0.2 10.0.0.1 98 0", "TCP 10.0.0.2:2 10.0.0.1:1 10"});
    tables.conversations.takeChanges(changes);
    // Row 3 is now old, so its reply shows it as changed.
    QCOMPARE(changedRows(changes), (std::vector<uint32_t>{3, 0}));

    tables.flows.takeChanges(changes);
    // Four flows, TCP, UDP, ARP and ICMP, are reported as new on the flow table's first take.
    QCOMPARE(changes.endRow, size_t(4));
    tables.hosts.takeChanges(changes);
    // Two hosts.
    QCOMPARE(changes.endRow, size_t(2));
    tables.addAll({"UDP 10.0.0.3:1 10.0.0.2:2 10"});
    tables.hosts.takeChanges(changes);
    QCOMPARE(changes.firstNewRow, size_t(2));
    QCOMPARE(changes.endRow, size_t(3));
    QCOMPARE(changedRows(changes), std::vector<uint32_t>{1});
}

void tst_ConversationTables::clearStartsAfresh()
{
    Tables tables;
    TableChanges changes;
    tables.addAll({"TCP 10.0.0.1:1 10.0.0.2:2 10", "TCP 10.0.0.1:3 10.0.0.2:4 10"});
    tables.conversations.takeChanges(changes);
    // Clearing the tables leaves the address table and the next fallback second as they were.
    tables.conversations.clear();
    tables.flows.clear();
    tables.hosts.clear();
    tables.addAll({"TCP 10.0.0.2:4 10.0.0.1:3 10"});
    QCOMPARE(renderConversations(tables.conversations, tables.addresses),
             QStringList{"TCP|10.0.0.2|4|one-way|10.0.0.1|#3|1/10|0/0|2|2"});
    QCOMPARE(renderFlows(tables.flows, tables.addresses), QStringList{"TCP|10.0.0.2|4|10.0.0.1|3|1/10|0/0|2|2"});
    QCOMPARE(renderHosts(tables.hosts, tables.addresses),
             (QStringList{"10.0.0.2|1/10|0/0|1|2|2", "10.0.0.1|0/0|1/10|1|2|2"}));
    tables.conversations.takeChanges(changes);
    // After clear the changes start again from row 0 with only the new row, and nothing is left
    // over from before the clear.
    QCOMPARE(changes.firstNewRow, size_t(0));
    QCOMPARE(changes.endRow, size_t(1));
    QVERIFY(changes.changedRows.empty());
}

void tst_ConversationTables::rateOverTheTwoSecondsBefore_data()
{
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<int>("second");
    QTest::addColumn<qulonglong>("bitsPerSecond");
    const QStringList frames{"UDP 10.0.0.1:1 10.0.0.2:2 100 @10.1", "UDP 10.0.0.1:1 10.0.0.2:2 200 @11.9",
                             "UDP 10.0.0.1:1 10.0.0.2:2 400 @12.0"};
    // Before second 12 the rate averages seconds 10 and 11: (100 + 200) bytes × 8 / 2 = 1200.
    QTest::newRow("before the latest second") << frames << 12 << qulonglong((100 + 200) * 8 / 2);
    // Before 13 it averages seconds 11 and 12: (200 + 400) × 8 / 2.
    QTest::newRow("a second later") << frames << 13 << qulonglong((200 + 400) * 8 / 2);
    // Seconds 13 and 14 are quiet, so the rate is 0.
    QTest::newRow("quiet since") << frames << 15 << qulonglong(0);
    // The frame dated 15 arrives after one dated 20 and is added to second 20. Before 21, seconds
    // 19 and 20 hold 150 bytes.
    QTest::newRow("a frame dated back adds to the latest second")
        << QStringList{"UDP 10.0.0.1:1 10.0.0.2:2 100 @20", "UDP 10.0.0.1:1 10.0.0.2:2 50 @15"} << 21
        << qulonglong(150 * 8 / 2);
    // Seconds 32 and 33 must read empty, not still hold 30 and 31. Before 35, seconds 33 and 34
    // hold only the frame at 34.
    QTest::newRow("a gap clears the seconds between")
        << QStringList{"UDP 10.0.0.1:1 10.0.0.2:2 100 @30", "UDP 10.0.0.1:1 10.0.0.2:2 100 @31",
                       "UDP 10.0.0.1:1 10.0.0.2:2 100 @34"}
        << 35 << qulonglong(100 * 8 / 2);
}

void tst_ConversationTables::rateOverTheTwoSecondsBefore()
{
    QFETCH(QStringList, frames);
    QFETCH(int, second);
    QFETCH(qulonglong, bitsPerSecond);
    Tables tables;
    tables.addAll(frames);
    QCOMPARE(qulonglong(tables.conversations.row(0).activity.rate.bitsPerSecondBefore(second)), bitsPerSecond);
    QCOMPARE(qulonglong(tables.flows.row(0).activity.rate.bitsPerSecondBefore(second)), bitsPerSecond);
    QCOMPARE(qulonglong(tables.hosts.row(1).activity.rate.bitsPerSecondBefore(second)), bitsPerSecond);
}

void tst_ConversationTables::valueListKeepsItsValuesWhenCopiedAndMoved()
{
    // Lists of several lengths are copied, moved and assigned over a longer list, and each result
    // must keep the original values.
    for (uint16_t count : {uint16_t(3), uint16_t(4), uint16_t(5), uint16_t(100)}) {
        ValueList list;
        std::vector<uint16_t> expected;
        for (uint16_t value = 0; value < count; ++value) {
            list.append(uint16_t(value * 7));
            expected.push_back(uint16_t(value * 7));
        }
        ValueList copy(list);
        ValueList moved(std::move(list));
        ValueList assigned;
        // The assigned list starts with ten values that copy assignment must replace, not add to.
        for (uint16_t value = 0; value < 10; ++value)
            assigned.append(1);
        assigned = copy;
        for (const ValueList* each : {&copy, &moved, &assigned})
            QCOMPARE(std::vector<uint16_t>(each->begin(), each->end()), expected);
        QVERIFY(moved.contains(uint16_t((count - 1) * 7)));
        // The values are multiples of 7, so 1 is never listed.
        QVERIFY(!moved.contains(1));
    }
}

void tst_ConversationTables::valueListAnswersContainsAtEveryLength_data()
{
    // Values are listed as first + i * step (mod 65536), so 0 and 65535
    // land in the longer lists and values past them stay unlisted.
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("step");
    QTest::newRow("empty") << 0 << 0 << 1;
    // 32 values, 0, 3, …, 93.
    QTest::newRow("read whole, with 0") << 32 << 0 << 3;
    // Starts at 65535 and wraps: 65535, then 0 to 31.
    QTest::newRow("just past read whole") << 33 << 65535 << 1;
    // 65408 + 128 = 65536, so the 129th value wraps to 0.
    QTest::newRow("set grown twice, 0 listed last") << 129 << 65408 << 1;
    // 40000 + 19999 × 3 passes 65535, so the values wrap around.
    QTest::newRow("a spray's cell") << 20000 << 40000 << 3;
    // A step of 7 is odd, so 65536 steps visit every value exactly once.
    QTest::newRow("every value") << 65536 << 12345 << 7;
}

void tst_ConversationTables::valueListAnswersContainsAtEveryLength()
{
    QFETCH(int, count);
    QFETCH(int, first);
    QFETCH(int, step);
    std::vector<bool> listed(65536, false);
    ValueList list;
    for (int i = 0; i < count; ++i) {
        const auto value = uint16_t(first + i * step);
        list.append(value);
        listed[value] = true;
    }
    const ValueList copy(list);
    // The original and its copy must each give the same size and answer contains for all 65536
    // values.
    for (const ValueList* each : {static_cast<const ValueList*>(&list), &copy}) {
        QCOMPARE(each->size(), size_t(count));
        for (int value = 0; value < 65536; ++value)
            QVERIFY2(each->contains(uint16_t(value)) == listed[size_t(value)], qPrintable(QString::number(value)));
    }
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(tst_ConversationTables)
#include "tst_conversationtables.moc"
