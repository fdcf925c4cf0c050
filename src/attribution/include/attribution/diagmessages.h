#pragma once

#include "attribution/flowkey.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The messages of the kernel's socket diagnostics (NETLINK_SOCK_DIAG,
// inet_diag) for finding the socket at a flow's local end: building the
// request and reading the replies, without any socket.

enum class DiagMatch {
    // The flow's own socket. TCP: the connection, else a listener on the
    // local end; UDP: the socket connected to the remote end, else one bound
    // to the local end.
    Exact,
    // Whatever the remote end: the socket bound to the local address and port.
    AnyRemote,
};

// One SOCK_DIAG_BY_FAMILY request (netlink header and inet_diag_req_v2).
std::vector<uint8_t> buildSocketRequest(const FlowKey &key, DiagMatch match, uint32_t sequence);

struct DiagReply
{
    enum class Status {
        Incomplete, // more datagrams to come
        Found,      // a socket with an inode
        NotFound,   // none, or one without an inode (TIME_WAIT, a half-open connection)
        Failed,     // the kernel answered with an error
        Malformed,  // bytes that are no well-formed answer
    };
    Status status = Status::Incomplete;
    uint32_t inode = 0;
    uint32_t uid = 0;
    int error = 0; // the kernel's errno, with Failed and NotFound

    bool complete() const { return status != Status::Incomplete; }
};

// Folds one received datagram into reply. Messages answering other sequence
// numbers are skipped; every read stays within length.
void readDiagDatagram(const uint8_t *data, std::size_t length, uint32_t sequence, DiagReply &reply);
