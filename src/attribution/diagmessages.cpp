/*
 * Builds a SOCK_DIAG_BY_FAMILY request for one flow and folds the kernel's netlink replies into a
 * DiagReply, without touching any socket itself. buildSocketRequest wraps an inet_diag_req_v2
 * whose socket id comes from socketId. socketId puts the ends in the order the protocol needs and
 * zeroes the remote end for AnyRemote. readDiagDatagram walks the netlink messages of one
 * datagram, skips those for other sequence numbers, and hands each of the rest to readErrorMessage
 * or readSocketMessage. finish turns the gathered inode into Found or NotFound. An answer can span
 * several datagrams, so the caller keeps feeding datagrams into the same reply until complete() is
 * true.
 */
#include "attribution/diagmessages.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

std::size_t addressSize(const FlowKey &key)
{
    // An IPv4 address takes only the first four bytes of the 16-byte array, so only those are
    // copied; the zero-initialised id keeps the other twelve zero.
    return key.ipVersion == 6 ? 16 : 4;
}

void setEnd(const FlowKey &key, const FlowKey::Address &address, uint16_t port, __be32 (&to)[4],
            __be16 &toPort)
{
    std::memcpy(to, address.data(), addressSize(key));
    // FlowKey holds ports in host order, and the diag id holds them in network order.
    toPort = htons(port);
}

// The kernel looks a UDP socket up with the request's source as the remote
// end, and a TCP one with it as the local end.
inet_diag_sockid socketId(const FlowKey &key, DiagMatch match)
{
    inet_diag_sockid id{};
    FlowKey::Address remoteAddress = key.remoteAddress;
    uint16_t remotePort = key.remotePort;
    // For AnyRemote the request carries an all-zero remote address and port, so only the local end
    // describes the socket.
    if (match == DiagMatch::AnyRemote) {
        remoteAddress.fill(0);
        remotePort = 0;
    }
    if (key.protocol == FlowKey::Protocol::Udp) {
        setEnd(key, remoteAddress, remotePort, id.idiag_src, id.idiag_sport);
        setEnd(key, key.localAddress, key.localPort, id.idiag_dst, id.idiag_dport);
    } else {
        setEnd(key, key.localAddress, key.localPort, id.idiag_src, id.idiag_sport);
        setEnd(key, remoteAddress, remotePort, id.idiag_dst, id.idiag_dport);
    }
    // Setting both cookie halves to INET_DIAG_NOCOOKIE keeps the lookup from being tied to a
    // particular socket cookie.
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    return id;
}

void finish(DiagReply &reply)
{
    // An inode of 0 means no socket message was read, or the socket had no inode, so both cases
    // end as NotFound.
    reply.status = reply.inode != 0 ? DiagReply::Status::Found : DiagReply::Status::NotFound;
}

void readErrorMessage(const uint8_t *payload, std::size_t size, DiagReply &reply)
{
    int error = 0;
    // The error payload starts with an int errno, which needs at least sizeof(int) bytes.
    if (size < sizeof error) {
        reply.status = DiagReply::Status::Malformed;
        return;
    }
    std::memcpy(&error, payload, sizeof error);
    if (error == 0) { // an acknowledgement ends the answer like NLMSG_DONE
        finish(reply);
        return;
    }
    // Netlink sends errors negated, so -ENOENT becomes ENOENT; the kernel's "no such socket" then
    // reads as NotFound rather than Failed.
    reply.error = -error;
    reply.status = reply.error == ENOENT ? DiagReply::Status::NotFound : DiagReply::Status::Failed;
}

void readSocketMessage(const uint8_t *payload, std::size_t size, bool moreToCome, DiagReply &reply)
{
    if (size < sizeof(inet_diag_msg)) {
        reply.status = DiagReply::Status::Malformed;
        return;
    }
    // Only the first socket message's inode and uid are kept, and later ones in a multipart answer
    // are ignored.
    if (reply.inode == 0) {
        std::memcpy(&reply.inode, payload + offsetof(inet_diag_msg, idiag_inode), sizeof reply.inode);
        std::memcpy(&reply.uid, payload + offsetof(inet_diag_msg, idiag_uid), sizeof reply.uid);
    }
    // A message without NLM_F_MULTI is the whole answer, so it is finished at once; a multipart
    // answer waits for NLMSG_DONE.
    if (!moreToCome)
        finish(reply);
}

} // namespace

std::vector<uint8_t> buildSocketRequest(const FlowKey &key, DiagMatch match, uint32_t sequence)
{
    struct
    {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    // The struct's bytes are sent as they are, so the header must be followed directly by the
    // request, just as netlink framing expects.
    static_assert(sizeof message == NLMSG_LENGTH(sizeof(inet_diag_req_v2)), "no padding between the parts");
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = sequence;
    message.request.sdiag_family = key.ipVersion == 6 ? AF_INET6 : AF_INET;
    message.request.sdiag_protocol = key.protocol == FlowKey::Protocol::Udp ? IPPROTO_UDP : IPPROTO_TCP;
    // With every state bit set, the request matches a socket in any state.
    message.request.idiag_states = ~0u;
    message.request.id = socketId(key, match);

    std::vector<uint8_t> bytes(sizeof message);
    std::memcpy(bytes.data(), &message, sizeof message);
    return bytes;
}

void readDiagDatagram(const uint8_t *data, std::size_t length, uint32_t sequence, DiagReply &reply)
{
    if (length == 0) {
        reply.status = DiagReply::Status::Malformed;
        return;
    }
    std::size_t offset = 0;
    // Parsing stops as soon as the reply is complete, so any later messages in the datagram are
    // never read.
    while (!reply.complete() && offset < length) {
        const std::size_t remaining = length - offset;
        nlmsghdr header;
        if (remaining < sizeof header) {
            reply.status = DiagReply::Status::Malformed;
            return;
        }
        std::memcpy(&header, data + offset, sizeof header);
        // A length shorter than a header or running past the datagram would send the walk out of
        // bounds, so the datagram is rejected.
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > remaining) {
            reply.status = DiagReply::Status::Malformed;
            return;
        }
        const uint8_t *payload = data + offset + NLMSG_HDRLEN;
        const std::size_t payloadSize = header.nlmsg_len - NLMSG_HDRLEN;
        // A message for another sequence number is stepped over without changing the reply.
        if (header.nlmsg_seq == sequence) {
            if (header.nlmsg_type == NLMSG_DONE)
                finish(reply);
            else if (header.nlmsg_type == NLMSG_ERROR)
                readErrorMessage(payload, payloadSize, reply);
            else if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY)
                readSocketMessage(payload, payloadSize, header.nlmsg_flags & NLM_F_MULTI, reply);
        }
        // Messages sit at 4-byte boundaries. With 18 bytes left and nlmsg_len 18, the aligned 20
        // is clamped to 18 and the loop ends.
        offset += std::min<std::size_t>(NLMSG_ALIGN(header.nlmsg_len), remaining);
    }
}
