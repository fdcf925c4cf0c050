/*
 * Tests the netlink sock_diag messages. buildSocketRequest turns a flow key and a DiagMatch into
 * one nlmsghdr followed by an inet_diag_req_v2. readDiagDatagram feeds each received datagram into
 * a DiagReply that is carried across calls until it is complete. Helpers build request and answer
 * bytes by hand. Recordings from a real kernel are replayed from text files: each file's request
 * must equal what the code builds today, and its datagrams must read to the recorded result. Parts
 * tagged with another sequence number are skipped, but they must still be well formed.
 */
#include "attribution/diagmessages.h"

#include <QtTest>

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>

#include <cerrno>
#include <cstring>

// Lets these types travel through QTest data columns and QFETCH.
Q_DECLARE_METATYPE(FlowKey)
Q_DECLARE_METATYPE(DiagMatch)
Q_DECLARE_METATYPE(DiagReply::Status)

namespace {

// An address containing a colon is read as IPv6, anything else as IPv4; remoteIsLocal keeps its
// default.
FlowKey flowKey(FlowKey::Protocol protocol, const QString &local, uint16_t localPort, const QString &remote,
                uint16_t remotePort)
{
    FlowKey key;
    key.protocol = protocol;
    key.ipVersion = local.contains(':') ? 6 : 4;
    const int family = key.ipVersion == 6 ? AF_INET6 : AF_INET;
    inet_pton(family, local.toLatin1().constData(), key.localAddress.data());
    inet_pton(family, remote.toLatin1().constData(), key.remoteAddress.data());
    key.localPort = localPort;
    key.remotePort = remotePort;
    return key;
}

// inet_ntop reads 4 bytes of the array for AF_INET and 16 for AF_INET6.
QString addressText(int family, const __be32 (&address)[4])
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(family, address, text, sizeof text);
    return QString::fromLatin1(text);
}

// The layout expected of a built request: the header immediately followed by the request body,
// with nothing after it.
struct RequestParts
{
    nlmsghdr header;
    inet_diag_req_v2 request;
};

// On a size mismatch this returns a zeroed struct instead of reading past the vector; the size
// check in requestNamesTheLocalEnd fails first anyway.
RequestParts parts(const std::vector<uint8_t> &bytes)
{
    RequestParts parts{};
    if (bytes.size() == sizeof parts)
        std::memcpy(&parts, bytes.data(), sizeof parts);
    return parts;
}

// A netlink message: header, then the payload, padded to four bytes.
std::vector<uint8_t> message(uint16_t type, uint16_t flags, uint32_t sequence, const std::vector<uint8_t> &payload,
                             uint32_t claimedLength = 0)
{
    nlmsghdr header{};
    // A nonzero claimedLength overrides the true length so a test can lie about it. Otherwise
    // NLMSG_LENGTH adds the 16-byte header to the payload size.
    header.nlmsg_len = claimedLength ? claimedLength : uint32_t(NLMSG_LENGTH(payload.size()));
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    header.nlmsg_seq = sequence;
    std::vector<uint8_t> bytes(sizeof header);
    std::memcpy(bytes.data(), &header, sizeof header);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    // Pads the message to a multiple of four bytes, so messages joined together start on aligned
    // offsets.
    bytes.resize(NLMSG_ALIGN(bytes.size()));
    return bytes;
}

std::vector<uint8_t> socketPayload(uint32_t inode, uint32_t uid)
{
    // Only the family, inode and uid are set and the rest stays zero; the tests check only inode
    // and uid.
    inet_diag_msg socket{};
    socket.idiag_family = AF_INET;
    socket.idiag_inode = inode;
    socket.idiag_uid = uid;
    std::vector<uint8_t> bytes(sizeof socket);
    std::memcpy(bytes.data(), &socket, sizeof socket);
    return bytes;
}

std::vector<uint8_t> errorPayload(int error)
{
    // The error number goes into the first int of an otherwise zeroed nlmsgerr, where its error
    // field sits; the embedded copy of the request header stays zero.
    std::vector<uint8_t> bytes(sizeof(nlmsgerr), 0);
    std::memcpy(bytes.data(), &error, sizeof error);
    return bytes;
}

std::vector<uint8_t> joined(std::initializer_list<std::vector<uint8_t>> pieces)
{
    // Concatenates messages into one datagram, so several messages can arrive in a single read.
    std::vector<uint8_t> bytes;
    for (const auto &piece : pieces)
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    return bytes;
}

// Feeds the datagrams into one reply in order, as an answer spread over several reads would be.
DiagReply read(const std::vector<std::vector<uint8_t>> &datagrams, uint32_t sequence)
{
    DiagReply reply;
    for (const auto &datagram : datagrams)
        readDiagDatagram(datagram.data(), datagram.size(), sequence, reply);
    return reply;
}

std::vector<uint8_t> fromHex(const QByteArray &text)
{
    const QByteArray bytes = QByteArray::fromHex(text);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// One file written by diagrecorder from this machine's kernel.
struct Recording
{
    // The key line has seven words: protocol, an unread word, local address and port, remote
    // address and port, and exact or any.
    QString keyLine;
    uint32_t sequence = 0;
    std::vector<uint8_t> request;
    std::vector<std::vector<uint8_t>> datagrams;
    // Either "found inode uid" or "notfound error".
    QStringList expectation;
};

// Each line is a keyword followed by the rest of the line. Unknown keywords are ignored, each
// datagram line appends, and any other repeated keyword overwrites the earlier value. An
// unreadable file gives an empty Recording, which fails recordedAnswers at its empty datagram
// list.
Recording loadRecording(const QString &path)
{
    Recording recording;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return recording;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const QByteArray word = line.left(line.indexOf(' '));
        const QByteArray rest = line.mid(word.size() + 1);
        if (word == "key")
            recording.keyLine = QString::fromLatin1(rest);
        else if (word == "sequence")
            recording.sequence = rest.toUInt();
        else if (word == "request")
            recording.request = fromHex(rest);
        else if (word == "datagram")
            recording.datagrams.push_back(fromHex(rest));
        else if (word == "expect")
            recording.expectation = QString::fromLatin1(rest).split(' ');
    }
    return recording;
}

// The recordings folder, taken from a build definition.
const QString recordings = QStringLiteral(LYNXET_RECORDINGS_DIR);

} // namespace

class tst_DiagMessages : public QObject
{
    Q_OBJECT

private slots:
    void requestNamesTheLocalEnd_data();
    void requestNamesTheLocalEnd();
    void recordedAnswers_data();
    void recordedAnswers();
    void recordedAnswerCutShortIsMalformed();
    void malformedAnswers_data();
    void malformedAnswers();
    void kernelErrors_data();
    void kernelErrors();
    void answersToOtherRequestsAreSkipped();
};

// TCP's look-up takes the request's source as the local end, UDP's takes it
// as the remote end; the recordings show the kernel finding both that way.
void tst_DiagMessages::requestNamesTheLocalEnd_data()
{
    QTest::addColumn<FlowKey>("key");
    QTest::addColumn<DiagMatch>("match");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("sourcePort");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<int>("destinationPort");

    const auto tcp = FlowKey::Protocol::Tcp;
    const auto udp = FlowKey::Protocol::Udp;
    QTest::newRow("TCP, IPv4") << flowKey(tcp, "192.0.2.1", 40000, "198.51.100.7", 443) << DiagMatch::Exact
                               << int(IPPROTO_TCP) << "192.0.2.1" << 40000 << "198.51.100.7" << 443;
    QTest::newRow("TCP, IPv6") << flowKey(tcp, "2001:db8::1", 40000, "2001:db8::2", 22) << DiagMatch::Exact
                               << int(IPPROTO_TCP) << "2001:db8::1" << 40000 << "2001:db8::2" << 22;
    QTest::newRow("TCP, any remote") << flowKey(tcp, "192.0.2.1", 80, "198.51.100.7", 50000)
                                     << DiagMatch::AnyRemote << int(IPPROTO_TCP) << "192.0.2.1" << 80 << "0.0.0.0"
                                     << 0;
    QTest::newRow("UDP, IPv4") << flowKey(udp, "192.0.2.1", 5353, "198.51.100.7", 53) << DiagMatch::Exact
                               << int(IPPROTO_UDP) << "198.51.100.7" << 53 << "192.0.2.1" << 5353;
    // For UDP the remote is the source, so the source becomes :: port 0 while the destination
    // keeps the local end.
    QTest::newRow("UDP, IPv6, any remote") << flowKey(udp, "2001:db8::1", 123, "2001:db8::2", 123)
                                           << DiagMatch::AnyRemote << int(IPPROTO_UDP) << "::" << 0
                                           << "2001:db8::1" << 123;
}

void tst_DiagMessages::requestNamesTheLocalEnd()
{
    QFETCH(FlowKey, key);
    QFETCH(DiagMatch, match);

    const std::vector<uint8_t> bytes = buildSocketRequest(key, match, 4242);
    QCOMPARE(bytes.size(), sizeof(RequestParts));
    const RequestParts request = parts(bytes);
    QCOMPARE(request.header.nlmsg_len, uint32_t(bytes.size()));
    QCOMPARE(request.header.nlmsg_type, uint16_t(SOCK_DIAG_BY_FAMILY));
    // NLM_F_REQUEST alone, without NLM_F_DUMP, asks for a look-up by socket id rather than a dump.
    QCOMPARE(request.header.nlmsg_flags, uint16_t(NLM_F_REQUEST));
    QCOMPARE(request.header.nlmsg_seq, 4242u);
    const int family = key.ipVersion == 6 ? AF_INET6 : AF_INET;
    QCOMPARE(int(request.request.sdiag_family), family);
    QTEST(int(request.request.sdiag_protocol), "protocol");
    // All state bits are set, so a socket in any state matches.
    QCOMPARE(request.request.idiag_states, ~0u);
    QTEST(addressText(family, request.request.id.idiag_src), "source");
    QTEST(int(ntohs(request.request.id.idiag_sport)), "sourcePort");
    QTEST(addressText(family, request.request.id.idiag_dst), "destination");
    QTEST(int(ntohs(request.request.id.idiag_dport)), "destinationPort");
    // No interface and no cookie, so only addresses and ports identify the socket.
    QCOMPARE(request.request.id.idiag_if, 0u);
    QCOMPARE(request.request.id.idiag_cookie[0], INET_DIAG_NOCOOKIE);
    QCOMPARE(request.request.id.idiag_cookie[1], INET_DIAG_NOCOOKIE);
}

void tst_DiagMessages::recordedAnswers_data()
{
    QTest::addColumn<QString>("path");
    const QStringList names = QDir(recordings).entryList({"*.txt"}, QDir::Files, QDir::Name);
    // At least nine recordings must exist, so a wrong folder or lost files fail instead of running
    // no rows.
    QVERIFY(names.size() >= 9);
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << QDir(recordings).filePath(name);
}

// Each recording holds the request that was sent: one made from a flow key
// must be what the code makes from that key today, since the kernel answered it.
void tst_DiagMessages::recordedAnswers()
{
    QFETCH(QString, path);
    const Recording recording = loadRecording(path);
    QVERIFY(!recording.datagrams.empty());
    // found carries an inode and a uid; notfound carries one error number.
    QCOMPARE(recording.expectation.size(), recording.expectation.first() == "found" ? 3 : 2);

    // A recording without a key line only replays its datagrams.
    if (!recording.keyLine.isEmpty()) {
        const QStringList key = recording.keyLine.split(' ');
        QCOMPARE(key.size(), 7);
        const FlowKey flow = flowKey(key[0] == "udp" ? FlowKey::Protocol::Udp : FlowKey::Protocol::Tcp, key[2],
                                     uint16_t(key[3].toUInt()), key[4], uint16_t(key[5].toUInt()));
        const DiagMatch match = key[6] == "exact" ? DiagMatch::Exact : DiagMatch::AnyRemote;
        QVERIFY(buildSocketRequest(flow, match, recording.sequence) == recording.request);
    }

    DiagReply reply;
    for (std::size_t index = 0; index < recording.datagrams.size(); ++index) {
        // The reply must not be complete before its last datagram, so every datagram of a
        // multi-datagram recording is actually read.
        QVERIFY2(!reply.complete(), "complete before the last datagram");
        readDiagDatagram(recording.datagrams[index].data(), recording.datagrams[index].size(), recording.sequence,
                         reply);
    }
    const QString expected = recording.expectation.first();
    if (expected == "found") {
        QCOMPARE(reply.status, DiagReply::Status::Found);
        QCOMPARE(reply.inode, recording.expectation[1].toUInt());
        QCOMPARE(reply.uid, recording.expectation[2].toUInt());
    } else {
        QCOMPARE(expected, QStringLiteral("notfound"));
        QCOMPARE(reply.status, DiagReply::Status::NotFound);
        QCOMPARE(reply.error, recording.expectation[1].toInt());
    }
    // Under a different sequence number every part belongs to another request and is skipped, so
    // the reply stays Incomplete.
    QCOMPARE(read(recording.datagrams, recording.sequence + 1).status, DiagReply::Status::Incomplete);
}

void tst_DiagMessages::recordedAnswerCutShortIsMalformed()
{
    // Every prefix of the single datagram, from length 0 up to one byte short, must read as
    // Malformed and never as Incomplete or Found.
    const Recording recording = loadRecording(recordings + "/tcp4-connection.txt");
    QCOMPARE(recording.datagrams.size(), std::size_t(1));
    const std::vector<uint8_t> &whole = recording.datagrams.front();
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(length));
        DiagReply reply;
        readDiagDatagram(cut.data(), cut.size(), recording.sequence, reply);
        QVERIFY2(reply.status == DiagReply::Status::Malformed, qPrintable(QString::number(length)));
    }
}

void tst_DiagMessages::malformedAnswers_data()
{
    QTest::addColumn<std::vector<uint8_t>>("datagram");
    const uint32_t sequence = 7;
    const auto socket = socketPayload(1234, 1000);

    // 8 is below the 16-byte header.
    QTest::newRow("length below a header") << message(SOCK_DIAG_BY_FAMILY, 0, sequence, socket, 8);
    // Claims more bytes than the datagram holds.
    QTest::newRow("length past the datagram") << message(SOCK_DIAG_BY_FAMILY, 0, sequence, socket, 4096);
    // The largest 32-bit length must be refused as well.
    QTest::newRow("largest length") << message(SOCK_DIAG_BY_FAMILY, 0, sequence, socket, 0xffffffffu);
    // A payload 8 bytes short of an inet_diag_msg.
    QTest::newRow("socket shorter than inet_diag_msg")
        << message(SOCK_DIAG_BY_FAMILY, 0, sequence, std::vector<uint8_t>(socket.begin(), socket.end() - 8));
    // Two payload bytes, fewer than the four of the error number.
    QTest::newRow("error without its number") << message(NLMSG_ERROR, 0, sequence, {0xfe, 0xff});
    // A message for another request is skipped, but its claimed 12 bytes, below a header, still
    // make the whole datagram malformed, even though the awaited message follows it.
    QTest::newRow("another request's message, broken")
        << joined({message(SOCK_DIAG_BY_FAMILY, 0, sequence + 1, socket, 12),
                   message(SOCK_DIAG_BY_FAMILY, 0, sequence, socket)});
    // Eight trailing bytes after a multipart part, fewer than a 16-byte header.
    QTest::newRow("bytes after a part, short of a header")
        << joined({message(SOCK_DIAG_BY_FAMILY, NLM_F_MULTI, sequence, socket), {1, 2, 3, 4, 5, 6, 7, 8}});
    QTest::newRow("empty datagram") << std::vector<uint8_t>();
}

void tst_DiagMessages::malformedAnswers()
{
    QFETCH(std::vector<uint8_t>, datagram);
    DiagReply reply;
    readDiagDatagram(datagram.data(), datagram.size(), 7, reply);
    QCOMPARE(reply.status, DiagReply::Status::Malformed);
}

void tst_DiagMessages::kernelErrors_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<DiagReply::Status>("status");
    QTest::addColumn<int>("reported");

    // ENOENT means no such socket and gives NotFound; other errors give Failed. The error is
    // reported as a positive number although the kernel sends it negated. An error of 0, an
    // acknowledgement, reads as NotFound with error 0.
    QTest::newRow("no such socket") << -ENOENT << DiagReply::Status::NotFound << ENOENT;
    QTest::newRow("not permitted") << -EPERM << DiagReply::Status::Failed << EPERM;
    QTest::newRow("unknown protocol") << -EINVAL << DiagReply::Status::Failed << EINVAL;
    QTest::newRow("acknowledgement") << 0 << DiagReply::Status::NotFound << 0;
}

void tst_DiagMessages::kernelErrors()
{
    QFETCH(int, error);
    const DiagReply reply = read({message(NLMSG_ERROR, 0, 9, errorPayload(error))}, 9);
    QTEST(reply.status, "status");
    QTEST(reply.error, "reported");
}

// A late answer to an earlier request (one given up on) shares the socket
// with the answer awaited; its socket must not be taken for this flow's.
void tst_DiagMessages::answersToOtherRequestsAreSkipped()
{
    const auto stale = message(SOCK_DIAG_BY_FAMILY, 0, 8, socketPayload(1111, 1));
    const auto awaited = message(SOCK_DIAG_BY_FAMILY, 0, 9, socketPayload(2222, 2));

    // Only the stale answer has arrived and it is skipped, so the reply is Incomplete.
    DiagReply reply = read({stale}, 9);
    QCOMPARE(reply.status, DiagReply::Status::Incomplete);
    reply = read({stale, awaited}, 9);
    QCOMPARE(reply.status, DiagReply::Status::Found);
    QCOMPARE(reply.inode, 2222u);
    QCOMPARE(reply.uid, 2u);
    // Both answers in one datagram: the stale one is stepped over inside it.
    reply = read({joined({stale, awaited})}, 9);
    QCOMPARE(reply.inode, 2222u);

    // A part of a multipart answer leaves it open until NLMSG_DONE.
    reply = read({message(SOCK_DIAG_BY_FAMILY, NLM_F_MULTI, 9, socketPayload(3333, 3))}, 9);
    // The part's socket is already recorded, but the reply stays open until NLMSG_DONE.
    QCOMPARE(reply.status, DiagReply::Status::Incomplete);
    QCOMPARE(reply.inode, 3333u);
}

QTEST_GUILESS_MAIN(tst_DiagMessages)
#include "tst_diagmessages.moc"
