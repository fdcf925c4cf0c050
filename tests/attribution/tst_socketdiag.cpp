/*
 * Tests SocketDiag against real loopback sockets. Each test connects a client socket to a
 * LoopbackServer, builds a FlowKey from that socket's ends, and asks SocketDiag for the socket
 * behind the key. The answer's inode is checked against fstat, and its owner against this
 * process's effective uid. The tests cover both ends of TCP and UDP flows over IPv4 and IPv6,
 * sockets that have since closed, a UDP lookup that ignores the remote end, and a connection
 * closed by the server that resolves to its listener.
 */
#include "attribution/socketdiag.h"
#include "loopback.h"

#include <QtTest>

#include <sys/stat.h>

namespace {

// fstat on a socket fd gives the socket's inode, cut to 32 bits to match the inode field it is
// compared with; it returns 0 when fstat fails.
uint32_t inodeOf(int fd)
{
    struct stat status{};
    return fstat(fd, &status) == 0 ? uint32_t(status.st_ino) : 0;
}

// A socket of the given type connected to the server's end; -1 on failure.
int connectedTo(int type, const sockaddr_storage &server)
{
    const int fd = socket(server.ss_family, type | SOCK_CLOEXEC, 0);
    // connect checks the length against the family, so an IPv6 server needs the sockaddr_in6 size
    // and any other family gets the sockaddr_in size.
    const socklen_t size = server.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&server), size) == 0)
        return fd;
    // A socket that opened but could not connect is closed here, so a failed attempt leaks no fd.
    if (fd >= 0)
        close(fd);
    return -1;
}

// Closes the fd on scope exit, including when a failing QVERIFY returns early from the test.
class Closer
{
public:
    explicit Closer(int fd) : fd(fd) {}
    ~Closer() { release(); }
    void release()
    {
        if (fd >= 0)
            close(fd);
        // Resetting to -1 keeps a release followed by the destructor from closing the fd twice.
        fd = -1;
    }

private:
    int fd;
};

} // namespace

class tst_SocketDiag : public QObject
{
    Q_OBJECT

private slots:
    void findsTheSocketAtEachEnd_data();
    void findsTheSocketAtEachEnd();
    void closedSocketIsNotFound_data();
    void closedSocketIsNotFound();
    void anyRemoteFindsTheBoundUdpSocket();
    void aServersClosedConnectionBelongsToItsListener_data();
    void aServersClosedConnectionBelongsToItsListener();
};

void tst_SocketDiag::findsTheSocketAtEachEnd_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("tcp");
    QTest::newRow("TCP, IPv4") << "127.0.0.1" << true;
    QTest::newRow("TCP, IPv6") << "::1" << true;
    QTest::newRow("UDP, IPv4") << "127.0.0.1" << false;
    QTest::newRow("UDP, IPv6") << "::1" << false;
}

// The client's end is a connection (or a connected UDP socket); the server's
// end is the accepted connection, or for UDP its unconnected bound socket.
void tst_SocketDiag::findsTheSocketAtEachEnd()
{
    QFETCH(QString, address);
    QFETCH(bool, tcp);
    LoopbackServer server(address);
    QVERIFY(server.isReady());
    const int client = connectedTo(tcp ? SOCK_STREAM : SOCK_DGRAM, tcp ? server.listenerEnd() : server.datagramEnd());
    QVERIFY(client >= 0);
    Closer closeClient(client);
    // For TCP the server's end is the accepted connection; for UDP it is the bound socket, which
    // is never connected.
    const int serverSocket = tcp ? server.accept() : server.datagramSocket();
    QVERIFY(serverSocket >= 0);
    const auto protocol = tcp ? FlowKey::Protocol::Tcp : FlowKey::Protocol::Udp;
    const FlowKey fromClient = flowKey(protocol, localEnd(client), remoteEnd(client), false);

    SocketDiag diag;
    QVERIFY(diag.isOpen());
    // reversed() swaps the two ends, so the same flow is looked up once as the client sees it and
    // once as the server sees it.
    for (const auto &[key, fd] : {std::pair{fromClient, client}, std::pair{fromClient.reversed(), serverSocket}}) {
        const std::optional<DiagSocket> found = diag.findSocket(key);
        QVERIFY(found.has_value());
        QCOMPARE(found->inode, inodeOf(fd));
        // Both ends were opened by this process, so each is owned by the effective uid.
        QCOMPARE(found->uid, uint32_t(geteuid()));
    }
}

void tst_SocketDiag::closedSocketIsNotFound_data()
{
    QTest::addColumn<bool>("tcp");
    QTest::newRow("TCP, closed by the client first") << true;
    QTest::newRow("UDP") << false;
}

void tst_SocketDiag::closedSocketIsNotFound()
{
    QFETCH(bool, tcp);
    LoopbackServer server("127.0.0.1");
    QVERIFY(server.isReady());
    const int client = connectedTo(tcp ? SOCK_STREAM : SOCK_DGRAM, tcp ? server.listenerEnd() : server.datagramEnd());
    QVERIFY(client >= 0);
    const auto protocol = tcp ? FlowKey::Protocol::Tcp : FlowKey::Protocol::Udp;
    const FlowKey fromClient = flowKey(protocol, localEnd(client), remoteEnd(client), false);
    // Accepting establishes the TCP connection on both sides before the first lookup.
    if (tcp)
        QVERIFY(server.accept() >= 0);
    SocketDiag diag;
    QVERIFY(diag.findSocket(fromClient).has_value());

    close(client); // the client's end waits in TIME_WAIT, without an inode
    // The server's accepted connection is closed too, so no end of the TCP flow is left holding an
    // inode.
    if (tcp)
        server.closeConnection();
    QVERIFY(!diag.findSocket(fromClient).has_value());
}

void tst_SocketDiag::anyRemoteFindsTheBoundUdpSocket()
{
    LoopbackServer server("::1");
    QVERIFY(server.isReady());
    const sockaddr_storage end = server.datagramEnd();
    FlowKey key = flowKey(FlowKey::Protocol::Udp, end, end, false);
    // Port 9 is never bound here; AnyRemote skips the remote end, so the bound socket is still
    // found.
    key.remotePort = 9; // nobody's

    SocketDiag diag;
    const DiagReply reply = diag.ask(key, DiagMatch::AnyRemote);
    QCOMPARE(reply.status, DiagReply::Status::Found);
    QCOMPARE(reply.inode, inodeOf(server.datagramSocket()));
}

void tst_SocketDiag::aServersClosedConnectionBelongsToItsListener_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6") << QStringLiteral("::1");
}

// Closed first by the server, its end of the connection lingers without an
// inode; the program that listens on the port is the one that served it.
void tst_SocketDiag::aServersClosedConnectionBelongsToItsListener()
{
    QFETCH(QString, address);
    LoopbackServer server(address);
    QVERIFY(server.isReady());
    const int client = connectedTo(SOCK_STREAM, server.listenerEnd());
    QVERIFY(client >= 0);
    Closer closer(client);
    const int accepted = server.accept();
    QVERIFY(accepted >= 0);
    // The inode is taken before closeConnection, while the accepted socket is still open.
    const uint32_t acceptedInode = inodeOf(accepted);
    // The key is the server's view: the accepted socket's local end, with the client's local end
    // as the remote.
    const FlowKey atServer = flowKey(FlowKey::Protocol::Tcp, localEnd(accepted), localEnd(client), false);
    SocketDiag diag;
    std::optional<DiagSocket> found = diag.findSocket(atServer);
    QVERIFY(found.has_value());
    QCOMPARE(found->inode, acceptedInode);

    server.closeConnection();
    found = diag.findSocket(atServer);
    QVERIFY(found.has_value());
    // Once the accepted socket is closed, the lookup resolves to the listening socket's inode.
    QCOMPARE(found->inode, inodeOf(server.listenerSocket()));
}

QTEST_GUILESS_MAIN(tst_SocketDiag)
#include "tst_socketdiag.moc"
