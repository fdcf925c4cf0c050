/*
 * Checks CaptureTables, which passes each frame to conversation, flow and host tables that name
 * addresses by ids of one shared address table. The row-limit cases trace which frames are counted
 * past the limit for each choice of kept tables. clear empties rows, addresses and that count,
 * while names set on addresses outlive it.
 */
#include "conversations/recordnotation.h"
#include "filtermodel/packettablefixture.h"
#include "merge/capturetables.h"

#include <QTest>

// Lets Kept values go into QTest data columns.
Q_DECLARE_METATYPE(CaptureTables::Kept)

namespace {

// Parses a one-frame UDP packet with the notation at both ends and takes its source, so the
// address is built the same way as the addresses of the frames added later.
IpAddress addressOf(const QString& notation)
{
    return packet(QStringLiteral("UDP %1:1 %1:2 1").arg(notation)).source;
}

} // namespace

class tst_CaptureTables : public QObject
{
    Q_OBJECT

private slots:
    void rowLimit_data();
    void rowLimit();
    void addressesInternedOnce();
    void names();
};

// Every view shows the same frames: a frame one table cannot take reaches none.
void tst_CaptureTables::rowLimit_data()
{
    QTest::addColumn<CaptureTables::Kept>("kept");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QStringList>("conversations");
    QTest::addColumn<QStringList>("flows");
    QTest::addColumn<int>("hosts");
    QTest::addColumn<int>("addresses");
    // pastLimit is the number of frames dropped because a kept table had no room for a new row.
    QTest::addColumn<quint64>("pastLimit");

    const QStringList twoFlowsOfOneConversation{"UDP 10.0.0.1:53 10.0.0.2:1000 10", "UDP 10.0.0.1:53 10.0.0.2:1001 20"};
    // Both frames share ports and addresses except the client port. With limit 1 and everything
    // kept, the second frame would need a second flow row, so it is dropped whole. The
    // conversation stays at 1 frame of 10 bytes instead of 2/30.
    QTest::newRow("a known conversation's new flow past the limit")
        << CaptureTables::Kept::All << 1 << twoFlowsOfOneConversation
        << QStringList{"UDP|10.0.0.1|53|one-way|10.0.0.2|#1000|1/10|0/0|0|0"}
        << QStringList{"UDP|10.0.0.1|53|10.0.0.2|1000|1/10|0/0|0|0"} << 2 << 2 << quint64(1);
    // With only conversations kept, the second frame needs no new row. It merges into the one
    // conversation (ports 1000,1001, 2 frames, 10+20 = 30 bytes), and nothing is past the limit.
    QTest::newRow("conversations alone merge it")
        << CaptureTables::Kept::Conversations << 1 << twoFlowsOfOneConversation
        << QStringList{"UDP|10.0.0.1|53|one-way|10.0.0.2|1000,1001|2/30|0/0|0|0"} << QStringList{} << 0 << 2
        << quint64(0);
    // Kept without conversations, the flow table alone is enough to drop the second frame and
    // count it.
    QTest::newRow("flows and hosts alone stop at the limit")
        << CaptureTables::Kept::FlowsAndHosts << 1 << twoFlowsOfOneConversation << QStringList{}
        << QStringList{"UDP|10.0.0.1|53|10.0.0.2|1000|1/10|0/0|0|0"} << 2 << 2 << quint64(1);
    QTest::newRow("a new conversation past the limit keeps no address")
        << CaptureTables::Kept::All << 1 << QStringList{"TCP 10.0.0.1:1 10.0.0.2:2 10", "TCP 10.0.0.1:1 10.0.0.3:2 10"}
        << QStringList{"TCP|10.0.0.1|1|one-way|10.0.0.2|#2|1/10|0/0|0|0"}
        << QStringList{"TCP|10.0.0.1|1|10.0.0.2|2|1/10|0/0|0|0"} << 2 << 2 << quint64(1);
    // Frames of a held row still merge in either direction. 10 + 30 = 40 bytes in two frames one
    // way and 20 back make it two-way, and none is counted.
    QTest::newRow("rows held go on merging")
        << CaptureTables::Kept::All << 1
        << QStringList{"TCP 10.0.0.1:1 10.0.0.2:2 10", "TCP 10.0.0.2:2 10.0.0.1:1 20", "TCP 10.0.0.1:1 10.0.0.2:2 30"}
        << QStringList{"TCP|10.0.0.1|1|two-way|10.0.0.2|#2|2/40|1/20|0|0"}
        << QStringList{"TCP|10.0.0.1|1|10.0.0.2|2|2/40|1/20|0|0"} << 2 << 2 << quint64(0);
    // Five unrelated pairs with limit 2. The first two keep a conversation and a flow each, with
    // four hosts and four addresses. The other three frames are counted.
    QTest::newRow("a spoofed spray keeps two addresses per row")
        << CaptureTables::Kept::All << 2
        << QStringList{"UDP 10.1.0.1:1 10.2.0.1:2 10", "UDP 10.1.0.2:1 10.2.0.2:2 10", "UDP 10.1.0.3:1 10.2.0.3:2 10",
                       "UDP 10.1.0.4:1 10.2.0.4:2 10", "UDP 10.1.0.5:1 10.2.0.5:2 10"}
        << QStringList{"UDP|10.1.0.1|1|one-way|10.2.0.1|#2|1/10|0/0|0|0",
                       "UDP|10.1.0.2|1|one-way|10.2.0.2|#2|1/10|0/0|0|0"}
        << QStringList{"UDP|10.1.0.1|1|10.2.0.1|2|1/10|0/0|0|0", "UDP|10.1.0.2|1|10.2.0.2|2|1/10|0/0|0|0"} << 4 << 4
        << quint64(3);
    // Limit 0 leaves room for nothing, so even the ARP frame is counted and no address is kept.
    QTest::newRow("no rows at all")
        << CaptureTables::Kept::All << 0 << QStringList{"ARP 10.0.0.1 10.0.0.2 42"} << QStringList{} << QStringList{}
        << 0 << 0 << quint64(1);
}

void tst_CaptureTables::rowLimit()
{
    QFETCH(CaptureTables::Kept, kept);
    QFETCH(int, limit);
    QFETCH(QStringList, frames);
    QFETCH(QStringList, conversations);
    QFETCH(QStringList, flows);
    QFETCH(int, hosts);
    QFETCH(int, addresses);
    QFETCH(quint64, pastLimit);

    // The limit is set before any frame is added, so every add is checked against it.
    CaptureTables tables(kept);
    tables.setRowLimit(size_t(limit));
    for (const QString& frame : frames)
        tables.add(packet(frame));
    // Rows are rendered as text through the shared address table, so ids compare as the addresses
    // they stand for.
    QCOMPARE(renderConversations(tables.conversations(), tables.addresses()), conversations);
    QCOMPARE(renderFlows(tables.views().flows(), tables.addresses()), flows);
    QCOMPARE(int(tables.views().hosts().rowCount()), hosts);
    QCOMPARE(int(tables.addresses().size()), addresses);
    QCOMPARE(tables.framesPastRowLimit(), pastLimit);

    // clear is checked on the same tables right after. The count, the addresses and the
    // conversation of the first frame must all be gone.
    tables.clear();
    QCOMPARE(tables.framesPastRowLimit(), quint64(0));
    QCOMPARE(int(tables.addresses().size()), 0);
    QCOMPARE(tables.findConversationRow(packet(frames.first())), ConversationTable::noRow);
}

// The views name rows by the ids of one address table: a conversation's row
// and its flow's and hosts' rows refer to the same ids.
void tst_CaptureTables::addressesInternedOnce()
{
    // Default-constructed tables, so this checks the kept set the tables start with.
    CaptureTables tables;
    const std::optional<uint32_t> row = tables.add(packet("TCP [2001:db8::1]:1 [2001:db8::2]:2 10"));
    QVERIFY(row);
    // The same two ends in the other direction find the same row, so direction does not split a
    // conversation.
    QCOMPARE(*row, tables.findConversationRow(packet("TCP [2001:db8::2]:2 [2001:db8::1]:1 10")));
    // Two IPv6 addresses, however many views refer to them.
    QCOMPARE(int(tables.addresses().size()), 2);
    const FlowTable::Row& flow = tables.views().flows().row(0);
    const ConversationTable::Row& conversation = tables.conversations().row(*row);
    QCOMPARE(flow.a, conversation.source);
    QCOMPARE(flow.b, conversation.destination);
    // Host row 1 holds the frame's second address, the same id as the flow's b end.
    QCOMPARE(tables.views().hosts().row(1).address, flow.b);
}

// A name is a label of an address: it outlives a clear, is given once, and
// an address that settled as itself has none.
void tst_CaptureTables::names()
{
    CaptureTables tables;
    tables.names().name(addressOf("10.0.0.1"), "gw.example");
    tables.names().name(addressOf("10.0.0.1"), "other.example");
    tables.names().name(addressOf("10.0.0.2"), "10.0.0.2");
    tables.names().name(addressOf("10.0.0.3"), "");
    tables.add(packet("UDP 10.0.0.9:1 10.0.0.3:2 10"));
    tables.clear();
    tables.add(packet("UDP 10.0.0.1:1 10.0.0.2:2 10"));
    const FlowTable::Row& flow = tables.views().flows().row(0);
    QCOMPARE(tables.names().label(flow.a), std::string("gw.example"));
    QCOMPARE(tables.names().label(flow.b), std::string());
    tables.add(packet("UDP 10.0.0.3:1 10.0.0.2:2 10"));
    QCOMPARE(tables.names().label(tables.views().flows().row(1).a), std::string());
    // Hiding names blanks a label that was set and also makes find report none.
    tables.names().setShown(false);
    QCOMPARE(tables.names().label(flow.a), std::string());
    QVERIFY(!tables.names().find(flow.a));
}

QTEST_GUILESS_MAIN(tst_CaptureTables)
#include "tst_capturetables.moc"
