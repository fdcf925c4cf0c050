#include "attribution/askedflows.h"

#include <QtTest>

namespace {

FlowKey flow(uint16_t localPort, bool remoteIsLocal = false)
{
    FlowKey key;
    key.localAddress = {10, 0, 0, 1};
    key.localPort = localPort;
    key.remoteAddress = {10, 0, 0, 2};
    key.remotePort = 443;
    key.remoteIsLocal = remoteIsLocal;
    return key;
}

} // namespace

class tst_AskedFlows : public QObject
{
    Q_OBJECT

private slots:
    void askedOnceWhileItKeepsItsSlot();
    void aNewFlowIsNeverTakenForAsked();
};

// A table of one slot: every other flow takes it.
void tst_AskedFlows::askedOnceWhileItKeepsItsSlot()
{
    AskedFlows asked(1);
    const FlowKey loopback = flow(5000, true);
    QVERIFY(asked.firstSight(loopback));
    QVERIFY(!asked.firstSight(loopback));
    QVERIFY(!asked.firstSight(loopback.reversed()));
    QVERIFY(asked.firstSight(flow(5001)));
    QVERIFY(!asked.firstSight(flow(5001)));
    QVERIFY(asked.firstSight(loopback));
}

// A spray of far more flows than slots: each is new at its first frame,
// whatever the slots hold by then.
void tst_AskedFlows::aNewFlowIsNeverTakenForAsked()
{
    AskedFlows asked(64);
    int firstSights = 0;
    for (int port = 1; port <= 65535; ++port) {
        firstSights += asked.firstSight(flow(uint16_t(port))) ? 1 : 0;
        asked.firstSight(flow(uint16_t(port))); // its later frames
    }
    QCOMPARE(firstSights, 65535);
    int askedAgain = 0;
    for (int port = 65535 - 63; port <= 65535; ++port)
        askedAgain += asked.firstSight(flow(uint16_t(port))) ? 1 : 0;
    QVERIFY2(askedAgain < 64, "the latest flows keep most of the slots");
}

QTEST_GUILESS_MAIN(tst_AskedFlows)
#include "tst_askedflows.moc"
