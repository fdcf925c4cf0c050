/*
 * Helpers for the attribution tests that read ports, address text and FlowKey fields out of
 * sockaddr_storage and fetch a socket's own and peer ends. LoopbackServer owns a TCP listener and
 * a UDP socket bound to one address on ports the kernel picks, which tcpPort and udpPort read
 * back. accept and receiveDatagram wait through readable, so each wait ends after
 * loopbackWatchdogMs. answerConnection and closeConnection act on the last accepted socket, so
 * they follow accept.
 */
#pragma once

// Loopback sockets for the attribution tests: ends as socket addresses, the
// flow key a capture makes of a frame between them, and a small server.

#include "attribution/flowkey.h"

#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

constexpr int loopbackWatchdogMs = 30000;

// Any family other than AF_INET6 is read as sockaddr_in.
inline uint16_t portOf(const sockaddr_storage &address)
{
    return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 &>(address).sin6_port
                                                : reinterpret_cast<const sockaddr_in &>(address).sin_port);
}

inline QString addressOf(const sockaddr_storage &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr, text, sizeof text);
    else
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in &>(address).sin_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

// An IPv4 address fills only the first 4 bytes; the rest of to is left unchanged.
inline void copyAddress(const sockaddr_storage &address, FlowKey::Address &to)
{
    if (address.ss_family == AF_INET6)
        std::memcpy(to.data(), &reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr, 16);
    else
        std::memcpy(to.data(), &reinterpret_cast<const sockaddr_in &>(address).sin_addr, 4);
}

// The key a capture makes of a frame from one end to the other.
inline FlowKey flowKey(FlowKey::Protocol protocol, const sockaddr_storage &from, const sockaddr_storage &to,
                bool bothLocal)
{
    FlowKey key;
    key.ipVersion = from.ss_family == AF_INET6 ? 6 : 4;
    key.protocol = protocol;
    copyAddress(from, key.localAddress);
    key.localPort = portOf(from);
    copyAddress(to, key.remoteAddress);
    key.remotePort = portOf(to);
    key.remoteIsLocal = bothLocal;
    return key;
}

inline sockaddr_storage localEnd(int fd)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    return address;
}

inline sockaddr_storage remoteEnd(int fd)
{
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    getpeername(fd, reinterpret_cast<sockaddr *>(&address), &size);
    return address;
}

// True only when poll reports the descriptor readable within loopbackWatchdogMs; false on timeout
// or error.
inline bool readable(int fd)
{
    pollfd wait{fd, POLLIN, 0};
    return poll(&wait, 1, loopbackWatchdogMs) == 1;
}

// A TCP listener and a UDP socket on a loopback address, on ports of the
// kernel's choosing. Close-on-exec, so the clients started do not hold them.
class LoopbackServer
{
public:
    // An address containing ':' is taken as IPv6; the port stays 0 so the kernel chooses it, and
    // ready is false if any socket, bind or listen step fails.
    explicit LoopbackServer(const QString &address)
    {
        sockaddr_storage storage{};
        socklen_t size;
        if (address.contains(':')) {
            auto &ipv6 = reinterpret_cast<sockaddr_in6 &>(storage);
            ipv6.sin6_family = AF_INET6;
            inet_pton(AF_INET6, address.toLatin1().constData(), &ipv6.sin6_addr);
            size = sizeof ipv6;
        } else {
            auto &ipv4 = reinterpret_cast<sockaddr_in &>(storage);
            ipv4.sin_family = AF_INET;
            inet_pton(AF_INET, address.toLatin1().constData(), &ipv4.sin_addr);
            size = sizeof ipv4;
        }
        listener = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        datagrams = socket(storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ready = listener >= 0 && datagrams >= 0
            && bind(listener, reinterpret_cast<sockaddr *>(&storage), size) == 0 && listen(listener, 4) == 0
            && bind(datagrams, reinterpret_cast<sockaddr *>(&storage), size) == 0;
    }
    ~LoopbackServer()
    {
        for (int fd : {listener, datagrams, connection})
            if (fd >= 0)
                close(fd);
    }

    bool isReady() const { return ready; }
    // Read back after bind, so this is the port the kernel chose.
    QString tcpPort() const { return QString::number(portOf(localEnd(listener))); }
    QString udpPort() const { return QString::number(portOf(localEnd(datagrams))); }

    // The next connection; -1 when none came.
    int accept()
    {
        if (!readable(listener))
            return -1;
        connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        return connection;
    }
    // Lets the client go on: its connection gets a byte and is closed.
    bool answerConnection()
    {
        const char byte = 'y';
        // If no connection is open, write on -1 fails and this returns false.
        const bool sent = write(connection, &byte, 1) == 1;
        closeConnection();
        return sent;
    }
    void closeConnection()
    {
        close(connection);
        connection = -1;
    }
    // Where the next datagram came from; ss_family 0 when none came.
    sockaddr_storage receiveDatagram()
    {
        sockaddr_storage from{};
        socklen_t size = sizeof from;
        char byte;
        // Reads a single byte; UDP drops the rest of a longer datagram.
        if (!readable(datagrams)
            || recvfrom(datagrams, &byte, 1, 0, reinterpret_cast<sockaddr *>(&from), &size) != 1)
            from.ss_family = 0;
        return from;
    }
    bool answerDatagram(const sockaddr_storage &to)
    {
        const char byte = 'y';
        // The length passed to sendto follows the family of to.
        const socklen_t size = to.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        return sendto(datagrams, &byte, 1, 0, reinterpret_cast<const sockaddr *>(&to), size) == 1;
    }
    sockaddr_storage datagramEnd() const { return localEnd(datagrams); }
    sockaddr_storage listenerEnd() const { return localEnd(listener); }
    int datagramSocket() const { return datagrams; }
    int listenerSocket() const { return listener; }

private:
    // -1 means not open; the destructor closes only descriptors that are 0 or above.
    int listener = -1;
    int datagrams = -1;
    int connection = -1;
    bool ready = false;
};
