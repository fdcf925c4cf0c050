#include "attribution/socketdiag.h"

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A reply to one exact request is a single datagram; a few more are allowed
// for a multipart answer, and late answers to earlier requests.
constexpr int maxDatagramsPerAnswer = 64;
// The kernel answers at once; this only bounds a wait that should never happen.
constexpr time_t answerTimeoutSeconds = 1;
constexpr std::size_t bufferSize = 32768;

DiagReply failure(int error)
{
    DiagReply reply;
    reply.status = DiagReply::Status::Failed;
    reply.error = error;
    return reply;
}

} // namespace

SocketDiag::SocketDiag()
    : fd(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)), buffer(bufferSize)
{
    if (fd < 0)
        return;
    const timeval timeout{answerTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

SocketDiag::~SocketDiag()
{
    if (fd >= 0)
        close(fd);
}

std::optional<DiagSocket> SocketDiag::findSocket(const FlowKey &key)
{
    DiagReply reply = ask(key, DiagMatch::Exact);
    // An unconnected UDP socket answers for every remote end; a TCP connection
    // not yet accepted (a server's first frame is the client's SYN) or already
    // closed has no inode, and belongs to the program listening on its port.
    if (reply.status == DiagReply::Status::NotFound)
        reply = ask(key, DiagMatch::AnyRemote);
    if (reply.status != DiagReply::Status::Found)
        return std::nullopt;
    return DiagSocket{reply.inode, reply.uid};
}

DiagReply SocketDiag::ask(const FlowKey &key, DiagMatch match)
{
    if (fd < 0)
        return failure(EBADF);
    const uint32_t sequence = nextSequence++;
    const std::vector<uint8_t> request = buildSocketRequest(key, match, sequence);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const ssize_t sent =
        sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel);
    if (sent != static_cast<ssize_t>(request.size()))
        return failure(sent < 0 ? errno : EMSGSIZE);
    return receiveAnswer(sequence);
}

DiagReply SocketDiag::receiveAnswer(uint32_t sequence)
{
    DiagReply reply;
    for (int datagram = 0; datagram < maxDatagramsPerAnswer && !reply.complete(); ++datagram) {
        sockaddr_nl sender{};
        socklen_t senderSize = sizeof sender;
        const ssize_t received = recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                          reinterpret_cast<sockaddr *>(&sender), &senderSize);
        if (received < 0 && errno == EINTR)
            continue;
        if (received < 0)
            return failure(errno);
        if (sender.nl_pid != 0) // only the kernel answers
            continue;
        if (static_cast<std::size_t>(received) > buffer.size()) {
            reply.status = DiagReply::Status::Malformed;
            return reply;
        }
        readDiagDatagram(buffer.data(), static_cast<std::size_t>(received), sequence, reply);
    }
    return reply.complete() ? reply : failure(ETIMEDOUT);
}
