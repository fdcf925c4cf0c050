// Program labels of flows, conversations and hosts, and which end of a
// record is this machine's.

#include "filtermodel/packettablefixture.h"
#include "merge/capturetables.h"
#include "merge/localflow.h"

#include <QTest>

// Lets Attribution values go inside QTest data columns.
Q_DECLARE_METATYPE(Attribution)

namespace {

// The fourth value is the command line shown after the colon in detailText, so program(7, "curl")
// reads "curl (pid 7, user alice): curl --serve".
Program program(int pid, const std::string& name, const std::string& user = "alice")
{
    return {pid, name, user, name + " --serve"};
}

// Programs found for a flow, plus users that own it without a known program. An owner alone
// renders as "(user alice)".
Attribution attribution(std::vector<Program> programs, std::vector<std::string> owners = {})
{
    return {std::move(programs), std::move(owners)};
}

// A record's opened flow and its rows, as CaptureTables hands them out.
struct Opened
{
    NetworkInformation record;
    FlowRows rows;
};

// CaptureTables whose flow-opened callback appends each call, in order, to opened. Tests then
// label the rows a given flow was handed.
struct Tables
{
    Tables()
    {
        tables.setFlowOpened([this](const NetworkInformation& record, const FlowRows& rows) {
            opened.push_back({record, rows});
        });
    }
    CaptureTables tables;
    std::vector<Opened> opened;
};

} // namespace

class tst_ProgramLabels : public QObject
{
    Q_OBJECT

private slots:
    void cellText_data();
    void cellText();
    void rowsOfAFlowShareItsLabel();
    void labelsOnlyGrowAndStayBounded();
    void answersFromBeforeAClearAreLetGo();
    void flowsOpenOnlyForPorts();
    void localEnd_data();
    void localEnd();
};

// Each row lists one attribution per flow of a single conversation. text is the short label, and
// details holds one line per program or owner.
void tst_ProgramLabels::cellText_data()
{
    QTest::addColumn<QList<Attribution>>("flows"); // the attributions of one conversation's flows
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("details");

    QTest::newRow("one program") << QList<Attribution>{attribution({program(7, "curl")})} << "curl"
                                 << "curl (pid 7, user alice): curl --serve";
    // Two processes of one name show that name once in text but two lines in details.
    QTest::newRow("two programs of one socket")
        << QList<Attribution>{attribution({program(7, "nginx"), program(8, "nginx", "www")})} << "nginx"
        << "nginx (pid 7, user alice): nginx --serve\nnginx (pid 8, user www): nginx --serve";
    QTest::newRow("two programs of two flows")
        << QList<Attribution>{attribution({program(7, "curl")}), attribution({program(9, "sshd", "root")})}
        << "curl, sshd" << "curl (pid 7, user alice): curl --serve\nsshd (pid 9, user root): sshd --serve";
    QTest::newRow("user only") << QList<Attribution>{attribution({}, {"alice"})} << "(user alice)"
                               << "(user alice)";
    // An owner with no program comes after the program names, as "(user bob)".
    QTest::newRow("a program and another user")
        << QList<Attribution>{attribution({program(7, "curl")}), attribution({}, {"bob"})} << "curl, (user bob)"
        << "curl (pid 7, user alice): curl --serve\n(user bob)";
    // An empty attribution leaves no label, so ofConversation returns null and both texts compare
    // empty.
    QTest::newRow("none") << QList<Attribution>{Attribution{}} << "" << "";
}

// Each flow of the conversation gets its own program; the conversation
// shows them all.
void tst_ProgramLabels::cellText()
{
    QFETCH(QList<Attribution>, flows);
    QFETCH(QString, text);
    QFETCH(QString, details);
    Tables tables;
    // Source port 40000 + n makes each frame a new flow while the addresses and port 80 keep them
    // in conversation 0.
    for (qsizetype n = 0; n < flows.size(); ++n)
        tables.tables.add(packet(QStringLiteral("TCP 10.0.0.1:%1 10.0.0.2:80 60").arg(40000 + n)));
    QCOMPARE(tables.opened.size(), size_t(flows.size()));
    ProgramLabels& labels = tables.tables.programs();
    for (qsizetype n = 0; n < flows.size(); ++n)
        labels.label(tables.opened[size_t(n)].rows, flows[n]);
    const ProgramLabel* shown = labels.ofConversation(0);
    QCOMPARE(shown ? QString::fromStdString(shown->text()) : QString(), text);
    QCOMPARE(shown ? QString::fromStdString(shown->detailText()) : QString(), details);
}

// A flow's answer labels its flow row, its conversation and both its hosts,
// and nothing else.
void tst_ProgramLabels::rowsOfAFlowShareItsLabel()
{
    Tables tables;
    tables.tables.add(packet("UDP 10.0.0.1:5000 10.0.0.2:53 60"));
    tables.tables.add(packet("UDP 10.0.0.3:5000 10.0.0.4:53 60"));
    QCOMPARE(tables.opened.size(), size_t(2));
    const FlowRows second = tables.opened[1].rows;
    // With neither direction set, localFlowKey gives no key (see the "passing by" row). Marking
    // the record outgoing makes its source the local end.
    const FlowKey key = *localFlowKey([&] {
        NetworkInformation record = tables.opened[1].record;
        record.outgoing = true;
        return record;
    }());
    ProgramLabels& labels = tables.tables.programs();
    // Ties the key to the second flow's rows; only an answer for this key labels them.
    labels.expect(key, second);
    // The reversed key is not waited for, so it labels nothing.
    QCOMPARE(labels.label(key.reversed(), attribution({program(3, "dig")})).has_value(), false);
    const std::optional<FlowRows> labelled = labels.label(key, attribution({program(3, "dig")}));
    QVERIFY(labelled);
    QCOMPARE(labelled->flow, 1u);
    QCOMPARE(labelled->conversation, 1u);
    QVERIFY(!labels.ofFlow(0) && !labels.ofConversation(0) && !labels.ofHost(tables.opened[0].rows.a));
    for (const ProgramLabel* label : {labels.ofFlow(1), labels.ofConversation(1), labels.ofHost(second.a),
                                      labels.ofHost(second.b)}) {
        QVERIFY(label);
        QCOMPARE(label->text(), std::string("dig"));
    }
    // The answer ended the wait for the key.
    QCOMPARE(labels.waiting(), size_t(0));
}

// A row keeps its names; one seen by many programs takes a bounded number.
void tst_ProgramLabels::labelsOnlyGrowAndStayBounded()
{
    ProgramLabels labels;
    // Rows for flow 0, conversation 0 and hosts 1 and 2, reused by every call below.
    const FlowRows rows{0, 0, 1, 2};
    labels.label(rows, attribution({program(1, "first")}));
    // An empty answer does not wipe a name already given.
    labels.label(rows, Attribution{});
    QCOMPARE(labels.ofFlow(0)->text(), std::string("first"));
    // Pids 2 to 99 add 98 more programs, far past the bound. names stops at mostNames with the
    // first still in front, and details stops at mostDetails.
    for (int pid = 2; pid < 100; ++pid)
        labels.label(rows, attribution({program(pid, "p" + std::to_string(pid))}));
    QCOMPARE(labels.ofHost(1)->names.size(), ProgramLabel::mostNames);
    QCOMPARE(labels.ofHost(1)->names.front(), std::string("first"));
    QCOMPARE(labels.ofHost(1)->details.size(), ProgramLabel::mostDetails);
}

// A flow waiting when the tables were cleared is not waited for any more: its
// old rows would be another flow's.
void tst_ProgramLabels::answersFromBeforeAClearAreLetGo()
{
    Tables tables;
    tables.tables.add(packet("TCP 10.0.0.1:40000 10.0.0.2:80 60"));
    NetworkInformation record = tables.opened[0].record;
    record.outgoing = true;
    const FlowKey key = *localFlowKey(record);
    // The key is expected before the clear; after it, the late answer labels nothing, and row 0,
    // which a new flow could now take, stays unlabelled.
    tables.tables.programs().expect(key, tables.opened[0].rows);
    tables.tables.clear();
    QVERIFY(!tables.tables.programs().label(key, attribution({program(1, "old")})));
    QVERIFY(!tables.tables.programs().ofFlow(0));
}

// Only a TCP or UDP flow's first frame asks; ICMP and later frames do not.
void tst_ProgramLabels::flowsOpenOnlyForPorts()
{
    Tables tables;
    // The reply joins the first flow and ICMP opens nothing, so two flows open. The UDP flow lands
    // at flow and conversation 2 because the ICMP frame took rows 1 without a callback.
    for (const char* frame : {"TCP 10.0.0.1:40000 10.0.0.2:80 60", "TCP 10.0.0.2:80 10.0.0.1:40000 60",
                              "ICMP 10.0.0.1 10.0.0.2 98 8", "UDP 10.0.0.1:53 10.0.0.2:53 60"})
        tables.tables.add(packet(frame));
    QCOMPARE(tables.opened.size(), size_t(2));
    QCOMPARE(tables.opened[1].rows.flow, 2u);
    QCOMPARE(tables.opened[1].rows.conversation, 2u);
}

void tst_ProgramLabels::localEnd_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<bool>("incoming");
    QTest::addColumn<bool>("outgoing");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<int>("localPort");
    QTest::addColumn<bool>("remoteIsLocal");

    // Sent: the local end is the source, so its port 40000 is the local port.
    QTest::newRow("sent") << "TCP 10.0.0.1:40000 10.0.0.2:80 60" << false << true << true << 40000 << false;
    // Received: the local end is the destination, again port 40000.
    QTest::newRow("received") << "TCP 10.0.0.2:80 10.0.0.1:40000 60" << true << false << true << 40000 << false;
    // Both directions set: the source port 5000 is taken, and the remote end counts as local too.
    QTest::newRow("loopback") << "UDP 127.0.0.1:5000 127.0.0.1:53 60" << true << true << true << 5000 << true;
    QTest::newRow("passing by") << "TCP 10.0.0.2:80 10.0.0.3:40000 60" << false << false << false << 0 << false;
    // ICMP gives no key even when outgoing, as only port-carrying protocols are asked about.
    QTest::newRow("no ports") << "ICMP 10.0.0.1 10.0.0.2 98 8" << false << true << false << 0 << false;
}

void tst_ProgramLabels::localEnd()
{
    QFETCH(QString, frame);
    QFETCH(bool, incoming);
    QFETCH(bool, outgoing);
    QFETCH(bool, asked);
    QFETCH(int, localPort);
    QFETCH(bool, remoteIsLocal);
    NetworkInformation record = packet(frame);
    record.incoming = incoming;
    record.outgoing = outgoing;
    const std::optional<FlowKey> key = localFlowKey(record);
    QCOMPARE(key.has_value(), asked);
    if (!key)
        return;
    QCOMPARE(int(key->localPort), localPort);
    QCOMPARE(key->remoteIsLocal, remoteIsLocal);
    // Only TCP and UDP give keys, so a non-TCP record here is expected as UDP.
    QCOMPARE(key->protocol, record.protocol == protocolTcp ? FlowKey::Protocol::Tcp : FlowKey::Protocol::Udp);
}

QTEST_APPLESS_MAIN(tst_ProgramLabels)
#include "tst_programlabels.moc"
