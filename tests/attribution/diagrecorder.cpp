// Records what this machine's kernel answers to socket diagnostics requests,
// for tst_diagmessages to read back. Run as root (it makes a network
// namespace of its own, so only its own sockets show):
//
//   diagrecorder tests/attribution/recordings
//
// Each file names the request (the flow key, or a dump), holds the request's
// and each reply datagram's bytes in hex, and what reading them must give.
#include "attribution/diagmessages.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One recording file's content; write emits it field by field in this order.
struct Recording
{
    std::string comment;
    std::string keyLine; // "" for a request not made from a flow key
    // Netlink sequence number put in the request: flow recordings take 101, 102, ... in call
    // order, and the dump takes 200.
    uint32_t sequence = 0;
    std::vector<uint8_t> request;
    // Each reply datagram as received, in arrival order.
    std::vector<std::vector<uint8_t>> datagrams;
    // Written after "expect": "found INODE UID" from found, or a literal "notfound N".
    std::string expectation;
};

// Appends errno's text, so it is called right after the failing system call; exits with status 1.
[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "diagrecorder: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// Two lowercase digits per byte, high nibble first: 0xa5 gives "a5"; no bytes give an empty
// string.
std::string hex(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The new namespace's loopback is down, and the loopback sockets below need it up.
void bringLoopbackUp()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &request) != 0)
        fail("reading lo's flags");
    // Read-modify-write keeps lo's other flags while adding IFF_UP.
    request.ifr_flags |= IFF_UP;
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0)
        fail("bringing lo up");
    close(fd);
}

struct Endpoint
{
    int version;
    std::string address;
    uint16_t port;
};

// Sets size to the length of the filled structure, IPv6 for version 6 and IPv4 otherwise.
sockaddr_storage socketAddress(const Endpoint &end, socklen_t &size)
{
    sockaddr_storage storage{};
    if (end.version == 6) {
        auto *address = reinterpret_cast<sockaddr_in6 *>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(end.port);
        inet_pton(AF_INET6, end.address.c_str(), &address->sin6_addr);
        size = sizeof *address;
    } else {
        auto *address = reinterpret_cast<sockaddr_in *>(&storage);
        address->sin_family = AF_INET;
        address->sin_port = htons(end.port);
        inet_pton(AF_INET, end.address.c_str(), &address->sin_addr);
        size = sizeof *address;
    }
    return storage;
}

// Exits on any failure, so callers always get a bound descriptor.
int boundSocket(int type, const Endpoint &end)
{
    const int fd = socket(end.version == 6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0);
    socklen_t size;
    const sockaddr_storage address = socketAddress(end, size);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&address), size) != 0)
        fail("binding");
    return fd;
}

void connectTo(int fd, const Endpoint &end)
{
    socklen_t size;
    const sockaddr_storage address = socketAddress(end, size);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), size) != 0)
        fail("connecting");
}

// Narrowed to 32 bits to match the inode field of inet_diag replies.
uint32_t inodeOf(int fd)
{
    struct stat status{};
    if (fstat(fd, &status) != 0)
        fail("fstat");
    return static_cast<uint32_t>(status.st_ino);
}

// The address family for both ends follows the local end's version.
FlowKey keyOf(FlowKey::Protocol protocol, const Endpoint &local, const Endpoint &remote)
{
    FlowKey key;
    key.ipVersion = static_cast<uint8_t>(local.version);
    key.protocol = protocol;
    inet_pton(local.version == 6 ? AF_INET6 : AF_INET, local.address.c_str(), key.localAddress.data());
    inet_pton(local.version == 6 ? AF_INET6 : AF_INET, remote.address.c_str(), key.remoteAddress.data());
    key.localPort = local.port;
    key.remotePort = remote.port;
    return key;
}

std::string keyLine(FlowKey::Protocol protocol, const Endpoint &local, const Endpoint &remote, DiagMatch match)
{
    return std::string(protocol == FlowKey::Protocol::Tcp ? "tcp " : "udp ") + std::to_string(local.version) + ' '
        + local.address + ' ' + std::to_string(local.port) + ' ' + remote.address + ' '
        + std::to_string(remote.port) + (match == DiagMatch::Exact ? " exact" : " any-remote");
}

// Sends the request and keeps every datagram up to the end of the answer.
void exchange(Recording &recording, bool multipart)
{
    const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    // A zero nl_pid addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (fd < 0
        || sendto(fd, recording.request.data(), recording.request.size(), 0, reinterpret_cast<sockaddr *>(&kernel),
                  sizeof kernel)
            < 0)
        fail("asking the kernel");
    for (;;) {
        // A fresh 64 KiB buffer per datagram, shrunk to the received size before it is kept.
        std::vector<uint8_t> datagram(65536);
        const ssize_t received = recv(fd, datagram.data(), datagram.size(), 0);
        if (received <= 0)
            fail("reading the answer");
        datagram.resize(static_cast<std::size_t>(received));
        recording.datagrams.push_back(datagram);
        nlmsghdr last;
        std::memcpy(&last, datagram.data(), sizeof last);
        // A flow request takes one reply datagram; a dump goes on until NLMSG_DONE, but stops
        // after nine datagrams in any case.
        if (!multipart || last.nlmsg_type == NLMSG_DONE || recording.datagrams.size() > 8)
            break;
        // The dump's end may share the datagram with its last socket.
        bool done = false;
        // Walks every message in the datagram, advancing by each aligned length.
        for (std::size_t offset = 0; offset + sizeof last <= datagram.size();) {
            std::memcpy(&last, datagram.data() + offset, sizeof last);
            done = done || last.nlmsg_type == NLMSG_DONE;
            offset += NLMSG_ALIGN(last.nlmsg_len);
            // A length shorter than a header would not move offset forward, so the walk stops
            // there.
            if (last.nlmsg_len < sizeof last)
                break;
        }
        if (done)
            break;
    }
    close(fd);
}

Recording flowRecording(const std::string &comment, FlowKey::Protocol protocol, const Endpoint &local,
                        const Endpoint &remote, DiagMatch match, const std::string &expectation)
{
    // Static, so every flow recording gets its own number, starting at 101.
    static uint32_t sequence = 100;
    Recording recording{comment, keyLine(protocol, local, remote, match), ++sequence, {}, {}, expectation};
    // The request bytes come from buildSocketRequest with this key, match and sequence.
    recording.request = buildSocketRequest(keyOf(protocol, local, remote), match, recording.sequence);
    exchange(recording, false);
    return recording;
}

// Sockets made here belong to this process's user, so getuid gives their owner.
std::string found(int fd)
{
    return "found " + std::to_string(inodeOf(fd)) + ' ' + std::to_string(getuid());
}

// Writes DIRECTORY/NAME.txt: comment, key line only for flow recordings, sequence, request and
// datagrams in hex, then the expectation.
void write(const std::string &directory, const std::string &name, const Recording &recording)
{
    std::ofstream out(directory + '/' + name + ".txt");
    out << "# " << recording.comment << '\n';
    if (!recording.keyLine.empty())
        out << "key " << recording.keyLine << '\n';
    out << "sequence " << recording.sequence << '\n';
    out << "request " << hex(recording.request) << '\n';
    for (const std::vector<uint8_t> &datagram : recording.datagrams)
        out << "datagram " << hex(datagram) << '\n';
    out << "expect " << recording.expectation << '\n';
    if (!out)
        fail("writing " + name);
}

// A connected TCP pair: {client, server's accepted socket}.
std::pair<int, int> tcpPair(int listener, const Endpoint &client, const Endpoint &server)
{
    const int connecting = boundSocket(SOCK_STREAM, client);
    connectTo(connecting, server);
    const int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0)
        fail("accepting");
    return {connecting, accepted};
}

int tcpListener(const Endpoint &server)
{
    const int fd = boundSocket(SOCK_STREAM, server);
    if (listen(fd, 8) != 0)
        fail("listening");
    return fd;
}

// Asks for a dump of every IPv6 TCP socket in LISTEN state; idiag_states holds one bit per TCP
// state.
Recording dumpRecording(const std::string &comment, int listener)
{
    Recording recording;
    recording.comment = comment;
    recording.sequence = 200;
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = recording.sequence;
    message.request.sdiag_family = AF_INET6;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << TCP_LISTEN;
    recording.request.resize(sizeof message);
    std::memcpy(recording.request.data(), &message, sizeof message);
    exchange(recording, true);
    // In this fresh namespace listener6 is the only IPv6 listener, so its inode is the expected
    // answer.
    recording.expectation = found(listener);
    return recording;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: diagrecorder OUTPUT-DIRECTORY\n");
        return 2;
    }
    const std::string directory = argv[1];
    // Done before any socket is made, so every socket below lives in the new namespace.
    if (unshare(CLONE_NEWNET) != 0)
        fail("making a network namespace (run as root)");
    bringLoopbackUp();
    const auto tcp = FlowKey::Protocol::Tcp;
    const auto udp = FlowKey::Protocol::Udp;

    // Fixed ports keep the recorded keys and request bytes the same from run to run.
    const Endpoint server4{4, "127.0.0.1", 34567}, client4{4, "127.0.0.1", 45678};
    const Endpoint server6{6, "::1", 34567}, client6{6, "::1", 45678};
    const int listener4 = tcpListener(server4);
    const int listener6 = tcpListener(server6);
    const auto [tcpClient4, tcpServer4] = tcpPair(listener4, client4, server4);
    const auto [tcpClient6, tcpServer6] = tcpPair(listener6, client6, server6);
    write(directory, "tcp4-connection",
          flowRecording("TCP over IPv4: the client's end of a connection on loopback", tcp, client4, server4,
                        DiagMatch::Exact, found(tcpClient4)));
    write(directory, "tcp6-connection",
          flowRecording("TCP over IPv6: the server's end of a connection on loopback", tcp, server6, client6,
                        DiagMatch::Exact, found(tcpServer6)));
    // Remote port 40999 has no connection; the expected answer is the listener itself.
    write(directory, "tcp4-listener",
          flowRecording("TCP over IPv4: a flow to a listening port whose connection is gone", tcp, server4,
                        {4, "127.0.0.1", 40999}, DiagMatch::Exact, found(listener4)));
    write(directory, "tcp6-listeners-dump",
          dumpRecording("TCP over IPv6: a dump of the listening sockets, several parts and NLMSG_DONE", listener6));

    // The client closes first, so its end waits in TIME_WAIT without an inode.
    close(tcpClient4);
    close(tcpServer4);
    // The 100 ms pause lets the close finish, so the client's end is in TIME_WAIT when the lookup
    // runs.
    usleep(100000);
    write(directory, "tcp4-time-wait",
          flowRecording("TCP over IPv4: a connection closed before the look-up, in TIME_WAIT", tcp, client4,
                        server4, DiagMatch::Exact, "notfound 0"));

    // UDP ports differ from the TCP ones so no recording can pick up a socket of the other kind.
    const Endpoint udpServer4{4, "127.0.0.1", 35000}, udpClient4{4, "127.0.0.1", 46000};
    const Endpoint udpServer6{6, "::1", 35000}, someone6{6, "::1", 47000};
    const int udpConnected4 = boundSocket(SOCK_DGRAM, udpClient4);
    connectTo(udpConnected4, udpServer4);
    // Bound but never connected, so it has no remote end of its own.
    const int udpBound6 = boundSocket(SOCK_DGRAM, udpServer6);
    write(directory, "udp4-connected",
          flowRecording("UDP over IPv4: a connected socket", udp, udpClient4, udpServer4, DiagMatch::Exact,
                        found(udpConnected4)));
    write(directory, "udp6-bound",
          flowRecording("UDP over IPv6: an unconnected socket, asked for with the remote end of a datagram it got",
                        udp, udpServer6, someone6, DiagMatch::Exact, found(udpBound6)));
    // The remote end is "::" port 0, with AnyRemote matching.
    write(directory, "udp6-any-remote",
          flowRecording("UDP over IPv6: the socket bound to the local end, whatever the remote", udp, udpServer6,
                        {6, "::", 0}, DiagMatch::AnyRemote, found(udpBound6)));
    write(directory, "udp4-no-socket",
          flowRecording("UDP over IPv4: no socket on the port", udp, {4, "127.0.0.1", 36000}, udpServer4,
                        DiagMatch::Exact, "notfound 2"));

    // tcpClient4 and tcpServer4 were closed earlier for the TIME_WAIT recording.
    for (int fd : {listener4, listener6, tcpClient6, tcpServer6, udpConnected4, udpBound6})
        close(fd);
    return 0;
}
