// The Program column over a real attributor: records of the test's own
// loopback connection merge as the window merges them, and the program
// holding the sockets is named in every view.

#include "attribution/loopback.h"
#include "filtermodel/rowsearch.h"
#include "window/captureviews.h"
#include "window/packettablemodel.h"
#include "window/programattribution.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

IpAddress ipAddressOf(const sockaddr_storage& end)
{
    return IpAddress::ipv4(reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in&>(end).sin_addr));
}

// A frame of the connection from one of its ends to the other, as the
// capture on lo records it: sent and received by this machine.
NetworkInformation loopbackFrame(const sockaddr_storage& from, const sockaddr_storage& to)
{
    NetworkInformation record;
    record.timeUs = 1700000000000000;
    record.bytes = 74;
    record.protocol = protocolTcp;
    record.source = ipAddressOf(from);
    record.destination = ipAddressOf(to);
    record.sourcePort = portOf(from);
    record.destinationPort = portOf(to);
    record.incoming = true;
    record.outgoing = true;
    return record;
}

// What the process index names this program by: its comm is cut short.
QString ownProgramName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

// The capture's tables, every model over them and the attribution, wired as
// the window wires them.
struct Window
{
    Window()
    {
        QObject::connect(&programs, &ProgramAttribution::labelled, &conversations, [this](const FlowRows& rows) {
            if (rows.conversation != ConversationTable::noRow)
                conversations.showProgramOf(int(rows.conversation));
            views.showProgramOf(rows);
        });
    }

    void merge(const NetworkInformation& record)
    {
        conversations.addItemToModel(record);
        views.publishChanges();
    }

    CaptureTables tables;
    PacketTableModel conversations{tables};
    CaptureViews views{tables};
    ProgramAttribution programs{tables};
};

} // namespace

class tst_ProgramColumn : public QObject
{
    Q_OBJECT

private slots:
    void namesTheProgramOfALoopbackConnection();
    void filesAskForNoProgram();
};

void tst_ProgramColumn::namesTheProgramOfALoopbackConnection()
{
    LoopbackServer server(QStringLiteral("127.0.0.1"));
    QVERIFY(server.isReady());
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_storage listener = server.listenerEnd();
    QCOMPARE(::connect(client, reinterpret_cast<const sockaddr*>(&listener), sizeof(sockaddr_in)), 0);
    QVERIFY(server.accept() >= 0);

    Window window;
    window.programs.setLive(true);
    QSignalSpy changed(&window.conversations, &QAbstractItemModel::dataChanged);
    window.merge(loopbackFrame(localEnd(client), listener));
    window.merge(loopbackFrame(listener, localEnd(client)));
    QCOMPARE(window.conversations.rowCount(), 1);
    // The answer comes through the event loop, so only it changes the row from here.
    changed.clear();

    const QString name = ownProgramName();
    QTRY_COMPARE(window.conversations.index(0, PacketTableModel::ProgramColumn).data().toString(), name);
    const bool announced = std::any_of(changed.begin(), changed.end(), [](const QList<QVariant>& signal) {
        return signal.at(0).toModelIndex().column() <= PacketTableModel::ProgramColumn
            && signal.at(1).toModelIndex().column() >= PacketTableModel::ProgramColumn;
    });
    QVERIFY(announced);
    const QString pid = QStringLiteral("(pid %1, ").arg(getpid());
    QVERIFY(window.conversations.index(0, PacketTableModel::ProgramColumn).data(Qt::ToolTipRole).toString().contains(pid));
    QVERIFY(window.conversations.listsText(0, name));
    QVERIFY(!window.conversations.listsText(0, QStringLiteral("another")));

    FlowTableModel& flows = window.views.flowModel();
    HostTableModel& hosts = window.views.hostModel();
    QCOMPARE(flows.rowCount(), 1);
    QCOMPARE(hosts.rowCount(), 1);
    QCOMPARE(flows.index(0, FlowColumn::Program).data().toString(), name);
    QVERIFY(flows.index(0, FlowColumn::Program).data(Qt::ToolTipRole).toString().contains(pid));
    QCOMPARE(hosts.plainText(0, HostColumn::Program), name);
    QVERIFY(hosts.listsText(0, name));

    // The search box finds a row by a part of its program's name, in any case.
    const RowSearch search(name.left(3).toUpper(), nullptr);
    QVERIFY(window.conversations.rowMatches(0, search));
    QVERIFY(flows.rowMatches(0, search));
    QVERIFY(hosts.rowMatches(0, search));
    QVERIFY(!flows.rowMatches(0, RowSearch(QStringLiteral("no-such-program"), nullptr)));
    close(client);
}

// Processes of this machine have nothing to do with a file's frames.
void tst_ProgramColumn::filesAskForNoProgram()
{
    Window window;
    window.programs.setLive(true);
    window.programs.setLive(false);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    LoopbackServer server(QStringLiteral("127.0.0.1"));
    QVERIFY(server.isReady());
    const sockaddr_storage listener = server.listenerEnd();
    QCOMPARE(::connect(client, reinterpret_cast<const sockaddr*>(&listener), sizeof(sockaddr_in)), 0);
    window.merge(loopbackFrame(localEnd(client), listener));
    QCOMPARE(window.tables.programs().waiting(), size_t(0));
    QCOMPARE(window.conversations.index(0, PacketTableModel::ProgramColumn).data().toString(), QString());
    close(client);
}

QTEST_GUILESS_MAIN(tst_ProgramColumn)
#include "tst_programcolumn.moc"
