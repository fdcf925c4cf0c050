#pragma once

#include "attribution/diagmessages.h"
#include "attribution/flowkey.h"

#include <cstdint>
#include <optional>
#include <vector>

struct DiagSocket
{
    uint32_t inode = 0;
    uint32_t uid = 0; // the socket's owner
};

// Asks the kernel which socket is at a flow's local end, over a
// NETLINK_SOCK_DIAG socket of its own. Needs no rights. Use from one thread.
class SocketDiag
{
public:
    SocketDiag();
    ~SocketDiag();
    SocketDiag(const SocketDiag &) = delete;
    SocketDiag &operator=(const SocketDiag &) = delete;

    bool isOpen() const { return fd >= 0; }

    // The exact flow's socket; failing that, the one bound to the local end
    // whatever the remote (an unconnected UDP socket, a TCP listener).
    // Nothing when there is no socket with an inode (none, closed, TIME_WAIT)
    // or the kernel could not be asked.
    std::optional<DiagSocket> findSocket(const FlowKey &key);
    // One request and its whole answer.
    DiagReply ask(const FlowKey &key, DiagMatch match);

private:
    DiagReply receiveAnswer(uint32_t sequence);

    int fd = -1;
    uint32_t nextSequence = 1;
    std::vector<uint8_t> buffer;
};
