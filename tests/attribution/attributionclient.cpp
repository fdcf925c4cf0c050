// A client for tst_flowresolver, copied under a name of its own: one short
// TCP connection to ADDRESS:TCP-PORT, then, given UDP-PORT, one datagram
// there and its answer. Each exchange waits for the server's byte, so the
// test decides when the client may go on and exit.
//
//   attributionclient ADDRESS TCP-PORT [UDP-PORT]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

socklen_t serverAddress(const char *address, const char *port, sockaddr_storage &storage)
{
    std::memset(&storage, 0, sizeof storage);
    auto *ipv6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    if (inet_pton(AF_INET6, address, &ipv6->sin6_addr) == 1) {
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(uint16_t(std::atoi(port)));
        return sizeof *ipv6;
    }
    auto *ipv4 = reinterpret_cast<sockaddr_in *>(&storage);
    if (inet_pton(AF_INET, address, &ipv4->sin_addr) != 1)
        std::exit(2);
    ipv4->sin_family = AF_INET;
    ipv4->sin_port = htons(uint16_t(std::atoi(port)));
    return sizeof *ipv4;
}

bool exchange(int type, const sockaddr_storage &server, socklen_t size)
{
    const int fd = socket(server.ss_family, type, 0);
    char byte = 'x';
    const bool done = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&server), size) == 0
        && write(fd, &byte, 1) == 1 && read(fd, &byte, 1) == 1;
    close(fd);
    return done;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    sockaddr_storage server;
    socklen_t size = serverAddress(argv[1], argv[2], server);
    if (!exchange(SOCK_STREAM, server, size))
        return 3;
    if (argc > 3) {
        size = serverAddress(argv[1], argv[3], server);
        if (!exchange(SOCK_DGRAM, server, size))
            return 4;
    }
    return 0;
}
